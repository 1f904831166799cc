// What every service file shares: its tables in host.sqlite, the configuration values it
// reads under the state lock, the per-request bookkeeping and the checks of plug-in input.
#ifndef OM_OMSERVER_SERVICES_TABLES_H
#define OM_OMSERVER_SERVICES_TABLES_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/host.h"
#include "core/named_values.h"
#include "core/parse.h"
#include "store/database.h"
#include "store/hash.h"

namespace omserver {

// Per-request state of the services: the number under which the request's outputs are kept.
struct ServicesPart : RequestPart {
  int64_t request = 0;  // 0 until the request first keeps something
};

namespace services {

// Creates the services' tables, once per connection, when the data does not have them yet.
void EnsureSchema(Database& db);

// Runs work on the host's state in one write transaction (Host::withState), with the
// services' tables present.
template <typename F>
auto WithServices(Host& host, F&& work) -> decltype(work(std::declval<Database&>())) {
  return host.withState([&](Database& db) {
    EnsureSchema(db);
    return work(db);
  });
}
// The same for work that only reads.
template <typename F>
auto ReadServices(Host& host, F&& work) -> decltype(work(std::declval<Database&>())) {
  return host.readState([&](Database& db) {
    EnsureSchema(db);
    return work(db);
  });
}

// The services' own values (counters, marks), table svc_values.
inline constexpr NamedValues kServiceValues{"svc_values"};
inline std::optional<std::string> ValueIn(Database& db, const std::string& name) {
  return NamedValueIn(db, kServiceValues, name);
}
inline void SetValueIn(Database& db, const std::string& name, const std::optional<std::string>& value) {
  SetNamedValueIn(db, kServiceValues, name, value);
}
// Adds amount (one unless given) to a counter of svc_values and returns the new count.
inline int64_t NextCountIn(Database& db, const std::string& name, int64_t amount = 1) {
  return CountIn(db, kServiceValues, name, amount);
}

// The request's number for the rows it keeps, taken on first use: unique among every
// process on the same data, rising within one. Taken from a block of numbers the host holds,
// so most requests write nothing for it; call it outside a transaction of the host's state.
int64_t RequestNumber(RequestState& state);

// Notes one service call and its answer in the request's outcome.
void Trace(RequestState& state, const std::string& line);

// True when a test has made this slot answer as a failing host (config "fail.SLOT").
bool SlotFailing(Host& host, const char* slot);
// Checks the failure switch of a slot; when set, traces the refusal and returns true.
bool RefusedBySwitch(RequestState& state, const char* slot);

// Reads a text field of a plug-in record: at most size bytes, up to its terminating zero.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
// Writes text into a record's text field, cut to N - 1 and terminated.
template <size_t N>
void PutField(char (&field)[N], const std::string& text) {
  size_t length = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// The longest text the services read from a plug-in pointer without a size.
constexpr size_t kLongestText = 65536;
// Reads a plug-in's NUL-terminated text; nothing when it is longer than kLongestText.
std::optional<std::string> PluginText(const char* text);

}  // namespace services
}  // namespace omserver

#endif
