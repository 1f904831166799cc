/*
 * Runs the HTTP front end. At construction it loads each plug-in library from the plug-in
 * directory, keyed by its name, and sets up the httplib server with a worker pool and a single
 * handler for GET and POST. serve() splits the site cookie from the others, gives the browser an
 * id, calls route(), and writes and logs the reply. route() sends "/NAME" and "/client/NAME" to
 * runPlugin, which builds a RequestSpec, calls Host::run and, for page requests, stores a landing
 * for the browser. sitePage() later renders that landing into the HTML page it names.
 */
#include "page_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "demo_pages.h"
#include "http_text.h"

#ifndef OM_SITE_DIR
// Empty unless the build defines it; DefaultSiteDir then falls back to it.
#define OM_SITE_DIR ""
#endif

namespace omserver::http {
namespace {

// Files of the site directory that are served as they are, by their content type.
struct StaticType {
  const char* extension;
  const char* contentType;
};
// Ends with a null entry that stops the lookup loop in sitePage.
const StaticType kStaticTypes[] = {
    {".css", "text/css; charset=utf-8"}, {".png", "image/png"},      {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},            {".txt", "text/plain; charset=utf-8"}, {nullptr, nullptr},
};

// Resolves the running binary through /proc/self/exe; if that fails, the current directory is
// used.
std::filesystem::path ExecutableDir() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

std::string NewBrowserId() {
  std::random_device random;
  char id[40];
  // Four 32-bit draws, each as 8 hex digits, give a 32-character id.
  std::snprintf(id, sizeof id, "%08x%08x%08x%08x", random(), random(), random(), random());
  return id;
}

std::string QueryOf(const std::string& target) {
  size_t mark = target.find('?');
  if (mark == std::string::npos) return {};
  // Takes the text between '?' and '#'. With no '#', the length is huge and substr stops at the
  // end: "/p?a=1#x" gives "a=1" and "/p?a=1" gives "a=1".
  return target.substr(mark + 1, target.find('#', mark) - mark - 1);
}

// rfind starting at position 0 can only match at the start.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The site path of an address a reply leads to ("/players.html?x=1" gives "/players.html");
// empty for an address elsewhere.
std::string SitePath(const std::string& address) {
  std::string path = address.substr(0, address.find_first_of("?#"));
  if (path.empty() || path[0] != '/' || StartsWith(path, "//")) return {};
  // "/" becomes "/index.html", matching the rewrite route() applies before sitePage, so a
  // landing's page compares equal to the requested path.
  return path == "/" ? std::string("/index.html") : path;
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // gmtime_r fills the caller's own struct, so worker threads do not share the result.
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

// The "plugins" directory beside the executable's "bin".
std::filesystem::path DefaultPluginDir() { return ExecutableDir().parent_path() / "plugins"; }

std::filesystem::path DefaultSiteDir() {
  // build/<preset>/bin/omserver in the source tree: the site is three levels up.
  std::filesystem::path beside = ExecutableDir().parent_path().parent_path().parent_path() / "omserver" / "site";
  if (std::filesystem::is_directory(beside)) return beside;
  return OM_SITE_DIR;
}

PageServer::PageServer(ServeOptions options, std::ostream& log)
    : options_(std::move(options)), log_(log), host_(options_.dataDir), site_(options_.siteDir, options_.dataDir) {
  std::error_code error;
  // The error_code form does not throw on a missing directory; the error is checked after the
  // loop.
  for (const auto& entry : std::filesystem::directory_iterator(options_.pluginDir, error)) {
    if (entry.path().extension() != ".so" && entry.path().extension() != ".dll") continue;
    std::string why;
    std::unique_ptr<Plugin> plugin = Plugin::load(entry.path().string(), why);
    if (!plugin) {
      logLine("skipped " + entry.path().filename().string() + ": " + why);
      continue;
    }
    std::string name = plugin->name();
    // Two libraries with the same name: the one the directory listing yields first is kept, and
    // the later one is logged and skipped.
    if (plugins_.count(name) != 0) {
      logLine("skipped " + entry.path().filename().string() + ": " + name + " is served from " +
              std::filesystem::path(plugins_[name]->path()).filename().string());
      continue;
    }
    plugins_[name] = std::move(plugin);
  }
  if (error) throw std::runtime_error("cannot read the plug-in directory " + options_.pluginDir.string() + ": " + error.message());

  // A thread count of 0 is treated as 1.
  size_t threads = options_.threads == 0 ? 1 : options_.threads;
  size_t stackBytes = options_.stackBytes;
  // httplib calls this factory for its task queue, so every connection's handler runs on a
  // WorkerPool with the given stack size.
  server_.new_task_queue = [threads, stackBytes] { return new WorkerPool(threads, stackBytes); };
  server_.set_keep_alive_timeout(2);
  // A reply goes out at once on a kept-alive connection instead of waiting for the
  // browser's acknowledgement of the previous packet.
  server_.set_tcp_nodelay(true);
  // Request bodies are limited to 1 MiB.
  server_.set_payload_max_length(1u << 20);
  // Every path, for both GET and POST, goes to serve(); all dispatching happens in route().
  server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
  server_.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
}

PageServer::~PageServer() { stop(); }

std::vector<std::string> PageServer::pluginNames() const {
  std::vector<std::string> names;
  for (const auto& [name, plugin] : plugins_) names.push_back(name);
  return names;
}

int PageServer::bind() {
  int port = options_.port;
  // Port 0 asks the system for a free port and returns the one chosen; either bind failure throws.
  if (port == 0) {
    port = server_.bind_to_any_port(options_.address);
    if (port < 0) throw std::runtime_error("cannot listen on " + options_.address + " (any port)");
  } else if (!server_.bind_to_port(options_.address, port)) {
    throw std::runtime_error("cannot listen on " + options_.address + ":" + std::to_string(port));
  }
  return port;
}

void PageServer::run() {
  // Checking stopping_ means a stop() that came before run() keeps the server from listening at
  // all.
  if (!stopping_) server_.listen_after_bind();
}

void PageServer::stop() {
  stopping_ = true;
  server_.stop();
}

void PageServer::logLine(const std::string& line) {
  // Worker threads log concurrently; the lock keeps each line whole.
  std::lock_guard<std::mutex> lock(logMutex_);
  log_ << line << std::endl;
}

void PageServer::serve(const httplib::Request& request, httplib::Response& response) {
  auto started = std::chrono::steady_clock::now();
  std::string cookieHeader;
  auto range = request.headers.equal_range("Cookie");
  // Several Cookie headers are joined with "; " so they parse as one header.
  for (auto it = range.first; it != range.second; ++it) cookieHeader += (cookieHeader.empty() ? "" : "; ") + it->second;
  NameValues cookies;
  std::string browser;
  for (auto& [name, value] : ParseCookieHeader(cookieHeader)) {
    // The site's own cookie is taken out here and never reaches a plug-in.
    if (name == kSiteCookie) {
      browser = value;
    } else {
      cookies.emplace_back(std::move(name), std::move(value));
    }
  }
  // An empty or over-long id is replaced by a fresh one, which is sent back below in a Set-Cookie.
  bool newBrowser = browser.empty() || browser.size() > 64;
  if (newBrowser) browser = NewBrowserId();

  HttpReply reply;
  try {
    reply = route(request, browser, cookies);
  } catch (const std::exception& error) {
    reply = ErrorPage(site_, 500, "Server failure", "The server could not answer this request.");
    logLine("  failure: " + std::string(error.what()));
  }

  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (newBrowser) response.set_header("Set-Cookie", std::string(kSiteCookie) + "=" + browser + "; Path=/; HttpOnly; SameSite=Lax");
  response.set_content(reply.body, reply.contentType);

  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  logLine(UtcNow() + " " + request.method + " " + request.path + " " + std::to_string(reply.status) + " " +
          (reply.summary.empty() ? "-" : reply.summary) + " " + std::to_string(ms) + "ms");
}

HttpReply PageServer::route(const httplib::Request& request, const std::string& browser, const NameValues& cookies) {
  const std::string& path = request.path;
  // Plug-in names are looked up before the fixed paths, so a plug-in whose name is "login" or
  // "logout" answers at that address instead.
  if (StartsWith(path, "/client/")) {
    auto found = plugins_.find(path.substr(8));
    if (found != plugins_.end()) return runPlugin(*found->second, 2, request, browser, cookies);
  } else if (path.size() > 1) {
    auto found = plugins_.find(path.substr(1));
    if (found != plugins_.end()) return runPlugin(*found->second, 1, request, browser, cookies);
  }
  if (path == "/login" && request.method == "POST") return Login(site_, host_, ParseUrlEncoded(request.body));
  if (StartsWith(path, "/servers/") && request.method == "POST") {
    return ServersAction(site_, host_, path.substr(9), ParseUrlEncoded(request.body));
  }
  if (path == "/logout") return Logout(site_);
  // A POST to any other path is refused; only GETs reach the site files.
  if (request.method == "POST") return ErrorPage(site_, 405, "Not here", "Nothing on this site takes a form at " + path + ".");
  return sitePage(path == "/" ? std::string("/index.html") : path, request, browser, cookies);
}

HttpReply PageServer::runPlugin(const Plugin& plugin, int32_t kind, const httplib::Request& request,
                                const std::string& browser, const NameValues& cookies) {
  // A plug-in request is a step of a conversation: a HEAD must not take one unseen.
  if (request.method == "HEAD") return ErrorPage(site_, 405, "Not here", "The pages answer GET and POST only.");
  RequestSpec incoming;
  incoming.kind = kind;
  incoming.pageUrl = request.path;
  // A peer address that cannot be parsed is passed on as 0.
  incoming.clientAddress = ParseClientAddress(request.remote_addr).value_or(0);
  incoming.clientPort = request.remote_port;
  incoming.source1 = site_.source1(request.path);
  // A client request (kind 2) whose path has no source of its own takes the one for "/NAME".
  if (incoming.source1.empty() && kind == 2) incoming.source1 = site_.source1("/" + plugin.name());
  incoming.query = ParseUrlEncoded(QueryOf(request.target));
  if (request.method == "POST") {
    std::string type = request.get_header_value("Content-Type");
    // Only url-encoded forms are parsed. Another type with an empty body passes with no form, and
    // with a non-empty body gets a 415.
    if (StartsWith(type, "application/x-www-form-urlencoded")) {
      incoming.form = ParseUrlEncoded(request.body);
    } else if (!request.body.empty()) {
      return ErrorPage(site_, 415, "Form not understood",
                       "The pages take forms sent as application/x-www-form-urlencoded, not \"" + type + "\".");
    }
  }
  incoming.cookies = cookies;

  RequestResult result = host_.run(plugin, incoming);
  for (const std::string& note : result.hostLog) logLine("  " + plugin.name() + ": " + note);
  // A first reply whose word is "RELAY" marks a relayed answer, and no landing is stored for it.
  bool relay = !result.replies.empty() && result.replies.front().word.value_or("") == "RELAY";
  if (!relay && kind == 1) {
    const ReplyCall* call = result.replies.empty() ? nullptr : &result.replies.front();
    // A Redirect's landing is its url; any other call's landing is its target. SitePath turns an
    // address elsewhere into an empty page, which never matches a site path later.
    std::string target = call == nullptr ? "" : call->call == "Redirect" ? call->url.value_or("") : call->target.value_or("");
    // One landing per browser id: the page it leads to, the reply variables and the body. sitePage
    // shows them only when that browser next loads exactly that page.
    landings_.put(browser, Landing{SitePath(target), plugin.name(), result.replyVars, result.body});
  }
  HttpReply reply = MapReply(site_, plugin.name(), incoming, result);
  // Only the first reply is used; the count of the others goes into the log summary.
  if (result.replies.size() > 1) reply.summary += " (+" + std::to_string(result.replies.size() - 1) + " ignored)";
  return reply;
}

HttpReply PageServer::sitePage(const std::string& path, const httplib::Request& request, const std::string& browser,
                               const NameValues& cookies) {
  std::optional<std::filesystem::path> file = site_.file(path);
  if (!file) return ErrorPage(site_, 404, "Not found", "There is no page " + path + " on this site.");
  std::string extension = file->extension().string();
  HttpReply reply;
  reply.summary = "page";
  // HTML pages are rendered per browser from its landing, cookies and query, so they are sent with
  // no-store.
  if (extension == ".html" || extension == ".htm") {
    std::optional<std::string> text = Site::read(*file);
    if (!text) return ErrorPage(site_, 500, "Unreadable page", "The page " + path + " cannot be read.");
    PageValues values;
    std::optional<Landing> landing = landings_.get(browser);
    // A landing is used only if its page is the one being loaded; otherwise the page renders
    // without reply values or body.
    if (landing && landing->page == path) {
      values.replyVars = landing->replyVars;
      values.body = landing->body;
    }
    values.cookies = cookies;
    values.query = ParseUrlEncoded(QueryOf(request.target));
    // Serves the placeholders "plugins" (a list, or "<li>none</li>" when empty), "has" (yes/no for
    // a plug-in name) and the mail and servers panels; every other name gets nullopt.
    PlaceholderFn extra = [this](const std::string& name, const std::string& argument) -> std::optional<std::string> {
      if (name == "plugins") {
        std::string list;
        for (const auto& [pluginName, plugin] : plugins_) {
          list += "<li><code>/" + HtmlEscape(pluginName) + "</code> " + HtmlEscape(plugin->info().version) + "</li>";
        }
        return list.empty() ? std::string("<li>none</li>") : list;
      }
      if (name == "has") return plugins_.count(argument) ? std::string("yes") : std::string("no");
      if (name == "panel" && argument == "mail") return MailPanel(host_);
      if (name == "panel" && argument == "servers") return ServersPanel(host_);
      return std::nullopt;
    };
    reply.body = RenderPage(site_, *text, values, &extra);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
  }
  // A file whose extension is not in the table, or a listed file that cannot be read, ends in the
  // 404 below.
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

}  // namespace omserver::http
