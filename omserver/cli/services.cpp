// The omserver subcommands of the host's other services: each sets up one service in the
// data directory's host.sqlite or lists, as JSON, what the service kept.
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "core/host.h"
#include "services/event_records.h"
#include "services/admin.h"
#include "core/parse.h"

namespace omserver::cli {
namespace {

using Json = nlohmann::ordered_json;
using namespace omserver::services;

// The words of a subcommand with its "--data DIR" taken out.
struct Command {
  // Used when no `--data DIR` is given. Each command opens its Host from this directory.
  std::string dataDir = "data";
  Args words;
  // Indexes past the end throw a usage error naming the missing part. For example, word(1, "NAME")
  // on just ["add"] gives "missing NAME".
  const std::string& word(size_t i, const char* what) const {
    if (i >= words.size()) throw UsageError(std::string("missing ") + what);
    return words[i];
  }
  // Rejects extra words by naming the first surplus one. For example, expect(1) on ["list", "x"]
  // throws unexpected "x".
  void expect(size_t count) const {
    if (words.size() > count) throw UsageError("unexpected \"" + words[count] + "\"");
  }
};

Command Parse(const Args& args) {
  Command command;
  // `--data` may stand anywhere among the words, and each later one replaces the directory. Every
  // other word keeps its relative order in `words`.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data") {
      command.dataDir = TakeValue(args, i);
    } else {
      command.words.push_back(args[i]);
    }
  }
  return command;
}

// By default the range is the int32 range. Callers widen or narrow it, as with 0..INT64_MAX for
// the clock or 1..INT32_MAX for fail-from.
int64_t Number(const std::string& what, const std::string& text, int64_t low = INT32_MIN, int64_t high = INT32_MAX) {
  if (auto value = ParseWholeNumber(text, low, high)) return *value;
  throw UsageError(what + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" + text + "\"");
}

// The cast cannot truncate, because Number's default bounds are INT32_MIN and INT32_MAX.
int32_t Int(const std::string& what, const std::string& text) { return static_cast<int32_t>(Number(what, text)); }

bool OnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw UsageError("expected on or off, not \"" + text + "\"");
}

int Print(const Json& json) {
  // The JSON is indented by two spaces and non-ASCII is printed as is. Invalid UTF-8 in stored
  // text is replaced with U+FFFD instead of making nlohmann throw.
  std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  // Returns 0 so list branches can end with `return Print(...)`.
  return 0;
}

// Marked noreturn so callers can use it as the last branch without a following return value.
[[noreturn]] void UnknownVerb(const std::string& verb) { throw UsageError("unknown action \"" + verb + "\""); }

}  // namespace

static int RunMail(const Args& args) {
  Command command = Parse(args);
  // The action is read before the Host is opened, so a bare `mail` fails with "missing action"
  // without touching the data directory.
  const std::string& verb = command.word(0, "action");
  Host host(command.dataDir);
  if (verb == "list") {
    command.expect(1);
    Json out = Json::array();
    for (const StoredMail& mail : Mails(host)) {
      out.push_back({{"id", mail.id}, {"request", mail.request}, {"at", mail.at}, {"to", mail.to}, {"subject", mail.subject},
                     {"body", mail.body}, {"sent", mail.sent}, {"reason", mail.reason}});
    }
    return Print(out);
  }
  if (verb == "clear") {
    command.expect(1);
    ClearMails(host);
  } else if (verb == "fail-from") {
    command.expect(2);
    // The lower bound of 1 rules out 0 and negative values. `fail-off` is the only way to clear
    // the setting.
    SetMailFailFrom(host, static_cast<int32_t>(Number("fail-from", command.word(1, "N"), 1, INT32_MAX)));
  } else if (verb == "fail-off") {
    command.expect(1);
    SetMailFailFrom(host, std::nullopt);
  } else {
    UnknownVerb(verb);
  }
  return 0;
}

static int RunLog(const Args& args) {
  Command command = Parse(args);
  // word(0) throws when there are no words, so the words[0] read in the same line only runs once a
  // word exists.
  if (command.word(0, "action") != "list") UnknownVerb(command.words[0]);
  command.expect(1);
  // Arguments are fully checked before the Host is opened.
  Host host(command.dataDir);
  Json out = Json::array();
  for (const StoredLogEntry& entry : EventLog(host)) {
    out.push_back({{"id", entry.id}, {"request", entry.request}, {"at", entry.at}, {"accountId", entry.accountId},
                   {"characterId", entry.characterId}, {"tag", entry.tag}, {"detail", entry.detail}});
  }
  return Print(out);
}

static int RunRecords(const Args& args) {
  Command command = Parse(args);
  if (command.word(0, "action") != "list") UnknownVerb(command.words[0]);
  command.expect(1);
  Host host(command.dataDir);
  Json out = Json::array();
  for (const StoredEventRecord& record : EventRecords(host)) {
    out.push_back({{"id", record.id}, {"request", record.request}, {"at", record.at}, {"record", EventRecordJson(record.raw)}});
  }
  return Print(out);
}

static int RunFailures(const Args& args) {
  Command command = Parse(args);
  if (command.word(0, "action") != "list") UnknownVerb(command.words[0]);
  command.expect(1);
  Host host(command.dataDir);
  Json out = Json::array();
  for (const StoredFailure& failure : NotedFailures(host)) {
    out.push_back({{"id", failure.id}, {"request", failure.request}, {"at", failure.at}, {"page", failure.page}});
  }
  return Print(out);
}

static int RunSwitch(const Args& args) {
  Command command = Parse(args);
  const std::string& verb = command.word(0, "action");
  Host host(command.dataDir);
  if (verb == "list") {
    command.expect(1);
    Json out = Json::object();
    for (const auto& [feature, state] : FeatureSwitches(host)) out[std::to_string(feature)] = SwitchName(state);
    return Print(out);
  }
  if (verb == "set") {
    // Exactly FEATURE and a state must follow `set`. The state is parsed first, so a bad state is
    // reported even when FEATURE is also bad.
    command.expect(3);
    std::optional<SwitchState> state = ParseSwitch(command.word(2, "on, off or unreadable"));
    if (!state) throw UsageError("a switch is on, off or unreadable, not \"" + command.words[2] + "\"");
    // The state passed here is always set. Only `clear` passes nullopt to remove the feature's
    // entry.
    SetFeatureSwitch(host, Int("FEATURE", command.word(1, "FEATURE")), state);
  } else if (verb == "clear") {
    command.expect(2);
    SetFeatureSwitch(host, Int("FEATURE", command.word(1, "FEATURE")), std::nullopt);
  } else {
    UnknownVerb(verb);
  }
  return 0;
}

static int RunScreen(const Args& args) {
  Command command = Parse(args);
  const std::string& verb = command.word(0, "action");
  Host host(command.dataDir);
  if (verb == "list") {
    command.expect(1);
    return Print(Json(ScreenedNames(host)));
  }
  // The word count is checked before the verb, so an unknown verb with extra words reports
  // "unexpected" rather than "unknown action".
  command.expect(2);
  if (verb == "add") {
    AddScreenedName(host, command.word(1, "NAME"));
  } else if (verb == "remove") {
    RemoveScreenedName(host, command.word(1, "NAME"));
  } else {
    UnknownVerb(verb);
  }
  return 0;
}

static int RunClock(const Args& args) {
  Command command = Parse(args);
  const std::string& seconds = command.word(0, "SECONDS or off");
  command.expect(1);
  Host host(command.dataDir);
  // `off` removes the fixed clock. Any other word must be a whole number from 0 to INT64_MAX.
  host.setClock(seconds == "off" ? std::nullopt : std::optional<int64_t>(Number("clock", seconds, 0, INT64_MAX)));
  return 0;
}

static int RunHostNumber(const Args& args) {
  Command command = Parse(args);
  const std::string& number = command.word(0, "N or off");
  command.expect(1);
  Host host(command.dataDir);
  SetHostNumber(host, number == "off" ? std::nullopt : std::optional<int32_t>(Int("host-number", number)));
  return 0;
}

static int RunDbOffline(const Args& args) {
  Command command = Parse(args);
  // The on/off word is read before the Host is opened, so a bad word never opens the data
  // directory.
  bool offline = OnOff(command.word(0, "on or off"));
  command.expect(1);
  Host host(command.dataDir);
  SetDbOffline(host, offline);
  return 0;
}

namespace {

// Builds fields and vars as JSON objects keyed by name. When a name occurs twice, the later value
// overwrites the earlier one.
Json ServerJson(const ServerConfig& server) {
  Json vars = Json::object();
  for (const auto& [name, value] : server.vars) vars[name] = value;
  Json fields = Json::object();
  for (const auto& [name, value] : server.fields) fields[name] = value;
  return {{"rid", server.rid}, {"gsid", server.gsid}, {"name", server.name}, {"access", server.accessText},
          {"fields", fields}, {"vars", vars}};
}

// The options of `server add` and `server set`, in the order given.
struct ServerOptions {
  // Optional so a missing `--rid` can be detected after all words are read.
  std::optional<int32_t> rid;
  std::vector<std::pair<std::string, std::string>> fields;  // field name, value text
  std::vector<std::pair<std::string, std::string>> vars;
};

// Accepts the numeric names from ServerFieldNames plus the three text fields. Any other `--name`
// is rejected by ParseServerOptions.
bool IsServerField(const std::string& name) {
  for (const std::string& field : ServerFieldNames()) {
    if (field == name) return true;
  }
  return name == "gsid" || name == "name" || name == "access";
}

// "--address 10.0.0.5:27000" gives address and port; a plain number only the address.
void AddAddress(ServerOptions& options, const std::string& prefix, const std::string& text) {
  // A text without a dot is stored unchanged as the address, with no port. Only dotted text is
  // split.
  if (text.find('.') == std::string::npos) {
    options.fields.emplace_back(prefix + "address", text);
    return;
  }
  uint32_t address = 0;
  int32_t port = 0;
  ParseClient(text, address, port);
  // The unsigned address is stored as its signed 32-bit value so that `Int` in RunServer's `add`
  // branch can read it back within the int32 range.
  options.fields.emplace_back(prefix + "address", std::to_string(static_cast<int32_t>(address)));
  options.fields.emplace_back(prefix + "port", std::to_string(port));
}

ServerOptions ParseServerOptions(const Args& words) {
  ServerOptions options;
  // Starts at 1 to skip the verb. Every later word must be a `--name` followed by a value taken
  // with TakeValue.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& option = words[i];
    if (option.rfind("--", 0) != 0) throw UsageError("unexpected \"" + option + "\"");
    std::string name = option.substr(2);
    std::string value = TakeValue(words, i);
    if (name == "rid") {
      // A repeated `--rid` keeps the last value.
      options.rid = Int("--rid", value);
    } else if (name == "var") {
      options.vars.push_back(SplitAssignment(option, value));
    } else if (name == "address") {
      AddAddress(options, "", value);
    } else if (name == "baffle") {
      AddAddress(options, "baffle-", value);
    } else if (IsServerField(name)) {
      options.fields.emplace_back(name, value);
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  // This check runs for every verb other than `list`, including unknown ones. An unknown verb
  // without `--rid` therefore reports the missing rid first.
  if (!options.rid) throw UsageError("--rid N is required");
  return options;
}

}  // namespace

static int RunServer(const Args& args) {
  Command command = Parse(args);
  const std::string& verb = command.word(0, "action");
  Host host(command.dataDir);
  if (verb == "list") {
    command.expect(1);
    Json out = Json::array();
    for (const ServerConfig& server : Servers(host)) out.push_back(ServerJson(server));
    return Print(out);
  }
  // Options are parsed before the verb is checked, so their errors come first.
  ServerOptions options = ParseServerOptions(command.words);
  // Services signal bad input with std::invalid_argument. The catch below rewrites it as a
  // UsageError, so those failures are reported the same way as command-line mistakes.
  try {
    if (verb == "add") {
      ServerConfig server;
      server.rid = *options.rid;
      for (const auto& [name, value] : options.fields) {
        if (name == "gsid") {
          server.gsid = value;
        } else if (name == "name") {
          server.name = value;
        } else if (name == "access") {
          server.accessText = value;
        } else {
          // Non-text fields must fit int32. For example, `--port abc` fails here with "--port
          // needs a number".
          server.fields[name] = Int("--" + name, value);
        }
      }
      server.vars = options.vars;
      AddServer(host, server);
    } else if (verb == "set") {
      for (const auto& [name, value] : options.fields) SetServerField(host, *options.rid, name, value);
      for (const auto& [name, value] : options.vars) SetServerVar(host, *options.rid, name, value);
    } else if (verb == "remove") {
      // `remove` only accepts `--rid`, so any stray field or variable is refused rather than
      // ignored.
      if (!options.fields.empty() || !options.vars.empty()) throw UsageError("server remove takes only --rid");
      if (!RemoveServer(host, *options.rid)) throw std::invalid_argument("no server with rid " + std::to_string(*options.rid));
    } else {
      UnknownVerb(verb);
    }
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
  return 0;
}

static int RunAccess(const Args& args) {
  Command command = Parse(args);
  const std::string& verb = command.word(0, "action");
  Host host(command.dataDir);
  if (verb == "list") {
    command.expect(1);
    Json out = Json::object();
    // Statuses are listed as an object keyed by access text.
    for (const auto& [text, status] : AccessStatuses(host)) out[text] = status;
    return Print(out);
  }
  if (verb == "set") {
    command.expect(3);
    SetAccessStatus(host, command.word(1, "TEXT"), Int("STATUS", command.word(2, "STATUS")));
  } else if (verb == "clear") {
    command.expect(2);
    SetAccessStatus(host, command.word(1, "TEXT"), std::nullopt);
  } else {
    UnknownVerb(verb);
  }
  return 0;
}

static int RunQueue(const Args& args) {
  Command command = Parse(args);
  const std::string& verb = command.word(0, "action");
  Host host(command.dataDir);
  try {
    if (verb == "list") {
      std::optional<int32_t> rid;
      // The only extra words `list` accepts are exactly `--rid RID`.
      if (command.words.size() > 1) {
        if (command.words[1] != "--rid") throw UsageError("unexpected \"" + command.words[1] + "\"");
        rid = Int("--rid", command.word(2, "RID"));
        command.expect(3);
      }
      Json out = Json::array();
      for (const QueueEntry& entry : QueueEntries(host, rid)) {
        out.push_back({{"ticket", entry.ticket}, {"rid", entry.rid}, {"state", entry.state}, {"position", entry.position}});
      }
      return Print(out);
    }
    if (verb == "admit") {
      command.expect(2);
      std::optional<std::string> ticket = AdmitHead(host, Int("RID", command.word(1, "RID")));
      // words[1] exists here, because word(1) above would otherwise have thrown.
      if (!ticket) throw std::invalid_argument("nobody waits in the line of server " + command.words[1]);
      std::cout << *ticket << "\n";
    } else if (verb == "places") {
      command.expect(3);
      SetFreePlaces(host, Int("RID", command.word(1, "RID")), Int("N", command.word(2, "N")));
    } else if (verb == "end") {
      command.expect(2);
      if (!EndWait(host, command.word(1, "TICKET"))) throw std::invalid_argument("no ticket " + command.words[1]);
    } else if (verb == "timeout") {
      command.expect(2);
      const std::string& seconds = command.word(1, "SECONDS or off");
      SetQueueTimeout(host, seconds == "off" ? std::nullopt : std::optional<int64_t>(Number("timeout", seconds, 0, INT64_MAX)));
    } else {
      UnknownVerb(verb);
    }
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
  return 0;
}

static int RunTicket(const Args& args) {
  Command command = Parse(args);
  const std::string& verb = command.word(0, "action");
  Host host(command.dataDir);
  if (verb == "list") {
    command.expect(1);
    Json out = Json::array();
    for (const JoinTicketOutcome& ticket : JoinTicketRequests(host)) {
      out.push_back({{"accountId", ticket.accountId}, {"loginValue", ticket.loginValue}, {"characterId", ticket.characterId},
                     {"userId", ticket.userId}, {"rid", ticket.rid}, {"serverAddress", ticket.serverAddress},
                     {"serverPort", ticket.serverPort}, {"status", ticket.status}, {"ticket", ticket.ticket}});
    }
    return Print(out);
  }
  if (verb == "clear") {
    command.expect(1);
    SetJoinTicketAnswer(host, std::nullopt, std::nullopt);
  } else if (verb == "set") {
    std::optional<int32_t> status;
    std::optional<std::string> text;
    // `--status` and `--text` may come in any order, and a repeat overwrites the earlier value.
    for (size_t i = 1; i < command.words.size(); ++i) {
      if (command.words[i] == "--status") {
        status = Int("--status", TakeValue(command.words, i));
      } else if (command.words[i] == "--text") {
        text = TakeValue(command.words, i);
      } else {
        throw UsageError("unknown option " + command.words[i]);
      }
    }
    try {
      // Only this call is wrapped, so a bad status or text that the service rejects becomes a
      // usage error.
      SetJoinTicketAnswer(host, status, text);
    } catch (const std::invalid_argument& error) {
      throw UsageError(error.what());
    }
  } else {
    UnknownVerb(verb);
  }
  return 0;
}

static int RunProduct(const Args& args) {
  Command command = Parse(args);
  const std::string& verb = command.word(0, "action");
  Host host(command.dataDir);
  if (verb == "list") {
    command.expect(1);
    Json out = Json::object();
    for (const auto& [pfid, entries] : Products(host)) {
      Json list = Json::array();
      for (const ProductFeature& entry : entries) list.push_back({{"pfid", entry.pfid}, {"features", entry.features}});
      out[std::to_string(pfid)] = list;
    }
    return Print(out);
  }
  // Every verb except `list` and `set` is rejected before any entry is read.
  if (verb != "set") UnknownVerb(verb);
  int32_t pfid = Int("PFID", command.word(1, "PFID"));
  std::vector<ProductFeature> entries;
  // No expect() call is made here: every word after PFID is an entry, and none at all gives an
  // empty list.
  for (size_t i = 2; i < command.words.size(); ++i) {
    const std::string& entry = command.words[i];
    // The entry is split at its first colon. "3:12" gives pfid 3 and features 12, while "3:1:2"
    // leaves "1:2" for FEATURES, which Int rejects.
    size_t colon = entry.find(':');
    if (colon == std::string::npos) throw UsageError("an entry is ENTRYPFID:FEATURES, not \"" + entry + "\"");
    entries.push_back({Int("ENTRYPFID", entry.substr(0, colon)), Int("FEATURES", entry.substr(colon + 1))});
  }
  SetProduct(host, pfid, entries);
  return 0;
}

static int RunHosts(const Args& args) {
  Command command = Parse(args);
  const std::string& verb = command.word(0, "action");
  Host host(command.dataDir);
  if (verb == "list") {
    command.expect(1);
    Json out = Json::array();
    for (const HostRegistration& registration : HostRegistrations(host)) {
      out.push_back({{"accountId", registration.accountId}, {"loginValue", registration.loginValue},
                     {"pfid", registration.pfid}, {"characterId", registration.characterId},
                     {"status", registration.status}, {"hostKey", registration.hostKey}});
    }
    return Print(out);
  }
  if (verb != "status") UnknownVerb(verb);
  command.expect(2);
  const std::string& status = command.word(1, "N or off");
  // `off` passes nullopt. Otherwise the status must fit int32.
  SetRegisterHostStatus(host, status == "off" ? std::nullopt : std::optional<int32_t>(Int("status", status)));
  return 0;
}

static int RunCodes(const Args& args) {
  Command command = Parse(args);
  if (command.word(0, "action") != "list") UnknownVerb(command.words[0]);
  command.expect(1);
  Host host(command.dataDir);
  std::optional<std::vector<std::string>> codes = LastAccountCodes(host);
  // Prints null before the first list was handed over, and the list itself afterwards.
  return Print(codes ? Json(*codes) : Json(nullptr));
}

static int RunCipher(const Args& args) {
  // Parse still strips `--data`, but no Host is opened: the cipher only uses KEY and TEXT.
  Command command = Parse(args);
  const std::string& verb = command.word(0, "encode or decode");
  const std::string& key = command.word(1, "KEY");
  const std::string& text = command.word(2, "TEXT");
  // All three words are read before the count check, so missing parts are reported in the order
  // verb, KEY, TEXT.
  command.expect(3);
  if (verb == "encode") {
    std::cout << Encipher(text, key) << "\n";
    return 0;
  }
  if (verb != "decode") UnknownVerb(verb);
  std::optional<std::string> plain = Decipher(text, key);
  if (!plain) {
    // A failed decode is reported on stderr with exit code 1, not as a usage error, since the
    // command line itself was well formed.
    std::cerr << "omserver cipher: not a cipher text of this key\n";
    return 1;
  }
  std::cout << *plain << "\n";
  return 0;
}

static int RunFail(const Args& args) {
  Command command = Parse(args);
  const std::string& slot = command.word(0, "SLOT or list");
  Host host(command.dataDir);
  if (slot == "list") {
    command.expect(1);
    Json out = Json::object();
    // kFailableSlots ends with a null pointer. A slot is listed as true whenever its `fail.<slot>`
    // config entry holds any value.
    for (const char* const* name = kFailableSlots; *name != nullptr; ++name) {
      out[*name] = host.config(std::string("fail.") + *name).has_value();
    }
    return Print(out);
  }
  command.expect(2);
  try {
    SetSlotFailing(host, slot, OnOff(command.word(1, "on or off")));
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
  return 0;
}

// The null row marks the end of the table. Each help text shows that command's words.
const Subcommand kServiceCommands[] = {
    {"mail", RunMail,
     "mail list|clear|fail-from N|fail-off [--data DIR]   (the outbox; mails from the N-th on fail)"},
    {"log", RunLog,
     "log list [--data DIR]   (LogEvent entries)"},
    {"records", RunRecords,
     "records list [--data DIR]   (posted event records, field by field)"},
    {"failures", RunFailures,
     "failures list [--data DIR]   (NoteFailure calls)"},
    {"switch", RunSwitch,
     "switch list|set FEATURE on|off|unreadable|clear FEATURE [--data DIR]"},
    {"screen", RunScreen,
     "screen list|add NAME|remove NAME [--data DIR]   (names ScreenName refuses)"},
    {"clock", RunClock,
     "clock SECONDS|off [--data DIR]   (fixed host clock, seconds since 1970)"},
    {"host-number", RunHostNumber,
     "host-number N|off [--data DIR]   (GetHostNumber, default 1)"},
    {"db-offline", RunDbOffline,
     "db-offline on|off [--data DIR]   (IsDbOffline)"},
    {"server", RunServer,
     "server list|add|set|remove --rid N [--gsid T] [--name T] [--access T] [--address A.B.C.D:PORT] " 
     "[--baffle A.B.C.D:PORT] [--FIELD N]... [--var NAME=VALUE]... [--data DIR]   (FIELD: own affiliate stats " 
     "queued pfid-override pfid2-override login access-codes ticket page-id address port app-id baffle-address " 
     "baffle-port baffle-key scramble-key lan-only places)"},
    {"access", RunAccess,
     "access list|set TEXT STATUS|clear TEXT [--data DIR]   (QueryServerAccess status, default 0)"},
    {"queue", RunQueue,
     "queue list [--rid N]|admit RID|places RID N|end TICKET|timeout SECONDS|off [--data DIR]"},
    {"ticket", RunTicket,
     "ticket list|set [--status N] [--text T]|clear [--data DIR]   (QueryAccountRecord)"},
    {"product", RunProduct,
     "product list|set PFID [ENTRYPFID:FEATURES]... [--data DIR]   (QueryProductRecord)"},
    {"hosts", RunHosts,
     "hosts list|status N|off [--data DIR]   (RegisterHost)"},
    {"codes", RunCodes,
     "codes list [--data DIR]   (the last SetAccountCodes list)"},
    {"cipher", RunCipher,
     "cipher encode|decode KEY TEXT   (the EncodeText/DecodeText cipher)"},
    {"fail", RunFail,
     "fail list|SLOT on|off [--data DIR]   (make a service slot answer negative)"},
    {nullptr, nullptr, nullptr},
};

}  // namespace omserver::cli
