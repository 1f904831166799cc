// `omserver request`: runs one request through a plug-in and prints its outcome as JSON.
#include <iostream>

#include "cli/cli.h"
#include "core/cookie_jar.h"
#include "core/host.h"
#include "cli/json_output.h"
#include "core/plugin.h"
#include "hostapi/run.h"
#include "core/parse.h"

namespace omserver::cli {

// Reads the options in any order, loads the plug-in, runs one request against the host kept under
// the data directory ("data" unless --data says otherwise) and prints the result. An unknown
// option or a missing --plugin is a usage error, and a plug-in that cannot be loaded is a runtime
// error carrying the loader's message.
static int RunRequestCommand(const Args& args) {
  std::string pluginPath;
  std::string dataDir = "data";
  std::string jarPath;
  // Tracked apart from pageUrl because the default page URL needs the plug-in's name, which is
  // known only after loading.
  bool pageUrlGiven = false;
  RequestSpec incoming;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--plugin") {
      pluginPath = TakeValue(args, i);
    } else if (option == "--data") {
      dataDir = TakeValue(args, i);
    } else if (option == "--kind") {
      std::string value = TakeValue(args, i);
      std::optional<int32_t> kind = ParseInt32(value);
      if (!kind) throw UsageError("--kind needs a number, not \"" + value + "\"");
      incoming.kind = *kind;
    } else if (option == "--page-url") {
      incoming.pageUrl = TakeValue(args, i);
      pageUrlGiven = true;
    } else if (option == "--client") {
      ParseClient(TakeValue(args, i), incoming.clientAddress, incoming.clientPort);
    } else if (option == "--src1") {
      // Repeated --src1, --query, --form and --cookie options each append one NAME=VALUE pair,
      // kept in the order given.
      incoming.source1.push_back(SplitAssignment(option, TakeValue(args, i)));
    } else if (option == "--query") {
      incoming.query.push_back(SplitAssignment(option, TakeValue(args, i)));
    } else if (option == "--form") {
      incoming.form.push_back(SplitAssignment(option, TakeValue(args, i)));
    } else if (option == "--cookie") {
      incoming.cookies.push_back(SplitAssignment(option, TakeValue(args, i)));
    } else if (option == "--jar") {
      jarPath = TakeValue(args, i);
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  if (pluginPath.empty()) throw UsageError("--plugin PATH is required");

  std::string error;
  std::unique_ptr<Plugin> plugin = Plugin::load(pluginPath, error);
  if (!plugin) throw std::runtime_error(error);
  // Without --page-url, a plug-in whose name() is "shop" is asked for "/shop".
  if (!pageUrlGiven) incoming.pageUrl = "/" + plugin->name();

  CookieJar jar;
  if (!jarPath.empty()) {
    jar = CookieJar::load(jarPath);
    // Cookies named on the command line win over the jar's.
    NameValues merged = incoming.cookies;
    // A jar cookie is added only when no earlier entry has its name: --cookie sid=a with a jar of
    // sid=b and lang=en sends sid=a, then lang=en.
    for (const auto& [name, value] : jar.cookies()) {
      bool given = false;
      for (const auto& [known, unused] : merged) given = given || known == name;
      if (!given) merged.emplace_back(name, value);
    }
    incoming.cookies = merged;
  }

  Host host(dataDir);
  RequestResult result = omserver::RunRequest(host, *plugin, incoming);
  // Indented by two, with non-ASCII text kept as is and bytes that are not valid UTF-8 replaced
  // rather than throwing.
  std::string output = ResultJson(*plugin, result).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // The reply's cookies go into the jar and the jar is written back before anything is printed, so
  // a failing save leaves the output unprinted.
  if (!jarPath.empty()) {
    jar.absorb(result);
    jar.save(jarPath);
  }
  std::cout << output << "\n";
  return 0;
}

const Subcommand kRequestCommands[] = {
    {"request", RunRequestCommand,
     "request --plugin PATH [--data DIR] [--kind N] [--page-url URL] [--client ADDR:PORT] " 
     "[--src1 NAME=VALUE]... [--query NAME=VALUE]... [--form NAME=VALUE]... [--cookie NAME=VALUE]... [--jar FILE]"},
    {nullptr, nullptr, nullptr},
};

}  // namespace omserver::cli
