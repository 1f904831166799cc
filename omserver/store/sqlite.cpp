#include "store/sqlite.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace omserver {
namespace {

// How SQLite spells the engine words of a schema.
constexpr EngineSpelling kSpelling[] = {
    {EngineWord::Id, "INTEGER PRIMARY KEY"},
    {EngineWord::Identity, "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {EngineWord::Bytes, "BLOB"},
    {EngineWord::Nocase, "TEXT COLLATE NOCASE"},
    {EngineWord::Now, "CURRENT_TIMESTAMP"},
    {EngineWord::WithoutRowid, "WITHOUT ROWID"},
    {EngineWord::CreateView, "CREATE VIEW IF NOT EXISTS"},
    {EngineWord::AsNocaseType, "@"},
    {EngineWord::ZeroPadded8, "printf('%08d', @)"},
};
static_assert(SpellsEveryWord(kSpelling), "SQLite spells every engine word, in the order of EngineWord");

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

// SQLite counts its memory under one process-wide mutex unless told not to; the host never
// asks for the count. Set once, before the first connection.
void ConfigureSqliteOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

// ---- The dialect's date functions -------------------------------------------------------

struct Moment {
  int64_t year, month, day, hour, minute, second;
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads "YYYY-MM-DD", optionally followed by " HH:MM", ":SS" and ".fff" (or 'T' for the blank).
bool ParseMoment(std::string_view text, Moment& m) {
  m = {};
  int used = 0;
  std::string copy(text);
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3) return false;
  size_t at = static_cast<size_t>(used);
  if (at < copy.size() && (copy[at] == ' ' || copy[at] == 'T')) {
    int more = 0;
    if (std::sscanf(copy.c_str() + at + 1, "%2d:%2d%n", &hour, &minute, &more) != 2) return false;
    at += 1 + static_cast<size_t>(more);
    if (at < copy.size() && copy[at] == ':') {
      if (std::sscanf(copy.c_str() + at + 1, "%2d%n", &second, &more) != 1) return false;
      at += 1 + static_cast<size_t>(more);
      if (at < copy.size() && copy[at] == '.') {
        ++at;
        while (at < copy.size() && copy[at] >= '0' && copy[at] <= '9') ++at;
      }
    }
  }
  if (at != copy.size()) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  m = {year, month, day, hour, minute, second};
  return true;
}

int64_t Seconds(const Moment& m) {
  return DaysFromCivil(m.year, m.month, m.day) * 86400 + m.hour * 3600 + m.minute * 60 + m.second;
}

enum class Part { Year, Month, Day, Hour, Minute, Second, Unknown };

Part PartOf(const char* name) {
  std::string_view n = name ? name : "";
  if (n == "yy" || n == "yyyy" || n == "year") return Part::Year;
  if (n == "mm" || n == "m" || n == "month") return Part::Month;
  if (n == "dd" || n == "d" || n == "day") return Part::Day;
  if (n == "hh" || n == "hour") return Part::Hour;
  if (n == "mi" || n == "n" || n == "minute") return Part::Minute;
  if (n == "ss" || n == "s" || n == "second") return Part::Second;
  return Part::Unknown;
}

// Reads argument i as a moment; false (with the error set, or NULL given) when it is none.
bool Argument(sqlite3_context* context, sqlite3_value** argv, int i, Moment& m) {
  if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return false;
  }
  const unsigned char* text = sqlite3_value_text(argv[i]);
  std::string_view view(text ? reinterpret_cast<const char*>(text) : "");
  if (!ParseMoment(view, m)) {
    std::string message = "conversion failed when converting \"" + std::string(view) + "\" to a date";
    sqlite3_result_error(context, message.c_str(), -1);
    return false;
  }
  return true;
}

void DateDiff(sqlite3_context* context, int, sqlite3_value** argv) {
  Part part = PartOf(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
  Moment a, b;
  if (!Argument(context, argv, 1, a) || !Argument(context, argv, 2, b)) return;
  int64_t sa = Seconds(a), sb = Seconds(b);
  int64_t result = 0;
  switch (part) {
    case Part::Year: result = b.year - a.year; break;
    case Part::Month: result = (b.year * 12 + b.month) - (a.year * 12 + a.month); break;
    case Part::Day: result = FloorDiv(sb, 86400) - FloorDiv(sa, 86400); break;
    case Part::Hour: result = FloorDiv(sb, 3600) - FloorDiv(sa, 3600); break;
    case Part::Minute: result = FloorDiv(sb, 60) - FloorDiv(sa, 60); break;
    case Part::Second: result = sb - sa; break;
    case Part::Unknown: sqlite3_result_error(context, "unknown date part", -1); return;
  }
  sqlite3_result_int64(context, result);
}

void DatePart(sqlite3_context* context, int, sqlite3_value** argv) {
  Part part = PartOf(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
  Moment m;
  if (!Argument(context, argv, 1, m)) return;
  int64_t result = 0;
  switch (part) {
    case Part::Year: result = m.year; break;
    case Part::Month: result = m.month; break;
    case Part::Day: result = m.day; break;
    case Part::Hour: result = m.hour; break;
    case Part::Minute: result = m.minute; break;
    case Part::Second: result = m.second; break;
    case Part::Unknown: sqlite3_result_error(context, "unknown date part", -1); return;
  }
  sqlite3_result_int64(context, result);
}

// ---- The data directory's store ---------------------------------------------------------

// Checkpoints move the write-ahead log into the database file and wait for the disk; they
// run on a thread of their own, so a request's commit never waits for one (a request's
// connection checkpoints only when the log has grown large regardless). While there are
// writes they run every 25 ms: the log then starts over at its beginning often, so commits
// write into pages of the log file the system already holds instead of growing it; without
// writes, four times a second. Under steady load some reader always holds the log, so a
// passive checkpoint never lets it start over: past kLogRestartFrames the checkpoint waits
// for the readers of the moment and the log starts over. A log file that grew past
// kLogKeptBytes is cut back to that size when it starts over.
constexpr auto kCheckpointBusy = std::chrono::milliseconds(25);
constexpr auto kCheckpointIdle = std::chrono::milliseconds(250);
constexpr int64_t kLogRestartFrames = 2000;
constexpr int64_t kLogKeptBytes = 16 << 20;
constexpr int kRestartWaitMs = 5;

class SqliteStore : public Store {
 public:
  SqliteStore(std::filesystem::path dir, Durability durability) : dir_(std::move(dir)), durability_(durability) {
    std::filesystem::create_directories(dir_);
    checkpointer_ = std::thread([this] { checkpointLoop(); });
  }
  ~SqliteStore() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    checkpointer_.join();
  }

  std::unique_ptr<Database> connect(int32_t database) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      used_.insert(database);
    }
    auto connection = std::make_unique<SqliteDatabase>(path(database));
    connection->exec("PRAGMA wal_autocheckpoint=8000");
    connection->exec("PRAGMA journal_size_limit=" + std::to_string(kLogKeptBytes));
    // The service's databases hold what nobody can make again (accounts, players,
    // statistics): each commit waits for the disk. The host's state is mostly sessions, which
    // a visitor makes again; its transactions that must be kept (the outbox) ask for it.
    connection->setDurability(durability_, database == kHostState ? Durability::Fast : durability_);
    return connection;
  }
  // Nothing to reach, and asking must not make a database file.
  bool reachable(int32_t) override { return true; }
  std::string describe() const override {
    std::error_code unknown;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(dir_, unknown);
    return unknown ? dir_.string() : canonical.string();
  }

 private:
  std::filesystem::path path(int32_t database) const { return SqliteFile(dir_, database); }

  void checkpointLoop() {
    std::map<int32_t, std::unique_ptr<SqliteDatabase>> connections;
    std::unique_lock<std::mutex> lock(mutex_);
    bool written = false;
    while (!wake_.wait_for(lock, written ? kCheckpointBusy : kCheckpointIdle, [this] { return stopping_; })) {
      std::set<int32_t> used = used_;
      lock.unlock();
      written = false;
      for (int32_t database : used) {
        try {
          auto& connection = connections[database];
          if (!connection) {
            connection = std::make_unique<SqliteDatabase>(path(database));
            // Waiting for the readers, a restart holds the writers back: never for long. A
            // request's reads last as long as its Body; one that is slow (a DLL's, say)
            // only delays the log's start to a later turn.
            connection->exec("PRAGMA busy_timeout=" + std::to_string(kRestartWaitMs));
          }
          Statement passive = connection->prepare("PRAGMA wal_checkpoint(PASSIVE)");
          int64_t logFrames = passive.step() ? passive.columnInt(1) : 0;
          passive.run();
          written = written || logFrames > 0;
          if (logFrames > kLogRestartFrames) connection->exec("PRAGMA wal_checkpoint(RESTART)");
        } catch (const StoreError&) {
          connections.erase(database);  // tried again at the next turn
        }
      }
      lock.lock();
    }
  }

  std::filesystem::path dir_;
  Durability durability_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::set<int32_t> used_;
  std::thread checkpointer_;
};

}  // namespace

std::filesystem::path SqliteFile(const std::filesystem::path& dataDir, int32_t database) {
  return dataDir / (database == kHostState ? "host.sqlite" : "db" + std::to_string(database) + ".sqlite");
}

std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& dataDir, Durability durability) {
  return std::make_unique<SqliteStore>(dataDir, durability);
}

bool IsEngineKeyword(std::string_view word) {
  return sqlite3_keyword_check(word.data(), static_cast<int>(word.size())) != 0;
}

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
  // server loses nothing it committed; only a power cut can take the last ones, until the
  // store says the connection's commits are to wait for the disk (setDurability).
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
}

void SqliteDatabase::setDurability(Durability setting, Durability usual) {
  setting_ = setting;
  usual_ = setting == Durability::Fast ? Durability::Fast : usual;
  syncAs(usual_);
}

void SqliteDatabase::syncAs(Durability level) {
  if (level == current_) return;
  // Run afresh each time: SQLite applies the level when it reads the text, not when a kept
  // statement steps.
  exec(level == Durability::Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  current_ = level;
}

void SqliteDatabase::syncAsUsual() noexcept {
  try {
    syncAs(usual_);
  } catch (...) {
    // Still inside a transaction SQLite could not end: the next begin sets its own level.
  }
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
void SqliteDatabase::begin(Mode mode, Durability durability) {
  if (mode == Mode::Write) syncAs(setting_ == Durability::Full ? durability : Durability::Fast);
  try {
    prepare(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN").run();
  } catch (...) {
    syncAsUsual();
    throw;
  }
}
void SqliteDatabase::commit() {
  prepare("COMMIT").run();
  syncAsUsual();
}
void SqliteDatabase::rollback() noexcept {
  try {
    prepare("ROLLBACK").run();
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  syncAsUsual();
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

std::vector<std::string> SqliteDatabase::indexNames() {
  std::vector<std::string> names;
  Statement list = prepare("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name");
  while (list.step()) names.push_back(list.columnText(0));
  return names;
}

std::unique_ptr<StatementCore> SqliteDatabase::compile(std::string_view sql) {
  return std::make_unique<SqliteStatement>(db_, sql);
}

std::string SqliteDatabase::identityDdl(std::string_view, std::string_view) const { return {}; }

std::string_view SqliteDatabase::spelling(EngineWord word) const { return kSpelling[static_cast<size_t>(word)].text; }

void SqliteDatabase::installFunctions() {
  if (functionsInstalled_) return;
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  if (sqlite3_create_function(db_, "om_datediff", 3, kFlags, nullptr, DateDiff, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function(db_, "om_datepart", 2, kFlags, nullptr, DatePart, nullptr, nullptr) != SQLITE_OK) {
    throw StoreError(std::string("cannot install the date functions: ") + sqlite3_errmsg(db_));
  }
  functionsInstalled_ = true;
}

}  // namespace omserver
