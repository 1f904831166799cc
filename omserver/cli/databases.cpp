// `omserver init-db`, `omserver continue-login` and `omserver db-fault`: the stand-in's
// databases from the command line. continue-login writes a continuation token as the
// service's login page would for a login that waits for the terms of service: the
// continueloginvalue row and the enciphered "CONTINUELOGINDATA" cookie value (printed, and
// put into a jar when one is given).
#include "cli/cli.h"

#include <iostream>
#include <optional>

#include "core/cookie_jar.h"
#include "db/dates.h"
#include "db/faults.h"
#include "db/schema.h"
#include "core/host.h"
#include "services/admin.h"
#include "core/parse.h"

namespace omserver::cli {
namespace {

// Turns a failed ParseInt32 into a usage error that names what the number was for, for example
// "--cid needs a number, not "x"".
int32_t Integer(const std::string& text, const char* what) {
  if (auto value = ParseInt32(text)) return *value;
  throw UsageError(std::string(what) + " needs a number, not \"" + text + "\"");
}

// Only the exact words "on" and "off"; anything else is a usage error.
bool OnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw UsageError("expected on or off, not \"" + text + "\"");
}

}  // namespace

// Reads only --data and --demo; every other word is refused before any database is touched.
static int RunInitDb(const Args& args) {
  std::string dataDir = "data";
  bool demo = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data") {
      // Assignment on each occurrence, so a repeated --data keeps the last one.
      dataDir = TakeValue(args, i);
    } else if (args[i] == "--demo") {
      demo = true;
    } else {
      throw UsageError("unknown option " + args[i]);
    }
  }
  Host host(dataDir);
  db::CreateDatabases(host);
  std::cout << "databases db1, db2, db6, db7, db8 ready in " << host.store().describe() << "\n";
  if (demo) std::cout << db::FillDemo(host) << "\n";
  return 0;
}

static int RunDbFault(const Args& args) {
  std::string dataDir = "data";
  // Every word that is not --data, kept in order, so --data may stand anywhere among the fault's
  // words.
  Args words;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data") {
      dataDir = TakeValue(args, i);
    } else {
      words.push_back(args[i]);
    }
  }
  // Refused before the host is opened.
  if (words.empty()) throw UsageError("which fault? offline, open, execute, next-result, list or clear");
  Host host(dataDir);
  const std::string& what = words[0];
  // Checks for exactly count values after the fault's name, for example "open 2" has one where two
  // are needed and gives "open takes 2 value(s)".
  auto need = [&](size_t count) {
    if (words.size() != count + 1) throw UsageError(what + " takes " + std::to_string(count) + " value(s)");
  };
  if (what == "offline") {
    need(1);
    SetDatabasesOffline(host, OnOff(words[1]));
  } else if (what == "open") {
    need(2);
    int32_t database = Integer(words[1], "open DB");
    // "off" clears the fault; any other ERROR must be a number.
    SetDbOpenFault(host, database, words[2] == "off" ? std::nullopt : std::optional<int32_t>(Integer(words[2], "open DB ERROR")));
  } else if (what == "execute") {
    need(2);
    SetDbExecuteFault(host, words[1], OnOff(words[2]));
  } else if (what == "next-result") {
    need(2);
    std::optional<int32_t> k;
    if (words[2] != "off") {
      k = Integer(words[2], "next-result TAG K");
      // K counts from 1, so 0 or a negative number is refused.
      if (*k < 1) throw UsageError("next-result TAG K counts from 1");
    }
    SetDbNextResultFault(host, words[1], k);
  } else if (what == "clear") {
    need(0);
    ClearDbFaults(host);
  } else if (what != "list") {
    throw UsageError("unknown fault " + what);
  }
  // Every fault that did not throw ends by printing the faults in force.
  std::vector<std::string> faults = ListDbFaults(host);
  if (faults.empty()) std::cout << "no database faults\n";
  for (const std::string& line : faults) std::cout << line << "\n";
  return 0;
}

// The key the terms-of-service page deciphers "CONTINUELOGINDATA" with.
constexpr char kContinueLoginKey[] = "H4VR8PXQ2TXK6MZC9BPE3YGA7DLF5UJS8RTQE";

static int RunContinueLogin(const Args& args) {
  std::string dataDir = "data";
  std::string jarPath;
  std::optional<int32_t> cid;
  std::optional<int32_t> value;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data") {
      dataDir = TakeValue(args, i);
    } else if (args[i] == "--cid") {
      cid = Integer(TakeValue(args, i), "--cid");
    } else if (args[i] == "--value") {
      value = Integer(TakeValue(args, i), "--value");
    } else if (args[i] == "--jar") {
      jarPath = TakeValue(args, i);
    } else {
      throw UsageError("unknown option " + args[i]);
    }
  }
  // Both numbers are checked before the host is opened, so a usage error leaves the database
  // unchanged.
  if (!cid || !value) throw UsageError("--cid N and --value N are required");

  Host host(dataDir);
  // The same text "cid:value" and key that continue-login in database_commands.cpp uses.
  std::string cookie = services::Encipher(std::to_string(*cid) + ":" + std::to_string(*value), kContinueLoginKey);
  db::OpenDatabase(host, db::kAccountDatabase)->prepare("INSERT INTO continueloginvalue (cid, value, dateset) VALUES (?, ?, ?)")
      .bind(1, int64_t{*cid})
      .bind(2, int64_t{*value})
      .bind(3, db::DateText(host.now()))
      .run();
  if (!jarPath.empty()) {
    CookieJar jar = CookieJar::load(jarPath);
    jar.set("CONTINUELOGINDATA", cookie);
    jar.save(jarPath);
  }
  std::cout << "CONTINUELOGINDATA=" << cookie << "\n";
  return 0;
}

// Each entry is a subcommand's name, its runner and its usage line; the entry of null pointers
// ends the table.
const Subcommand kDatabaseCommands[] = {
    {"init-db", RunInitDb,
     "init-db [--data DIR] [--demo]"},
    {"continue-login", RunContinueLogin,
     "continue-login --cid N --value N [--data DIR] [--jar FILE]   (a login waiting for the terms of service)"},
    {"db-fault", RunDbFault,
     "db-fault [--data DIR] offline on|off | open DB ERROR|off | execute TAG on|off | next-result TAG K|off | list | clear"},
    {nullptr, nullptr, nullptr},
};

}  // namespace omserver::cli
