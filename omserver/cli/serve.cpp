// `omserver serve`: the page server over HTTP until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "cli/cli.h"
#include "site/page_server.h"
#include "core/parse.h"

namespace omserver::cli {
namespace {

// "ADDR:PORT", "ADDR" or ":PORT" into the listening address and port.
void ParseListen(const std::string& text, std::string& address, int& port) {
  size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? text : text.substr(0, colon);
  std::string portText = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  if (!host.empty()) address = host;
  if (!portText.empty()) {
    // Port 0 is accepted; a port outside 0 to 65535, or one that is not a number, is a usage
    // error.
    std::optional<int64_t> value = ParseWholeNumber(portText, 0, 65535);
    if (!value) throw UsageError("--listen needs ADDR:PORT such as 127.0.0.1:8080, not \"" + text + "\"");
    port = static_cast<int>(*value);
  }
}

}  // namespace

// Options override the defaults one by one. The site directory starts at the default, plug-in
// directories fall back to the default only when no --plugins was given, and --threads and
// --landings are range-checked as they are read.
static int RunServe(const Args& args) {
  site::ServeOptions options;
  bool pluginsGiven = false;
  options.siteDir = site::DefaultSiteDir();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--data") {
      options.dataDir = TakeValue(args, i);
    } else if (option == "--listen") {
      ParseListen(TakeValue(args, i), options.address, options.port);
    } else if (option == "--plugins") {
      // Repeated, it serves the plug-ins of every directory given.
      if (!pluginsGiven) options.pluginDirs.clear();
      // pluginsGiven makes the first use clear whatever list the options started with, so the
      // given directories replace that list rather than extend it.
      options.pluginDirs.emplace_back(TakeValue(args, i));
      pluginsGiven = true;
    } else if (option == "--site") {
      options.siteDir = TakeValue(args, i);
    } else if (option == "--threads") {
      std::string value = TakeValue(args, i);
      try {
        options.threads = static_cast<size_t>(std::stoul(value));
      } catch (const std::exception&) {
        throw UsageError("--threads needs a number, not \"" + value + "\"");
      }
      if (options.threads == 0 || options.threads > 256) throw UsageError("--threads needs 1 to 256");
    } else if (option == "--landings") {
      std::string value = TakeValue(args, i);
      std::optional<int64_t> limit = ParseWholeNumber(value, 1, 10000000);
      if (!limit) throw UsageError("--landings needs a number of 1 to 10000000, not \"" + value + "\"");
      options.landingLimit = static_cast<size_t>(*limit);
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  if (!pluginsGiven) options.pluginDirs = {site::DefaultPluginDir()};
  // Checked before signals are blocked and the server is built, so a wrong --site ends at once
  // with an error.
  if (!std::filesystem::is_directory(options.siteDir)) {
    throw std::runtime_error("no site directory at \"" + options.siteDir.string() + "\" (give one with --site)");
  }

  // The request threads inherit this mask, so only the waiting thread below sees the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The signals are blocked, not handled: sigwait in the waiter thread takes them from the pending
  // set.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  site::PageServer server(options, std::cerr);
  // The printed port is the one bind() returns, not options.port.
  int port = server.bind();
  std::string pluginList;
  for (const std::string& name : server.pluginNames()) pluginList += " " + name;
  std::string dirList;
  for (const std::filesystem::path& dir : options.pluginDirs) dirList += (dirList.empty() ? "" : ", ") + dir.string();
  std::cerr << "plug-ins:" << (pluginList.empty() ? " none" : pluginList) << " (from " << dirList << ")\n"
            << "site: " << options.siteDir.string() << ", data: " << options.dataDir.string()
            << ", databases: " << server.host().store().describe() << "\n";
  // Only this line goes to stdout, and std::endl flushes it so a process reading the output sees
  // it at once.
  std::cout << "Serving the Orbitmere site on http://" << options.address << ":" << port << "/" << std::endl;

  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    // finished is set once run() returns; the SIGTERM sent below then wakes this thread, which
    // leaves without stopping the server a second time.
    if (finished) return;
    std::cerr << "stopping (signal " << received << ")" << std::endl;
    server.stop();
  });
  server.run();
  finished = true;
  // SIGTERM is still blocked in every thread, so it cannot end the process; it only releases the
  // waiter's sigwait so that join() can return.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::cerr << "stopped" << std::endl;
  return 0;
}

const Subcommand kServeCommands[] = {
    {"serve", RunServe,
     "serve [--data DIR] [--listen ADDR:PORT] [--plugins DIR]... [--site DIR] [--threads N] [--landings N]"},
    {nullptr, nullptr, nullptr},
};

}  // namespace omserver::cli
