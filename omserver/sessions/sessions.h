// Sessions and keyed sessions: what a plug-in keeps between requests, stored with the host's
// state. A session not used for its lifetime is gone: the option a plug-in set (a browser
// session's idle lifetime, a keyed session's lifetime from its creation), else the
// configured "session_lifetime" (seconds, 30 minutes by default). Past "session_limit"
// stored sessions (50,000 by default) the sessions never used again go first, taken from the
// client that holds the most of them; a conversation under way or a place in a waiting line
// goes only after every one of those.
#ifndef OM_OMSERVER_SESSIONS_H
#define OM_OMSERVER_SESSIONS_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "host_api.h"

namespace omserver {
struct SessionData;
}

// The handle a plug-in holds. It reads byte 13 (IsNew) and nothing else.
struct SessionHandle {
  uint8_t head[16];  // head[SessionIsNewOffset]: non-zero when this request created the session
  omserver::SessionData* data;
};

namespace omserver {

enum class SessionKind : int { Browser = 0, Keyed = 1 };

struct SessionData {
  SessionHandle handle{};
  RequestState* state = nullptr;
  SessionKind kind = SessionKind::Browser;
  std::string tag;
  std::string key;  // the id the cookie carries, or the key of a keyed session
  std::map<std::string, std::string> vars;
  std::map<int32_t, int32_t> options;
  int64_t created = 0;  // host clock
  std::string client;    // the client that made it (RequestSpec::clientGroup)
  bool returned = false;  // read from the store: a request before this one used it
  bool isNew = false;
  bool changed = false;  // a variable or an option set during this request
  // What closing asked of the store, done when the request ends (in one transaction for all
  // its sessions, before the reply leaves the host).
  enum class Pending { Nothing, Save, Discard } pending = Pending::Nothing;
  size_t outcome = 0;  // index into the request's session outcomes
  bool closed = false;
};

// The sessions a request opened; their handles stay valid until the request ends. What the
// plug-in closed is written when the request ends, in one transaction; sessions it left
// open are kept then too.
struct SessionsPart : RequestPart {
  std::vector<std::unique_ptr<SessionData>> sessions;
  void finish(RequestState& state) override;
};

// Reads a stored session's variables, for tests and tools; empty when there is none.
std::map<std::string, std::string> StoredSessionVars(Host& host, SessionKind kind, const std::string& tag,
                                                     const std::string& key);
std::map<int32_t, int32_t> StoredSessionOptions(Host& host, SessionKind kind, const std::string& tag,
                                                const std::string& key);
bool SessionExists(Host& host, SessionKind kind, const std::string& tag, const std::string& key);
// Stores a session holding vars (added to what it holds), as an earlier request would have
// left it: for tests that continue a conversation from a given state.
void PlantSession(Host& host, SessionKind kind, const std::string& tag, const std::string& key,
                  const std::map<std::string, std::string>& vars);
// Removes expired sessions, and past the limit the abandoned ones of the client that holds
// the most (then the others, fairly by client too); returns how many went. Requests run it
// by themselves once a second.
int64_t SweepSessions(Host& host);

// The sessions stored and not expired, by kind (one read of the table, for the metrics).
std::map<SessionKind, int64_t> StoredSessionCounts(Host& host);

}  // namespace omserver

#endif
