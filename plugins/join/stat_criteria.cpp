/*
 * Parses a server's criteria text into StatCriteria entries of an upper-cased name with a decimal
 * min and max. For example, "rank[10,50] & kills[5,20]" gives RANK 10..50 and KILLS 5..20. Blanks
 * may appear around every token. The first malformed part ends the parse without a report, and
 * criteria already stored are kept. StatCriteriaClear must run first so that count and capacity
 * hold sane values.
 */
#include "stat_criteria.h"

#include <string.h>

#include "criteria_tokens.h"
#include "text.h"
#include "vexa_text.h"

namespace omjoin {

namespace {

// Besides the blanks, the characters that end a token of a criteria text.
constexpr char kCriteriaDelimiters[] = "[]&,";

const char* ReadToken(const char* p, char (&token)[om::CriteriaTokenSize]) {
  return om::ReadCriteriaToken(p, kCriteriaDelimiters, token);
}

}  // namespace

void StatCriteriaClear(StatCriteria& criteria) {
  memset(&criteria, 0, sizeof criteria);
  criteria.capacity = StatCriteriaCapacity;
}

void ParseStatCriteria(StatCriteria& criteria, const char* text) {
  criteria.count = 0;
  if (text == nullptr) return;
  // The stored capacity is clamped to 0..StatCriteriaCapacity, so a bad capacity field cannot
  // write outside items. A capacity of -3 stores nothing, and one of 1000 stores at most
  // StatCriteriaCapacity.
  const int32_t capacity =
      criteria.capacity < 0 ? 0 : (criteria.capacity > StatCriteriaCapacity ? StatCriteriaCapacity : criteria.capacity);
  char token[om::CriteriaTokenSize];
  const char* p = text;
  for (;;) {
    p = om::SkipCriteriaBlanks(p);
    if (*p == '\0') return;

    p = ReadToken(p, token);
    vexa::TextUpperAscii(token);
    // A name with nothing after it ends the parse, so a trailing "RANK" adds no criterion.
    if (*p == '\0') return;
    StatCriterion criterion;
    memset(&criterion, 0, sizeof criterion);
    om::TextCopy(criterion.name, token, StatNameSize);

    p = om::SkipCriteriaBlanks(p);
    if (*p != '[') return;
    p = om::SkipCriteriaBlanks(p + 1);
    if (*p == '\0') return;

    p = om::SkipCriteriaBlanks(ReadToken(p, token));
    criterion.min = om::DecimalValue(token);
    if (*p != ',') return;
    p = om::SkipCriteriaBlanks(p + 1);
    if (*p == '\0') return;

    p = om::SkipCriteriaBlanks(ReadToken(p, token));
    criterion.max = om::DecimalValue(token);
    if (*p != ']') return;
    ++p;

    // When the list is full, this complete criterion is dropped and parsing stops.
    if (criteria.count >= capacity) return;
    criteria.items[criteria.count++] = criterion;

    p = om::SkipCriteriaBlanks(p);
    // Only '&' joins criteria. "RANK[1,2],KILLS[3,4]" keeps RANK alone, because the comma after
    // ']' ends the parse.
    if (*p != '&') return;
    ++p;
  }
}

}  // namespace omjoin
