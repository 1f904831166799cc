#include "criteria_tokens.h"

namespace om {
namespace {

bool IsDelimiter(char c, const char* delimiters) {
  for (const char* d = delimiters; *d != '\0'; ++d) {
    if (*d == c) return true;
  }
  return false;
}

}  // namespace

bool IsCriteriaBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

const char* SkipCriteriaBlanks(const char* p) {
  while (IsCriteriaBlank(*p)) ++p;
  return p;
}

const char* ReadCriteriaToken(const char* p, const char* delimiters, char (&token)[CriteriaTokenSize]) {
  int32_t length = 0;
  for (; *p != '\0' && !IsCriteriaBlank(*p) && !IsDelimiter(*p, delimiters); ++p) {
    if (length < CriteriaTokenSize - 1) token[length++] = *p;
  }
  token[length] = '\0';
  return p;
}

}  // namespace om
