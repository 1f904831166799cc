// Sessions (by the cookie that carries their id) and keyed sessions (by tag and key).
//
// A browser's session is identified by the id in its session cookie together with the
// plug-in's tag, so two plug-ins that share a cookie name keep separate data under one id.
// Variables are read when the session is opened and written back when it is closed with 0
// (or left open by the plug-in); closing with 1 discards the session.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/host.h"
#include "sessions/sessions.h"
#include "sessions/slots.h"
#include "variables/slots.h"
#include "core/slot_guard.h"
#include "core/parse.h"

namespace omserver {
namespace {

bool LooksLikeSessionId(const std::string& id) {
  if (id.size() < 8 || id.size() > 40 || id[0] != 'S') return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == 'S')) return false;
  }
  return true;
}

// The sessions' table: one row per session, its variables packed into one value (names and
// values are texts of the plug-ins and never hold a NUL), its options as "option=value;".
// `expires` is when the session is gone unless used again; a sweep removes such rows, and
// past the limit the abandoned ones first. `client` is the client that made the session and
// `standing` how far its conversation got (Standing), which the sweep goes by. The key
// leads the primary key, so every session of one browser id is found by it; on SQLite the
// row lives in the key's own tree, so a commit writes two trees' pages, not four.
constexpr const char* kSchema = R"sql(
  CREATE TABLE IF NOT EXISTS session_store (
    kind INTEGER NOT NULL, key TEXT NOT NULL, tag TEXT NOT NULL,
    created BIGINT NOT NULL, updated BIGINT NOT NULL, expires BIGINT NOT NULL,
    vars {bytes} NOT NULL, options TEXT NOT NULL,
    client TEXT NOT NULL DEFAULT '', standing INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (kind, key, tag)) {without-rowid};
  CREATE INDEX IF NOT EXISTS session_store_expires ON session_store (expires);
)sql";
// The columns a store made before sessions knew their client and standing lacks, added when
// a connection first uses the table (in a write transaction, so two servers starting at once
// add each column once). Such a store's sessions count as returned to: they may be in the
// middle of a conversation.
struct AddedColumn {
  const char* name;
  const char* ddl;
};
constexpr AddedColumn kAddedColumns[] = {
    {"client", "ALTER TABLE session_store ADD COLUMN client TEXT NOT NULL DEFAULT ''"},
    {"standing", "ALTER TABLE session_store ADD COLUMN standing INTEGER NOT NULL DEFAULT 1"},
};
// The sweep past the limit reads the sessions of one standing by client, oldest first.
constexpr const char* kFairnessIndex =
    "CREATE INDEX IF NOT EXISTS session_store_standing ON session_store (standing, client, expires);";

// How far a session's conversation got, in the order the sweep spares them past the limit.
enum Standing : int64_t {
  kFirstVisit = 0,  // made by one request and never used again: what a flood leaves behind
  kReturned = 1,    // used again by a later request: a conversation under way
  kInLine = 2,      // a browser session with an idle lifetime of its own: OMJoin's waiting line
};

// Settings (seconds and a count) and their defaults.
constexpr const char* kLifetimeSetting = "session_lifetime";
constexpr int64_t kDefaultLifetime = 30 * 60;
constexpr const char* kLimitSetting = "session_limit";
constexpr int64_t kDefaultLimit = 50000;
// The options the plug-ins set: a browser session's idle lifetime, a keyed session's
// lifetime from its creation, both in milliseconds.
constexpr int32_t kIdleLifetimeOption = 1;
constexpr int32_t kKeyedLifetimeOption = 2;
// Expired rows removed per sweep, so a sweep never holds the writers up for long.
constexpr int64_t kSweepRows = 2000;

void EnsureSchema(Database& db) {
  constexpr const char* kUpgraded = "sessions' table with client and standing";
  if (db.ensured(kUpgraded)) return;
  db.ensureSchema("sessions' table", kSchema);  // in a read transaction: SchemaNeedsWriter
  std::vector<std::string> columns;
  {
    Statement probe = db.prepareOnce("SELECT * FROM session_store WHERE 1 = 0");
    probe.step();
    for (int column = 0; column < probe.columnCount(); ++column) columns.push_back(probe.columnName(column));
  }
  for (const AddedColumn& added : kAddedColumns) {
    if (std::find(columns.begin(), columns.end(), added.name) == columns.end()) db.exec(added.ddl);
  }
  db.ensureSchema(kUpgraded, kFairnessIndex);
}

std::string PackVars(const std::map<std::string, std::string>& vars) {
  std::string packed;
  for (const auto& [name, value] : vars) {
    packed.append(name).push_back('\0');
    packed.append(value).push_back('\0');
  }
  return packed;
}

void UnpackVars(const std::string& packed, std::map<std::string, std::string>& vars) {
  size_t at = 0;
  while (at < packed.size()) {
    size_t nameEnd = packed.find('\0', at);
    if (nameEnd == std::string::npos) return;
    size_t valueEnd = packed.find('\0', nameEnd + 1);
    if (valueEnd == std::string::npos) return;
    vars[packed.substr(at, nameEnd - at)] = packed.substr(nameEnd + 1, valueEnd - nameEnd - 1);
    at = valueEnd + 1;
  }
}

std::string PackOptions(const std::map<int32_t, int32_t>& options) {
  std::string packed;
  for (const auto& [option, value] : options) packed += std::to_string(option) + "=" + std::to_string(value) + ";";
  return packed;
}

void UnpackOptions(const std::string& packed, std::map<int32_t, int32_t>& options) {
  size_t at = 0;
  while (at < packed.size()) {
    size_t equals = packed.find('=', at), end = packed.find(';', at);
    if (equals == std::string::npos || end == std::string::npos || equals > end) return;
    auto option = ParseInt32(std::string_view(packed).substr(at, equals - at));
    auto value = ParseInt32(std::string_view(packed).substr(equals + 1, end - equals - 1));
    if (option && value) options[*option] = *value;
    at = end + 1;
  }
}

// When a session used now is gone unless used again: a keyed session with a lifetime lives
// that long from its creation; every other session that long (option 1 for a browser's,
// else the configured lifetime) from its last use.
int64_t ExpiryOf(Host& host, const SessionData& session, int64_t now) {
  auto option = [&](int32_t which) -> int64_t {
    auto found = session.options.find(which);
    return found == session.options.end() || found->second <= 0 ? 0 : (int64_t{found->second} + 999) / 1000;
  };
  if (session.kind == SessionKind::Keyed && option(kKeyedLifetimeOption) > 0) {
    return session.created + option(kKeyedLifetimeOption);
  }
  if (session.kind == SessionKind::Browser && option(kIdleLifetimeOption) > 0) return now + option(kIdleLifetimeOption);
  return now + host.configNumber(kLifetimeSetting, kDefaultLifetime);
}

// Reads a live session into `session`; false when there is none (or only an expired one).
bool Load(Database& db, SessionData& session, int64_t now) {
  EnsureSchema(db);
  Statement row = db.prepare("SELECT created, expires, vars, options FROM session_store WHERE kind = ? AND key = ? AND tag = ?");
  row.bind(1, static_cast<int64_t>(session.kind)).bind(2, session.key).bind(3, session.tag);
  if (!row.step() || row.columnInt(1) < now) return false;
  session.created = row.columnInt(0);
  UnpackVars(row.columnBlob(2), session.vars);
  UnpackOptions(row.columnText(3), session.options);
  session.returned = true;
  return true;
}

// True when a live browser session of any plug-in carries this id.
bool IdKnown(Database& db, const std::string& key, int64_t now) {
  EnsureSchema(db);
  Statement statement = db.prepare("SELECT 1 FROM session_store WHERE kind = 0 AND key = ? AND expires >= ?");
  statement.bind(1, key).bind(2, now);
  return statement.step();
}

void Discard(Database& db, SessionKind kind, const std::string& tag, const std::string& key) {
  EnsureSchema(db);
  db.prepare("DELETE FROM session_store WHERE kind = ? AND key = ? AND tag = ?")
      .bind(1, static_cast<int64_t>(kind))
      .bind(2, key)
      .bind(3, tag)
      .run();
}

// How far a session's conversation has got, as it is written now.
Standing StandingOf(const SessionData& session) {
  auto idle = session.options.find(kIdleLifetimeOption);
  if (session.kind == SessionKind::Browser && idle != session.options.end() && idle->second > 0) return kInLine;
  return session.returned ? kReturned : kFirstVisit;
}

// Writes the session whole in one statement, so a commit never holds half of its variables.
// The client that made it stays its client.
void Save(Host& host, Database& db, const SessionData& session, int64_t now) {
  EnsureSchema(db);
  db.prepare("INSERT INTO session_store (kind, tag, key, created, updated, expires, vars, options, client, standing) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (kind, key, tag) DO UPDATE SET "
             "updated = excluded.updated, expires = excluded.expires, vars = excluded.vars, options = excluded.options, "
             "standing = excluded.standing")
      .bind(1, static_cast<int64_t>(session.kind))
      .bind(2, session.tag)
      .bind(3, session.key)
      .bind(4, session.created)
      .bind(5, now)
      .bind(6, ExpiryOf(host, session, now))
      .bindBlob(7, PackVars(session.vars))
      .bind(8, PackOptions(session.options))
      .bind(9, session.client)
      .bind(10, static_cast<int64_t>(StandingOf(session)))
      .run();
}

// The clients the sweep takes sessions from one by one in one sweep; past them (a flood from
// that many addresses, each holding about as many as the others) the oldest of the standing
// go, whoever holds them.
constexpr size_t kClientsPerSweep = 256;

// How many sessions each client loses so that `excess` go, taken from the client that holds
// the most until it holds no more than the next, and so on: the clients' counts, largest
// first (ties: the one with the oldest session first), leveled down from the top.
std::vector<int64_t> Leveled(const std::vector<int64_t>& counts, int64_t excess) {
  std::vector<int64_t> take(counts.size(), 0);
  int64_t above = 0;  // sessions of the first j clients
  for (size_t j = 1; j <= counts.size() && excess > 0; ++j) {
    above += counts[j - 1];
    int64_t next = j < counts.size() ? counts[j] : 0;
    int64_t count = static_cast<int64_t>(j);
    if (above - count * next < excess) continue;
    // The first j come down to `level`; `extra` of them one further.
    int64_t level = (above - excess + count - 1) / count;
    int64_t extra = excess - (above - count * level);
    for (size_t i = 0; i < j; ++i) take[i] = counts[i] - level + (static_cast<int64_t>(i) < extra ? 1 : 0);
    return take;
  }
  return counts;  // fewer than excess: all of them
}

// Removes `excess` sessions of one standing fairly by client; returns how many went.
int64_t RemoveFairly(Database& db, int64_t standing, int64_t excess) {
  std::vector<std::string> clients;
  std::vector<int64_t> counts;
  {
    Statement crowds = db.prepare(
        "SELECT client, count(*), min(expires) FROM session_store WHERE standing = ? GROUP BY client "
        "ORDER BY count(*) DESC, min(expires)");
    crowds.bind(1, standing);
    while (crowds.step()) {
      clients.push_back(crowds.columnText(0));
      counts.push_back(crowds.columnInt(1));
    }
  }
  std::vector<int64_t> take = Leveled(counts, excess);
  int64_t removed = 0;
  for (size_t i = 0; i < clients.size() && i < kClientsPerSweep && take[i] > 0; ++i) {
    Statement oldest = db.prepare(
        "DELETE FROM session_store WHERE (kind, key, tag) IN (SELECT kind, key, tag FROM session_store "
        "WHERE standing = ? AND client = ? ORDER BY expires LIMIT ?)");
    oldest.bind(1, standing).bind(2, clients[i]).bind(3, take[i]).run();
    removed += oldest.changes();
  }
  if (removed < excess && clients.size() > kClientsPerSweep) {
    Statement oldest = db.prepare(
        "DELETE FROM session_store WHERE (kind, key, tag) IN "
        "(SELECT kind, key, tag FROM session_store WHERE standing = ? ORDER BY expires LIMIT ?)");
    oldest.bind(1, standing).bind(2, excess - removed).run();
    removed += oldest.changes();
  }
  return removed;
}

// Once a second at most: expired sessions go, and past the configured number of sessions
// the abandoned first visits of the client that holds the most of them go first, so a flood
// of first requests cannot fill the disk, and removes its own sessions, not those of the
// visitors in the middle of a conversation or waiting in a line.
void SweepWhenDue(Host& host) {
  if (!host.choreDue("sessions sweep", 1000)) return;
  try {
    SweepSessions(host);
  } catch (const std::exception&) {
    // A sweep that failed (a busy database) is tried again at the next one.
  }
}

// The client a session is counted against: as the HTTP server told it, else the address of
// the record's ClientAddress word.
std::string ClientOf(const RequestSpec& incoming) {
  if (!incoming.clientGroup.empty()) return incoming.clientGroup;
  uint32_t address = incoming.clientAddress;
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Hands a session to the plug-in: its handle (byte 13: IsNew) and its outcome in the request.
SessionHandle* Adopt(RequestState& state, std::unique_ptr<SessionData> session, const std::string& key,
                     const std::string& cookieName, bool isNew) {
  session->state = &state;
  session->key = key;
  session->client = ClientOf(state.incoming);
  session->handle.data = session.get();
  session->handle.head[SessionIsNewOffset] = isNew ? 1 : 0;
  session->isNew = isNew;
  SessionOutcome outcome;
  outcome.keyed = session->kind == SessionKind::Keyed;
  outcome.tag = session->tag;
  outcome.cookie = cookieName;
  outcome.id = key;
  outcome.isNew = isNew;
  session->outcome = state.result.sessions.size();
  state.result.sessions.push_back(outcome);
  auto& open = state.part<SessionsPart>(PartOf::Sessions).sessions;
  open.push_back(std::move(session));
  return &open.back()->handle;
}

// What this request has already closed of a session: its last state, which the store gets
// only when the request ends. Null when the request has not closed it.
const SessionData* ClosedInThisRequest(RequestState& state, SessionKind kind, const std::string& tag,
                                       const std::string& key) {
  auto& open = state.part<SessionsPart>(PartOf::Sessions).sessions;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    const SessionData& earlier = **it;
    if (earlier.closed && earlier.kind == kind && earlier.tag == tag && earlier.key == key) return &earlier;
  }
  return nullptr;
}

// Reads a session: as this request left it, else from the store. False when there is none.
bool Recall(RequestState& state, SessionData& session, int64_t now) {
  if (const SessionData* earlier = ClosedInThisRequest(state, session.kind, session.tag, session.key)) {
    if (earlier->pending == SessionData::Pending::Discard) return false;
    session.vars = earlier->vars;
    session.options = earlier->options;
    session.created = earlier->created;
    session.returned = earlier->returned;
    return true;
  }
  return state.readShared([&](Database& db) { return Load(db, session, now); });
}

// The session behind a handle, or null (noted) when the plug-in hands a closed handle back.
SessionData* Live(SessionHandle* handle, const char* slot) {
  if (handle == nullptr || handle->data == nullptr) return nullptr;
  SessionData* session = handle->data;
  if (session->closed) {
    session->state->log(std::string(slot) + ": the session \"" + session->tag + "\" was already closed");
    return nullptr;
  }
  return session;
}

}  // namespace

namespace {

// A stored session as the store holds it now, for tests and tools.
std::optional<SessionData> StoredSession(Host& host, SessionKind kind, const std::string& tag, const std::string& key) {
  SessionData session;
  session.kind = kind;
  session.tag = tag;
  session.key = key;
  int64_t now = host.now();
  bool found = host.readState([&](Database& db) { return Load(db, session, now); });
  return found ? std::optional<SessionData>(std::move(session)) : std::nullopt;
}

}  // namespace

std::map<std::string, std::string> StoredSessionVars(Host& host, SessionKind kind, const std::string& tag,
                                                     const std::string& key) {
  std::optional<SessionData> session = StoredSession(host, kind, tag, key);
  return session ? session->vars : std::map<std::string, std::string>{};
}

std::map<int32_t, int32_t> StoredSessionOptions(Host& host, SessionKind kind, const std::string& tag,
                                                const std::string& key) {
  std::optional<SessionData> session = StoredSession(host, kind, tag, key);
  return session ? session->options : std::map<int32_t, int32_t>{};
}

bool SessionExists(Host& host, SessionKind kind, const std::string& tag, const std::string& key) {
  return StoredSession(host, kind, tag, key).has_value();
}

void PlantSession(Host& host, SessionKind kind, const std::string& tag, const std::string& key,
                  const std::map<std::string, std::string>& vars) {
  SessionData session;
  session.kind = kind;
  session.tag = tag;
  session.key = key;
  int64_t now = host.now();
  session.created = now;
  session.returned = true;  // as a conversation under way left it
  host.withState([&](Database& db) {
    Load(db, session, now);
    for (const auto& [name, value] : vars) session.vars[name] = value;
    Save(host, db, session, now);
  });
}

std::map<SessionKind, int64_t> StoredSessionCounts(Host& host) {
  int64_t now = host.now();
  return host.readState([&](Database& db) {
    EnsureSchema(db);
    std::map<SessionKind, int64_t> counts{{SessionKind::Browser, 0}, {SessionKind::Keyed, 0}};
    Statement rows = db.prepare("SELECT kind, COUNT(*) FROM session_store WHERE expires >= ? GROUP BY kind");
    rows.bind(1, now);
    while (rows.step()) counts[static_cast<SessionKind>(rows.columnInt(0))] = rows.columnInt(1);
    return counts;
  });
}

int64_t SweepSessions(Host& host) {
  int64_t now = host.now();
  int64_t limit = host.configNumber(kLimitSetting, kDefaultLimit);
  return host.withState(Durability::Fast, [&](Database& db) {
    EnsureSchema(db);
    Statement expired = db.prepare(
        "DELETE FROM session_store WHERE (kind, key, tag) IN "
        "(SELECT kind, key, tag FROM session_store WHERE expires < ? ORDER BY expires LIMIT ?)");
    expired.bind(1, now).bind(2, kSweepRows).run();
    int64_t removed = expired.changes();
    int64_t stored = 0;
    {
      Statement count = db.prepare("SELECT count(*) FROM session_store");
      if (count.step()) stored = count.columnInt(0);
    }
    // Past the limit, the sessions of the lowest standing go first, and among them those of
    // the client that holds the most (its oldest first), until it holds no more than the
    // next: a flood from one client removes its own sessions.
    for (int64_t standing : {kFirstVisit, kReturned, kInLine}) {
      if (limit < 0 || stored - removed <= limit) break;
      removed += RemoveFairly(db, standing, stored - removed - limit);
    }
    return removed;
  });
}

void SessionsPart::finish(RequestState& state) {
  bool writes = false;
  for (auto& session : sessions) {
    if (!session->closed) {
      state.log("session \"" + session->tag + "\" was not closed by the plug-in; it is kept");
      session->pending = SessionData::Pending::Save;
    }
    writes = writes || session->pending != SessionData::Pending::Nothing;
  }
  if (!writes) return;
  int64_t now = state.host.now();
  // A session lost to a power cut costs its visitor a step again: no wait for the disk.
  state.deferWrite(
      [this, &state, now](Database& db) {
        for (auto& session : sessions) {
          if (session->pending == SessionData::Pending::Save) Save(state.host, db, *session, now);
          if (session->pending == SessionData::Pending::Discard) Discard(db, session->kind, session->tag, session->key);
        }
      },
      Durability::Fast);
}

namespace slots {

SessionHandle* OpenSession(HostApi* api, const char* tag, const char* cookieName) {
  RequestState& state = StateOf(api);
  return Guarded(state, "OpenSession", static_cast<SessionHandle*>(nullptr), [&]() -> SessionHandle* {
    if (tag == nullptr || cookieName == nullptr || *tag == '\0' || *cookieName == '\0') {
      state.log("OpenSession: a null or empty tag or cookie name");
      return nullptr;
    }
    SweepWhenDue(state.host);
    const std::string* sent = FindValue(state.incoming.cookies, cookieName);
    std::string id = sent ? *sent : std::string();
    int64_t now = state.host.now();
    auto session = std::make_unique<SessionData>();
    session->kind = SessionKind::Browser;
    session->tag = tag;
    session->key = id;
    session->created = now;
    bool exists = false;
    if (LooksLikeSessionId(id)) {
      exists = Recall(state, *session, now);
      // Another plug-in's session under the same cookie keeps its id: the browser has one.
      if (!exists) {
        if (!state.readShared([&](Database& db) { return IdKnown(db, id, now); })) id.clear();
      }
    } else {
      id.clear();
    }
    if (id.empty()) {
      id = state.host.newSessionId();
      SetVar(api, ScopeCookie, cookieName, id.c_str());
    }
    return Adopt(state, std::move(session), id, cookieName, !exists);
  });
}

int32_t SetSessionOption(SessionHandle* handle, int32_t option, int32_t value) {
  SessionData* session = Live(handle, "SetSessionOption");
  if (session == nullptr) return -1;
  session->options[option] = value;
  session->changed = true;
  return 0;
}

int32_t CloseSession(SessionHandle* handle, int32_t end) {
  SessionData* session = Live(handle, "CloseSession");
  if (session == nullptr) return -1;
  RequestState& state = *session->state;
  return Guarded(state, "CloseSession", -1, [&]() -> int32_t {
    session->closed = true;
    SessionOutcome& outcome = state.result.sessions[session->outcome];
    outcome.closed = true;
    outcome.end = end;
    session->pending = end != 0 ? SessionData::Pending::Discard : SessionData::Pending::Save;
    // A keyed session that lives from its creation and was only read (OMJoin's step records
    // opened again within their lifetime) has nothing to write: its row stays as it is.
    if (end == 0 && !session->isNew && !session->changed && session->kind == SessionKind::Keyed &&
        session->options.count(kKeyedLifetimeOption) != 0) {
      session->pending = SessionData::Pending::Nothing;
    }
    return 0;
  });
}

int32_t GetSessionVar(SessionHandle* handle, const char* name, char* buffer, int32_t bufferSize) {
  SessionData* session = Live(handle, "GetSessionVar");
  if (session == nullptr) return -1;
  if (name == nullptr || buffer == nullptr || bufferSize <= 0) {
    session->state->log("GetSessionVar: null name or buffer");
    return -1;
  }
  return Guarded(*session->state, "GetSessionVar", -1, [&]() -> int32_t {
    session->state->result.sessions[session->outcome].varsRead++;
    auto found = session->vars.find(name);
    CopyOut(found == session->vars.end() ? std::string() : found->second, buffer, bufferSize);
    return found == session->vars.end() ? -1 : 0;
  });
}

int32_t SetSessionVar(SessionHandle* handle, const char* name, const char* value) {
  SessionData* session = Live(handle, "SetSessionVar");
  if (session == nullptr) return -1;
  if (name == nullptr || value == nullptr) {
    session->state->log("SetSessionVar: null name or value");
    return -1;
  }
  return Guarded(*session->state, "SetSessionVar", -1, [&]() -> int32_t {
    session->state->result.sessions[session->outcome].varsWritten++;
    session->vars[name] = value;
    session->changed = true;
    return 0;
  });
}

SessionHandle* OpenKeyedSession(HostApi* api, const char* tag, const char* key, int32_t two, int32_t* status) {
  RequestState& state = StateOf(api);
  return Guarded(state, "OpenKeyedSession", static_cast<SessionHandle*>(nullptr), [&]() -> SessionHandle* {
    if (status != nullptr) *status = 0;
    if (tag == nullptr || key == nullptr) {
      state.log("OpenKeyedSession: null tag or key");
      if (status != nullptr) *status = -1;
      return nullptr;
    }
    if (two != 2) state.log("OpenKeyedSession: fourth argument " + std::to_string(two) + " instead of 2");
    SweepWhenDue(state.host);
    int64_t now = state.host.now();
    auto session = std::make_unique<SessionData>();
    session->kind = SessionKind::Keyed;
    session->tag = tag;
    session->key = key;
    session->created = now;
    bool exists = Recall(state, *session, now);
    if (!exists) {
      // An expired record starts afresh, with nothing of the old one.
      session->vars.clear();
      session->options.clear();
      session->created = now;
    }
    return Adopt(state, std::move(session), key, "", !exists);
  });
}

int32_t SetKeyedSessionOption(SessionHandle* handle, int32_t option, int32_t value) {
  return SetSessionOption(handle, option, value);
}

int32_t CloseKeyedSession(SessionHandle* handle, int32_t zero) {
  SessionData* session = Live(handle, "CloseKeyedSession");
  if (session == nullptr) return -1;
  if (zero != 0) session->state->log("CloseKeyedSession: second argument " + std::to_string(zero) + " instead of 0");
  return CloseSession(handle, 0);
}

}  // namespace slots
}  // namespace omserver
