#include "site/page_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "http/http_text.h"
#include "http/same_site.h"
#include "hostapi/run.h"
#include "site/cookie_policy.h"
#include "site/demo_pages.h"
#include "site/monitor.h"

#ifndef OM_SITE_DIR
#define OM_SITE_DIR ""
#endif

namespace omserver::site {

// The HTTP texts the site's pages are made of.
using http::FromAnotherSite;
using http::HtmlEscape;
using http::ParseClientAddress;
using http::ParseCookieHeader;
using http::ParseUrlEncoded;
using http::PathDecode;

namespace {

// Files of the site directory that are served as they are, by their content type.
struct StaticType {
  const char* extension;
  const char* contentType;
};
const StaticType kStaticTypes[] = {
    {".css", "text/css; charset=utf-8"}, {".png", "image/png"},      {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},            {".txt", "text/plain; charset=utf-8"}, {nullptr, nullptr},
};

std::filesystem::path ExecutableDir() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

// The replies of the plug-ins that tell a check of a password, a login value or a code
// failed: what someone guessing gets. A missing login (3207 without login cookies) is a
// visitor who has not logged in, not a guess.
struct FailedCheck {
  int32_t code;
  const char* text;  // the plug-in's literal failure text, for a check without a code
  bool onlyWithLogin;
  const char* what;
};
const FailedCheck kFailedChecks[] = {
    {3206, nullptr, false, "no account with this name and password (or address)"},
    {3207, nullptr, true, "a login value the account database does not hold"},
    {3243, nullptr, false, "a login or continuation value that does not match"},
    {0, "Activation code not accepted.", false, "a wrong activation code"},
};

// What a plug-in's first reply says of a failed check; null when it says none.
const FailedCheck* FailedCheckOf(const RequestResult& result, const NameValues& cookies) {
  if (result.replies.empty() || result.replies.front().word.value_or("") != "FAILURE") return nullptr;
  const ReplyCall& reply = result.replies.front();
  const std::string* login = FindValue(cookies, "OMV");
  for (const FailedCheck& check : kFailedChecks) {
    bool matches = check.text != nullptr ? reply.code == 0 && reply.text.value_or("") == check.text : reply.code == check.code;
    if (matches && (!check.onlyWithLogin || (login != nullptr && !login->empty()))) return &check;
  }
  return nullptr;
}

// The account a failed check was about, for the operator's log: the login cookie's account,
// else the name or address the form gave.
std::string AccountOf(const RequestSpec& incoming) {
  if (const std::string* cid = FindValue(incoming.cookies, "OMI"); cid != nullptr && !cid->empty()) return "account " + *cid;
  for (const NameValues* source : {&incoming.form, &incoming.query}) {
    for (const char* field : {"name", "email"}) {
      if (const std::string* value = FindValue(*source, field); value != nullptr && !value->empty()) {
        return std::string(field) + " \"" + *value + "\"";
      }
    }
  }
  return {};
}

// The login a landing belongs to: the account and login value of the login cookies. A
// landing is shown only to requests of the same login, so a browser key that another
// person learnt (or planted) shows him nothing of a visitor who has logged in.
std::string LoginOf(const NameValues& cookies) {
  const std::string* account = FindValue(cookies, "OMI");
  const std::string* value = FindValue(cookies, "OMV");
  return (account ? *account : std::string()) + ":" + (value ? *value : std::string());
}

// How long a client told to come back later should wait, in seconds.
constexpr int64_t kRetryAfterStore = 5;

HttpReply Unavailable(const Site& site, int status, const std::string& text, int64_t retryAfter, const std::string& summary) {
  HttpReply reply = ErrorPage(site, status, status == 429 ? "Please wait" : "Please try again", text);
  reply.headers.emplace_back("Retry-After", std::to_string(retryAfter));
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.summary = summary;
  return reply;
}

// A summary of the log line keeps to one short line whatever a failure's text holds.
std::string Shortened(std::string text) {
  constexpr size_t kLongest = 160;
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The site path of an address a reply leads to ("/players.html?x=1" gives "/players.html");
// empty for an address elsewhere.
std::string SitePath(const std::string& address) {
  std::string path = address.substr(0, address.find_first_of("?#"));
  if (path.empty() || path[0] != '/' || StartsWith(path, "//")) return {};
  return path == "/" ? std::string("/index.html") : path;
}

HttpReply Refused(const Site& site, int status, const std::string& title, const std::string& text, const std::string& summary) {
  HttpReply reply = ErrorPage(site, status, title, text);
  reply.summary = summary;
  return reply;
}

http::ServerOptions ServerOptionsOf(const ServeOptions& options) {
  http::ServerOptions server;
  server.address = options.address;
  server.port = options.port;
  server.threads = options.threads == 0 ? 1 : options.threads;
  server.stackBytes = options.stackBytes;
  server.connectionLimit = options.connectionLimit;
  server.connectionsPerAddress = options.connectionsPerAddress;
  server.bodyBudget = options.bodyBudget;
  server.trustedProxies = options.trustedProxies;
  return server;
}

}  // namespace

std::string ClientGroupOf(std::string_view address) {
  std::string text(address);
  unsigned char bytes[16];
  if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes) != 1) return text;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char group[48];
  if (std::equal(bytes, bytes + 12, kMapped)) {
    std::snprintf(group, sizeof group, "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
  } else {
    std::snprintf(group, sizeof group, "%x:%x:%x:%x::/64", bytes[0] << 8 | bytes[1], bytes[2] << 8 | bytes[3],
                  bytes[4] << 8 | bytes[5], bytes[6] << 8 | bytes[7]);
  }
  return group;
}

std::filesystem::path DefaultPluginDir() { return ExecutableDir().parent_path() / "plugins"; }

std::filesystem::path DefaultSiteDir() {
  // build/<preset>/bin/omserver in the source tree: the site is three levels up.
  std::filesystem::path beside = ExecutableDir().parent_path().parent_path().parent_path() / "omserver" / "site" / "www";
  if (std::filesystem::is_directory(beside)) return beside;
  return OM_SITE_DIR;
}

PageServer::PageServer(ServeOptions options, std::ostream& log)
    : options_(std::move(options)),
      log_(log),
      host_(options_.dataDir, options_.store, options_.durability),
      site_(options_.siteDir, options_.dataDir),
      landings_(options_.landingLimit),
      browserIds_(host_),
      server_(ServerOptionsOf(options_), [this](const http::Request& request, http::Response& response) { serve(request, response); },
              log_) {
  for (const std::filesystem::path& dir : options_.pluginDirs) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      if (entry.path().extension() != ".so" && entry.path().extension() != ".dll") continue;
      std::string why;
      std::unique_ptr<Plugin> plugin = Plugin::load(entry.path().string(), why);
      if (!plugin) {
        log_.line("skipped " + entry.path().filename().string() + ": " + why);
        continue;
      }
      std::string name = plugin->name();
      if (plugins_.count(name)) {
        log_.line("skipped " + entry.path().string() + ": " + name + " is already served from " + plugins_[name]->path());
        continue;
      }
      plugins_[name] = std::move(plugin);
    }
    if (error) throw std::runtime_error("cannot read the plug-in directory " + dir.string() + ": " + error.message());
  }
  if (options_.mail) {
    mail_ = std::make_unique<mail::MailSender>(host_, *options_.mail, [this](std::string_view line) { log_.line(line); });
  }
  if (!options_.metricsAddress.empty()) {
    metrics_ = std::make_unique<metrics::Metrics>();
    requests_ = std::make_unique<metrics::RequestMetrics>(metrics_->registry(), pluginNames());
    WatchPageServer(*metrics_, *this);
    monitor_ = std::make_unique<http::Server>(
        MonitorServerOptions(options_.metricsAddress, options_.metricsPort),
        [this](const http::Request& request, http::Response& response) { AnswerMonitor(*this, request, response); }, log_);
  }
}

PageServer::~PageServer() { stop(); }

std::vector<std::string> PageServer::pluginNames() const {
  std::vector<std::string> names;
  for (const auto& [name, plugin] : plugins_) names.push_back(name);
  return names;
}

int PageServer::bind() {
  int port = server_.bind();
  if (monitor_) metricsPort_ = monitor_->bind();
  return port;
}

void PageServer::run() {
  // The metrics listener answers until the site's last request is: /readyz tells a load
  // balancer that this server is stopping while it still answers what it has.
  std::thread monitor;
  if (monitor_) {
    monitor = std::thread([this] {
      try {
        monitor_->run();
      } catch (const std::exception& error) {
        log_.line(std::string("metrics listener: ") + error.what());
      }
    });
  }
  if (mail_) mail_->start();
  std::exception_ptr failed;
  try {
    server_.run();
  } catch (...) {
    failed = std::current_exception();
  }
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(atStopMutex_);
    work.swap(atStop_);
  }
  for (const std::function<void()>& end : work) {
    try {
      end();
    } catch (const std::exception& error) {
      log_.line(std::string("stopping: ") + error.what());
    }
  }
  if (monitor_) monitor_->stop();
  if (monitor.joinable()) monitor.join();
  if (failed) std::rethrow_exception(failed);
}

void PageServer::stop() {
  stopping_ = true;
  if (mail_) mail_->stop();
  server_.stop();
}

void PageServer::atStop(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(atStopMutex_);
  atStop_.push_back(std::move(work));
}

bool PageServer::reload() {
  std::string failure;
  try {
    site_.reload();
  } catch (const std::exception& error) {
    failure = std::string("the site's files: ") + error.what();
  }
  try {
    host_.reloadSettings();
  } catch (const std::exception& error) {
    failure += (failure.empty() ? "" : "; ") + std::string("the settings: ") + error.what();
  }
  reloads_[failure.empty() ? 0 : 1] += 1;
  log_.line(failure.empty() ? std::string("reloaded the site's files and the settings")
                            : "reload failed, the site goes on as it was: " + failure);
  return failure.empty();
}

std::optional<std::string> PageServer::notReady() {
  if (stopping_) return "stopping: the requests under way are answered, no more are taken";
  if (plugins_.empty()) return "no plug-in is loaded";
  try {
    host_.readState([](Database& db) { db.prepare("SELECT COUNT(*) FROM config").step(); });
  } catch (const std::exception& error) {
    return std::string("the store cannot be reached: ") + error.what();
  }
  return std::nullopt;
}

void PageServer::serve(const http::Request& request, http::Response& response) {
  std::chrono::steady_clock::time_point started;
  if (requests_) started = std::chrono::steady_clock::now();
  metrics::RequestMetrics::InProgress inProgress(requests_.get());
  Counted counted{requests_ ? requests_->sitePage() : 0, std::nullopt};

  NameValues cookies;
  std::string browser;
  for (const http::HeaderField& field : request.headers) {
    if (!EqualNoCase(field.name, "Cookie")) continue;
    for (auto& [name, value] : ParseCookieHeader(std::string(field.value))) {
      if (name == kSiteCookie) {
        browser = value;
      } else {
        cookies.emplace_back(std::move(name), std::move(value));
      }
    }
  }
  // A key no server of the site issued (none yet, or one a client made up) is replaced.
  bool newBrowser = !browserIds_.issued(browser);
  if (newBrowser) browser = browserIds_.issue();

  std::string path = PathDecode(request.path());
  HttpReply reply;
  try {
    reply = route(request, path, browser, cookies, counted);
  } catch (const StoreError& error) {
    // The host's state or the account database cannot be reached or written: nothing of the
    // request was done that the visitor could rely on, and a moment later it may be.
    reply = Unavailable(site_, 503, "The site cannot keep what you do just now. Please try again in a few seconds.",
                        kRetryAfterStore, "store unavailable: " + Shortened(error.what()));
  } catch (const std::exception& error) {
    reply = ErrorPage(site_, 500, "Server failure", "The server could not answer this request.");
    reply.summary = "failure";
    counted.kind.reset();
    log_.line("  failure: " + std::string(error.what()));
  }
  if (reply.renewBrowser) {
    landings_.drop(browser);
    browser = browserIds_.issue();
    newBrowser = true;
  }

  response.status = reply.status;
  response.contentType = std::move(reply.contentType);
  response.headers = std::move(reply.headers);
  response.body = std::move(reply.body);
  response.summary = std::move(reply.summary);
  if (newBrowser) response.headers.emplace_back("Set-Cookie", std::string(kSiteCookie) + "=" + browser + "; Path=/");
  ApplyCookiePolicy(response.headers, CookiePolicy::Of(host_));
  if (requests_) {
    requests_->record(counted.page, counted.kind.value_or(metrics::KindOfStatus(response.status)),
                      std::chrono::steady_clock::now() - started);
  }
}

std::optional<HttpReply> PageServer::guessingWait(const std::string& client) {
  int64_t wait = guessing_.wait(client);
  if (wait == 0) return std::nullopt;
  return Unavailable(site_, 429,
                     "Too many failed attempts came from your address. Please wait " + std::to_string(wait) +
                         " seconds before you try again.",
                     wait, "guessing: waits " + std::to_string(wait) + " s");
}

void PageServer::failedCheck(const std::string& client, const std::string& fullAccount, const std::string& what) {
  // An account name comes from the form: the log keeps a line's worth of it.
  const std::string account = fullAccount.size() > 80 ? fullAccount.substr(0, 80) + "..." : fullAccount;
  GuessingGuard::Outcome outcome = guessing_.failed(client, account);
  std::string line = "  guessing: " + what + " from " + client + " (" + std::to_string(outcome.clientFailures) +
                     " failed checks from it in 5 minutes)";
  if (outcome.wait > 0) line += "; it waits " + std::to_string(outcome.wait) + " s before its next attempt";
  if (!account.empty()) {
    line += "; " + account + ": " + std::to_string(outcome.accountFailures) + " failed checks from " +
            std::to_string(outcome.accountClients) + " clients in 5 minutes, never locked";
  }
  std::string escaped;
  http::AppendLogEscaped(escaped, line, true);
  log_.line(escaped);
}

HttpReply PageServer::route(const http::Request& request, const std::string& path, const std::string& browser,
                            const NameValues& cookies, Counted& counted) {
  bool client = StartsWith(path, "/client/");
  std::string_view name = std::string_view(path).substr(client ? 8 : std::min<size_t>(path.size(), 1));
  auto plugin = plugins_.find(name);
  bool isPlugin = plugin != plugins_.end();
  if (isPlugin && requests_) counted.page = requests_->pageOf(name);

  // A page that changes an account takes no request another site started (a link or a form
  // elsewhere would act with the visitor's cookies); the client path of a plug-in is its page.
  std::string guarded = isPlugin ? "/" + std::string(name) : path;
  if (site_.sameSiteOnly(guarded) && FromAnotherSite(request)) {
    return Refused(site_, 403, "Refused", "This page takes requests from this site's own pages only. Nothing was changed.",
                   "cross-site refused");
  }
  bool post = request.method == "POST";
  if (!post && request.method != "GET" && request.method != "HEAD") {
    return Refused(site_, 405, "Not here", "This site answers GET and POST only.", "method refused");
  }
  if (post && !request.body.empty()) {
    static constexpr std::string_view kForm = "application/x-www-form-urlencoded";
    std::string_view type = request.header("Content-Type");
    if (!EqualNoCase(type.substr(0, kForm.size()), kForm)) {
      return Refused(site_, 415, "Form not understood",
                     "The pages take forms sent as application/x-www-form-urlencoded, not \"" + std::string(type) + "\".",
                     "form type refused");
    }
  }

  bool login = path == "/login" && post;
  if (isPlugin || login) {
    // Whoever failed too many checks waits before anything of his is checked again.
    if (std::optional<HttpReply> wait = guessingWait(ClientGroupOf(request.clientAddress))) return *wait;
  }
  if (isPlugin) return runPlugin(*plugin->second, client ? 2 : 1, request, path, browser, cookies, counted);
  if (login) {
    HttpReply reply = Login(site_, host_, logins_, ParseUrlEncoded(std::string(request.body)));
    if (reply.failedCheck) failedCheck(ClientGroupOf(request.clientAddress), reply.account, "a wrong password at the login");
    return reply;
  }
  if (StartsWith(path, "/servers/") && post) {
    if (std::optional<HttpReply> refused = OperatorRefusal(site_, options_.operators, request)) return *refused;
    return ServersAction(site_, host_, path.substr(9), ParseUrlEncoded(std::string(request.body)));
  }
  if (path == "/logout") return Logout(site_, host_, cookies);
  if (post) return ErrorPage(site_, 405, "Not here", "Nothing on this site takes a form at " + path + ".");
  return sitePage(path == "/" ? std::string("/index.html") : path, request, browser, cookies);
}

HttpReply PageServer::runPlugin(const Plugin& plugin, int32_t kind, const http::Request& request, const std::string& path,
                                const std::string& browser, const NameValues& cookies, Counted& counted) {
  // A plug-in request is a step of a conversation: a HEAD must not take one unseen.
  if (request.method == "HEAD") return ErrorPage(site_, 405, "Not here", "The pages answer GET and POST only.");
  RequestSpec incoming;
  incoming.kind = kind;
  incoming.pageUrl = path;
  incoming.clientAddress = ParseClientAddress(std::string(request.clientAddress)).value_or(0);
  incoming.clientPort = request.peerPort;
  incoming.clientGroup = ClientGroupOf(request.clientAddress);
  incoming.source1 = site_.source1(path);
  if (incoming.source1.empty() && kind == 2) incoming.source1 = site_.source1("/" + plugin.name());
  incoming.query = ParseUrlEncoded(std::string(request.query()));
  if (request.method == "POST") incoming.form = ParseUrlEncoded(std::string(request.body));
  incoming.cookies = cookies;

  try {
    logins_.expireWhenDue(host_);
  } catch (const StoreError& error) {
    // The plug-in meets the same database and answers for it as designed.
    log_.line("  expiring login values failed: " + Shortened(error.what()));
  }
  RequestResult result = omserver::RunRequest(host_, plugin, incoming);
  counted.kind = metrics::KindOfResult(result);
  for (const std::string& note : result.hostLog) log_.line("  " + plugin.name() + ": " + note);
  if (!result.notKept.empty()) {
    // The conversation's next step, the mail or the ticket the reply speaks of is not stored:
    // a page saying it is (a relay page most of all) would only lead to a failure.
    return Unavailable(site_, 503, "This step could not be kept. Please try again in a few seconds.", kRetryAfterStore,
                       "not kept: " + Shortened(result.notKept));
  }
  if (const FailedCheck* check = FailedCheckOf(result, incoming.cookies)) {
    failedCheck(incoming.clientGroup, AccountOf(incoming), plugin.name() + ": " + check->what);
  }
  bool relay = !result.replies.empty() && result.replies.front().word.value_or("") == "RELAY";
  if (!relay && kind == 1) {
    const ReplyCall* call = result.replies.empty() ? nullptr : &result.replies.front();
    std::string target = call == nullptr ? "" : call->call == "Redirect" ? call->url.value_or("") : call->target.value_or("");
    landings_.put(browser, Landing{SitePath(target), plugin.name(), result.replyVars, result.body, LoginOf(cookies)});
  }
  HttpReply reply = MapReply(site_, plugin.name(), incoming, result);
  if (result.replies.size() > 1) reply.summary += " (+" + std::to_string(result.replies.size() - 1) + " ignored)";
  return reply;
}

HttpReply PageServer::sitePage(const std::string& path, const http::Request& request, const std::string& browser,
                               const NameValues& cookies) {
  std::optional<std::filesystem::path> file = site_.file(path);
  if (!file) return ErrorPage(site_, 404, "Not found", "There is no page " + path + " on this site.");
  std::string extension = file->extension().string();
  HttpReply reply;
  reply.summary = "page";
  if (extension == ".html" || extension == ".htm") {
    std::optional<std::string> text = Site::read(*file);
    if (!text) return ErrorPage(site_, 500, "Unreadable page", "The page " + path + " cannot be read.");
    // A page that shows a panel (the game servers, the mail outbox) is an operator page,
    // whatever its name; a panel shows nowhere else.
    bool operatorPage = text->find("{{panel:") != std::string::npos;
    if (operatorPage) {
      if (std::optional<HttpReply> refused = OperatorRefusal(site_, options_.operators, request)) return *refused;
    }
    PageValues values;
    std::optional<Landing> landing = landings_.get(browser);
    if (landing && landing->page == path && landing->login == LoginOf(cookies)) {
      values.replyVars = landing->replyVars;
      values.body = landing->body;
    }
    values.cookies = cookies;
    values.query = ParseUrlEncoded(std::string(request.query()));
    PlaceholderFn extra = [this, operatorPage](const std::string& name, const std::string& argument) -> std::optional<std::string> {
      if (name == "plugins") {
        std::string list;
        for (const auto& [pluginName, plugin] : plugins_) {
          list += "<li><code>/" + HtmlEscape(pluginName) + "</code> " + HtmlEscape(plugin->info().version) + "</li>";
        }
        return list.empty() ? std::string("<li>none</li>") : list;
      }
      if (name == "has") return plugins_.count(argument) ? std::string("yes") : std::string("no");
      if (name == "panel" && !operatorPage) return std::string();
      if (name == "panel" && argument == "mail") return MailPanel(host_);
      if (name == "panel" && argument == "servers") return ServersPanel(host_);
      return std::nullopt;
    };
    reply.body = RenderPage(site_, *text, values, &extra);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
  }
  for (const StaticType* type = kStaticTypes; type->extension != nullptr; ++type) {
    if (extension != type->extension) continue;
    std::optional<std::string> content = Site::read(*file);
    if (!content) break;
    reply.body = *content;
    reply.contentType = type->contentType;
    return reply;
  }
  return ErrorPage(site_, 404, "Not found", "There is no page " + path + " on this site.");
}

}  // namespace omserver::site
