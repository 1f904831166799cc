// The host side's one reading of a whole number and one lookup of a name in a list of
// name/value pairs, used by every part of the stand-in that reads either.
#ifndef OM_OMSERVER_CORE_PARSE_H
#define OM_OMSERVER_CORE_PARSE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/request.h"

namespace omserver {

// A whole number that is the entire text: an optional sign, then decimal digits, or "0x"
// and hexadecimal digits (server keys and addresses are often written so); nothing when
// the text is anything else or the value lies outside [low, high]. No blanks are skipped.
std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t low = INT64_MIN, int64_t high = INT64_MAX);

// The same within 32 bits.
inline std::optional<int32_t> ParseInt32(std::string_view text) {
  auto value = ParseWholeNumber(text, INT32_MIN, INT32_MAX);
  return value ? std::optional<int32_t>(static_cast<int32_t>(*value)) : std::nullopt;
}

// An IPv4 address "a.b.c.d" as the host contract holds it (first octet in the top byte);
// "::1" and "::ffff:a.b.c.d", as a socket may name a loopback or mapped client, too.
std::optional<uint32_t> ParseIpv4(std::string_view text);

// Equal texts when ASCII letter case is ignored (header names, the service's names).
bool EqualNoCase(std::string_view a, std::string_view b);

// The value of the first pair with exactly this name, or null.
const std::string* FindValue(const NameValues& pairs, std::string_view name);
// Sets the value of the first pair with this name, or adds the pair at the end: a later
// setting of a name keeps its first place.
void SetValue(NameValues& pairs, std::string_view name, std::string_view value);

}  // namespace omserver

#endif
