// The stand-in's databases: which numbers exist, their schema, and a small demo service to
// try the site with.
#ifndef OM_OMSERVER_DB_SCHEMA_H
#define OM_OMSERVER_DB_SCHEMA_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/store.h"

namespace omserver {
class Host;
}

namespace omserver::db {

constexpr int32_t kAccountDatabase = 1;
constexpr int32_t kTicketDatabase = 2;
constexpr int32_t kDatabases[] = {1, 2, 6, 7, 8};

bool IsKnownDatabase(int32_t database);
bool IsStatisticsDatabase(int32_t database);

// The schema of a database as SQL (CREATE ... IF NOT EXISTS, so it can run on every open),
// in store/'s engine words (Database::ensureSchema): its tables, then their indexes.
std::string SchemaSql(int32_t database);

// An index of a service table. `database` is the database's number, or kStatisticsDatabase
// for an index of each of the statistics databases.
constexpr int32_t kStatisticsDatabase = -1;
struct ServiceIndex {
  int32_t database;
  const char* name;
  const char* table;
  const char* columns;             // "cid, chid"
  const char* condition = nullptr;  // a partial index's WHERE, or null
  bool unique = false;
};
// The indexes of a database's tables, in the order they are made.
std::vector<ServiceIndex> ServiceIndexes(int32_t database);
// "CREATE [UNIQUE] INDEX IF NOT EXISTS name ON table (columns) [WHERE condition];", the same
// on every engine.
std::string IndexSql(const ServiceIndex& index);
// Makes the indexes an existing site's tables lack (a site made before an index was added):
// for the server's start, before the first request, since an index on a large table takes a
// while. Returns what it made ("db1 oldcharacters_chid", ...), nothing when none was missing.
// Idempotent; a database whose tables are not made yet is left to get them all with its tables.
std::vector<std::string> EnsureServiceIndexes(Host& host);
// The identity column of a table of a database (any letter case), or null when it has none.
const char* IdentityColumn(int32_t database, const std::string& table);
// Makes a new connection to a service database ready for the dialect, once per connection:
// the store's SQL functions the dialect uses, and the database's schema where it is missing
// (a failure leaves the connection to be made ready again on its next use).
void PrepareConnection(Database& db, int32_t database);
// A connection of the host's pool to a database (for tools, tests and the site's login),
// its schema made on first use; back to the pool when the lease ends.
Store::Lease OpenDatabase(Host& host, int32_t database);
// Creates every database of the stand-in that does not exist yet.
void CreateDatabases(Host& host);

// Fills a small demo service into the databases (created when missing): accounts in each
// state, players, restrictions, squads, access codes and statistics. Returns a one-line
// summary. Refuses (std::runtime_error) when the account database already holds accounts.
std::string FillDemo(Host& host);

}  // namespace omserver::db

#endif
