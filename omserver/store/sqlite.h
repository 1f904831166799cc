// The embedded engine: each database a SQLite file of the data directory, in WAL mode, so
// readers never wait for a writer and a commit is safe the moment it returns, whatever
// happens to the process afterwards.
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
// short (the directory is made when missing).
std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& dataDir);

class SqliteDatabase : public Database {
 public:
  // Opens (and creates) the file.
  explicit SqliteDatabase(const std::filesystem::path& path);
  ~SqliteDatabase() override;

  void exec(std::string_view sql) override;
  void begin(Mode mode) override;
  void commit() override;
  void rollback() noexcept override;
  std::string identityDdl(std::string_view table, std::string_view column) const override;
  void installFunctions() override;
  std::vector<std::string> tableNames() override;
  std::vector<std::string> indexNames() override;
  // SQLite's own connection, for tools that read statements with SQLite itself.
  sqlite3* handle() const { return db_; }

 protected:
  std::unique_ptr<StatementCore> compile(std::string_view sql) override;
  void createSchema(const std::string& ddl) override;
  std::string_view spelling(EngineWord word) const override;

 private:
  sqlite3* db_ = nullptr;
  bool functionsInstalled_ = false;
};

}  // namespace omserver

#endif
