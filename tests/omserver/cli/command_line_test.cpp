// The omserver command line as its users meet it: the generated usage of the program and of
// every group, --data and --store wherever they stand, and mistakes answered with one line
// and status 2.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "services/admin.h"
#include "test_support.h"

namespace {

using omtest::CommandResult;
using omtest::RunOmserver;

// Returns the text up to the first newline, or all of it when there is none, because npos as the
// length takes the rest; for "a\nb" it yields "a".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every group with the commands its usage must offer.
struct GroupCase {
  // The group name as typed right after omserver on the command line.
  std::string group;
  // Each name must appear as its own indented line in the group's usage.
  std::vector<std::string> commands;
};
// Serves twice: every group name must be listed in the program's usage, and each group's usage
// must list these commands.
const GroupCase kGroups[] = {
    {"db-fault", {"offline", "open", "execute", "next-result", "list", "clear"}},
    {"mail", {"list", "clear", "fail-from", "fail-off"}},
    {"log", {"list"}},
    {"records", {"list"}},
    {"failures", {"list"}},
    {"switch", {"list", "set", "clear"}},
    {"screen", {"list", "add", "remove"}},
    {"fail", {"list", "QueueEnter", "GetServerRecord"}},
    {"server", {"list", "add", "set", "remove"}},
    {"access", {"list", "set", "clear"}},
    {"queue", {"list", "admit", "places", "end", "timeout"}},
    {"ticket", {"list", "set", "clear"}},
    {"product", {"list", "set"}},
    {"hosts", {"list", "status"}},
    {"codes", {"list"}},
    {"cipher", {"encode", "decode"}},
};
// Commands with their options or positionals.
const std::pair<const char*, std::vector<std::string>> kCommands[] = {
    {"request", {"--plugin PATH", "--query NAME=VALUE", "--jar FILE", "--client ADDR:PORT", "--kind N"}},
    {"serve", {"--listen ADDR:PORT", "--plugins DIR", "--site DIR", "--threads N", "--landings N", "--connections N",
               "--connections-per-address N", "--body-budget MIB", "--trusted-proxy ADDR[/BITS]", "--admin-from ADDR[/BITS]",
               "--admin-password FILE", "--durability full|fast", "--metrics-listen ADDR:PORT", "--drain-seconds N"}},
    {"init-db", {"--demo"}},
    {"continue-login", {"--cid N", "--value N", "--jar FILE"}},
    {"server add", {"--rid N", "--address A.B.C.D:PORT|N", "--queued N", "--scramble-key N", "--var NAME=VALUE"}},
    {"db-fault open", {"DB", "ERROR"}},
    {"queue timeout", {"SECONDS"}},
    {"host-number", {"N"}},
};

// Both spellings of help must print the same kind of usage to stdout with status 0 and nothing on
// stderr.
TEST(CommandLine, TheProgramListsEverySubcommand) {
  for (const char* asked : {"--help", "help"}) {
    CommandResult run = RunOmserver(asked);
    EXPECT_EQ(run.status, 0) << asked;
    EXPECT_EQ(run.err, "") << asked;
    EXPECT_NE(run.out.find("Usage: omserver [OPTIONS] SUBCOMMAND"), std::string::npos) << asked << ":\n" << run.out;
    // The program-level options must be documented, and --store must show that OM_STORE can supply
    // it.
    for (const char* option : {"--data DIR", "--store URL (Env:OM_STORE)"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << asked << " lacks " << option;
    }
    // Top-level commands that are not groups; the group names from kGroups are added to these.
    std::vector<std::string> commands = {"request", "init-db", "continue-login", "db-offline", "clock", "host-number",
                                         "serve"};
    for (const GroupCase& group : kGroups) commands.push_back(group.group);
    for (const std::string& command : commands) {
      // Matching "\n  name " with a trailing space keeps a prefix from passing for a longer name,
      // so "serve" is not found inside the line for "server".
      EXPECT_NE(run.out.find("\n  " + command + " "), std::string::npos) << asked << " lacks " << command;
    }
  }
  // With no arguments at all, the usage goes to stderr instead, stdout stays empty and the status
  // is 2, as for any other mistake.
  CommandResult bare = RunOmserver("");
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Usage: omserver"), std::string::npos) << bare.err;
}

// Each group and each command in kCommands must print its own usage, and "help X" must print the
// same text as "X --help".
TEST(CommandLine, EveryGroupAndCommandPrintsItsUsage) {
  for (const GroupCase& group : kGroups) {
    CommandResult run = RunOmserver(group.group + " --help");
    EXPECT_EQ(run.status, 0) << group.group;
    // The usage heading names the group's full path, so a mistake in one group's heading cannot be
    // hidden by another's.
    EXPECT_NE(run.out.find("Usage: omserver " + group.group + " [OPTIONS] SUBCOMMAND"), std::string::npos)
        << group.group << ":\n" << run.out;
    for (const std::string& command : group.commands) {
      EXPECT_NE(run.out.find("\n  " + command + " "), std::string::npos) << group.group << " lacks " << command;
    }
    // Group usage must mention --store too, since the option may stand after the group name.
    EXPECT_NE(run.out.find("--store URL"), std::string::npos) << group.group << " does not say where --store goes";
    EXPECT_EQ(RunOmserver("help " + group.group).out, run.out) << "help " << group.group;
  }
  // Parts are matched as plain substrings anywhere in the output, so each option is checked
  // together with its value placeholder, such as "--threads N".
  for (const auto& [command, parts] : kCommands) {
    CommandResult run = RunOmserver(std::string(command) + " --help");
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_NE(run.out.find("Usage: omserver " + std::string(command)), std::string::npos) << command << ":\n" << run.out;
    for (const std::string& part : parts) {
      EXPECT_NE(run.out.find(part), std::string::npos) << command << " lacks " << part << ":\n" << run.out;
    }
    EXPECT_EQ(RunOmserver("help " + std::string(command)).out, run.out) << "help " << command;
  }
  // An unknown command under a known group is a mistake: status 2, with an error naming both the
  // command and the group path.
  CommandResult unknown = RunOmserver("help server frobnicate");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no subcommand \"frobnicate\" in omserver server"), std::string::npos) << unknown.err;
}

TEST(CommandLine, MistakesAreOneLineNamingTheCommandWithStatusTwo) {
  omtest::TempDir dir;
  // One command line, and the text its first stderr line must contain.
  struct Case {
    std::string arguments;
    std::string says;
  } cases[] = {
      {"frobnicate", "omserver: unknown subcommand frobnicate"},
      {"mail", "omserver mail: needs one of: list, clear, fail-from, fail-off"},
      {"mail send", "omserver mail: unknown subcommand send"},
      {"mail list clear", "omserver mail list: unexpected \"clear\""},
      {"mail list --colour", "omserver mail list: unknown option --colour"},
      {"mail fail-from 0x", "omserver mail fail-from: N: needs a number from 1 to 2147483647, not \"0x\""},
      {"clock -5", "omserver clock: SECONDS: needs a number from 0 to 9223372036854775807 or off, not \"-5\""},
      {"queue list --rid", "omserver queue list: --rid: needs a number from -2147483648 to 2147483647, not \"--data\""},
      {"server set --queued 1", "omserver server set: --rid N is required"},
      {"server set --rid 1 --address 10.0.0.1", "--address: needs A.B.C.D:PORT such as 10.0.0.5:27000"},
      {"db-fault open 1 x", "omserver db-fault open: ERROR: needs a number from -2147483648 to 2147483647 or off"},
      {"fail QueueEnter", "omserver fail QueueEnter: STATE is required"},
      {"serve --listen 127.0.0.1:99999", "omserver serve: --listen: needs ADDR:PORT"},
      {"serve --threads 257", "omserver serve: --threads: needs a number from 1 to 256"},
      {"serve --durability slow", "omserver serve: --durability: needs full or fast, not \"slow\""},
      {"serve --trusted-proxy 10.0.0.0/33", "omserver serve: --trusted-proxy: needs an IP address or ADDR/BITS"},
      {"serve --admin-from proxy.example", "omserver serve: --admin-from: needs an IP address or ADDR/BITS"},
      {"serve --connections-per-address 0", "omserver serve: --connections-per-address: needs a number from 1"},
      {"screen add ''", "omserver screen add: an empty name cannot be refused"},  // the service's refusal
  };
  for (const Case& c : cases) {
    // --data is appended last, so an option left without a value swallows it. In "queue list --rid
    // --data DIR", --rid takes "--data" as its number, which is why that case expects "not
    // \"--data\"".
    CommandResult run = RunOmserver(c.arguments + " --data " + dir.path().string());
    EXPECT_EQ(run.status, 2) << c.arguments << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.arguments;
    // Only the first stderr line is searched, and by containment, so a case may give just the tail
    // of the message, as the --address case does.
    EXPECT_NE(FirstLine(run.err).find(c.says), std::string::npos) << c.arguments << ": " << run.err;
  }
}

TEST(CommandLine, DataMayStandBeforeTheGroupBetweenOrAfter) {
  omtest::TempDir dir;
  const std::string data = "--data " + dir.path().string();
  // --data stands before the group, between the group and its command, and between a command and
  // its positional arguments; each placement must still run with status 0.
  for (const std::string& line : {data + " host-number 5", "db-fault " + data + " offline on",
                                  "switch set " + data + " 4 off"}) {
    CommandResult run = RunOmserver(line);
    ASSERT_EQ(run.status, 0) << line << ": " << run.err;
  }
  // Reopens the same directory directly to confirm that every run wrote to the directory named by
  // --data.
  omserver::Host host(dir.path(), omtest::StoreSetting());
  EXPECT_EQ(host.config("host_number"), "5");
  EXPECT_EQ(omserver::services::FeatureSwitches(host).at(4), omserver::services::SwitchState::Off);
  // The offline fault set by the second line is the only one listed.
  EXPECT_EQ(RunOmserver("db-fault list " + data).out, "offline\n");
}

// The store is the command line's to name (--store, or OM_STORE for the run script), and
// every command hands it to the host it opens: a store that cannot be opened ends each.
TEST(CommandLine, EveryCommandOpensTheStoreTheLineNames) {
  omtest::TempDir dir;
  const std::string data = " --data " + dir.path().string();
  // Four commands of different kinds: a group command, database setup, a plugin request and the
  // server, so each path that opens a host is covered.
  const std::string commands[] = {"mail list", "init-db", "request --plugin " + omtest::PluginPath("OMPrepare"),
                                  "serve --listen 127.0.0.1:0 --plugins " + std::string(OM_PLUGIN_DIR)};
  for (const std::string& command : commands) {
    // Each command runs twice, once naming the store with --store and once only through OM_STORE.
    // Both must fail with status 1 rather than the usage status 2, and name the unknown store.
    for (const auto& [arguments, environment] : {std::pair<std::string, std::string>{command + data + " --store nowhere", ""},
                                                 {command + data, "OM_STORE=nowhere"}}) {
      CommandResult run = RunOmserver(arguments, environment);
      EXPECT_EQ(run.status, 1) << environment << " " << arguments;
      EXPECT_NE(run.err.find("unknown store \"nowhere\""), std::string::npos) << arguments << ": " << run.err;
    }
  }
  // With both given, the --store value is used over OM_STORE; an empty mail list prints "[]".
  CommandResult given = RunOmserver("mail list --store sqlite" + data, "OM_STORE=nowhere");
  EXPECT_EQ(given.status, 0) << "--store wins over OM_STORE: " << given.err;
  EXPECT_EQ(given.out, "[]\n");
}

// The host opens the store it is given and looks for no other.
TEST(CommandLine, TheHostTakesItsStoreFromItsCallerOnly) {
  omtest::TempDir dir;
  // The value is copied into a std::string before setenv, which may invalidate the pointer getenv
  // returned, so the original can be restored afterwards.
  const char* before = std::getenv("OM_STORE");
  const std::string saved = before == nullptr ? "" : before;
  setenv("OM_STORE", "nowhere", 1);
  // Construction must succeed while OM_STORE names an unknown store, showing the host never reads
  // the environment itself.
  EXPECT_NO_THROW(omserver::Host(dir.path(), "")) << "the environment's OM_STORE reached the host";
  // Restores OM_STORE exactly as it was, unset or with its old value, so later tests in the same
  // process see no change.
  if (before == nullptr) {
    unsetenv("OM_STORE");
  } else {
    setenv("OM_STORE", saved.c_str(), 1);
  }
  // The same unknown name passed directly must make construction throw StoreError.
  EXPECT_THROW(omserver::Host(dir.path(), "nowhere"), omserver::StoreError);
}

// A server's fields are set in the order of the line: an address with its port, then a port
// of its own, leave that port; the other way round, the address's.
TEST(CommandLine, ServerFieldsAreTakenInTheOrderGiven) {
  omtest::TempDir dir;
  const std::string data = " --data " + dir.path().string();
  // Only one record, with rid 3, is added; both cases below change that same record, so the list
  // always holds exactly one server.
  ASSERT_EQ(RunOmserver("server add --rid 3" + data).status, 0);
  // In the first case the later --port 6 overrides the port from the address, giving 6; in the
  // second the later address brings its own port, giving 5.
  const std::pair<std::string, int> cases[] = {{"--address 10.0.0.1:5 --port 6", 6}, {"--port 6 --address 10.0.0.1:5", 5}};
  for (const auto& [options, port] : cases) {
    CommandResult set = RunOmserver("server set --rid 3 " + options + data);
    ASSERT_EQ(set.status, 0) << options << ": " << set.err;
    // Parsing without exceptions turns unreadable output into a discarded value, so the next
    // assertion fails with a message instead of an exception escaping the test.
    nlohmann::json servers = nlohmann::json::parse(RunOmserver("server list" + data).out, nullptr, false);
    ASSERT_TRUE(servers.is_array() && servers.size() == 1) << servers;
    EXPECT_EQ(servers[0]["fields"]["port"], port) << options;
    // The address part is the same in both orders; only the port depends on which option came
    // last.
    EXPECT_EQ(servers[0]["fields"]["address"], 0x0A000001) << options;
  }
}

}  // namespace
