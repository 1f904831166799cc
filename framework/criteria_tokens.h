// The tokens of the statistics-criteria texts: OMCharacter's request for server-criteria
// values ("[gx:x1] kills, deaths") and a game server's limits in OMJoin ("KILLS [100, -1] &
// rank[5, 40]"). Both grammars read the same blanks and the same tokens and differ only in
// the characters that end a token, so each passes its own.
#ifndef OM_FRAMEWORK_CRITERIA_TOKENS_H
#define OM_FRAMEWORK_CRITERIA_TOKENS_H

#include <stdint.h>

namespace om {

// Room for one token: only its first 511 characters count.
enum { CriteriaTokenSize = 512 };

// The blanks between tokens: space, tab, line feed, form feed and carriage return.
bool IsCriteriaBlank(char c);

// The first character at or after p that is not a blank.
const char* SkipCriteriaBlanks(const char* p);

// Reads the token at p, the run up to the end of the text, a blank or one of the characters
// of delimiters, into token (its first 511 characters; the rest of the run is passed over)
// and returns the position after the run. A token may be empty.
const char* ReadCriteriaToken(const char* p, const char* delimiters, char (&token)[CriteriaTokenSize]);

}  // namespace om

#endif  // OM_FRAMEWORK_CRITERIA_TOKENS_H
