#include "store/sqlite.h"

namespace omserver {
namespace {

class SqliteStatement : public StatementCore {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
        SQLITE_OK) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(stmt_);
      throw StoreError(message + " in: " + std::string(sql));
    }
  }
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  void bindText(int index, std::string_view text) override {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bindInt(int index, int64_t value) override { sqlite3_bind_int64(stmt_, index, value); }
  void bindBlob(int index, std::string_view bytes) override {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void bindNull(int index) override { sqlite3_bind_null(stmt_, index); }

  bool step() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
      changes_ = sqlite3_changes(db_);
      return false;
    }
    throw StoreError(sqlite3_errmsg(db_));
  }
  void reset() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  int columnCount() const override { return sqlite3_column_count(stmt_); }
  bool isNull(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  bool isInteger(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }
  int64_t columnInt(int column) const override { return sqlite3_column_int64(stmt_, column); }
  std::string columnText(int column) const override {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::string columnBlob(int column) const override {
    const void* bytes = sqlite3_column_blob(stmt_, column);
    if (bytes == nullptr) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::string columnName(int column) const override {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
  }
  int64_t changes() const override { return changes_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int64_t changes_ = 0;
};

}  // namespace

namespace {

// SQLite counts its memory under one process-wide mutex unless told not to; the host never
// asks for the count. Set once, before the first connection.
void ConfigureSqliteOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path) {
  ConfigureSqliteOnce();
  // Each connection is used by one thread at a time, so SQLite's own mutexes are not needed.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open " + path.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, 10000);
  // WAL with NORMAL syncing: a commit is written to the log before it returns, so a killed
  // server loses nothing it committed; only a power cut can take the last ones.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
}

SqliteDatabase::~SqliteDatabase() {
  // Statements go first: a connection with statements left cannot close.
  clearStatements();
  sqlite3_close(db_);
}

void SqliteDatabase::exec(std::string_view sql) {
  char* error = nullptr;
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw StoreError(message + " in: " + text);
  }
}

// Transactions begin and end through statements prepared once: a request runs several.
void SqliteDatabase::begin(Mode mode) { prepare(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN").run(); }
void SqliteDatabase::commit() { prepare("COMMIT").run(); }
void SqliteDatabase::rollback() noexcept {
  try {
    prepare("ROLLBACK").run();
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void SqliteDatabase::createSchema(const std::string& ddl) {
  // One transaction for the whole text, unless the caller's is open: one commit, not one per
  // table, and another connection creating the same tables waits for it.
  if (!sqlite3_get_autocommit(db_)) {
    exec(ddl);
    return;
  }
  begin(Mode::Write);
  try {
    exec(ddl);
    commit();
  } catch (...) {
    rollback();
    throw;
  }
}

std::vector<std::string> SqliteDatabase::tableNames() {
  std::vector<std::string> names;
  Statement list = prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
  while (list.step()) names.push_back(list.columnText(0));
  return names;
}

std::unique_ptr<StatementCore> SqliteDatabase::compile(std::string_view sql) {
  return std::make_unique<SqliteStatement>(db_, sql);
}

}  // namespace omserver
