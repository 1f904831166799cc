// The services' tables in the host's state (svc_*, made once per connection), the write and
// read transactions the services work in, their own values and the request numbers their
// rows are kept under.
#ifndef OM_OMSERVER_SERVICES_TABLES_H
#define OM_OMSERVER_SERVICES_TABLES_H

#include <cstdint>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/host.h"
#include "core/named_values.h"
#include "store/database.h"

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

}  // namespace services
}  // namespace omserver

#endif
