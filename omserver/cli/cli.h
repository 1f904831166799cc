// The omserver command line: its subcommands as a tree of CLI11 apps (groups such as `mail`
// or `server`, each holding its commands), every command with its options and help text and
// the action it runs. The options every subcommand takes (--data, --store) and the turning
// of a mistake into a usage error and exit status live here, once.
#ifndef OM_OMSERVER_CLI_H
#define OM_OMSERVER_CLI_H

#include <CLI/CLI.hpp>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/json_output.h"
#include "core/host.h"
#include "core/request.h"

namespace omserver::cli {

// A mistake in the command line: reported as one line, exit status 2. (A service's
// std::invalid_argument, a value it refuses, is reported the same way.)
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where every subcommand finds the site: read once from --data and --store (OM_STORE in the
// environment is the run script's way to give --store).
struct SiteOptions {
  std::filesystem::path dataDir = "data";
  std::string store;  // empty: the data directory's SQLite files; else a postgresql:// URL
};

class CommandLine {
 public:
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& root() { return app_; }
  // A group of commands (mail, server ...): exactly one of its commands follows its name.
  // The heading groups it with its kind in `omserver --help`.
  CLI::App* group(CLI::App& parent, const std::string& name, const std::string& help, const std::string& heading = "");
  // A command: its action runs once the whole line has been read; what it returns is the
  // exit status.
  CLI::App* command(CLI::App& parent, const std::string& name, const std::string& help, std::function<int()> action,
                    const std::string& heading = "");
  // A command that changes what the site holds: work runs on the site's host; status 0.
  CLI::App* change(CLI::App& parent, const std::string& name, const std::string& help, std::function<void(Host&)> work,
                   const std::string& heading = "");
  // A command that prints what the site holds, as JSON.
  CLI::App* listing(CLI::App& parent, const std::string& name, const std::string& help, std::function<Json(Host&)> list);

  const SiteOptions& site() const { return site_; }
  // The host on the site the options name (the store opened; StoreError when it cannot be).
  Host host() const { return Host(site_.dataDir, site_.store); }

  // Reads the arguments and runs the command they name. Status 0, 1 when the command
  // failed (its reason on standard error), 2 for a mistake in the command line.
  int run(int argc, const char* const* argv);

 private:
  int runChosen();
  const CLI::App* chosen() const;
  std::string leftoverMistake() const;
  std::string describe(const CLI::ParseError& error) const;

  CLI::App app_;
  SiteOptions site_;
  std::map<const CLI::App*, std::function<int()>> actions_;
};

// The values of options (a name beginning with "--") and positionals (any other name). Every
// number is read by the host's one reading of whole numbers (decimal, or 0x and hexadecimal).
struct Range {
  int64_t low = INT32_MIN;
  int64_t high = INT32_MAX;
};
// The one way a number reaches a command: checked against the range (the error names the
// option), then handed to take; with orOff the word "off" too, handed over as nothing.
CLI::Option* AddWholeNumber(CLI::App* app, const std::string& name, const std::string& help, Range range, bool orOff,
                            std::function<void(std::optional<int64_t>)> take);

template <typename Number>
CLI::Option* AddNumber(CLI::App* app, const std::string& name, Number& target, const std::string& help, Range range = {}) {
  return AddWholeNumber(app, name, help, range, false,
                        [&target](std::optional<int64_t> value) { target = static_cast<Number>(*value); });
}
// Set only when given.
template <typename Number>
CLI::Option* AddNumber(CLI::App* app, const std::string& name, std::optional<Number>& target, const std::string& help,
                       Range range = {}) {
  return AddWholeNumber(app, name, help, range, false,
                        [&target](std::optional<int64_t> value) { target = static_cast<Number>(*value); });
}
// A number or the word "off", which leaves the target empty (the setting's default again).
template <typename Number>
CLI::Option* AddNumberOrOff(CLI::App* app, const std::string& name, std::optional<Number>& target,
                            const std::string& help, Range range = {}) {
  return AddWholeNumber(app, name, help, range, true, [&target](std::optional<int64_t> value) {
    target = value ? std::optional<Number>(static_cast<Number>(*value)) : std::nullopt;
  });
}
// A text or the word "off", which leaves the target empty.
CLI::Option* AddTextOrOff(CLI::App* app, const std::string& name, std::optional<std::string>& target,
                          const std::string& help);
// "on" or "off".
CLI::Option* AddOnOff(CLI::App* app, const std::string& name, bool& target, const std::string& help);
// NAME=VALUE, as often as given, kept in the order given.
CLI::Option* AddAssignments(CLI::App* app, const std::string& name, NameValues& target, const std::string& help);
// "a.b.c.d:port" into the host's numeric address and port.
CLI::Option* AddClient(CLI::App* app, const std::string& name, uint32_t& address, int32_t& port, const std::string& help);
// "a.b.c.d:port" as the host holds it, or nothing.
std::optional<std::pair<uint32_t, int32_t>> ParseClient(const std::string& text);

// Every group's commands, in the order `omserver --help` lists them: request_commands.cpp,
// database_commands.cpp, mail_and_log_commands.cpp, check_commands.cpp,
// server_commands.cpp, cipher_commands.cpp, serve_commands.cpp.
void AddRequestCommands(CommandLine& line);
void AddDatabaseCommands(CommandLine& line);
void AddMailAndLogCommands(CommandLine& line);
void AddCheckCommands(CommandLine& line);
void AddServerCommands(CommandLine& line);
void AddCipherCommands(CommandLine& line);
void AddServeCommands(CommandLine& line);

}  // namespace omserver::cli

#endif
