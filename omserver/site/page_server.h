// `omserver serve`: the stand-in page server over HTTP. Every plug-in of the plug-in
// directory answers at a path of its own ("/OMAccount" for browsers, "/client/OMAccount" for
// the game client); the site directory's pages and templates make up the rest of the site.
#ifndef OM_OMSERVER_SITE_PAGE_SERVER_H
#define OM_OMSERVER_SITE_PAGE_SERVER_H

#include <filesystem>
#include <map>
#include <memory>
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
};

class PageServer {
 public:
  // Opens the data directory, reads the site and loads every plug-in of the plug-in
  // directory (a file that is not a page plug-in is noted in the log and left out).
  PageServer(ServeOptions options, std::ostream& log);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Binds the listening socket; returns the port. Throws std::runtime_error when it cannot
  // (the message names the address and says why, e.g. that another server has the port).
  int bind();
  // Serves until stop(); requests arriving between bind() and run() wait in the backlog.
  // The mail sender, when there is one, runs as long.
  void run();
  // Ends run(): the requests in progress are finished first; the mail sender stops within
  // a second. Safe from any thread.
  void stop();

  std::vector<std::string> pluginNames() const;
  Host& host() { return host_; }
  const LandingStore& landings() const { return landings_; }

 private:
  void serve(const http::Request& request, http::Response& response);
  HttpReply route(const http::Request& request, const std::string& path, const std::string& browser, const NameValues& cookies);
  HttpReply runPlugin(const Plugin& plugin, int32_t kind, const http::Request& request, const std::string& path,
                      const std::string& browser, const NameValues& cookies);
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
