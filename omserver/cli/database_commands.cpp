// The stand-in's databases from the command line: `init-db`, `continue-login`, `db-fault`
// and `db-offline`. continue-login writes a continuation token as the service's login page
// would for a login that waits for the terms of service: the continueloginvalue row and the
// enciphered "CONTINUELOGINDATA" cookie value (printed, and put into a jar when one is given).
#include <iostream>
#include <optional>

#include "cli/cli.h"
#include "core/cookie_jar.h"
#include "core/host.h"
#include "db/dates.h"
#include "db/faults.h"
#include "db/schema.h"
#include "services/admin.h"

namespace omserver::cli {
namespace {

constexpr const char* kHeading = "Databases";

// The key the terms-of-service page deciphers "CONTINUELOGINDATA" with.
constexpr char kContinueLoginKey[] = "H4VR8PXQ2TXK6MZC9BPE3YGA7DLF5UJS8RTQE";

void AddInitDb(CommandLine& line) {
  auto demo = std::make_shared<bool>(false);
  CLI::App* initDb = line.change(
      line.root(), "init-db", "creates the databases 1, 2, 6, 7 and 8 where they are missing",
      [demo](Host& host) {
        db::CreateDatabases(host);
        std::cout << "databases db1, db2, db6, db7, db8 ready in " << host.store().describe() << "\n";
        if (*demo) std::cout << db::FillDemo(host) << "\n";
      },
      kHeading);
  initDb->add_flag("--demo", *demo, "and fills them with the demo site's accounts, players and statistics");
}

void AddContinueLogin(CommandLine& line) {
  struct Values {
    int32_t cid = 0;
    int32_t value = 0;
    std::string jarPath;
  };
  auto values = std::make_shared<Values>();
  CLI::App* continueLogin = line.change(
      line.root(), "continue-login", "a login waiting for the terms of service: its token and cookie value",
      [values](Host& host) {
        std::string cookie =
            services::Encipher(std::to_string(values->cid) + ":" + std::to_string(values->value), kContinueLoginKey);
        db::OpenDatabase(host, db::kAccountDatabase)
            ->prepare("INSERT INTO continueloginvalue (cid, value, dateset) VALUES (?, ?, ?)")
            .bind(1, int64_t{values->cid})
            .bind(2, int64_t{values->value})
            .bind(3, db::DateText(host.now()))
            .run();
        if (!values->jarPath.empty()) {
          CookieJar jar = CookieJar::load(values->jarPath);
          jar.set("CONTINUELOGINDATA", cookie);
          jar.save(values->jarPath);
        }
        std::cout << "CONTINUELOGINDATA=" << cookie << "\n";
      },
      kHeading);
  AddNumber(continueLogin, "--cid", values->cid, "the account")->required();
  AddNumber(continueLogin, "--value", values->value, "the login value")->required();
  continueLogin->add_option("--jar", values->jarPath, "a browser's cookie jar to put the cookie into")->type_name("FILE");
}

// Each fault command changes one fault; every one of them then lists the faults in force.
void AddDbFault(CommandLine& line) {
  CLI::App* group = line.group(line.root(), "db-fault",
                               "faults the database slots answer with, for tests", kHeading);
  auto fault = [&line, group](const std::string& name, const std::string& help, std::function<void(Host&)> change) {
    return line.change(*group, name, help, [change](Host& host) {
      change(host);
      std::vector<std::string> faults = ListDbFaults(host);
      if (faults.empty()) std::cout << "no database faults\n";
      for (const std::string& text : faults) std::cout << text << "\n";
    });
  };
  struct Values {
    bool offline = false;
    int32_t database = 0;
    std::optional<int32_t> error;
    std::string tag;
    bool failing = false;
    std::optional<int32_t> k;
  };
  auto values = std::make_shared<Values>();

  CLI::App* offline = fault("offline", "every database offline (DbOpen answers -6) or back",
                            [values](Host& host) { SetDatabasesOffline(host, values->offline); });
  AddOnOff(offline, "STATE", values->offline, "on or off")->required();

  CLI::App* open = fault("open", "DbOpen of the database answers ERROR, or again opens it (off)",
                         [values](Host& host) { SetDbOpenFault(host, values->database, values->error); });
  AddNumber(open, "DB", values->database, "the database")->required();
  AddNumberOrOff(open, "ERROR", values->error, "the number DbOpen answers, or off")->required();

  CLI::App* execute = fault("execute", "DbExecute of the statements tagged TAG fails, or again runs them (off)",
                            [values](Host& host) { SetDbExecuteFault(host, values->tag, values->failing); });
  execute->add_option("TAG", values->tag, "the statements' tag, such as OMJoin.dll:VerifyUserInfo")->required();
  AddOnOff(execute, "STATE", values->failing, "on or off")->required();

  CLI::App* nextResult =
      fault("next-result", "DbNextResult fails at the K-th result of the statements tagged TAG, or no more (off)",
            [values](Host& host) { SetDbNextResultFault(host, values->tag, values->k); });
  nextResult->add_option("TAG", values->tag, "the statements' tag")->required();
  AddNumberOrOff(nextResult, "K", values->k, "the result that fails, counting from 1, or off", {1, INT32_MAX})->required();

  fault("list", "the faults in force", [](Host&) {});
  fault("clear", "no more faults", [](Host& host) { ClearDbFaults(host); });
}

void AddDbOffline(CommandLine& line) {
  auto offline = std::make_shared<bool>(false);
  CLI::App* command = line.change(
      line.root(), "db-offline", "what IsDbOffline answers: on (offline) or off",
      [offline](Host& host) { services::SetDbOffline(host, *offline); }, kHeading);
  AddOnOff(command, "STATE", *offline, "on or off")->required();
}

}  // namespace

void AddDatabaseCommands(CommandLine& line) {
  AddInitDb(line);
  AddContinueLogin(line);
  AddDbFault(line);
  AddDbOffline(line);
}

}  // namespace omserver::cli
