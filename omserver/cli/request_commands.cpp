// `omserver request`: runs one request through a plug-in and prints its outcome as JSON.
#include <iostream>

#include "cli/cli.h"
#include "cli/json_output.h"
#include "core/cookie_jar.h"
#include "core/host.h"
#include "core/parse.h"
#include "core/plugin.h"
#include "hostapi/run.h"

namespace omserver::cli {

void AddRequestCommands(CommandLine& line) {
  struct Values {
    std::string pluginPath;
    std::string jarPath;
    RequestSpec incoming;
    // Kept so the run can tell whether --page-url was given, rather than comparing against a
    // default value.
    CLI::Option* pageUrl = nullptr;  // given or not
  };
  // Shared with the run callback, which outlives this function and fires only after parsing has
  // filled these fields.
  auto values = std::make_shared<Values>();
  CLI::App* request = line.command(
      line.root(), "request",
      "one request through a plug-in (.so, or .dll under Wine), its outcome as JSON",
      [&line, values] {
        // A copy, so appending the jar's cookies leaves the parsed values as they were.
        RequestSpec incoming = values->incoming;
        std::string error;
        std::unique_ptr<Plugin> plugin = Plugin::load(values->pluginPath, error);
        if (!plugin) throw std::runtime_error(error);
        // A count() of zero means --page-url was not on the line, so the page URL becomes /
        // followed by the plug-in's name.
        if (values->pageUrl->count() == 0) incoming.pageUrl = "/" + plugin->name();

        CookieJar jar;
        if (!values->jarPath.empty()) {
          jar = CookieJar::load(values->jarPath);
          // Cookies named on the command line win over the jar's.
          for (const auto& [name, value] : jar.cookies()) {
            // FindValue also sees jar cookies already appended, so a name given on the command
            // line, or repeated in the jar, keeps its first value.
            if (FindValue(incoming.cookies, name) == nullptr) incoming.cookies.emplace_back(name, value);
          }
        }

        Host host = line.host();
        RequestResult result = RunRequest(host, *plugin, incoming);
        // Built before the jar absorbs and saves the result and printed afterwards, so a failing
        // save prints nothing.
        Json output = ResultJson(*plugin, result);
        if (!values->jarPath.empty()) {
          jar.absorb(result);
          jar.save(values->jarPath);
        }
        return PrintJson(output);
      },
      "Requests");
  request->add_option("--plugin", values->pluginPath, "the plug-in to run")->type_name("PATH")->required();
  AddNumber(request, "--kind", values->incoming.kind, "RequestKind: 1 a browser (default), 2 the game client");
  values->pageUrl = request->add_option("--page-url", values->incoming.pageUrl, "PageUrl (default /NAME of the plug-in)")
                        ->type_name("URL");
  AddClient(request, "--client", values->incoming.clientAddress, values->incoming.clientPort,
            "the client's address and port");
  // Each of these options may be repeated, adding one NAME=VALUE per use.
  AddAssignments(request, "--src1", values->incoming.source1, "a host-supplied variable (source 1)");
  AddAssignments(request, "--query", values->incoming.query, "a query variable (source 2)");
  AddAssignments(request, "--form", values->incoming.form, "a form variable (source 4)");
  AddAssignments(request, "--cookie", values->incoming.cookies, "a cookie the browser sends");
  request->add_option("--jar", values->jarPath,
                      "a browser's cookie jar: its cookies go with the request, the reply's come back into it "
                      "(repeat the command with the same jar and data directory to continue a conversation)")
      ->type_name("FILE");
}

}  // namespace omserver::cli
