// The game servers and what the join pages ask of them, from the command line: the server
// registry, the access statuses, the waiting lines, the join tickets, the product records,
// the host registrations and the account codes. Listings print JSON.
#include <iostream>

#include "cli/cli.h"
#include "cli/json_output.h"
#include "core/parse.h"
#include "services/admin.h"

namespace omserver::cli {
namespace {

// Heading shared by every group this file registers, so they all appear under the same title.
constexpr const char* kHeading = "Game servers";

// The options of `server add` and `server set`, in the order given.
struct ServerOptions {
  // Left at 0 until `--rid` is parsed; `add`, `set` and `remove` all mark `--rid` as required, so
  // the zero is never used.
  int32_t rid = 0;
  // Kept as a vector of pairs rather than a map so options are applied in the order typed. A field
  // given twice appears twice, and `add` then keeps the later value.
  std::vector<std::pair<std::string, std::string>> fields;  // field name, value text
  NameValues vars;
};

// "--address 10.0.0.5:27000" gives address and port; a number only the address.
void AddAddressOption(CLI::App* app, const std::string& option, const std::string& prefix,
                      const std::shared_ptr<ServerOptions>& options, const std::string& help) {
  // The callback runs as soon as CLI11 parses each occurrence, because of trigger_on_parse below.
  // That lets two occurrences, or a mix with other field options, land in `fields` in command-line
  // order.
  app->add_option_function<std::string>(
         option,
         [options, prefix](const std::string& text) {
           // A text that ParseClient can read yields two fields, `<prefix>address` and
           // `<prefix>port`. Any other text is stored unchanged as the address alone.
           std::optional<std::pair<uint32_t, int32_t>> client = ParseClient(text);
           if (!client) {
             options->fields.emplace_back(prefix + "address", text);
             return;
           }
           // The unsigned address is reinterpreted as a signed 32-bit value. This lets `server
           // add` read it back with ParseInt32, which would reject values above INT32_MAX.
           options->fields.emplace_back(prefix + "address", std::to_string(static_cast<int32_t>(client->first)));
           options->fields.emplace_back(prefix + "port", std::to_string(client->second));
         },
         help)
      ->type_name("A.B.C.D:PORT|N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Any text without a dot passes here, not only numbers. For `add`, such text is
            // checked later by ParseInt32 and fails there with a usage error. For `set`, it goes
            // to SetServerField unchanged.
            if (text.find('.') == std::string::npos || ParseClient(text)) return {};
            return "needs A.B.C.D:PORT such as 10.0.0.5:27000, or a number, not \"" + text + "\"";
          },
          "", "address"))
      ->trigger_on_parse();
}

// Every field of a server as an option of its own, each taken in the order of the line.
void AddServerOptions(CLI::App* app, const std::shared_ptr<ServerOptions>& options) {
  // The three text-valued fields get TEXT options. They go into `fields` unconverted and are
  // picked out by name when `add` builds its ServerConfig.
  for (const char* text : {"gsid", "name", "access"}) {
    const std::string field = text;
    app->add_option_function<std::string>(
           "--" + field, [options, field](const std::string& value) { options->fields.emplace_back(field, value); },
           field == "gsid" ? "the game server's id" : field == "name" ? "its name" : "the access text QueryServerAccess checks")
        ->type_name("TEXT")
        ->trigger_on_parse();
  }
  // With an empty prefix this fills `address` and `port`. With "baffle-" it fills `baffle-address`
  // and `baffle-port`.
  AddAddressOption(app, "--address", "", options, "the server's address and port");
  AddAddressOption(app, "--baffle", "baffle-", options, "the baffle's address and port");
  // Every name ServerFieldNames returns becomes a whole-number option `--<name>`, with its value
  // stored back as decimal text.
  for (const std::string& field : services::ServerFieldNames()) {
    // `address` is skipped so it is not registered twice, since AddAddressOption already owns
    // `--address`.
    if (field == "address") continue;  // --address above
    AddWholeNumber(app, "--" + field, "the field " + field, Range{}, false,
                   [options, field](std::optional<int64_t> value) {
                     options->fields.emplace_back(field, std::to_string(*value));
                   })
        ->trigger_on_parse();
  }
  // `--var NAME=VALUE` pairs go into `vars`, separate from `fields`, and are applied after them.
  AddAssignments(app, "--var", options->vars, "a named variable of the server");
}

void AddServer(CommandLine& line) {
  // The group holds list, add, set and remove. Each mutating subcommand captures its own shared
  // option state, so the callbacks can still read it after this function returns.
  CLI::App* group = line.group(line.root(), "server", "the game servers GetServerRecord finds", kHeading);
  line.listing(*group, "list", "every server, as JSON", [](Host& host) { return Json(services::Servers(host)); });

  auto added = std::make_shared<ServerOptions>();
  // `add` rebuilds the whole server from the options: gsid, name and access text as strings, every
  // other field as an int32. The result goes to services::AddServer.
  CLI::App* add = line.change(*group, "add", "adds a server, or replaces the one with its rid", [added](Host& host) {
    services::ServerConfig server;
    server.rid = added->rid;
    for (const auto& [name, value] : added->fields) {
      if (name == "gsid") {
        server.gsid = value;
      } else if (name == "name") {
        server.name = value;
      } else if (name == "access") {
        server.accessText = value;
      } else if (std::optional<int32_t> number = ParseInt32(value)) {
        server.fields[name] = *number;
      } else {
        throw UsageError("--" + name + " needs a number, not \"" + value + "\"");
      }
    }
    server.vars = added->vars;
    services::AddServer(host, server);
  });
  AddNumber(add, "--rid", added->rid, "the server's record id")->required();
  AddServerOptions(add, added);

  // `set` gets its own ServerOptions, so options typed for `add` never leak into it.
  auto changed = std::make_shared<ServerOptions>();
  CLI::App* set = line.change(*group, "set", "changes fields and variables of a server", [changed](Host& host) {
    // Unlike `add`, values go to SetServerField as text, so any checking is left to the service.
    // All fields are written before any variable.
    for (const auto& [name, value] : changed->fields) services::SetServerField(host, changed->rid, name, value);
    for (const auto& [name, value] : changed->vars) services::SetServerVar(host, changed->rid, name, value);
  });
  AddNumber(set, "--rid", changed->rid, "the server's record id")->required();
  AddServerOptions(set, changed);

  auto removed = std::make_shared<int32_t>(0);
  // A false result from RemoveServer becomes a usage error naming the rid.
  CLI::App* remove = line.change(*group, "remove", "removes a server", [removed](Host& host) {
    if (!services::RemoveServer(host, *removed)) throw UsageError("no server with rid " + std::to_string(*removed));
  });
  AddNumber(remove, "--rid", *removed, "the server's record id")->required();
}

void AddAccess(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "access", "the status QueryServerAccess answers for an access text (default 0)",
                               kHeading);
  line.listing(*group, "list", "the statuses set, as JSON", [](Host& host) { return Json(services::AccessStatuses(host)); });
  // `set` and `clear` bind their TEXT argument to the same `values`. `clear` passes nullopt as the
  // status, which resets the text to the default shown in the group help.
  struct Values {
    std::string text;
    int32_t status = 0;
  };
  auto values = std::make_shared<Values>();
  CLI::App* set = line.change(*group, "set", "the status of an access text",
                              [values](Host& host) { services::SetAccessStatus(host, values->text, values->status); });
  set->add_option("TEXT", values->text, "the access text")->required();
  AddNumber(set, "STATUS", values->status, "the status")->required();
  CLI::App* clear = line.change(*group, "clear", "the text's status back to 0",
                                [values](Host& host) { services::SetAccessStatus(host, values->text, std::nullopt); });
  clear->add_option("TEXT", values->text, "the access text")->required();
}

void AddQueue(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "queue", "the waiting lines of the queued servers", kHeading);
  struct Values {
    // Stays empty unless `--rid` is given, and an empty value makes QueueEntries return the
    // tickets of every server.
    std::optional<int32_t> listed;
    int32_t rid = 0;
    int32_t places = 0;
    std::string ticket;
    std::optional<int64_t> timeout;
  };
  auto values = std::make_shared<Values>();
  CLI::App* list = line.listing(*group, "list", "every ticket, or those of one server's line, as JSON",
                                [values](Host& host) { return Json(services::QueueEntries(host, values->listed)); });
  AddNumber(list, "--rid", values->listed, "only this server's line");
  CLI::App* admit = line.change(*group, "admit", "lets the first in the server's line in at their next poll; prints the ticket",
                                [values](Host& host) {
                                  // An empty result means the line was empty. It is turned into a
                                  // usage error, so the command only prints a ticket when one was
                                  // admitted.
                                  std::optional<std::string> ticket = services::AdmitHead(host, values->rid);
                                  if (!ticket) throw UsageError("nobody waits in the line of server " + std::to_string(values->rid));
                                  std::cout << *ticket << "\n";
                                });
  AddNumber(admit, "RID", values->rid, "the server")->required();
  CLI::App* places = line.change(*group, "places", "the server's free places",
                                 [values](Host& host) { services::SetFreePlaces(host, values->rid, values->places); });
  AddNumber(places, "RID", values->rid, "the server")->required();
  AddNumber(places, "N", values->places, "free places")->required();
  CLI::App* end = line.change(*group, "end", "ends a wait: the ticket's next poll answers -2", [values](Host& host) {
    // EndWait reports whether the ticket existed. An unknown ticket becomes a usage error rather
    // than a silent success.
    if (!services::EndWait(host, values->ticket)) throw UsageError("no ticket " + values->ticket);
  });
  end->add_option("TICKET", values->ticket, "the ticket")->required();
  CLI::App* timeout = line.change(*group, "timeout", "seconds without a poll after which a wait ends (default 120, 0 never)",
                                  [values](Host& host) { services::SetQueueTimeout(host, values->timeout); });
  // The range allows 0 up to INT64_MAX. The word `off` leaves `timeout` empty, so SetQueueTimeout
  // receives nullopt.
  AddNumberOrOff(timeout, "SECONDS", values->timeout, "seconds, or off for the default", {0, INT64_MAX})->required();
}

void AddTicket(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "ticket", "what QueryAccountRecord answers, and what it was asked", kHeading);
  line.listing(*group, "list", "every join-ticket request, as JSON",
               [](Host& host) { return Json(services::JoinTicketRequests(host)); });
  struct Values {
    // Both stay nullopt unless their option is given. `set` with neither option therefore sends
    // the same nullopt pair that `clear` sends.
    std::optional<int32_t> status;
    std::optional<std::string> text;
  };
  auto values = std::make_shared<Values>();
  CLI::App* set = line.change(*group, "set", "the status and ticket text it answers",
                              [values](Host& host) { services::SetJoinTicketAnswer(host, values->status, values->text); });
  AddNumber(set, "--status", values->status, "the status (default 0)");
  set->add_option_function<std::string>(
         "--text", [values](const std::string& text) { values->text = text; }, "the ticket text (default a new JT... ticket)")
      ->type_name("TEXT");
  line.change(*group, "clear", "both back to their defaults",
              [](Host& host) { services::SetJoinTicketAnswer(host, std::nullopt, std::nullopt); });
}

void AddProduct(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "product", "the product records QueryProductRecord answers", kHeading);
  line.listing(*group, "list", "every product family's entries, as JSON", [](Host& host) {
    Json out = Json::object();
    // JSON object keys must be strings, so a pfid of 7 is listed under "7".
    for (const auto& [pfid, entries] : services::Products(host)) out[std::to_string(pfid)] = entries;
    return out;
  });
  struct Values {
    int32_t pfid = 0;
    // Filled by the ENTRY callback, which appends one parsed entry per word. An empty list is
    // passed to SetProduct unchanged, which empties the family.
    std::vector<services::ProductFeature> entries;
  };
  auto values = std::make_shared<Values>();
  CLI::App* set = line.change(*group, "set", "a product family's entries (at most 16 are sent); none empties it",
                              [values](Host& host) { services::SetProduct(host, values->pfid, values->entries); });
  AddNumber(set, "PFID", values->pfid, "the product family")->required();
  set->add_option_function<std::vector<std::string>>(
         "ENTRY",
         [values](const std::vector<std::string>& words) {
           // The dereference relies on the validator below, which rejects any word
           // ParseProductFeature cannot read before this callback sees it.
           for (const std::string& word : words) values->entries.push_back(*services::ParseProductFeature(word));
         },
         "an entry, PFID:FEATURES")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return services::ParseProductFeature(text) ? std::string()
                                                       : "an entry is PFID:FEATURES, not \"" + text + "\"";
          },
          "", "PFID:FEATURES"));
}

void AddHosts(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "hosts", "what RegisterHost answers, and what it was asked", kHeading);
  line.listing(*group, "list", "every registration, as JSON", [](Host& host) { return Json(services::HostRegistrations(host)); });
  // Shared between the callback and the option. `off` leaves it empty, so SetRegisterHostStatus
  // receives nullopt.
  auto status = std::make_shared<std::optional<int32_t>>();
  CLI::App* set = line.change(*group, "status", "the status RegisterHost answers (default 0), or off",
                              [status](Host& host) { services::SetRegisterHostStatus(host, *status); });
  AddNumberOrOff(set, "N", *status, "the status, or off")->required();
}

void AddCodes(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "codes", "what SetAccountCodes handed over", kHeading);
  line.listing(*group, "list", "the last list, as JSON (null before the first)", [](Host& host) {
    std::optional<std::vector<std::string>> codes = services::LastAccountCodes(host);
    // Printing null rather than [] keeps "never called" distinct from "called with an empty list".
    return codes ? Json(*codes) : Json(nullptr);
  });
}

}  // namespace

// Registers every group of this file on the same command line, one call per group.
void AddServerCommands(CommandLine& line) {
  AddServer(line);
  AddAccess(line);
  AddQueue(line);
  AddTicket(line);
  AddProduct(line);
  AddHosts(line);
  AddCodes(line);
}

}  // namespace omserver::cli
