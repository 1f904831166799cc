// floor/OMJoin/work: the SQLite work alone that OMJoin's work request (a login) needs of
// host.sqlite, with nothing of the host or the plug-in around it: in one read transaction the
// browser session and the 15 step records, each a keyed look-up of an existing row; then one
// write transaction keeping the browser session, the event log row and the event record.
// host.sqlite is made and its sessions stored by the stand-in host itself (its schema, its
// rows); the measured loop then runs on one connection of SQLite's own, with the host's
// pragmas and row sizes (the host's pool hands the connection that wrote last to the next
// request). What the request costs beyond
// this row is the host's and the plug-in's; the account's statements on its own database are
// left out, so the row is a floor, not an estimate.
#include "storage_floor.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/host.h"
#include "services/tables.h"
#include "sessions/sessions.h"

namespace ombench {
namespace {

struct Connection {
  sqlite3* db = nullptr;
  explicit Connection(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      fail("open");
    }
  }
  ~Connection() { sqlite3_close_v2(db); }
  [[noreturn]] void fail(const char* what) const {
    std::fprintf(stderr, "storage floor: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(2);
  }
  void exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }
  sqlite3_stmt* prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) fail(sql);
    return statement;
  }
};

void RunOnce(sqlite3_stmt* statement) {
  while (sqlite3_step(statement) == SQLITE_ROW) {
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

constexpr const char* kSave =
    "INSERT INTO session_store (kind, key, tag, created, updated, expires, vars, options) "
    "VALUES (?, ?, ?, 1, ?, ?, ?, '') ON CONFLICT (kind, key, tag) DO UPDATE SET "
    "updated = excluded.updated, expires = excluded.expires, vars = excluded.vars, options = excluded.options";
constexpr const char* kLoad = "SELECT created, expires, vars, options FROM session_store WHERE kind = ? AND key = ? AND tag = ?";

// Sizes as the stand-in host stores them for this login.
constexpr int kStepRecords = 15;
constexpr size_t kBrowserVarsBytes = 189;
constexpr size_t kEventRecordBytes = 932;
constexpr const char* kBrowserKey = "S000001a1b2c3d4e5f60718";
constexpr const char* kBrowserTag = "OMJoin.dll:SESSIONTAG";
constexpr const char* kStepTag = "OMJoin.dll:JOINSTEP";

void BindSession(sqlite3_stmt* statement, int kind, const char* key, const char* tag) {
  sqlite3_bind_int(statement, 1, kind);
  sqlite3_bind_text(statement, 2, key, -1, SQLITE_STATIC);
  sqlite3_bind_text(statement, 3, tag, -1, SQLITE_STATIC);
}

void FloorOfJoinWork(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("omfloor-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  char stepKeys[kStepRecords][16];
  for (int i = 0; i < kStepRecords; ++i) std::snprintf(stepKeys[i], sizeof stepKeys[i], "%011d", 40000 + i);
  {
    // The step records and the browser session exist, as the relay request left them, and
    // the services' tables are made.
    omserver::Host host(dir, "sqlite");
    for (const char* key : stepKeys) omserver::PlantSession(host, omserver::SessionKind::Keyed, kStepTag, key, {});
    // PackVars keeps a name and a value with a zero after each: one variable of this row's size.
    omserver::PlantSession(host, omserver::SessionKind::Browser, kBrowserTag, kBrowserKey,
                           {{"v", std::string(kBrowserVarsBytes - 3, 'v')}});
    omserver::services::WithServices(host, [](omserver::Database&) {});
  }
  {
    Connection connection(dir / "host.sqlite");
    connection.exec("PRAGMA synchronous=NORMAL");
    sqlite3_stmt* save = connection.prepare(kSave);
    sqlite3_stmt* load = connection.prepare(kLoad);
    sqlite3_stmt* log = connection.prepare(
        "INSERT INTO svc_event_log (request, at, account_id, character_id, tag, detail) VALUES (?, ?, 1, 2, 'JOIN', ?)");
    sqlite3_stmt* record = connection.prepare("INSERT INTO svc_event_records (request, at, record) VALUES (?, ?, ?)");
    sqlite3_stmt* begin = connection.prepare("BEGIN");
    sqlite3_stmt* beginWrite = connection.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* commit = connection.prepare("COMMIT");
    const std::string browserVars(kBrowserVarsBytes, 'v');
    const std::string eventRecord(kEventRecordBytes, 'r');
    const std::string detail(31, 'd');
    int64_t request = 0;
    for (auto _ : state) {
      ++request;
      RunOnce(begin);
      int found = 0;
      for (int i = -1; i < kStepRecords; ++i) {
        if (i < 0) {
          BindSession(load, 0, kBrowserKey, kBrowserTag);
        } else {
          BindSession(load, 1, stepKeys[i], kStepTag);
        }
        if (sqlite3_step(load) == SQLITE_ROW) {
          ++found;
          benchmark::DoNotOptimize(sqlite3_column_bytes(load, 2));
        }
        sqlite3_reset(load);
        sqlite3_clear_bindings(load);
      }
      RunOnce(commit);
      if (found != kStepRecords + 1) {
        state.SkipWithError("a session the login reads is not there");
        break;
      }

      RunOnce(beginWrite);
      BindSession(save, 0, kBrowserKey, kBrowserTag);
      sqlite3_bind_int64(save, 4, request);
      sqlite3_bind_int64(save, 5, request + 1800);
      sqlite3_bind_blob(save, 6, browserVars.data(), static_cast<int>(browserVars.size()), SQLITE_STATIC);
      RunOnce(save);
      sqlite3_bind_int64(log, 1, request);
      sqlite3_bind_int64(log, 2, request);
      sqlite3_bind_text(log, 3, detail.c_str(), -1, SQLITE_STATIC);
      RunOnce(log);
      sqlite3_bind_int64(record, 1, request);
      sqlite3_bind_int64(record, 2, request);
      sqlite3_bind_blob(record, 3, eventRecord.data(), static_cast<int>(eventRecord.size()), SQLITE_STATIC);
      RunOnce(record);
      RunOnce(commit);

      // The host's checkpointer keeps the log short (every 25 ms while there are writes).
      if (request % 64 == 0) {
        state.PauseTiming();
        connection.exec("PRAGMA wal_checkpoint(PASSIVE)");
        state.ResumeTiming();
      }
    }
    for (sqlite3_stmt* statement : {save, load, log, record, begin, beginWrite, commit}) sqlite3_finalize(statement);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

void RegisterStorageFloor(bool smoke) {
  auto* row = benchmark::RegisterBenchmark("floor/OMJoin/work", FloorOfJoinWork);
  row->Unit(benchmark::kMicrosecond);
  if (smoke) row->Iterations(1);
}

}  // namespace ombench
