// The stand-in's databases from the command line: `init-db`, `continue-login`, `db-fault`
// and `db-offline`. continue-login writes a continuation token as the service's login page
// would for a login that waits for the terms of service: the continueloginvalue row and the
// enciphered "CONTINUELOGINDATA" cookie value (printed, and put into a jar when one is given).
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>

#include "cli/cli.h"
#include "core/cookie_jar.h"
#include "core/host.h"
#include "db/dates.h"
#include "db/faults.h"
#include "db/generated_site.h"
#include "db/schema.h"
#include "services/admin.h"

namespace omserver::cli {
namespace {

// The heading that puts these commands together in omserver --help.
constexpr const char* kHeading = "Databases";

// The key the terms-of-service page deciphers "CONTINUELOGINDATA" with.
constexpr char kContinueLoginKey[] = "H4VR8PXQ2TXK6MZC9BPE3YGA7DLF5UJS8RTQE";

// How account n of a generated site logs in, for the help of init-db (the rule of
// db::GeneratedAccountOf).
constexpr const char* kGeneratedRule =
    "Generated account n (1 to N): cid 100+n, handle user00000042 (n in 8 digits), password\n"
    "pw00000042, e-mail user00000042@example.net, login value (OMV) 1000000+n; players 1, 2, 1, 4\n"
    "for n%4 = 0, 1, 2, 3, player j with chid 4*cid+j named P and its chid in 8 digits\n"
    "(P00000568), player 0 the default (OMD, CHAR). Restricted when n%100 = 0, primary player\n"
    "unless n%5 = 0, in a squad when n%5 is 1 or 2, an access code when n%10 = 3, a\n"
    "continuation token (its login value) when n%100 = 50; statistics of every player in\n"
    "databases 6, 7, 8 (products GX:X1, GY:Y1, GZ:Z1, titles 27, 35, 37).";

// "generating: 120000 of 1000000 accounts (12 %), 14 s" over itself on a terminal.
void ShowProgress(int64_t done, int64_t total, std::chrono::steady_clock::time_point start) {
  // Whole seconds since start, rounded down.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // The leading "\r" writes each update over the last one; the percentage is in whole numbers, so
  // 120000 of 1000000 shows 12 %, and total is at least 1 because --accounts starts at 1.
  std::cerr << "\rgenerating: " << done << " of " << total << " accounts (" << done * 100 / total << " %), "
            << seconds.count() << " s" << (done == total ? ", making the indexes" : "") << std::flush;
}

// The values sit behind a shared pointer because the options write into them during the parse and
// the action reads them later, both after this function returns.
void AddInitDb(CommandLine& line) {
  struct Values {
    bool demo = false;
    std::optional<int64_t> accounts;
  };
  auto values = std::make_shared<Values>();
  CLI::App* initDb = line.change(
      line.root(), "init-db", "creates the databases 1, 2, 6, 7 and 8 where they are missing",
      [values](Host& host) {
        // Creates only the databases that are missing, so init-db can run again on an existing
        // site.
        db::CreateDatabases(host);
        std::cout << "databases db1, db2, db6, db7, db8 ready in " << host.store().describe() << "\n";
        // Without --demo, --accounts cannot be given, because of needs below.
        if (!values->demo) return;
        std::cout << db::FillDemo(host) << std::endl;
        if (!values->accounts) return;
        // The progress line only where someone watches it: a log file gets the summary alone.
        const bool terminal = isatty(STDERR_FILENO) == 1;
        const auto start = std::chrono::steady_clock::now();
        // The callback is called with each count done; it draws only when standard error is a
        // terminal.
        const std::string summary =
            db::GenerateAccounts(host, *values->accounts, [terminal, start](int64_t done, int64_t total) {
              if (terminal) ShowProgress(done, total, start);
            });
        if (terminal) {
          // "\x1b[K" clears the rest of the line, so the shorter final message leaves no progress
          // text after it.
          std::cerr << "\rgenerated in " << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
                    << " s\x1b[K" << std::endl;
        }
        std::cout << summary << "\n";
      },
      kHeading);
  // The flag's option is kept so --accounts can require it.
  CLI::Option* demo =
      initDb->add_flag("--demo", values->demo, "and fills them with the demo site's accounts, players and statistics");
  // From 1 to the most the generator allows; anything outside is rejected by the validator before
  // the action runs.
  AddNumber(initDb, "--accounts", values->accounts,
            "with --demo: N generated accounts more, at a real site's proportions (the rule below)",
            {1, db::kMostGeneratedAccounts})
      ->needs(demo);
  // Appends the rule to the footer that command() set, instead of replacing it.
  initDb->footer(initDb->get_footer() + "\n\n" + kGeneratedRule);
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
        // The cookie value is the enciphered text "cid:value", for example "142:1000042" for --cid
        // 142 --value 1000042.
        std::string cookie =
            services::Encipher(std::to_string(values->cid) + ":" + std::to_string(values->value), kContinueLoginKey);
        // The row's dateset is the host's current time, as DateText writes it.
        db::OpenDatabase(host, db::kAccountDatabase)
            ->prepare("INSERT INTO continueloginvalue (cid, value, dateset) VALUES (?, ?, ?)")
            .bind(1, int64_t{values->cid})
            .bind(2, int64_t{values->value})
            .bind(3, db::DateText(host.now()))
            .run();
        // The jar is changed only with --jar; either way the cookie value is printed.
        if (!values->jarPath.empty()) {
          CookieJar jar = CookieJar::load(values->jarPath);
          jar.set("CONTINUELOGINDATA", cookie);
          jar.save(values->jarPath);
        }
        std::cout << "CONTINUELOGINDATA=" << cookie << "\n";
      },
      kHeading);
  // Both numbers are required, so the action never sees the zero defaults.
  AddNumber(continueLogin, "--cid", values->cid, "the account")->required();
  AddNumber(continueLogin, "--value", values->value, "the login value")->required();
  continueLogin->add_option("--jar", values->jarPath, "a browser's cookie jar to put the cookie into")->type_name("FILE");
}

// Each fault command changes one fault; every one of them then lists the faults in force.
void AddDbFault(CommandLine& line) {
  // A group, so one of the fault commands below must follow db-fault.
  CLI::App* group = line.group(line.root(), "db-fault",
                               "faults the database slots answer with, for tests", kHeading);
  // Wraps change so that every fault command prints the faults in force after its change, or "no
  // database faults" when there are none.
  auto fault = [&line, group](const std::string& name, const std::string& help, std::function<void(Host&)> change) {
    return line.change(*group, name, help, [change](Host& host) {
      change(host);
      std::vector<std::string> faults = ListDbFaults(host);
      if (faults.empty()) std::cout << "no database faults\n";
      for (const std::string& text : faults) std::cout << text << "\n";
    });
  };
  // Shared by all the fault commands; only one of them runs per line, so fields such as tag never
  // serve two commands at once.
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

  // DB and ERROR are positionals; ERROR given as "off" leaves error empty, which clears the open
  // fault.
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
  // K counts from 1, so 0 is rejected by the range.
  AddNumberOrOff(nextResult, "K", values->k, "the result that fails, counting from 1, or off", {1, INT32_MAX})->required();

  // Changes nothing and only prints the list.
  fault("list", "the faults in force", [](Host&) {});
  fault("clear", "no more faults", [](Host& host) { ClearDbFaults(host); });
}

void AddDbOffline(CommandLine& line) {
  // A shared bool, because the STATE positional writes into it after this function returns.
  auto offline = std::make_shared<bool>(false);
  CLI::App* command = line.change(
      line.root(), "db-offline", "what IsDbOffline answers: on (offline) or off",
      [offline](Host& host) { services::SetDbOffline(host, *offline); }, kHeading);
  AddOnOff(command, "STATE", *offline, "on or off")->required();
}

}  // namespace

// Adds the commands in this order under the Databases heading.
void AddDatabaseCommands(CommandLine& line) {
  AddInitDb(line);
  AddContinueLogin(line);
  AddDbFault(line);
  AddDbOffline(line);
}

}  // namespace omserver::cli
