// The game-server registry (GetServerRecord), access checks (QueryServerAccess), join
// tickets (QueryAccountRecord), product records (QueryProductRecord) and the account codes
// handed over by OMJoin (SetAccountCodes).
#include "services/game_servers.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "services/admin.h"
#include "services/slots.h"
#include "core/random.h"
#include "services/service_slot.h"
#include "services/tables.h"
#include "core/parse.h"

namespace omserver::services {
namespace {

// The integer fields of a ServerRecord the host fills, by the names of the configuration.
// "places" is the waiting line's count of free places and not part of the record.
struct ServerFieldRow {
  // The configuration's name for the field; the command line and ServerConfig::fields use this
  // name.
  const char* name;
  // Pointer to the ServerRecord member that GetServerRecord writes. It is null for a value kept
  // for the server but not sent in the record.
  int32_t ServerRecord::*member;
};
// ServerFieldNames lists the fields in this order. "places" is accepted and stored like any other
// field, but GetServerRecord skips it because its member is null.
constexpr ServerFieldRow kServerFields[] = {
    {"own", &ServerRecord::ownServer},
    {"affiliate", &ServerRecord::affiliateServer},
    {"stats", &ServerRecord::statsRequired},
    {"queued", &ServerRecord::queued},
    {"pfid-override", &ServerRecord::pfidOverride},
    {"pfid2-override", &ServerRecord::pfid2Override},
    {"login", &ServerRecord::loginRequired},
    {"access-codes", &ServerRecord::accessCodesRequired},
    {"ticket", &ServerRecord::ticketRequired},
    {"page-id", &ServerRecord::pageIdRequired},
    {"address", &ServerRecord::serverAddress},
    {"port", &ServerRecord::serverPort},
    {"app-id", &ServerRecord::appId},
    {"baffle-address", &ServerRecord::baffleAddress},
    {"baffle-port", &ServerRecord::bafflePort},
    {"baffle-key", &ServerRecord::baffleKey},
    {"scramble-key", &ServerRecord::scrambleKey},
    {"lan-only", &ServerRecord::lanOnly},
    {"places", nullptr},
};

// The longest texts the record's fields hold.
constexpr size_t kGsidLongest = sizeof(ServerRecord::gsid) - 1;
// Each bound is the array size less one byte for the terminating zero. CheckText throws for a
// longer text instead of letting it be cut.
constexpr size_t kNameLongest = sizeof(ServerRecord::serverName) - 1;
// An access text is bounded the same way, by the record's accessText array.
constexpr size_t kAccessLongest = sizeof(ServerRecord::accessText) - 1;
// A variable's name must fit the name array of a NameValueEntry, since GetServerRecord matches
// names against those entries.
constexpr size_t kVarNameLongest = sizeof(NameValueEntry::name) - 1;

// A linear search of kServerFields, so "places" counts as known even though the record has no
// member for it.
bool KnownField(const std::string& name) {
  for (const ServerFieldRow& row : kServerFields) {
    if (name == row.name) return true;
  }
  return false;
}

void CheckText(const std::string& what, const std::string& text, size_t longest) {
  // Length is counted in bytes, so each byte of a multi-byte character counts.
  if (text.size() > longest) {
    throw std::invalid_argument(what + " \"" + text + "\" is longer than the " + std::to_string(longest) +
                                " characters the server record holds");
  }
}

// Accepts both signed and unsigned spellings of a 32-bit word. For example, "-5" stays -5, while
// "3000000000" keeps its bit pattern and reads back as -1294967296.
int32_t ParseInt(const std::string& what, const std::string& text) {
  // An unsigned 32-bit value (an address, a key) is kept as the record's int32_t holds it.
  if (auto value = ParseWholeNumber(text, INT32_MIN, UINT32_MAX)) return static_cast<int32_t>(static_cast<uint32_t>(*value));
  // The message names the option as given, for example "--port".
  throw std::invalid_argument(what + " needs a 32-bit number, not \"" + text + "\"");
}

// True when svc_servers holds the rid; the fields and variables tables are not consulted.
bool ServerExistsIn(Database& db, int32_t rid) {
  Statement statement = db.prepare("SELECT 1 FROM svc_servers WHERE rid = ?");
  statement.bind(1, int64_t{rid});
  return statement.step();
}

void CheckGsidFree(Database& db, int32_t rid, const std::string& gsid) {
  // An empty gsid never conflicts, so any number of servers may have none.
  if (gsid.empty()) return;
  // The server itself is excluded, so re-adding a server or setting its own gsid again passes.
  Statement statement = db.prepare("SELECT rid FROM svc_servers WHERE gsid = ? AND rid <> ?");
  statement.bind(1, gsid).bind(2, int64_t{rid});
  if (statement.step()) {
    throw std::invalid_argument("the gsid \"" + gsid + "\" belongs to server " + std::to_string(statement.columnInt(0)));
  }
}

void PutVarIn(Database& db, int32_t rid, const std::string& name, const std::string& value) {
  // The length is checked before emptiness, and either failure throws before anything is written.
  CheckText("the variable name", name, kVarNameLongest);
  if (name.empty()) throw std::invalid_argument("a server variable needs a name");
  // A new name goes one position past the server's highest, so variables keep the order they were
  // added in. A name already kept keeps its position and only its value changes. With a at 1 and b
  // at 2, adding c gives 3, and setting a again leaves a at 1.
  db.prepare("INSERT INTO svc_server_vars (rid, position, name, value) "
             "VALUES (?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM svc_server_vars WHERE rid = ?1), ?2, ?3) "
             "ON CONFLICT(rid, name) DO UPDATE SET value = excluded.value")
      .bind(1, int64_t{rid})
      .bind(2, name)
      .bind(3, value)
      .run();
}

// Gives nothing for an unknown rid. Fields that were never stored are absent from the map rather
// than 0.
std::optional<ServerConfig> LoadServerIn(Database& db, int32_t rid) {
  Statement head = db.prepare("SELECT gsid, name, access_text FROM svc_servers WHERE rid = ?");
  head.bind(1, int64_t{rid});
  if (!head.step()) return std::nullopt;
  ServerConfig server;
  server.rid = rid;
  server.gsid = head.columnText(0);
  server.name = head.columnText(1);
  server.accessText = head.columnText(2);
  Statement fields = db.prepare("SELECT field, value FROM svc_server_fields WHERE rid = ?");
  fields.bind(1, int64_t{rid});
  while (fields.step()) server.fields[fields.columnText(0)] = static_cast<int32_t>(fields.columnInt(1));
  Statement vars = db.prepare("SELECT name, value FROM svc_server_vars WHERE rid = ? ORDER BY position");
  vars.bind(1, int64_t{rid});
  while (vars.step()) server.vars.emplace_back(vars.columnText(0), vars.columnText(1));
  return server;
}

// A server by its record id, or, when the id is 0 or unknown, by its gsid.
// A server of the registry by rid, else by gsid; null when neither names one.
const ServerConfig* FindServer(const std::vector<ServerConfig>& servers, int32_t rid, const std::string& gsid) {
  // rid 0 never matches by rid. The gsid is tried when rid is 0 or names no server, so rid 7 with
  // gsid "x" finds the server whose gsid is "x" even if no server has rid 7.
  if (rid != 0) {
    for (const ServerConfig& server : servers) {
      if (server.rid == rid) return &server;
    }
  }
  // An empty gsid matches nothing, not even a server whose gsid is empty.
  if (gsid.empty()) return nullptr;
  for (const ServerConfig& server : servers) {
    if (server.gsid == gsid) return &server;
  }
  return nullptr;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The account codes last handed over, as kept; none before the first hand-over.
std::optional<std::vector<std::string>> AccountCodesIn(Database& db) {
  // The marker tells apart "never handed over", which gives nothing, from "handed over an empty
  // list", which gives an empty vector.
  if (!ValueIn(db, "account_codes_set")) return std::nullopt;
  std::vector<std::string> codes;
  Statement statement = db.prepare("SELECT name FROM svc_account_codes ORDER BY position");
  while (statement.step()) codes.push_back(statement.columnText(0));
  return codes;
}

}  // namespace

// The list includes "places".
std::vector<std::string> ServerFieldNames() {
  std::vector<std::string> names;
  for (const ServerFieldRow& row : kServerFields) names.emplace_back(row.name);
  return names;
}

std::optional<int32_t> ServerFieldIn(Database& db, int32_t rid, const std::string& field) {
  // Gives nothing for an unknown server, and 0 for a known server whose field was never set.
  if (!ServerExistsIn(db, rid)) return std::nullopt;
  Statement statement = db.prepare("SELECT value FROM svc_server_fields WHERE rid = ? AND field = ?");
  statement.bind(1, int64_t{rid}).bind(2, field);
  return statement.step() ? static_cast<int32_t>(statement.columnInt(0)) : 0;
}

void SetServerFieldIn(Host& host, Database& db, int32_t rid, const std::string& field, int32_t value) {
  // Marks the settings as changed so that cached copies of the registry are read again.
  host.settingsChangedIn(db);
  db.prepare("INSERT INTO svc_server_fields (rid, field, value) VALUES (?, ?, ?) "
             "ON CONFLICT(rid, field) DO UPDATE SET value = excluded.value")
      .bind(1, int64_t{rid})
      .bind(2, field)
      .bind(3, int64_t{value})
      .run();
}

void AddServer(Host& host, const ServerConfig& server) {
  // Every check up to the WithServices call runs before any database work, so a rejected server
  // writes nothing.
  if (server.rid == 0) throw std::invalid_argument("a server needs a rid other than 0");
  CheckText("the gsid", server.gsid, kGsidLongest);
  CheckText("the server name", server.name, kNameLongest);
  CheckText("the access text", server.accessText, kAccessLongest);
  for (const auto& [field, value] : server.fields) {
    if (!KnownField(field)) throw std::invalid_argument("no server field \"" + field + "\"");
  }
  WithServices(host, [&](Database& db) {
    // The gsid is checked against the other servers before this server's old rows are deleted.
    CheckGsidFree(db, server.rid, server.gsid);
    // Replacing means deleting all three tables' rows of this rid and writing anew, so old fields
    // and variables missing from the new config are dropped.
    for (const char* table : {"svc_servers", "svc_server_fields", "svc_server_vars"}) {
      db.prepare(std::string("DELETE FROM ") + table + " WHERE rid = ?").bind(1, int64_t{server.rid}).run();
    }
    db.prepare("INSERT INTO svc_servers (rid, gsid, name, access_text) VALUES (?, ?, ?, ?)")
        .bind(1, int64_t{server.rid})
        .bind(2, server.gsid)
        .bind(3, server.name)
        .bind(4, server.accessText)
        .run();
    // Each field write marks the settings as changed as well. Variables go through PutVarIn, which
    // can still throw on a bad name.
    for (const auto& [field, value] : server.fields) SetServerFieldIn(host, db, server.rid, field, value);
    for (const auto& [name, value] : server.vars) PutVarIn(db, server.rid, name, value);
    host.settingsChangedIn(db);
  });
}

void SetServerField(Host& host, int32_t rid, const std::string& field, const std::string& value) {
  // Maps the text fields' command-line names to svc_servers columns. Any other field is an integer
  // kept in svc_server_fields.
  static const std::pair<const char*, const char*> kTextFields[] = {{"gsid", "gsid"}, {"name", "name"}, {"access", "access_text"}};
  const char* column = nullptr;
  for (const auto& [name, textColumn] : kTextFields) {
    if (field == name) column = textColumn;
  }
  // Unknown names throw before any database work.
  if (column == nullptr && !KnownField(field)) throw std::invalid_argument("no server field \"" + field + "\"");
  if (field == "gsid") CheckText("the gsid", value, kGsidLongest);
  if (field == "name") CheckText("the server name", value, kNameLongest);
  if (field == "access") CheckText("the access text", value, kAccessLongest);
  // An integer field is parsed before the write, so bad text throws without touching the database.
  int32_t number = column == nullptr ? ParseInt("--" + field, value) : 0;
  WithServices(host, [&](Database& db) {
    // Only a known server is changed; no field is created for an unknown rid.
    if (!ServerExistsIn(db, rid)) throw std::invalid_argument("no server with rid " + std::to_string(rid));
    host.settingsChangedIn(db);
    if (column == nullptr) {
      SetServerFieldIn(host, db, rid, field, number);
      return;
    }
    // Uniqueness is checked only when the gsid itself changes.
    if (field == "gsid") CheckGsidFree(db, rid, value);
    // The column name comes only from kTextFields, and the value is bound.
    db.prepare(std::string("UPDATE svc_servers SET ") + column + " = ? WHERE rid = ?").bind(1, value).bind(2, int64_t{rid}).run();
  });
}

// No value deletes the variable, and deleting a name not set does nothing. The remaining positions
// are not renumbered, so a later addition still goes past the highest.
void SetServerVar(Host& host, int32_t rid, const std::string& name, const std::optional<std::string>& value) {
  WithServices(host, [&](Database& db) {
    if (!ServerExistsIn(db, rid)) throw std::invalid_argument("no server with rid " + std::to_string(rid));
    host.settingsChangedIn(db);
    if (value) {
      PutVarIn(db, rid, name, *value);
    } else {
      db.prepare("DELETE FROM svc_server_vars WHERE rid = ? AND name = ?").bind(1, int64_t{rid}).bind(2, name).run();
    }
  });
}

// Deletes and marks the settings as changed even for an unknown rid. The answer only tells whether
// the server existed beforehand.
bool RemoveServer(Host& host, int32_t rid) {
  return WithServices(host, [&](Database& db) {
    bool known = ServerExistsIn(db, rid);
    host.settingsChangedIn(db);
    for (const char* table : {"svc_servers", "svc_server_fields", "svc_server_vars"}) {
      db.prepare(std::string("DELETE FROM ") + table + " WHERE rid = ?").bind(1, int64_t{rid}).run();
    }
    return known;
  });
}

// The rids are collected first and then each is loaded within the same read. The dereference
// relies on every listed rid still being there.
std::vector<ServerConfig> Servers(Host& host) {
  return ReadServices(host, [](Database& db) {
    std::vector<int32_t> rids;
    Statement statement = db.prepare("SELECT rid FROM svc_servers ORDER BY rid");
    while (statement.step()) rids.push_back(static_cast<int32_t>(statement.columnInt(0)));
    std::vector<ServerConfig> servers;
    for (int32_t rid : rids) servers.push_back(*LoadServerIn(db, rid));
    return servers;
  });
}

// No status deletes the row, and QueryServerAccess then answers that text with status 0.
void SetAccessStatus(Host& host, const std::string& text, std::optional<int32_t> status) {
  WithServices(host, [&](Database& db) {
    if (status) {
      db.prepare("INSERT INTO svc_access (text, status) VALUES (?, ?) ON CONFLICT(text) DO UPDATE SET status = excluded.status")
          .bind(1, text)
          .bind(2, int64_t{*status})
          .run();
    } else {
      db.prepare("DELETE FROM svc_access WHERE text = ?").bind(1, text).run();
    }
  });
}

std::map<std::string, int32_t> AccessStatuses(Host& host) {
  return WithServices(host, [](Database& db) {
    std::map<std::string, int32_t> statuses;
    Statement statement = db.prepare("SELECT text, status FROM svc_access");
    while (statement.step()) statuses[statement.columnText(0)] = static_cast<int32_t>(statement.columnInt(1));
    return statuses;
  });
}

void SetJoinTicketAnswer(Host& host, std::optional<int32_t> status, std::optional<std::string> ticket) {
  // The ticket must fit the join ticket record's field with its terminating zero.
  if (ticket) CheckText("the join ticket", *ticket, sizeof(JoinTicketRequest::ticket) - 1);
  WithServices(host, [&](Database& db) {
    // The status and the ticket text are both written in this one WithServices call.
    host.setConfigNumberIn(db, "join_ticket_status", status);
    host.setConfigIn(db, "join_ticket_text", ticket);
  });
}

// Rows come back in the order they were written, by id.
std::vector<JoinTicketOutcome> JoinTicketRequests(Host& host) {
  return WithServices(host, [](Database& db) {
    std::vector<JoinTicketOutcome> requests;
    Statement statement = db.prepare(
        "SELECT account_id, login_value, character_id, user_id, rid, address, port, status, ticket "
        "FROM svc_join_tickets ORDER BY id");
    while (statement.step()) {
      auto column = [&](int i) { return static_cast<int32_t>(statement.columnInt(i)); };
      requests.push_back({column(0), column(1), column(2), statement.columnText(3), column(4), column(5), column(6),
                          column(7), statement.columnText(8)});
    }
    return requests;
  });
}

// Replaces every entry of the family, with positions counted from 0; an empty list removes the
// family. Any number of entries can be stored, but QueryProductRecord sends at most
// ProductEntryCapacity of them.
void SetProduct(Host& host, int32_t pfid, const std::vector<ProductFeature>& entries) {
  WithServices(host, [&](Database& db) {
    db.prepare("DELETE FROM svc_products WHERE pfid = ?").bind(1, int64_t{pfid}).run();
    int64_t position = 0;
    for (const ProductFeature& entry : entries) {
      db.prepare("INSERT INTO svc_products (pfid, position, entry_pfid, features) VALUES (?, ?, ?, ?)")
          .bind(1, int64_t{pfid})
          .bind(2, position++)
          .bind(3, int64_t{entry.pfid})
          .bind(4, int64_t{entry.features})
          .run();
    }
  });
}

// Splits at the first colon, so "5:7" gives pfid 5 with features 7, and text with no colon gives
// nothing.
std::optional<ProductFeature> ParseProductFeature(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<int32_t> pfid = ParseInt32(text.substr(0, colon));
  std::optional<int32_t> features = ParseInt32(text.substr(colon + 1));
  if (!pfid || !features) return std::nullopt;
  return ProductFeature{*pfid, *features};
}

std::map<int32_t, std::vector<ProductFeature>> Products(Host& host) {
  return WithServices(host, [](Database& db) {
    std::map<int32_t, std::vector<ProductFeature>> products;
    Statement statement = db.prepare("SELECT pfid, entry_pfid, features FROM svc_products ORDER BY pfid, position");
    while (statement.step()) {
      products[static_cast<int32_t>(statement.columnInt(0))].push_back(
          {static_cast<int32_t>(statement.columnInt(1)), static_cast<int32_t>(statement.columnInt(2))});
    }
    return products;
  });
}

std::optional<std::vector<std::string>> LastAccountCodes(Host& host) {
  return WithServices(host, [](Database& db) { return AccountCodesIn(db); });
}

}  // namespace omserver::services

namespace omserver::slots {

using namespace omserver::services;

int32_t GetServerRecord(HostApi* api, ServerRecord* record) {
  return ServiceSlot(api, "GetServerRecord", record, [&](SlotCall& call, ServerRecord& serverRecord) -> int32_t {
    const int32_t askedRid = serverRecord.rid;
    const std::string askedGsid = FieldText(serverRecord.gsid);
    int32_t count = serverRecord.count;
    // A count outside the record's capacity is clamped and written back, so the plug-in sees what
    // was used. A negative count becomes 0 and a larger one becomes ServerValueCapacity.
    if (count < 0 || count > ServerValueCapacity) {
      call.misuse("a value count of " + std::to_string(count) + " outside 0.." + std::to_string(ServerValueCapacity));
      count = count < 0 ? 0 : ServerValueCapacity;
      serverRecord.count = count;
    }
    // The registry is held in memory and read again when it changes (here or, within a
    // second, through another process on the same data).
    auto servers = call.host().cachedSetting<std::vector<ServerConfig>>("game servers", [&] { return Servers(call.host()); });
    const ServerConfig* server = FindServer(*servers, askedRid, askedGsid);
    std::string asked = "rid=" + std::to_string(askedRid) + " gsid=" + Quoted(askedGsid);
    if (!server) {
      // When no server is found, only found changes and the other fields keep what the plug-in put
      // there.
      serverRecord.found = 0;
      call.trace(asked + " -> 0 (not found)");
      return 0;
    }
    serverRecord.found = 1;
    serverRecord.rid = server->rid;
    PutField(serverRecord.gsid, server->gsid);
    PutField(serverRecord.serverName, server->name);
    PutField(serverRecord.accessText, server->accessText);
    // Every integer member is overwritten, and a field the server never set becomes 0.
    for (const ServerFieldRow& row : kServerFields) {
      if (row.member == nullptr) continue;
      auto field = server->fields.find(row.name);
      serverRecord.*row.member = field == server->fields.end() ? 0 : field->second;
    }
    // The plug-in names the values it wants. Each named entry gets the first variable whose name
    // matches regardless of letter case, while entries with an empty name or no match keep their
    // value as it was. The filled count only feeds the trace.
    int filled = 0;
    for (int32_t i = 0; i < count; ++i) {
      NameValueEntry& entry = serverRecord.values[i];
      std::string name = FieldText(entry.name);
      if (name.empty()) continue;
      for (const auto& [varName, value] : server->vars) {
        if (EqualNoCase(varName, name)) {
          PutField(entry.value, value);
          ++filled;
          break;
        }
      }
    }
    call.trace(asked + " -> 0 (server " + std::to_string(server->rid) + ", " + std::to_string(filled) + " of " +
               std::to_string(count) + " values filled)");
    return 0;
  });
}

int32_t QueryServerAccess(HostApi* api, const char* text, int32_t* status, int32_t* other) {
  return ServiceSlot(api, "QueryServerAccess", -1, [&](SlotCall& call) -> int32_t {
    std::optional<std::string> accessText = PluginText(text);
    if (!accessText || status == nullptr) {
      call.misuse("null (or unterminated) text, or a null status pointer");
      return -1;
    }
    // Once arguments are checked, a refused call answers -1 and leaves *status unwritten.
    if (call.refused()) return -1;
    // Read from the database on every call; a text with no row gets status 0.
    int32_t answer = ReadServices(call.host(), [&](Database& db) {
      Statement statement = db.prepare("SELECT status FROM svc_access WHERE text = ?");
      statement.bind(1, *accessText);
      return statement.step() ? static_cast<int32_t>(statement.columnInt(0)) : 0;
    });
    *status = answer;
    // The second result is optional and, when asked for, is always 0.
    if (other != nullptr) *other = 0;
    call.trace(Quoted(*accessText) + " -> 0 (status " + std::to_string(answer) + ")");
    return 0;
  });
}

int32_t QueryAccountRecord(HostApi* api, JoinTicketRequest* record) {
  return ServiceSlot(api, "QueryAccountRecord", record, [&](SlotCall& call, JoinTicketRequest& ticketRequest) -> int32_t {
    // Collects what the plug-in asked for; the status and ticket are settled below.
    JoinTicketOutcome outcome{ticketRequest.accountId, ticketRequest.loginValue,    ticketRequest.characterId,
                              FieldText(ticketRequest.userId), ticketRequest.rid, ticketRequest.serverAddress,
                              ticketRequest.serverPort, 0, ""};
    Host& host = call.host();
    int64_t now = host.now();
    outcome.status = static_cast<int32_t>(host.configNumber("join_ticket_status", 0));
    // A ticket is made only when the configured status is 0; any other status leaves the ticket
    // empty.
    if (outcome.status == 0) {
      std::optional<std::string> fixed = host.config("join_ticket_text");
      // 128 random bits, no serial number: a ticket tells nothing of another player's.
      outcome.ticket = fixed ? *fixed : "JT" + RandomHex(16);
    }
    // The row is kept with the request's other outputs when the request ends.
    int64_t request = RequestNumber(call.state);
    // The outcome and time are captured by value because the write runs after this slot has
    // returned, when the request ends.
    call.state.deferWrite([request, outcome, now](Database& db) {
      // The deferred write makes sure the services' tables exist before inserting.
      EnsureSchema(db);
      db.prepare("INSERT INTO svc_join_tickets (request, at, account_id, login_value, character_id, user_id, rid, "
                 "address, port, status, ticket) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .bind(1, request)
          .bind(2, now)
          .bind(3, int64_t{outcome.accountId})
          .bind(4, int64_t{outcome.loginValue})
          .bind(5, int64_t{outcome.characterId})
          .bind(6, outcome.userId)
          .bind(7, int64_t{outcome.rid})
          .bind(8, int64_t{outcome.serverAddress})
          .bind(9, int64_t{outcome.serverPort})
          .bind(10, int64_t{outcome.status})
          .bind(11, outcome.ticket)
          .run();
    });
    ticketRequest.status = outcome.status;
    PutField(ticketRequest.ticket, outcome.ticket);
    // The outcome is also recorded in the request's result, alongside the row kept in the
    // database.
    call.state.result.joinTickets.push_back(outcome);
    call.trace("cid=" + std::to_string(outcome.accountId) + " rid=" + std::to_string(outcome.rid) + " -> 0 (status " +
               std::to_string(outcome.status) + ", ticket " + Quoted(outcome.ticket) + ")");
    return 0;
  });
}

int32_t QueryProductRecord(HostApi* api, ProductRecord* record) {
  return ServiceSlot(api, "QueryProductRecord", record, [&](SlotCall& call, ProductRecord& product) -> int32_t {
    // Only pfid is read from the plug-in's record; count and entries are written back.
    const int32_t pfid = product.pfid;
    std::vector<ProductFeature> entries = ReadServices(call.host(), [&](Database& db) {
      std::vector<ProductFeature> found;
      Statement statement = db.prepare("SELECT entry_pfid, features FROM svc_products WHERE pfid = ? ORDER BY position");
      statement.bind(1, int64_t{pfid});
      // Reading stops at ProductEntryCapacity and any further rows are ignored. An unknown family
      // gives count 0 and still answers 0.
      while (statement.step() && found.size() < ProductEntryCapacity) {
        found.push_back({static_cast<int32_t>(statement.columnInt(0)), static_cast<int32_t>(statement.columnInt(1))});
      }
      return found;
    });
    product.count = static_cast<int32_t>(entries.size());
    // Entries past count keep whatever the record held before.
    for (size_t i = 0; i < entries.size(); ++i) {
      product.entries[i].pfid = entries[i].pfid;
      product.entries[i].features = entries[i].features;
    }
    call.trace("pfid=" + std::to_string(pfid) + " -> 0 (" + std::to_string(entries.size()) + " entries)");
    return 0;
  });
}

int32_t SetAccountCodes(HostApi* api, CodeList* codes) {
  return ServiceSlot(api, "SetAccountCodes", -1, [&](SlotCall& call) -> int32_t {
    if (codes == nullptr) {
      call.misuse("null list");
      return -1;
    }
    int32_t count = codes->count;
    // The count is clamped as in GetServerRecord, but here the clamped value is not written back
    // to the list.
    if (count < 0 || count > CodeListCapacity) {
      call.misuse("a count of " + std::to_string(count) + " outside 0.." + std::to_string(CodeListCapacity));
      count = count < 0 ? 0 : CodeListCapacity;
    }
    std::vector<std::string> names;
    // Each name is taken through FieldText from its fixed-size field.
    for (int32_t i = 0; i < count; ++i) names.push_back(FieldText(codes->names[i]));
    // The names are captured by value, and the write runs when the request ends.
    call.state.deferWrite([names](Database& db) {
      EnsureSchema(db);
      // The same codes as kept (every login of one account hands over the same) change
      // nothing, so they write nothing: a rewrite would cost the commit two pages.
      if (AccountCodesIn(db) == names) return;
      // A changed list replaces the whole table, with positions counted from 0.
      db.exec("DELETE FROM svc_account_codes");
      int64_t position = 0;
      for (const std::string& name : names) {
        db.prepare("INSERT INTO svc_account_codes (position, name) VALUES (?, ?)").bind(1, position++).bind(2, name).run();
      }
      // Marks that codes have been handed over, so an empty list reads back as empty rather than
      // as never set.
      SetValueIn(db, "account_codes_set", "1");
    });
    // The request's result gets the list even when the deferred write finds it unchanged.
    call.state.result.accountCodes = names;
    call.trace(std::to_string(names.size()) + " codes -> 0");
    return 0;
  });
}

}  // namespace omserver::slots
