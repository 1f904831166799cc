// The host's state and the service's databases on a PostgreSQL server, so that several page
// servers, on one machine or several, serve one site (its URL and schemas: postgres_site.h).
//
// Where the host relies on SQLite's single writer (read-modify-write of counters, the order
// of a waiting line), a write transaction takes the database's
// transaction-scoped advisory lock first: writers of one database wait for one another on
// every server, readers never wait. A commit waits for the disk as the database server's
// operator configured (synchronous_commit, on by default), but for the host's session
// state: its transactions that ask for the fast commit set synchronous_commit off for
// themselves, so a page server killed loses nothing it committed and a crash of the database
// server may lose their last fraction of a second, as a power cut may under SQLite's WAL with
// synchronous NORMAL. Under Durability::Fast every connection commits that way.
#ifndef OM_OMSERVER_STORE_POSTGRES_H
#define OM_OMSERVER_STORE_POSTGRES_H

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/postgres_site.h"
#include "store/store.h"

typedef struct pg_conn PGconn;

namespace omserver {

// Opens the store and makes the citext extension where missing (a database's schema is made
// when it is first connected to). Throws StoreLost, naming the server and its reason, when
// the server cannot be reached.
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, const std::filesystem::path& dataDir,
                                         Durability durability = Durability::Full);

// Drops the site's schemas with everything in them (every schema of the site, whichever
// databases it was given; no other site's).
void DropPostgresSite(const std::string& url, const std::filesystem::path& dataDir);

class PostgresStatement;

class PostgresDatabase : public Database {
 public:
  // What the connections of one store have made already (a schema's tables, say), so that
  // a new connection does not make it again.
  struct Made {
    std::mutex mutex;
    std::set<std::string> keys;
  };

  // A connection over an open libpq connection to one schema; `lockKey` is the schema's
  // advisory lock; `durability` the store's (under Fast the connection was opened with
  // synchronous_commit off).
  PostgresDatabase(PGconn* connection, int64_t lockKey, std::shared_ptr<Made> made,
                   Durability durability = Durability::Full);
  ~PostgresDatabase() override;

  void exec(std::string_view sql) override;
  void begin(Mode mode, Durability durability = Durability::Full) override;
  void commit() override;
  void rollback() noexcept override;
  std::string identityDdl(std::string_view table, std::string_view column) const override;
  void installFunctions() override;
  std::vector<std::string> tableNames() override;
  std::vector<std::string> indexNames() override;
  bool usable() override;

 protected:
  std::unique_ptr<StatementCore> compile(std::string_view sql) override;
  void createSchema(const std::string& ddl) override;
  std::string_view spelling(EngineWord word) const override;

 private:
  friend class PostgresStatement;
  // Throws StoreLost when the connection broke, else StoreError with the server's reason.
  [[noreturn]] void fail(const std::string& what);
  // A name for a statement prepared on this connection.
  std::string nextStatementName();
  // A prepared statement no longer wanted: deallocated with the next simple command.
  void forget(std::string name);
  std::string takeForgotten();
  // The commands that begin the transaction, not yet sent: they go with its first statement.
  std::vector<std::string> takeOpening();

  PGconn* connection_;
  int64_t lockKey_;
  std::shared_ptr<Made> made_;
  Durability durability_;
  uint64_t statementSerial_ = 0;
  std::vector<std::string> forgotten_;
  std::vector<std::string> opening_;
};

}  // namespace omserver

#endif
