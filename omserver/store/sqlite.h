// The embedded engine: each database a SQLite file of the data directory, in WAL mode, so
// readers never wait for a writer and a commit is safe the moment it returns, whatever
// happens to the process afterwards. A durable commit (synchronous FULL) also waits for the
// disk, so a power cut does not take it either; a fast one (NORMAL) leaves that to the
// next checkpoint.
#ifndef OM_OMSERVER_STORE_SQLITE_H
#define OM_OMSERVER_STORE_SQLITE_H

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "store/database.h"
#include "store/store.h"

namespace omserver {

// The file of a database in a data directory: host.sqlite for the host's state, dbN.sqlite
// for database N.
std::filesystem::path SqliteFile(const std::filesystem::path& dataDir, int32_t database);

// The store of a data directory's files, with a checkpointer thread that keeps their logs
// short (the directory is made when missing). Under Durability::Full the service's
// databases commit durably and the host's state fast, but for the transactions that ask
// for Full; under Fast every commit is fast.
std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& dataDir,
                                       Durability durability = Durability::Full);

class SqliteDatabase : public Database {
 public:
  // Opens (and creates) the file.
  explicit SqliteDatabase(const std::filesystem::path& path);
  ~SqliteDatabase() override;

  void exec(std::string_view sql) override;
  void begin(Mode mode, Durability durability = Durability::Full) override;
  void commit() override;
  void rollback() noexcept override;
  std::string identityDdl(std::string_view table, std::string_view column) const override;
  void installFunctions() override;
  std::vector<std::string> tableNames() override;
  std::vector<std::string> indexNames() override;
  // SQLite's own connection, for tools that read statements with SQLite itself.
  sqlite3* handle() const { return db_; }
  // How this connection commits: `setting` is the store's (under Fast nothing waits for the
  // disk); `usual` is the database's own, between transactions and for those that do not
  // ask otherwise. A new connection commits fast.
  void setDurability(Durability setting, Durability usual);

 protected:
  std::unique_ptr<StatementCore> compile(std::string_view sql) override;
  void createSchema(const std::string& ddl) override;
  std::string_view spelling(EngineWord word) const override;

 private:
  // SQLite takes a change of its sync level only between transactions: a write transaction
  // that needs another level than the usual one sets it before it begins and puts the usual
  // one back once it has ended.
  void syncAs(Durability level);
  void syncAsUsual() noexcept;

  sqlite3* db_ = nullptr;
  bool functionsInstalled_ = false;
  Durability setting_ = Durability::Fast;
  Durability usual_ = Durability::Fast;
  Durability current_ = Durability::Fast;
};

}  // namespace omserver

#endif
