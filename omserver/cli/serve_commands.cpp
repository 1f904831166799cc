// `omserver serve`: the page server over HTTP until SIGINT or SIGTERM; SIGHUP reloads its site.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <thread>

#include "cli/cli.h"
#include "core/parse.h"
#include "site/page_server.h"

namespace omserver::cli {
namespace {

// "ADDR:PORT", "ADDR" or ":PORT" into the listening address and port; nothing when the port
// is not one.
std::optional<std::pair<std::string, int>> ParseListen(const std::string& text, std::string address, int port) {
  size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? text : text.substr(0, colon);
  std::string portText = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  if (!host.empty()) address = host;
  if (!portText.empty()) {
    std::optional<int64_t> value = ParseWholeNumber(portText, 0, 65535);
    if (!value) return std::nullopt;
    port = static_cast<int>(*value);
  }
  return std::make_pair(address, port);
}

// Waits for the signals the server answers, until run() has returned (finished):
//   SIGHUP           reads the site's files and settings again;
//   SIGTERM, SIGINT  stops: no more connections, the requests under way answered, at most
//                    drainSeconds; past that the process ends with status 1;
//   a second one     ends the process at once, status 128 + the signal.
void AnswerSignals(site::PageServer& server, const sigset_t& signals, const std::atomic<bool>& finished,
                   int drainSeconds) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> drainEnds;
  for (;;) {
    int received = 0;
    if (!drainEnds) {
      if (sigwait(&signals, &received) != 0) continue;
    } else {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*drainEnds - Clock::now());
      if (left.count() < 0) left = std::chrono::nanoseconds(0);
      timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
      received = sigtimedwait(&signals, nullptr, &wait);
      if (received < 0 && errno == EINTR) continue;
      if (received < 0) {
        if (finished) return;
        std::cerr << "the drain time (" << drainSeconds << " s) is over: " << server.connections().open
                  << " connection(s) still under way are cut off" << std::endl;
        server.flushLog();
        std::_Exit(1);
      }
    }
    if (finished) return;
    if (received == SIGHUP) {
      server.reload();
      continue;
    }
    if (drainEnds) {
      std::cerr << "stopping at once (a second signal " << received << ")" << std::endl;
      server.flushLog();
      std::_Exit(128 + received);
    }
    std::cerr << "stopping (signal " << received << "): answering the requests under way, at most " << drainSeconds
              << " s" << std::endl;
    server.stop();
    drainEnds = Clock::now() + std::chrono::seconds(drainSeconds);
  }
}

int Serve(site::ServeOptions options, int drainSeconds) {
  if (!std::filesystem::is_directory(options.siteDir)) {
    throw std::runtime_error("no site directory at \"" + options.siteDir.string() + "\" (give one with --site)");
  }

  // The request threads inherit this mask, so only the waiting thread below sees the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  site::PageServer server(options, std::cerr);
  int port = server.bind();
  std::string pluginList;
  for (const std::string& name : server.pluginNames()) pluginList += " " + name;
  std::string dirList;
  for (const std::filesystem::path& dir : options.pluginDirs) dirList += (dirList.empty() ? "" : ", ") + dir.string();
  std::cerr << "plug-ins:" << (pluginList.empty() ? " none" : pluginList) << " (from " << dirList << ")\n"
            << "site: " << options.siteDir.string() << ", data: " << options.dataDir.string()
            << ", databases: " << server.host().store().describe() << "\n";
  // The line naming the site's port comes last: whoever waits for it knows both then.
  if (server.metricsPort() != 0) {
    std::cout << "Metrics on http://" << options.metricsAddress << ":" << server.metricsPort()
              << "/metrics (and /healthz, /readyz)" << std::endl;
  }
  std::cout << "Serving the Orbitmere site on http://" << options.address << ":" << port << "/" << std::endl;

  std::atomic<bool> finished{false};
  std::thread waiter([&] { AnswerSignals(server, signals, finished, drainSeconds); });
  server.run();
  finished = true;
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::cerr << "stopped" << std::endl;
  return 0;
}

// An ADDR:PORT option into an address and a port (ParseListen), starting from their defaults.
CLI::Option* AddListen(CLI::App* app, const std::string& name, std::string& address, int& port, const std::string& help) {
  return app
      ->add_option_function<std::string>(
          name, [&address, &port](const std::string& text) { std::tie(address, port) = *ParseListen(text, address, port); },
          help)
      ->type_name("ADDR:PORT")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseListen(text, "", 0) ? std::string()
                                            : "needs ADDR:PORT such as 127.0.0.1:8080, not \"" + text + "\"";
          },
          "", "ADDR:PORT"));
}

}  // namespace

void AddServeCommands(CommandLine& line) {
  auto options = std::make_shared<site::ServeOptions>();
  options->siteDir = site::DefaultSiteDir();
  auto drainSeconds = std::make_shared<int>(10);
  CLI::App* serve = line.command(
      line.root(), "serve",
      "serves the plug-ins (/NAME, /client/NAME) and the site over HTTP; SIGTERM or SIGINT stops it after the "
      "requests under way (a second one at once), SIGHUP reads the site's files and settings again",
      [&line, options, drainSeconds] {
        site::ServeOptions serving = *options;
        serving.dataDir = line.site().dataDir;
        serving.store = line.site().store;
        if (serving.pluginDirs.empty()) serving.pluginDirs = {site::DefaultPluginDir()};
        return Serve(serving, *drainSeconds);
      },
      "Serving");
  AddListen(serve, "--listen", options->address, options->port,
            "the address and port to listen on (default 127.0.0.1:8080; port 0: any free port)");
  AddListen(serve, "--metrics-listen", options->metricsAddress, options->metricsPort,
            "serve the metrics (/metrics, Prometheus text), /healthz and /readyz on this address and port as well "
            "(such as 127.0.0.1:9464; off unless given)")
      ->each([options](const std::string&) {
        if (options->metricsAddress.empty()) options->metricsAddress = "127.0.0.1";
      });
  AddNumber(serve, "--drain-seconds", *drainSeconds,
            "on SIGTERM or SIGINT, the longest wait for the requests under way before the process ends (default 10)",
            {1, 3600});
  serve->add_option_function<std::string>(
           "--plugins", [options](const std::string& dir) { options->pluginDirs.emplace_back(dir); },
           "a plug-in directory; repeated, the plug-ins of every one (a name found twice is taken from the first); "
           "default: plugins/ of this build")
      ->type_name("DIR")
      ->trigger_on_parse();
  serve->add_option("--site", options->siteDir, "the site directory: pages, templates, messages (default: the demo site)")
      ->type_name("DIR");
  AddNumber(serve, "--threads", options->threads, "request threads (default 8)", {1, 256});
  AddNumber(serve, "--landings", options->landingLimit,
            "the most browsers whose landing (a plug-in's reply variables for the page its redirect leads to) is kept "
            "(default 10000)",
            {1, 10000000});
}

}  // namespace omserver::cli
