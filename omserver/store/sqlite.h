// The embedded engine: each database a SQLite file of the data directory, in WAL mode, so
// readers never wait for a writer and a commit is safe the moment it returns, whatever
// happens to the process afterwards.
#ifndef OM_OMSERVER_STORE_SQLITE_H
#define OM_OMSERVER_STORE_SQLITE_H

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/database.h"

namespace omserver {

class SqliteDatabase : public Database {
 public:
  // Opens (and creates) the file.
  explicit SqliteDatabase(const std::filesystem::path& path);
  ~SqliteDatabase() override;

  void exec(std::string_view sql) override;
  void begin(Mode mode) override;
  void commit() override;
  void rollback() noexcept override;
  std::vector<std::string> tableNames() override;
  const char* engine() const override { return "sqlite"; }
  void* nativeHandle() override { return db_; }

 protected:
  std::unique_ptr<StatementCore> compile(std::string_view sql) override;
  void createSchema(const std::string& ddl) override;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace omserver

#endif
