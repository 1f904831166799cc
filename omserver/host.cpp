/*
 * Keeps the host's own state in an SQLite file under the data directory (configuration values,
 * counters and session rows) and runs one plug-in request against it. Configuration reads and
 * writes pass through withState with the free functions ConfigIn and SetConfigIn. now() and
 * newSessionId() read the "clock" and "seed" entries, so a fixed clock and seed give repeatable
 * times and ids. run() collects the request's replies and log lines in a RequestResult and then
 * does each group's closing work.
 */
#include "host.h"

#include <chrono>
#include <cstdio>

#include "context.h"

namespace omserver {

// Linear scan in stored order, so with repeated cookie names the first one wins; nullopt only when
// no pair has the name.
std::optional<std::string> RequestResult::cookie(const std::string& name) const {
  for (const auto& [key, value] : cookies) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Same first-match rule as cookie(): a reply variable set twice under one name answers with the
// earlier pair.
std::optional<std::string> RequestResult::replyVar(const std::string& name) const {
  for (const auto& [key, value] : replyVars) {
    if (key == name) return value;
  }
  return std::nullopt;
}

RequestState::RequestState(Host& h, const RequestSpec& s, RequestResult& r) : host(h), incoming(s), result(r) {}
RequestState::~RequestState() = default;

// Lines gathered here are printed later, one per line and prefixed with the plug-in's name, by
// PageServer::runPlugin.
void RequestState::log(const std::string& line) { result.hostLog.push_back(line); }

Host::Host(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {
  // The directory must exist before SQLite can create host.sqlite inside it; create_directories
  // does nothing when it is already there.
  std::filesystem::create_directories(dataDir_);
  state_ = SqliteDb((dataDir_ / "host.sqlite").string());
  // Several commits per request (sessions, the services' records): in WAL mode a commit
  // need not wait for the disk, and the file stays consistent whatever happens.
  state_.exec("PRAGMA journal_mode=WAL");
  state_.exec("PRAGMA synchronous=NORMAL");
  // Every CREATE uses IF NOT EXISTS, so reopening an existing data directory keeps its rows.
  createSchema();
}

Host::~Host() = default;

void Host::createSchema() {
  state_.exec(R"sql(
    CREATE TABLE IF NOT EXISTS config (name TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
    -- kind 0: a browser's session (key = the id its cookie carries); kind 1: a keyed session
    CREATE TABLE IF NOT EXISTS sessions (
      kind INTEGER NOT NULL, tag TEXT NOT NULL, key TEXT NOT NULL,
      created INTEGER NOT NULL, updated INTEGER NOT NULL,
      PRIMARY KEY (kind, tag, key));
    CREATE TABLE IF NOT EXISTS session_vars (
      kind INTEGER NOT NULL, tag TEXT NOT NULL, key TEXT NOT NULL,
      name TEXT NOT NULL, value TEXT NOT NULL,
      PRIMARY KEY (kind, tag, key, name));
    CREATE TABLE IF NOT EXISTS session_options (
      kind INTEGER NOT NULL, tag TEXT NOT NULL, key TEXT NOT NULL,
      option INTEGER NOT NULL, value INTEGER NOT NULL,
      PRIMARY KEY (kind, tag, key, option));
  )sql");
}

// Works on whatever SqliteDb it is handed, as the closures of config() and setConfig() pass it;
// nullopt when the name has no row.
std::optional<std::string> ConfigIn(SqliteDb& db, const std::string& name) {
  Statement statement = db.prepare("SELECT value FROM config WHERE name = ?");
  statement.bind(1, name);
  if (!statement.step()) return std::nullopt;
  return statement.columnText(0);
}

// An upsert when a value is given, a delete for nullopt, so "unset" and "never set" look the same
// to ConfigIn.
void SetConfigIn(SqliteDb& db, const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    db.prepare("INSERT INTO config (name, value) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET value = excluded.value")
        .bind(1, name)
        .bind(2, *value)
        .run();
  } else {
    db.prepare("DELETE FROM config WHERE name = ?").bind(1, name).run();
  }
}

std::optional<std::string> Host::config(const std::string& name) {
  return withState([&](SqliteDb& db) { return ConfigIn(db, name); });
}

void Host::setConfig(const std::string& name, const std::optional<std::string>& value) {
  withState([&](SqliteDb& db) { SetConfigIn(db, name, value); });
}

// A stored "clock" overrides the wall clock: setClock(1000) makes every later call return 1000
// until setClock(nullopt) removes the entry. std::stoll throws if the stored text is not a number.
int64_t Host::now() {
  if (auto clock = config("clock")) return std::stoll(*clock);
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Host::setClock(std::optional<int64_t> epochSeconds) {
  setConfig("clock", epochSeconds ? std::optional<std::string>(std::to_string(*epochSeconds)) : std::nullopt);
}

// Builds "S", the serial zero-padded to at least 6 digits, then 16 hex digits of salt: serial 7
// gives "S000007" followed by the salt. The longest form is 36 characters, which fits the 40-byte
// buffer.
std::string Host::newSessionId() {
  std::optional<std::string> seed = config("seed");
  // The first call inserts 1, and each later call adds 1. The read-back runs in the same closure,
  // right after the upsert.
  int64_t serial = withState([](SqliteDb& db) {
    db.exec("INSERT INTO counters (name, value) VALUES ('session', 1) "
            "ON CONFLICT(name) DO UPDATE SET value = value + 1");
    return std::stoll(db.scalarText("SELECT value FROM counters WHERE name = 'session'").value_or("1"));
  });
  uint64_t salt;
  // With a seed, the generator is seeded from seed XOR serial, so the same seed always gives the
  // same id sequence. Without a seed, two random_device draws fill the 64 bits.
  if (seed) {
    std::mt19937_64 generator(std::stoull(*seed) ^ static_cast<uint64_t>(serial));
    salt = generator();
  } else {
    std::random_device device;
    salt = (static_cast<uint64_t>(device()) << 32) ^ device();
  }
  char id[40];
  std::snprintf(id, sizeof id, "S%06lld%016llx", static_cast<long long>(serial), static_cast<unsigned long long>(salt));
  return id;
}

// Every request gets a fresh result, state and zero-initialised context, and FillHostApi fills the
// API record before Body sees it. The closing work runs in the same order (sessions, databases,
// services) whether or not Body failed.
RequestResult Host::run(const Plugin& plugin, const RequestSpec& incoming) {
  RequestResult result;
  RequestState state(*this, incoming, result);
  RequestContext context{};
  context.state = &state;
  FillHostApi(context);
  std::string failure;
  result.bodyResult = plugin.body(&context.api, &failure);
  if (!failure.empty()) {
    // The DLL's bridge faulted or fell silent: whatever the plug-in replied before, the
    // request has failed.
    state.log(failure);
    // Only the replies are dropped: bodyResult and the log lines, including the failure text, stay
    // in the result.
    result.replies.clear();
  }
  FinishSessions(state);
  FinishDatabases(state);
  FinishServices(state);
  return result;
}

}  // namespace omserver
