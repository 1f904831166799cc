// `omserver serve`: the page server over HTTP until SIGINT or SIGTERM; SIGHUP reloads its site.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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
#include "db/schema.h"
#include "http/client_address.h"
#include "http/operator_access.h"
#include "mail/smtp.h"
#include "services/admin.h"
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

// The mail options as given; the sender's options are made of them once the line is read.
struct MailOptions {
  // Empty unless --smtp was given; the serve command builds sender options only in that case.
  std::string url;
  std::string credentials;  // a file's path; empty: no login
  std::string from;         // empty: noreply@ and this machine's name
  // Two days (172800 seconds) unless --mail-give-up says otherwise.
  int64_t giveUpSeconds = 2 * 24 * 3600;
};

// "90s", "45m", "48h", "2d" (or seconds alone) in seconds, from one second to a year;
// nothing for any other text.
std::optional<int64_t> ParseSpan(const std::string& text) {
  struct Unit {
    char letter;
    int64_t seconds;
  };
  // At most one row can match, since each row is compared with the last character of the original
  // text.
  static constexpr Unit kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
  int64_t unit = 1;
  std::string digits = text;
  for (const Unit& row : kUnits) {
    if (!text.empty() && text.back() == row.letter) {
      unit = row.seconds;
      digits = text.substr(0, text.size() - 1);
    }
  }
  std::optional<int64_t> count = ParseWholeNumber(digits, 1, 366 * 86400);
  // The digit check leaves only plain digits before the unit. The count's own bound of 31622400
  // keeps count times 86400 inside int64 before the year limit is applied to the product: "90m" is
  // 5400 s, "2d" is 172800 s, and "367d" fails because 31708800 > 31622400.
  if (!count || digits.find_first_not_of("0123456789") != std::string::npos || *count * unit > 366 * 86400) {
    return std::nullopt;
  }
  return *count * unit;
}

std::string DefaultSender() {
  char name[256] = {};
  // The buffer is zeroed and one byte short of its size is passed, so the name stays terminated
  // even if gethostname truncates it; when gethostname fails, the address is empty.
  std::string address = gethostname(name, sizeof name - 1) == 0 ? std::string("noreply@") + name : std::string();
  // The machine's name is used only when MailFault finds nothing wrong with the address it makes;
  // otherwise the sender is noreply@localhost.
  return services::MailFault(address, "").empty() ? address : std::string("noreply@localhost");
}

mail::SenderOptions SenderOptionsOf(const MailOptions& given) {
  mail::SenderOptions sender;
  sender.server = mail::ParseSmtpUrl(given.url);
  // Set after ParseSmtpUrl, so the sender comes from --smtp-from or DefaultSender whatever the URL
  // parse left there.
  sender.server.from = given.from.empty() ? DefaultSender() : given.from;
  // The credentials file is read when the command runs, not when the option is parsed.
  if (!given.credentials.empty()) mail::ReadCredentials(given.credentials, sender.server);
  sender.giveUpSeconds = given.giveUpSeconds;
  return sender;
}

// A validator that runs a check throwing std::invalid_argument and says its message.
CLI::Validator Checked(const std::string& name, std::function<void(const std::string&)> check) {
  // An empty string tells CLI11 the value passed, and the exception's message becomes the error
  // shown; exceptions of other types are not caught here.
  return CLI::Validator(
      [check](std::string& text) -> std::string {
        try {
          check(text);
          return {};
        } catch (const std::invalid_argument& mistake) {
          return mistake.what();
        }
      },
      "", name);
}

void AddMailOptions(CLI::App* serve, const std::shared_ptr<MailOptions>& mail) {
  // The check parses the URL during option parsing, so a bad --smtp fails as a usage error;
  // SenderOptionsOf parses the same URL again.
  CLI::Option* smtp =
      serve->add_option("--smtp", mail->url,
                        "deliver the outbox to this mail server: smtp://HOST:PORT (STARTTLS when offered) or "
                        "smtps://HOST:PORT; default: none, mail stays in the outbox")
          ->type_name("URL")
          ->check(Checked("URL", [](const std::string& text) { mail::ParseSmtpUrl(text); }));
  // needs(smtp) makes CLI11 refuse this option, and the two after it, without --smtp.
  serve->add_option("--smtp-credentials", mail->credentials,
                    "a file readable by its owner alone: the mail server's user on its first line, the password on "
                    "its second")
      ->type_name("FILE")
      ->needs(smtp);
  serve->add_option("--smtp-from", mail->from, "the sending address of the site's mail (default: noreply@ and this machine's name)")
      ->type_name("ADDRESS")
      ->needs(smtp)
      ->check(Checked("ADDRESS", [](const std::string& text) {
        const std::string fault = services::MailFault(text, "");
        if (!fault.empty()) throw std::invalid_argument("\"" + text + "\": " + fault);
      }));
  // The dereference of ParseSpan is reached only with text the validator below accepted, since
  // CLI11 validates an option before calling its function.
  serve->add_option_function<std::string>(
           "--mail-give-up", [mail](const std::string& text) { mail->giveUpSeconds = *ParseSpan(text); },
           "how long a mail is tried before it is marked failed: N followed by s, m, h or d (default 2d)")
      ->type_name("SPAN")
      ->needs(smtp)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseSpan(text) ? std::string() : "needs a span such as 90m or 2d (at most 366d), not \"" + text + "\"";
          },
          "", "SPAN"));
}

// Waits for the signals the server answers, until run() has returned (finished):
//   SIGHUP           reads the site's files and settings again;
//   SIGTERM, SIGINT  stops: no more connections, the requests under way answered, at most
//                    drainSeconds; past that the process ends with status 1;
//   a second one     ends the process at once, status 128 + the signal.
void AnswerSignals(site::PageServer& server, const sigset_t& signals, const std::atomic<bool>& finished,
                   int drainSeconds) {
  using Clock = std::chrono::steady_clock;
  // Empty until the first stopping signal; once set, every wait is bounded by it.
  std::optional<Clock::time_point> drainEnds;
  for (;;) {
    int received = 0;
    if (!drainEnds) {
      // Before any stop, the wait has no limit, and a failed sigwait simply waits again.
      if (sigwait(&signals, &received) != 0) continue;
    } else {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*drainEnds - Clock::now());
      if (left.count() < 0) left = std::chrono::nanoseconds(0);
      // The remaining time is split into seconds and nanoseconds: 2.5 s left becomes {2,
      // 500000000}, and a deadline already past waits zero, polling once.
      timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
      received = sigtimedwait(&signals, nullptr, &wait);
      // EINTR restarts the loop, which recomputes what is left of the same deadline.
      if (received < 0 && errno == EINTR) continue;
      if (received < 0) {
        // A timeout after run() has returned is a normal end, not a drain overrun.
        if (finished) return;
        std::cerr << "the drain time (" << drainSeconds << " s) is over: " << server.connections().open
                  << " connection(s) still under way are cut off" << std::endl;
        server.flushLog();
        // _Exit skips destructors and atexit handlers, so the log is flushed by hand first.
        std::_Exit(1);
      }
    }
    // Once finished is set, any signal, including the SIGTERM that Serve sends after run(), only
    // ends this loop.
    if (finished) return;
    if (received == SIGHUP) {
      // A SIGHUP during a drain reloads as well and keeps the same deadline.
      server.reload();
      continue;
    }
    if (drainEnds) {
      std::cerr << "stopping at once (a second signal " << received << ")" << std::endl;
      server.flushLog();
      // The exit status is 128 plus the signal number, so a second SIGINT gives 130 and a second
      // SIGTERM 143.
      std::_Exit(128 + received);
    }
    std::cerr << "stopping (signal " << received << "): answering the requests under way, at most " << drainSeconds
              << " s" << std::endl;
    server.stop();
    // The deadline counts from now: with the default of 10 s, a server still draining 10 s after
    // the first signal is cut off.
    drainEnds = Clock::now() + std::chrono::seconds(drainSeconds);
  }
}

// Takes options the serve command's callback has already completed, and returns 0 once run()
// returns; the signal thread may end the process on its own before that.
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
  // SIGHUP joins the blocked set so that only AnswerSignals takes it, instead of its default
  // action ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  site::PageServer server(options, std::cerr);
  // A site made by an older server gets the indexes this one's statements need before the
  // first request, rather than with a request that would wait for them.
  std::vector<std::string> indexes = db::EnsureServiceIndexes(server.host());
  // The names of any indexes created go to stderr, joined by commas.
  if (!indexes.empty()) {
    std::string list;
    for (const std::string& index : indexes) list += (list.empty() ? "" : ", ") + index;
    std::cerr << "indexes added: " << list << "\n";
  }
  // bind() comes after the index work, so no connection is accepted before it; the printed port is
  // what bind() returns, which with port 0 is the one the system picked.
  int port = server.bind();
  std::string pluginList;
  for (const std::string& name : server.pluginNames()) pluginList += " " + name;
  std::string dirList;
  for (const std::filesystem::path& dir : options.pluginDirs) dirList += (dirList.empty() ? "" : ", ") + dir.string();
  std::cerr << "plug-ins:" << (pluginList.empty() ? " none" : pluginList) << " (from " << dirList << ")\n"
            << "site: " << options.siteDir.string() << ", data: " << options.dataDir.string()
            << ", databases: " << server.host().store().describe()
            << (options.durability == Durability::Full ? ", durability full" : ", durability fast") << "\n";
  // This is only a warning: the password stays set and the server starts anyway.
  if (!options.operators.password.empty() && options.trustedProxies.empty()) {
    std::cerr << "note: the operator password is taken over HTTPS only, from a --trusted-proxy that says so; "
                 "with none given, the operator pages answer only to --admin-from addresses\n";
  }
  // The line naming the site's port comes last: whoever waits for it knows both then.
  if (server.metricsPort() != 0) {
    // Printed only when the server reports a nonzero metrics port, and always before the site's
    // line.
    std::cout << "Metrics on http://" << options.metricsAddress << ":" << server.metricsPort()
              << "/metrics (and /healthz, /readyz)" << std::endl;
  }
  std::cout << "Serving the Orbitmere site on http://" << options.address << ":" << port << "/" << std::endl;

  std::atomic<bool> finished{false};
  // Started after the mask is set, so this thread inherits it too; its references to server,
  // signals and finished outlive it because join() comes before the return.
  std::thread waiter([&] { AnswerSignals(server, signals, finished, drainSeconds); });
  server.run();
  finished = true;
  // Wakes the waiter, which sees finished and returns, so join() cannot hang on a sigwait with no
  // signal coming.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::cerr << "stopped" << std::endl;
  return 0;
}

// A repeatable option of client addresses ("ADDR" or "ADDR/BITS"), each checked as given.
CLI::Option* AddAddressRanges(CLI::App* app, const std::string& name, std::vector<http::AddressRange>& ranges,
                              const std::string& help) {
  // Each use is parsed and pushed at once (trigger_on_parse), so repeated uses accumulate in
  // order; the validator runs first, so the dereference is reached only with valid text.
  return app
      ->add_option_function<std::string>(
          name, [&ranges](const std::string& text) { ranges.push_back(*http::ParseAddressRange(text)); }, help)
      ->type_name("ADDR[/BITS]")
      ->trigger_on_parse()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return http::ParseAddressRange(text) ? std::string()
                                                 : "needs an IP address or ADDR/BITS such as 10.0.0.0/8, not \"" + text + "\"";
          },
          "", "ADDR[/BITS]"));
}

// An ADDR:PORT option into an address and a port (ParseListen), starting from their defaults.
CLI::Option* AddListen(CLI::App* app, const std::string& name, std::string& address, int& port, const std::string& help) {
  // The callback starts ParseListen from the option's current values, so a part left out keeps
  // what was there before: --listen :9000 keeps the preset address.
  return app
      ->add_option_function<std::string>(
          name, [&address, &port](const std::string& text) { std::tie(address, port) = *ParseListen(text, address, port); },
          help)
      ->type_name("ADDR:PORT")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Validation parses against an empty address and port 0 only to learn whether the text
            // is acceptable.
            return ParseListen(text, "", 0) ? std::string()
                                            : "needs ADDR:PORT such as 127.0.0.1:8080, not \"" + text + "\"";
          },
          "", "ADDR:PORT"));
}

}  // namespace

void AddServeCommands(CommandLine& line) {
  // Shared pointers let the run callback, which is invoked after parsing, see what the options
  // wrote; the values set here are what unused options leave.
  auto options = std::make_shared<site::ServeOptions>();
  options->siteDir = site::DefaultSiteDir();
  auto drainSeconds = std::make_shared<int>(10);
  auto mail = std::make_shared<MailOptions>();
  // Given ones replace the default operator addresses; the password is read from its file
  // when the server starts.
  auto adminFrom = std::make_shared<std::vector<http::AddressRange>>();
  auto adminPasswordFile = std::make_shared<std::string>();
  CLI::App* serve = line.command(
      line.root(), "serve",
      "serves the plug-ins (/NAME, /client/NAME) and the site over HTTP; SIGTERM or SIGINT stops it after the "
      "requests under way (a second one at once), SIGHUP reads the site's files and settings again",
      [&line, options, drainSeconds, mail, adminFrom, adminPasswordFile] {
        // A copy, so completing it here leaves the parsed values untouched.
        site::ServeOptions serving = *options;
        // The data directory and store come from the command line's site settings, not from
        // serve's own options.
        serving.dataDir = line.site().dataDir;
        serving.store = line.site().store;
        // The default plug-in directory is used only when no --plugins appended one.
        if (serving.pluginDirs.empty()) serving.pluginDirs = {site::DefaultPluginDir()};
        // Given --admin-from ranges replace the operator addresses wholesale; with none given,
        // serving.operators.from stays as copied.
        if (!adminFrom->empty()) serving.operators.from = *adminFrom;
        // The password file is read here, when the command runs, not while the options are parsed.
        if (!adminPasswordFile->empty()) serving.operators.password = http::ReadOperatorPassword(*adminPasswordFile);
        // Sender options are built only with --smtp; otherwise serving.mail stays as copied.
        if (!mail->url.empty()) serving.mail = SenderOptionsOf(*mail);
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
  // Each --plugins appends at parse time, so the order given decides which directory supplies a
  // name found twice.
  serve->add_option_function<std::string>(
           "--plugins", [options](const std::string& dir) { options->pluginDirs.emplace_back(dir); },
           "a plug-in directory; repeated, the plug-ins of every one (a name found twice is taken from the first); "
           "default: plugins/ of this build")
      ->type_name("DIR")
      ->trigger_on_parse();
  serve->add_option("--site", options->siteDir, "the site directory: pages, templates, messages (default: the demo site)")
      ->type_name("DIR");
  AddNumber(serve, "--threads", options->threads, "request threads (default 8)", {1, 256});
  serve->add_option_function<std::string>(
           "--durability",
           [options](const std::string& text) {
             // Any text but "fast" means Full; the validator below admits only full and fast.
             options->durability = text == "fast" ? Durability::Fast : Durability::Full;
           },
           "full (the default): accounts, players, statistics and the outbox are on the disk before the reply "
           "says so; fast: no commit waits for the disk, and a power cut may take the last ones")
      ->type_name("full|fast")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text == "full" || text == "fast" ? std::string() : "needs full or fast, not \"" + text + "\"";
          },
          "", "full|fast"));
  AddNumber(serve, "--landings", options->landingLimit,
            "the most browsers whose landing (a plug-in's reply variables for the page its redirect leads to) is kept "
            "(default 10000)",
            {1, 10000000});
  AddNumber(serve, "--connections", options->connectionLimit,
            "the most open connections; at the limit the idle-longest are closed for new clients, and past 3/4 of it "
            "idle connections are closed after 1 s (default 4096)",
            {1, 1000000});
  AddNumber(serve, "--connections-per-address", options->connectionsPerAddress,
            "the most connections of one client address (an IPv6 /64): its own idle-longest make room, else a new one "
            "gets 503 (default 256)",
            {1, 1000000});
  // The MiB count is shifted into bytes: 64 gives 67108864, and the top of the range, 1048576 MiB,
  // is 2^40 bytes.
  AddWholeNumber(serve, "--body-budget",
                 "MiB of request bodies held in memory at once, a sixteenth of it for one client address; past it 503 "
                 "with Retry-After (default 64)",
                 {1, 1 << 20}, false,
                 [options](std::optional<int64_t> mebibytes) { options->bodyBudget = static_cast<size_t>(*mebibytes) << 20; })
      ->type_name("MIB");
  // --trusted-proxy fills the options directly, while --admin-from fills a separate list that
  // replaces the operator addresses only when it is not empty.
  AddAddressRanges(serve, "--trusted-proxy", options->trustedProxies,
                   "a proxy whose X-Forwarded-For names the client and whose X-Forwarded-Proto: https marks a request "
                   "as HTTPS; repeated, each one (default: none, the peer is the client)");
  AddAddressRanges(serve, "--admin-from", *adminFrom,
                   "a client address the operator pages (game servers, mail outbox) answer to; repeated, each one "
                   "(default 127.0.0.1 and ::1)");
  serve->add_option("--admin-password", *adminPasswordFile,
                    "a file whose first line is the operator password (at least 12 characters), taken by HTTP Basic "
                    "over HTTPS through a --trusted-proxy from other addresses (default: none)")
      ->type_name("FILE");
  // The mail options write into the shared MailOptions, which become sender options only in the
  // run callback.
  AddMailOptions(serve, mail);
}

}  // namespace omserver::cli
