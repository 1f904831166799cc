// `omserver serve`: the stand-in page server over HTTP. Every plug-in of the plug-in
// directory answers at a path of its own ("/OMAccount" for browsers, "/client/OMAccount" for
// the game client); the site directory's pages and templates make up the rest of the site.
#ifndef OM_OMSERVER_SITE_PAGE_SERVER_H
#define OM_OMSERVER_SITE_PAGE_SERVER_H

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "core/plugin.h"
#include "http/operator_access.h"
#include "http/request_log.h"
#include "http/server.h"
#include "site/browser_id.h"
#include "site/guessing.h"
#include "mail/sender.h"
#include "metrics/metrics.h"
#include "metrics/requests.h"
#include "site/landing_store.h"
#include "site/login_values.h"
#include "site/reply_page.h"
#include "site/site.h"

namespace omserver::site {

struct ServeOptions {
  std::filesystem::path dataDir = "data";
  std::string store;  // the store setting (OpenStore): empty for the data directory's SQLite files
  Durability durability = Durability::Full;  // Fast: no commit waits for the disk
  std::string address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  std::vector<std::filesystem::path> pluginDirs;  // a name found twice is taken from the first
  std::filesystem::path siteDir;
  size_t threads = 8;
  size_t stackBytes = 8u << 20;  // each request thread's: the plug-ins keep their page state on the stack
  size_t landingLimit = LandingStore::kDefaultLimit;
  // The HTTP server's limits and the proxies whose word on the client it takes (their
  // defaults and what they do: http::ServerOptions).
  size_t connectionLimit = http::ServerOptions{}.connectionLimit;
  size_t connectionsPerAddress = http::ServerOptions{}.connectionsPerAddress;
  size_t bodyBudget = http::ServerOptions{}.bodyBudget;
  std::vector<http::AddressRange> trustedProxies;
  http::OperatorAccess operators;  // who may use the game servers page, its forms and the mail outbox
  std::optional<mail::SenderOptions> mail;  // delivers the outbox while serving; none: mail stays in the outbox
  // The listener of the metrics, /healthz and /readyz (site/monitor.h); none when the
  // address is empty.
  std::string metricsAddress;
  int metricsPort = 9464;  // 0: any free port
};

class PageServer {
 public:
  // Opens the data directory, reads the site and loads every plug-in of the plug-in
  // directory (a file that is not a page plug-in is noted in the log and left out).
  PageServer(ServeOptions options, std::ostream& log);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Binds the listening socket (and the metrics listener's); returns the site's port.
  // Throws std::runtime_error when it cannot (the message names the address and says why,
  // e.g. that another server has the port).
  int bind();
  // The metrics listener's port once bound; 0 when there is none.
  int metricsPort() const { return metricsPort_; }
  // Serves until stop(); requests arriving between bind() and run() wait in the backlog.
  // Once the last request is answered, runs the work given to atStop, then returns. The
  // mail sender, when there is one, runs as long.
  void run();
  // Ends run(): the site takes no more requests (and /readyz says so); the requests under
  // way are answered first, each connection closed after its answer; the mail sender stops
  // within a second. Safe from any thread.
  void stop();
  // Work to end once the last request is answered, before run() returns: whatever runs
  // beside the server on its host (a sender of mail, say).
  void atStop(std::function<void()> work);
  // Reads the site's files (messages.json, src1.json, same-site.json, the pages) and the
  // host's settings again while serving; no connection is dropped. A file that cannot be
  // read leaves the site as it was. The log says what happened; false when it failed.
  bool reload();

  // Why the site should be given no requests now (stopping, no plug-in loaded, the store
  // cannot be reached); nothing when it is ready.
  std::optional<std::string> notReady();

  std::vector<std::string> pluginNames() const;
  const std::map<std::string, std::unique_ptr<Plugin>, std::less<>>& plugins() const { return plugins_; }
  Host& host() { return host_; }
  const LandingStore& landings() const { return landings_; }
  // The metrics (null without a metrics listener) and what the site's listener counts.
  metrics::Metrics* metrics() { return metrics_.get(); }
  http::Server::Counts connections() const { return server_.counts(); }
  // Writes out the request log's lines so far (before the process ends without unwinding).
  void flushLog() { log_.flush(); }
  // SIGHUP reloads so far: done and failed.
  uint64_t reloadsDone() const { return reloads_[0].load(); }
  uint64_t reloadsFailed() const { return reloads_[1].load(); }

 private:
  // What the metrics count of one request: its page's row and its kind of reply, when a
  // plug-in ran (else the answer's status tells).
  struct Counted {
    size_t page = 0;
    std::optional<metrics::ReplyKind> kind;
  };
  void serve(const http::Request& request, http::Response& response);
  HttpReply route(const http::Request& request, const std::string& path, const std::string& browser, const NameValues& cookies,
                  Counted& counted);
  HttpReply runPlugin(const Plugin& plugin, int32_t kind, const http::Request& request, const std::string& path,
                      const std::string& browser, const NameValues& cookies, Counted& counted);
  HttpReply sitePage(const std::string& path, const http::Request& request, const std::string& browser,
                     const NameValues& cookies);
  // Refuses an attempt of a client that must still wait after failed checks (429).
  std::optional<HttpReply> guessingWait(const std::string& client);
  // Counts a failed check of a password, login value or code against the client and the
  // account, and says so in the log.
  void failedCheck(const std::string& client, const std::string& account, const std::string& what);

  ServeOptions options_;
  http::RequestLog log_;
  Host host_;
  Site site_;
  LandingStore landings_;
  BrowserIds browserIds_;
  GuessingGuard guessing_;
  LoginValues logins_;
  std::unique_ptr<mail::MailSender> mail_;
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins_;
  std::atomic<bool> stopping_{false};
  std::array<std::atomic<uint64_t>, 2> reloads_{};  // done, failed
  std::mutex atStopMutex_;
  std::vector<std::function<void()>> atStop_;
  std::unique_ptr<metrics::Metrics> metrics_;
  std::unique_ptr<metrics::RequestMetrics> requests_;  // null without metrics: nothing is counted
  std::unique_ptr<http::Server> monitor_;             // the metrics listener, when there is one
  int metricsPort_ = 0;
  http::Server server_;  // last: it stops before anything it serves goes
};

// The client as the site tells its clients apart (the guessing guard, the session sweep):
// an IPv4 address as it is, an IPv6 address by its /64 network (one subscriber's), an
// IPv4-mapped IPv6 address as the IPv4 address it stands for.
std::string ClientGroupOf(std::string_view address);

// The plug-in directory of the build this program belongs to (../plugins beside bin/), and
// the site directory: omserver/site/www of the source tree, found beside the build or compiled in.
std::filesystem::path DefaultPluginDir();
std::filesystem::path DefaultSiteDir();

}  // namespace omserver::site

#endif
