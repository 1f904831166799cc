/*
 * Builds the monitor listener: it registers one metric family per row of kWatches and answers
 * /metrics, /healthz and /readyz. Each family's reader is called at scrape time with the page
 * server. Pool rows read the store's pool counters, bridge rows read each loaded plug-in, and the
 * rows marked From::Store query the host's databases.
 */
#include "site/monitor.h"

#include <string_view>

#include "db/dialect.h"
#include "services/admin.h"
#include "services/counts.h"
#include "sessions/sessions.h"
#include "site/page_server.h"

namespace omserver::site {
namespace {

using metrics::Family;
using metrics::From;
using metrics::Kind;
using metrics::One;
using metrics::Readings;

// The database label of a pool: "host" for the host's own state, else its number.
std::string DatabaseLabel(int32_t database) { return database == kHostState ? "host" : std::to_string(database); }

// Gives one reading per pool, labelled by database, holding whichever PoolCounts member the
// pointer names.
template <typename Field>
Readings PoolReadings(PageServer& server, Field Store::PoolCounts::*field) {
  Readings readings;
  for (const Store::PoolCounts& pool : server.host().store().poolCounts()) {
    readings.push_back({DatabaseLabel(pool.database), static_cast<double>(pool.*field)});
  }
  return readings;
}

// Gives one reading per loaded plug-in, labelled by its name, valued by the count function.
template <typename Count>
Readings BridgeReadings(PageServer& server, Count count) {
  Readings readings;
  for (const auto& [name, plugin] : server.plugins()) readings.push_back({name, static_cast<double>(count(*plugin))});
  return readings;
}

// A cache's lookups: found ("hit") or made ("miss").
Readings CacheReadings(const CacheStats& stats) {
  return Readings{{"hit", static_cast<double>(stats.hits)}, {"miss", static_cast<double>(stats.misses)}};
}

// Every family read at scrape time, one row each: a new source is one more row (or, from
// outside the page server, one metrics()->add call).
struct Watch {
  Family family;
  // A plain function pointer: every row's lambda captures nothing, so it converts to one.
  Readings (*read)(PageServer& server);
};
// Families are registered in this order by WatchPageServer.
const Watch kWatches[] = {
    {{"omserver_http_connections_open", "Connections open on the site's listener"},
     [](PageServer& server) { return One(static_cast<double>(server.connections().open)); }},
    {{"omserver_http_refused_total",
      "Requests the HTTP server refused itself (unreadable, too large, too slow), by status class", Kind::Counter, "class"},
     [](PageServer& server) {
       // A single connections() call gives both status classes from the same snapshot.
       http::Server::Counts counts = server.connections();
       return Readings{{"4xx", static_cast<double>(counts.refused4xx)}, {"5xx", static_cast<double>(counts.refused5xx)}};
     }},
    {{"omserver_plugins_loaded", "Plug-ins loaded"},
     [](PageServer& server) { return One(static_cast<double>(server.plugins().size())); }},
    {{"omserver_bridge_processes", "Bridge processes alive, by plug-in (Windows DLLs only; 0 for the others)", Kind::Gauge,
      "plugin"},
     [](PageServer& server) { return BridgeReadings(server, [](const Plugin& plugin) { return plugin.bridgesAlive(); }); }},
    {{"omserver_bridge_processes_busy", "Bridge processes running a request now, by plug-in", Kind::Gauge, "plugin"},
     [](PageServer& server) { return BridgeReadings(server, [](const Plugin& plugin) { return plugin.bridgesBusy(); }); }},
    {{"omserver_store_leases_total", "Connections asked of the store's pool, by database", Kind::Counter, "database"},
     [](PageServer& server) { return PoolReadings(server, &Store::PoolCounts::leases); }},
    {{"omserver_store_connections_opened_total",
      "Leases that found no idle connection in the pool and opened one, by database", Kind::Counter, "database"},
     [](PageServer& server) { return PoolReadings(server, &Store::PoolCounts::opened); }},
    {{"omserver_store_leases_refused_total", "Leases refused while the database server could not be reached, by database",
      Kind::Counter, "database"},
     [](PageServer& server) { return PoolReadings(server, &Store::PoolCounts::refused); }},
    {{"omserver_store_connections_idle", "Connections idle in the store's pool, by database", Kind::Gauge, "database"},
     [](PageServer& server) { return PoolReadings(server, &Store::PoolCounts::idle); }},
    {{"omserver_site_reloads_total", "Readings of the site's files and settings on SIGHUP, by outcome", Kind::Counter,
      "outcome"},
     [](PageServer& server) {
       return Readings{{"done", static_cast<double>(server.reloadsDone())},
                       {"failed", static_cast<double>(server.reloadsFailed())}};
     }},
    {{"omserver_sessions_stored", "Sessions stored and not expired, by kind", Kind::Gauge, "kind", From::Store},
     [](PageServer& server) {
       Readings readings;
       // Only browser and keyed sessions are reported; counts of any other kind are dropped.
       for (const auto& [kind, count] : StoredSessionCounts(server.host())) {
         if (kind == SessionKind::Browser || kind == SessionKind::Keyed) {
           readings.push_back({kind == SessionKind::Browser ? "browser" : "keyed", static_cast<double>(count)});
         }
       }
       return readings;
     }},
    {{"omserver_waiting_line_length", "Players waiting in each configured game server's line, by rid", Kind::Gauge, "server",
      From::Store},
     [](PageServer& server) {
       Readings readings;
       // Each game server is labelled by its rid as decimal text.
       for (const auto& [rid, waiting] : services::WaitingLineLengths(server.host())) {
         readings.push_back({std::to_string(rid), static_cast<double>(waiting)});
       }
       return readings;
     }},
    {{"omserver_mails", "Mails in the outbox, by state (queued: to go out; sent: accepted by the mail server; failed: "
      "refused by SendMail or given up on)", Kind::Gauge, "state", From::Store},
     [](PageServer& server) {
       // One CountMails call feeds all three states, so they agree with each other.
       services::MailCounts counts = services::CountMails(server.host());
       return Readings{{"queued", static_cast<double>(counts.queued)},
                       {"sent", static_cast<double>(counts.sent)},
                       {"failed", static_cast<double>(counts.failed)}};
     }},
    {{"omserver_statement_cache_lookups_total",
      "Lookups of the store's prepared statements (every connection's), by outcome", Kind::Counter, "outcome"},
     [](PageServer& server) { return CacheReadings(server.host().store().statementCacheStats()); }},
    {{"omserver_dialect_cache_lookups_total", "Lookups of translated statement texts, by outcome", Kind::Counter,
      "outcome"},
     [](PageServer&) { return CacheReadings(db::DialectCacheStats()); }},
};

// Returns void, so callers can write return Answer(...) to set the reply and leave in one step.
void Answer(http::Response& response, int status, std::string body, std::string summary) {
  response.status = status;
  response.body = std::move(body);
  response.summary = std::move(summary);
}

}  // namespace

http::ServerOptions MonitorServerOptions(const std::string& address, int port) {
  http::ServerOptions options;
  options.address = address;
  options.port = port;
  // Two: /healthz answers while a scrape or /readyz waits for a slow database server.
  options.threads = 2;
  // Stack of 1 MiB, heads up to 8 KiB, bodies up to 4 KiB.
  options.stackBytes = 1u << 20;
  options.headLimit = 8u << 10;
  options.bodyLimit = 4u << 10;
  options.connectionLimit = 64;
  return options;
}

void WatchPageServer(metrics::Metrics& metrics, PageServer& server) {
  for (const Watch& watch : kWatches) {
    // The reader is copied into the closure while the server is captured by reference, so the page
    // server must outlive every scrape of these metrics.
    metrics.add(watch.family, [&server, read = watch.read] { return read(server); });
  }
}

void AnswerMonitor(PageServer& server, const http::Request& request, http::Response& response) {
  // Plain text is the default; only /metrics replaces the content type. Every answer, including
  // refusals, carries no-store.
  response.contentType = "text/plain; charset=utf-8";
  response.headers.emplace_back("Cache-Control", "no-store");
  if (request.method != "GET" && request.method != "HEAD") {
    response.headers.emplace_back("Allow", "GET, HEAD");
    return Answer(response, 405, "This listener answers GET and HEAD only.\n", "method refused");
  }
  std::string_view path = request.path();
  // Without a metrics registry, /metrics falls through to the 404 below.
  if (path == "/metrics" && server.metrics() != nullptr) {
    response.contentType = metrics::Metrics::kContentType;
    return Answer(response, 200, server.metrics()->scrape(), "metrics");
  }
  if (path == "/healthz") return Answer(response, 200, "ok\n", "healthy");
  if (path == "/readyz") {
    // Any reason from notReady turns the answer into a 503 and is written into the body.
    std::optional<std::string> why = server.notReady();
    if (why) return Answer(response, 503, "not ready: " + *why + "\n", "not ready");
    return Answer(response, 200, "ready\n", "ready");
  }
  // Any other path, including /metrics without a registry, is answered with 404.
  Answer(response, 404, "Nothing here: /metrics, /healthz and /readyz are.\n", "not found");
}

}  // namespace omserver::site
