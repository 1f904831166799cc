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
#include <vector>

#include "core/host.h"
#include "core/plugin.h"
#include "http/request_log.h"
#include "http/server.h"
#include "mail/sender.h"
#include "site/landing_store.h"
#include "site/reply_page.h"
#include "site/site.h"

namespace omserver::site {

struct ServeOptions {
  std::filesystem::path dataDir = "data";
  std::string store;  // the store setting (OpenStore): empty for the data directory's SQLite files
  std::string address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  std::vector<std::filesystem::path> pluginDirs;  // a name found twice is taken from the first
  std::filesystem::path siteDir;
  size_t threads = 8;
  size_t stackBytes = 8u << 20;  // each request thread's: the plug-ins keep their page state on the stack
  size_t landingLimit = LandingStore::kDefaultLimit;
  std::optional<mail::SenderOptions> mail;  // delivers the outbox while serving; none: mail stays in the outbox
};

// The cookie by which the server knows a browser between a plug-in's reply and the page the
// browser lands on next.
inline constexpr const char* kSiteCookie = "OMSITE";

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

  ServeOptions options_;
  http::RequestLog log_;
  Host host_;
  Site site_;
  LandingStore landings_;
  std::unique_ptr<mail::MailSender> mail_;
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins_;
  http::Server server_;  // last: it stops before anything it serves goes
};

// The plug-in directory of the build this program belongs to (../plugins beside bin/), and
// the site directory: omserver/site/www of the source tree, found beside the build or compiled in.
std::filesystem::path DefaultPluginDir();
std::filesystem::path DefaultSiteDir();

}  // namespace omserver::site

#endif
