// The host's tables of named values (name TEXT PRIMARY KEY, value): its settings (config),
// its counters, the services' own values (svc_values). One way to read, set and count in
// any of them, inside a transaction of the caller's on the host's state.
#ifndef OM_OMSERVER_CORE_NAMED_VALUES_H
#define OM_OMSERVER_CORE_NAMED_VALUES_H

#include <cstdint>
#include <optional>
#include <string>

#include "store/database.h"

namespace omserver {

// A table of named values, by its name in the host's state: one of the code's own constants,
// never a text that came with a request.
struct NamedValues {
  const char* table;
};
inline constexpr NamedValues kSettingsTable{"config"};
inline constexpr NamedValues kCountersTable{"counters"};

// The value kept under name; nothing when there is none.
std::optional<std::string> NamedValueIn(Database& db, NamedValues table, const std::string& name);
// Keeps value under name, in place of what was there; no value removes the name.
void SetNamedValueIn(Database& db, NamedValues table, const std::string& name, const std::optional<std::string>& value);
// Adds amount to the count kept under name and returns the new count. A count not kept yet
// (or kept as something other than a whole number) counts from 0; a count that would pass
// the largest 64-bit number throws rather than start again.
int64_t CountIn(Database& db, NamedValues table, const std::string& name, int64_t amount = 1);

}  // namespace omserver

#endif
