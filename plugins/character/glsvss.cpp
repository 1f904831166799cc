/*
 * Turns a server-criteria request text into a list of entries, and writes such a list back as
 * text. ParseGlsvssRequest reads comma-separated names, each with an optional =value that is
 * discarded. Names sit under optional [pload:expansion] headers that carry over to the following
 * items. Every token is uppercased, and each entry starts with value 0. FormatGlsvssData rebuilds
 * the same shape, writing a header only where the group changes and =value only for non-zero
 * values. Lists start from ClearGlsvssList, which zeroes the entries and sets the capacity the
 * parser checks.
 */
#include "glsvss.h"

#include <stdio.h>
#include <string.h>

#include "criteria_tokens.h"
#include "text.h"
#include "vexa_text.h"

namespace omcharacter {
namespace {

// Besides the blanks, the characters that end a token of a request text.
constexpr char kRequestDelimiters[] = "[:],=";

using Token = char[om::CriteriaTokenSize];

const char* ReadToken(const char* p, Token& token) { return om::ReadCriteriaToken(p, kRequestDelimiters, token); }

// Appends text at *used; false when it does not fit with the
// terminating zero.
bool AppendPiece(char* output, int32_t size, int32_t* used, const char* text) {
  int32_t room = size - *used;
  int written = snprintf(output + *used, static_cast<size_t>(room), "%s", text);
  // snprintf reports the full length it wanted, so written equal to room means the text was cut:
  // with size 8 and used 5, "ab" fits (used becomes 7), but "c" then fails.
  if (written < 0 || written >= room) return false;
  *used += written;
  return true;
}

bool AppendValue(char* output, int32_t size, int32_t* used, int32_t value) {
  char text[16];
  // "=%d" of any int32_t is at most 12 characters, so it always fits the 16-byte buffer.
  snprintf(text, sizeof text, "=%d", value);
  return AppendPiece(output, size, used, text);
}

}  // namespace

void ClearGlsvssList(GlsvssList& list) {
  memset(&list, 0, sizeof list);
  list.capacity = GlsvssCapacity;
}

int32_t ParseGlsvssRequest(GlsvssList& list, const char* request) {
  if (request == nullptr) return 0;
  Token pload = "";
  Token expansion = "";
  Token name;
  Token number;
  const char* p = om::SkipCriteriaBlanks(request);
  // A null, empty or all-blank request succeeds and adds no entries.
  if (*p == '\0') return 0;
  for (;;) {
    if (*p == '[') {
      // A group header applies to this item and every following one until the next header.
      pload[0] = '\0';
      expansion[0] = '\0';
      p = om::SkipCriteriaBlanks(p + 1);
      p = om::SkipCriteriaBlanks(ReadToken(p, pload));
      if (*p == ':') {
        p = om::SkipCriteriaBlanks(p + 1);
        p = om::SkipCriteriaBlanks(ReadToken(p, expansion));
      }
      // A header without its closing bracket fails the whole parse, but entries added before it
      // stay in the list.
      if (*p != ']') return -1;
      p = om::SkipCriteriaBlanks(p + 1);
    }

    p = om::SkipCriteriaBlanks(ReadToken(p, name));
    if (*p == '=') {
      // A value given with the name is read and not used: the database supplies it.
      p = om::SkipCriteriaBlanks(p + 1);
      p = om::SkipCriteriaBlanks(ReadToken(p, number));
      (void)om::DecimalValue(number);
    }

    vexa::TextUpperAscii(pload);
    vexa::TextUpperAscii(expansion);
    vexa::TextUpperAscii(name);
    // A full list fails the parse, checked against both the list's own capacity and the fixed
    // limit.
    if (list.count >= list.capacity || list.count >= GlsvssCapacity) return -1;
    GlsvssEntry& entry = list.entries[list.count++];
    vexa::TextCopyN(entry.pload, GlsvssNameSize, pload);
    vexa::TextCopyN(entry.expansion, GlsvssNameSize, expansion);
    vexa::TextCopyN(entry.varname, GlsvssNameSize, name);
    entry.value = 0;

    p = om::SkipCriteriaBlanks(p);
    if (*p == '\0') return 0;
    // A header may follow an item without a comma, and a trailing comma just before the end is
    // accepted.
    if (*p == '[') continue;
    if (*p != ',') return -1;
    p = om::SkipCriteriaBlanks(p + 1);
    if (*p == '\0') return 0;
  }
}

int32_t FormatGlsvssData(const GlsvssList& list, char* output, int32_t size) {
  if (output == nullptr || size < 1) return -1;
  output[0] = '\0';
  int32_t used = 0;
  bool fits = true;
  for (int32_t i = 0; i < list.count && fits; ++i) {
    const GlsvssEntry& entry = list.entries[i];
    if (i > 0) fits = AppendPiece(output, size, &used, ",");
    const GlsvssEntry* previous = i > 0 ? &list.entries[i - 1] : nullptr;
    // Example: entries (A,"",X,5), (A,"",Y,0) and (B,C,Z,0) give "[A]X=5,Y,[B:C]Z".
    bool header = previous == nullptr || !vexa::TextEqual(previous->pload, entry.pload) ||
                  !vexa::TextEqual(previous->expansion, entry.expansion);
    if (fits && header) {
      fits = AppendPiece(output, size, &used, "[") && AppendPiece(output, size, &used, entry.pload);
      if (fits && entry.expansion[0] != '\0') {
        fits = AppendPiece(output, size, &used, ":") && AppendPiece(output, size, &used, entry.expansion);
      }
      if (fits) fits = AppendPiece(output, size, &used, "]");
    }
    if (fits) fits = AppendPiece(output, size, &used, entry.varname);
    if (fits && entry.value != 0) fits = AppendValue(output, size, &used, entry.value);
  }
  // Any piece that did not fit empties the output, so a caller never sees a cut-off list.
  if (!fits) {
    output[0] = '\0';
    return -1;
  }
  return 0;
}

}  // namespace omcharacter
