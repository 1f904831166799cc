// The listener beside the site for the people who run it (`--metrics-listen`): the metrics in
// the Prometheus text format, and the two answers a load balancer or a supervisor polls.
//   GET /metrics  every figure (metrics/metrics.h)
//   GET /healthz  200 "ok" while the process answers
//   GET /readyz   200 "ready", or 503 with the reason: stopping, no plug-in loaded, the store
//                 cannot be reached
// Anything else is 404 (405 for a method other than GET and HEAD). It never runs a plug-in
// and never reads a request's values into a label.
#ifndef OM_OMSERVER_SITE_MONITOR_H
#define OM_OMSERVER_SITE_MONITOR_H

#include <string>

#include "http/server.h"
#include "metrics/metrics.h"

namespace omserver::site {

class PageServer;

// The metrics listener's server: two threads, a few connections, small requests only.
http::ServerOptions MonitorServerOptions(const std::string& address, int port);

// Registers what the page server's metrics read when scraped: connections and refusals of
// the site's listener, plug-ins and their bridges, the store's pools, SIGHUP reloads, and
// what the store holds (sessions, waiting lines, the outbox).
void WatchPageServer(metrics::Metrics& metrics, PageServer& server);

void AnswerMonitor(PageServer& server, const http::Request& request, http::Response& response);

}  // namespace omserver::site

#endif
