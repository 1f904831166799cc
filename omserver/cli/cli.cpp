/*
 * Builds the omserver command line on CLI11: a root app holding --data, --store and a help
 * command, with groups and commands added beneath it and each command's action kept in a map keyed
 * by its app. run parses the whole line before any action runs, so the site options are set before
 * an action opens the host. It then follows the chosen subcommands down to the last one, reports
 * leftover words or parse errors as one line with status 2, and otherwise runs that app's action.
 * The Add helpers bind option text to typed targets; where a helper adds a validator, it rejects
 * bad text before the callback converts it.
 */
#include "cli/cli.h"

#include <iostream>
#include <memory>
#include <tuple>

#include "core/parse.h"

namespace omserver::cli {
namespace {

// Set as the footer of every group and every command, so each subcommand's --help mentions the two
// options the root holds.
constexpr const char* kEverySubcommand =
    "Every subcommand takes --data DIR (the data directory, default data) and --store URL\n"
    "(a PostgreSQL server instead of the data directory's SQLite files; or OM_STORE=URL).";

// "omserver", "omserver mail", "omserver mail fail-from": how messages and help name an app.
std::string PathOf(const CLI::App* app) {
  // Names are prepended while walking up to the root, so for the app fail-from under mail the
  // result is "omserver mail fail-from".
  std::string path = app->get_name();
  for (const CLI::App* parent = app->get_parent(); parent != nullptr; parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

// The app's own usage (App::help would show a chosen subcommand's instead: `help` itself).
std::string HelpOf(const CLI::App* app) {
  // Formats this app's help with its full path, whichever subcommand the parse chose.
  return app->get_formatter()->make_help(app, PathOf(app), CLI::AppFormatMode::Normal);
}

// Lists every subcommand of the app, chosen or not, joined by ", ", for example "a, b, c"; the
// empty filter function asks CLI11 for all of them rather than the parsed ones.
std::string SubcommandNames(const CLI::App* app) {
  std::string names;
  for (const CLI::App* sub : app->get_subcommands(std::function<bool(const CLI::App*)>())) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return names;
}

// True only when the name starts with "-", so "--data" is an option and "STATE" is a positional.
bool IsOption(const std::string& name) { return name.rfind("-", 0) == 0; }

// Names a value in help: an option's kind of value; a positional's name says it already.
CLI::Option* Named(CLI::Option* option, const std::string& kind) {
  // A positional gets an empty type name, so help shows only its name and no extra kind after it.
  return option->type_name(IsOption(option->get_name()) ? kind : std::string());
}

std::string RangeText(Range range, bool orOff) {
  // With Range{1, 100} and orOff this gives "a number from 1 to 100 or off".
  return "a number from " + std::to_string(range.low) + " to " + std::to_string(range.high) + (orOff ? " or off" : "");
}

}  // namespace

// The root: --data, --store and the help command; the groups and commands are added to it
// afterwards by the Add...Commands functions.
CommandLine::CommandLine() : app_("omserver: the stand-in page server of the Orbitmere site and its host services", "omserver") {
  // Options a command does not know are looked for in its group and then here, so --data
  // and --store may stand anywhere on the line; everything else left over is a mistake,
  // reported by run().
  app_.fallthrough();
  // Words nothing took are kept instead of failing the parse at once, so leftoverMistake can name
  // them after the line is read.
  app_.allow_extras();
  // Exactly one subcommand must follow omserver; without one the parse fails with a RequiredError,
  // which describe turns into "needs one of: ...".
  app_.require_subcommand(1);
  // An option given twice keeps its last value, for example --data a --data b reads b.
  app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Bound to site_, which host() reads when an action runs after the parse.
  app_.add_option("--data", site_.dataDir, "the data directory: the host's state and files (default data)")
      ->type_name("DIR");
  // Without --store on the line, CLI11 reads OM_STORE from the environment; an empty store means
  // the data directory's SQLite files.
  app_.add_option("--store", site_.store,
                  "a PostgreSQL server (postgresql://USER@HOST:PORT/DB) for the site's state and databases")
      ->type_name("URL")
      ->envname("OM_STORE");

  // The SUBCOMMAND option writes into this vector after the constructor returns, so it is held by
  // a shared pointer that the action's lambda keeps alive.
  auto words = std::make_shared<std::vector<std::string>>();
  // Each word of help's SUBCOMMAND steps one level down the tree from the root, so "help mail
  // fail-from" prints the usage of that command; with no words it prints the root's.
  CLI::App* help = command(app_, "help", "this text, or with a subcommand's name its usage", [this, words] {
    const CLI::App* app = &app_;
    for (const std::string& word : *words) {
      const CLI::App* sub = nullptr;
      // Searches all subcommands, not only parsed ones, because the named subcommand is not itself
      // on the line.
      for (const CLI::App* candidate : app->get_subcommands(std::function<bool(const CLI::App*)>())) {
        if (candidate->get_name() == word) sub = candidate;
      }
      // An unknown word stops the walk with a usage error naming the path reached so far, which
      // runChosen reports with status 2.
      if (sub == nullptr) throw UsageError("no subcommand \"" + word + "\" in " + PathOf(app));
      app = sub;
    }
    std::cout << HelpOf(app);
    return 0;
  }, "Help");
  // Positional and repeatable: every word after help lands in words in the order given.
  help->add_option("SUBCOMMAND", *words, "a subcommand, and one of its own, as on the command line");
  app_.footer("omserver SUBCOMMAND --help (or omserver help SUBCOMMAND) shows a subcommand's options.");
}

// A group only holds commands, so it has no action of its own in actions_.
CLI::App* CommandLine::group(CLI::App& parent, const std::string& name, const std::string& help, const std::string& heading) {
  CLI::App* app = parent.add_subcommand(name, help);
  // Exactly one command must follow the group's name; when none does, describe reports the group's
  // command names.
  app->require_subcommand(1);
  app->footer(kEverySubcommand);  // its commands inherit it
  // An empty heading puts the group under "Subcommands" in its parent's help.
  app->group(heading.empty() ? "Subcommands" : heading);
  return app;
}

CLI::App* CommandLine::command(CLI::App& parent, const std::string& name, const std::string& help,
                               std::function<int()> action, const std::string& heading) {
  CLI::App* app = parent.add_subcommand(name, help);
  app->footer(kEverySubcommand);
  app->group(heading.empty() ? "Subcommands" : heading);
  // Keyed by the app's pointer, which chosen() returns after the parse; runChosen looks the action
  // up there.
  actions_[app] = std::move(action);
  return app;
}

CLI::App* CommandLine::change(CLI::App& parent, const std::string& name, const std::string& help,
                              std::function<void(Host&)> work, const std::string& heading) {
  // The host is opened inside the action, after the parse, so it sees the final --data and --store
  // wherever they stood on the line.
  return command(parent, name, help, [this, work] {
    Host host = this->host();
    work(host);
    return 0;
  }, heading);
}

CLI::App* CommandLine::listing(CLI::App& parent, const std::string& name, const std::string& help,
                               std::function<Json(Host&)> list) {
  // The listing's exit status is what PrintJson returns.
  return command(parent, name, help, [this, list] {
    Host host = this->host();
    return PrintJson(list(host));
  });
}

// Follows the first parsed subcommand at each level down to the last, for example root to mail to
// fail-from; it is the root itself when none was parsed.
const CLI::App* CommandLine::chosen() const {
  const CLI::App* app = &app_;
  while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
  return app;
}

// Words no command took: all of them end at the top (fallthrough), in the order given.
std::string CommandLine::leftoverMistake() const {
  std::vector<std::string> words = app_.remaining();
  // An empty string means nothing was left over.
  if (words.empty()) return {};
  const std::string& word = words.front();
  if (IsOption(word)) return "unknown option " + word;
  // When the chosen app still has subcommands, the stray word stood where a subcommand's name was
  // expected.
  if (!chosen()->get_subcommands(std::function<bool(const CLI::App*)>()).empty()) return "unknown subcommand " + word;
  return "unexpected \"" + word + "\"";
}

// A missing subcommand or option is often the consequence of a word the line got wrong, so
// that word is named first; any other error names its own value.
std::string CommandLine::describe(const CLI::ParseError& error) const {
  // The leftover word is checked first because a mistyped name leaves the required subcommand or
  // option missing as a consequence.
  if (error.get_name() == "RequiredError") {
    std::string leftover = leftoverMistake();
    if (!leftover.empty()) return leftover;
    const CLI::App* app = chosen();
    // The chosen app has subcommands but none was parsed, so the line stopped at a group.
    if (app->get_subcommands().empty() && !SubcommandNames(app).empty()) return "needs one of: " + SubcommandNames(app);
    for (const CLI::Option* option : app->get_options()) {
      // Reports the first required option, in the app's declaration order, that the line did not
      // give, with its type name if it has one, for example "--cid N is required".
      if (!option->get_required() || option->count() > 0) continue;
      const std::string kind = option->get_type_name();
      return option->get_name() + (kind.empty() ? "" : " " + kind) + " is required";
    }
  }
  // Any other parse error keeps CLI11's own message.
  return error.what();
}

int CommandLine::run(int argc, const char* const* argv) {
  // With no arguments at all, the root's help goes to standard error and the status is 2.
  if (argc < 2) {
    std::cerr << HelpOf(&app_);
    return 2;
  }
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // --help is answered for the deepest subcommand parsed, on standard output with status 0.
    std::cout << HelpOf(chosen());
    return 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << PathOf(chosen()) << ": " << describe(error) << "\n";
    // Only a mistake at the top level also prints the root's usage.
    if (chosen() == &app_) std::cerr << HelpOf(&app_);
    return 2;
  }
  // A parse that succeeded can still have left words over, since extras are allowed; these are
  // reported before any action runs.
  std::string leftover = leftoverMistake();
  if (!leftover.empty()) {
    std::cerr << PathOf(chosen()) << ": " << leftover << "\n";
    return 2;
  }
  return runChosen();
}

int CommandLine::runChosen() {
  const CLI::App* app = chosen();
  try {
    // Only apps made by command() have an action; the required subcommands make the chosen app
    // such a command after a successful parse.
    return actions_.at(app)();
  } catch (const UsageError& error) {
    std::cerr << PathOf(app) << ": " << error.what() << "\n";
    return 2;
  } catch (const std::invalid_argument& error) {  // a value the service refuses
    std::cerr << PathOf(app) << ": " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << PathOf(app) << ": " << error.what() << "\n";
    return 1;
  }
}

CLI::Option* AddWholeNumber(CLI::App* app, const std::string& name, const std::string& help, Range range, bool orOff,
                            std::function<void(std::optional<int64_t>)> take) {
  // The callback converts the text only after the validator below has accepted it; for the word
  // "off" the parse gives no value, which take receives as an empty optional.
  CLI::Option* option = app->add_option_function<std::string>(
      name, [take, range](const std::string& text) { take(ParseWholeNumber(text, range.low, range.high)); }, help);
  option->check(CLI::Validator(
      [range, orOff](std::string& text) -> std::string {
        // With orOff, "off" is accepted as it stands.
        if (orOff && text == "off") return {};
        if (ParseWholeNumber(text, range.low, range.high)) return {};
        return "needs " + RangeText(range, orOff) + ", not \"" + text + "\"";
      },
      "", "whole number"));
  return Named(option, orOff ? "N|off" : "N");
}

// Any text is accepted; only the exact word "off" empties the target.
CLI::Option* AddTextOrOff(CLI::App* app, const std::string& name, std::optional<std::string>& target,
                          const std::string& help) {
  CLI::Option* option = app->add_option_function<std::string>(
      name, [&target](const std::string& text) { target = text == "off" ? std::nullopt : std::optional<std::string>(text); },
      help);
  return Named(option, "TEXT|off");
}

CLI::Option* AddOnOff(CLI::App* app, const std::string& name, bool& target, const std::string& help) {
  CLI::Option* option = app->add_option_function<std::string>(
      name, [&target](const std::string& text) { target = text == "on"; }, help);
  option->check(CLI::Validator(
      [](std::string& text) -> std::string {
        return text == "on" || text == "off" ? std::string() : "expected on or off, not \"" + text + "\"";
      },
      "", "on or off"));
  return Named(option, "on|off");
}

CLI::Option* AddAssignments(CLI::App* app, const std::string& name, NameValues& target, const std::string& help) {
  CLI::Option* option = app->add_option_function<std::string>(
      name,
      [&target](const std::string& text) {
        size_t equals = text.find('=');
        // The value is everything after the first "=", so "a=b=c" gives the name "a" and the value
        // "b=c"; the validator rejects text with no "=" or with nothing before it.
        target.emplace_back(text.substr(0, equals), text.substr(equals + 1));
      },
      help);
  option->check(CLI::Validator(
      [](std::string& text) -> std::string {
        size_t equals = text.find('=');
        return equals == std::string::npos || equals == 0 ? "needs NAME=VALUE, not \"" + text + "\"" : std::string();
      },
      "", "NAME=VALUE"));
  // Each occurrence is taken as it is read, so the pairs keep the order of the line.
  option->trigger_on_parse();
  return Named(option, "NAME=VALUE");
}

std::optional<std::pair<uint32_t, int32_t>> ParseClient(const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::optional<uint32_t> address = ParseIpv4(text.substr(0, colon));
  // A port outside 0 to 65535, or one that is not a whole number, makes the whole text invalid.
  std::optional<int64_t> port = ParseWholeNumber(text.substr(colon + 1), 0, 65535);
  if (!address || !port) return std::nullopt;
  return std::make_pair(*address, static_cast<int32_t>(*port));
}

CLI::Option* AddClient(CLI::App* app, const std::string& name, uint32_t& address, int32_t& port, const std::string& help) {
  CLI::Option* option = app->add_option_function<std::string>(
      name, [&address, &port](const std::string& text) { std::tie(address, port) = *ParseClient(text); }, help);
  option->check(CLI::Validator(
      [](std::string& text) -> std::string {
        return ParseClient(text) ? std::string() : "needs ADDR:PORT such as 127.0.0.1:50000, not \"" + text + "\"";
      },
      "", "ADDR:PORT"));
  return Named(option, "ADDR:PORT");
}

}  // namespace omserver::cli
