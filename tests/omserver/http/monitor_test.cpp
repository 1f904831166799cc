// The metrics listener as the people who run the site use it: after a known set of requests
// /metrics shows each counted under its page and kind of reply (and nothing a request named
// becomes a label), the values the store holds are read when scraped, and /healthz and
// /readyz answer what a load balancer asks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "page_server_fixture.h"
#include "raw_client.h"
#include "services/admin.h"
#include "sessions/sessions.h"

namespace omserver::site {
namespace {

using namespace std::chrono_literals;

// The value of one series of a scrape ("name{labels}"), or -1 when the scrape lacks it.
double Sample(const std::string& scrape, const std::string& series) {
  // Scans for the series followed by a space, so a series that merely starts with the same text is
  // never matched.
  size_t at = 0;
  while ((at = scrape.find(series + " ", at)) != std::string::npos) {
    // A match counts only at the start of the scrape or right after a newline, so the text cannot
    // be found in the middle of another series or a comment line; the number after the space is
    // read with strtod.
    if (at == 0 || scrape[at - 1] == '\n') return std::strtod(scrape.c_str() + at + series.size() + 1, nullptr);
    // Moves past a mid-line match so the search goes on from beyond it instead of finding it
    // again.
    at += series.size();
  }
  // Because an absent series gives -1, an expectation of 0 (such as failure_1xxx below) also
  // requires the series to be present in the scrape.
  return -1;
}

// Sample compares text exactly, so the label order here, page before reply, must match the order
// the scrape writes them in.
std::string Requests(const std::string& page, const std::string& reply) {
  return "omserver_requests_total{page=\"" + page + "\",reply=\"" + reply + "\"}";
}

class MonitorTest : public PageServerTest {
 protected:
  void startWithMetrics(const std::function<void(ServeOptions&)>& more = {}) {
    // Port 0 lets the listener take any free port; the real one is read back through metricsPort.
    // The extra callback runs after these settings, so it can add to them or change them.
    start([&](ServeOptions& options) {
      options.metricsAddress = "127.0.0.1";
      options.metricsPort = 0;
      if (more) more(options);
    });
    // An ASSERT in a void helper only leaves the helper; the test body still runs afterwards.
    ASSERT_GT(server->metricsPort(), 0);
  }
  httplib::Result askMonitor(const std::string& path) {
    // Each call makes a new client, with a 10 s read timeout so a stalled listener fails the test
    // instead of hanging it.
    httplib::Client monitor("127.0.0.1", server->metricsPort());
    monitor.set_read_timeout(10, 0);
    return monitor.Get(path);
  }
  std::string scrape() {
    auto result = askMonitor("/metrics");
    EXPECT_TRUE(result);
    if (!result) return {};
    EXPECT_EQ(result->status, 200);
    // The Prometheus text exposition format, version 0.0.4.
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return result->body;
  }
};

TEST_F(MonitorTest, EachAnswerCountsUnderItsPageAndKindOfReplyAndNoRequestNamesALabel) {
  startWithMetrics();
  const std::pair<const char*, const char*> kRequests[] = {
      {"GET", "/OMHttpProbe?reply=redirect"},
      {"GET", "/OMHttpProbe?reply=redirect&to=/x.html"},
      {"GET", "/OMHttpProbe?reply=relay"},
      {"GET", "/OMHttpProbe?reply=fail&code=3206"},
      {"GET", "/client/OMHttpProbe?reply=fail&code=4005"},  // the client path counts as its page
      {"GET", "/OMHttpProbe?reply=fail&code=42"},
      {"GET", "/OMHttpProbe?reply=none"},
      {"HEAD", "/OMHttpProbe?reply=redirect"},  // refused: a HEAD takes no step of a conversation
      {"GET", "/OMPrepare?URL=/next.htm&GT=7"},
      {"GET", "/index.html"},
      {"GET", "/no-such-page-made-up"},
      {"GET", "/OMHttpProbeMadeUp?reply=redirect"},
      {"DELETE", "/OMPrepare"},
  };
  for (const auto& [method, target] : kRequests) {
    httplib::Request request;
    request.method = method;
    request.path = target;
    // Each request goes over the fixture's site client, not the metrics listener; a null result
    // means the connection itself failed.
    auto result = client().send(request);
    ASSERT_TRUE(result) << method << " " << target;
  }
  {
    // A line that is not HTTP never reaches a page, so it shows up only in
    // omserver_http_refused_total{class="4xx"}, which is the 1 expected below.
    omtest::RawClient broken(port);
    ASSERT_TRUE(broken.send("GARBAGE\r\n\r\n"));
    broken.readUntilClosed();
  }

  const std::string text = scrape();
  // Worked counts: two redirect probes are the 2 successes; the seven GET probes plus the HEAD
  // give 8 OMHttpProbe durations; index.html, the unknown page and the made-up probe name give 3
  // under (site), and the last two of these are its 2 refusals.
  const std::pair<std::string, double> kExpected[] = {
      {Requests("OMHttpProbe", "success"), 2},
      {Requests("OMHttpProbe", "relay"), 1},
      {Requests("OMHttpProbe", "failure_3xxx"), 1},
      {Requests("OMHttpProbe", "failure_4xxx"), 1},
      {Requests("OMHttpProbe", "failure_other"), 1},
      {Requests("OMHttpProbe", "no_reply"), 1},
      {Requests("OMHttpProbe", "refused_4xx"), 1},
      {Requests("OMHttpProbe", "failure_1xxx"), 0},
      {Requests("OMPrepare", "success"), 1},
      {Requests("OMPrepare", "refused_4xx"), 1},
      {Requests("OMAccount", "success"), 0},
      {Requests("(site)", "page"), 1},
      {Requests("(site)", "refused_4xx"), 2},
      {"omserver_request_duration_seconds_count{page=\"OMHttpProbe\"}", 8},
      {"omserver_request_duration_seconds_count{page=\"(site)\"}", 3},
      {"omserver_requests_in_progress", 0},
      {"omserver_http_refused_total{class=\"4xx\"}", 1},
      {"omserver_plugins_loaded", static_cast<double>(server->pluginNames().size())},
  };
  for (const auto& [series, value] : kExpected) EXPECT_EQ(Sample(text, series), value) << series << " in\n" << text;
  // Paths the site does not know are counted under "(site)", so no request can add a label value
  // of its own.
  EXPECT_EQ(text.find("MadeUp"), std::string::npos) << "a path a request named became a label:\n" << text;
  EXPECT_EQ(text.find("no-such-page"), std::string::npos) << text;
  EXPECT_GT(Sample(text, "omserver_store_leases_total{database=\"host\"}"), 0) << text;
}

TEST_F(MonitorTest, OpenConnectionsAreCountedAsTheyComeAndGo) {
  startWithMetrics();
  // Every call takes a fresh scrape; waitFor polls at most 100 times, 20 ms apart (about 2 s), and
  // returns the last reading even when it never matched.
  auto open = [&] { return Sample(scrape(), "omserver_http_connections_open"); };
  auto waitFor = [&](double wanted) {
    for (int i = 0; i < 100 && open() != wanted; ++i) std::this_thread::sleep_for(20ms);
    return open();
  };
  {
    // The clients only open connections; leaving the block destroys them, which closes the
    // connections, so the count is expected to drop back to 0.
    std::vector<std::unique_ptr<omtest::RawClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<omtest::RawClient>(port));
    EXPECT_EQ(waitFor(3), 3);
  }
  EXPECT_EQ(waitFor(0), 0);
}

TEST_F(MonitorTest, WhatTheStoreHoldsIsReadWhenScrapedAtMostOnceASecond) {
  startWithMetrics();
  Host& host = server->host();
  PlantSession(host, SessionKind::Browser, "TAG", "S1", {{"a", "1"}});
  PlantSession(host, SessionKind::Keyed, "KEYTAG", "K1", {{"b", "2"}});
  services::ServerConfig harbour;
  harbour.rid = 1;
  harbour.gsid = "G1";
  harbour.name = "Harbour";
  harbour.fields = {{"queued", 1}};
  services::AddServer(host, harbour);
  // Two waiting in server 1's line, one admitted; one waiting for a server the site does not
  // have, which no label may name.
  host.withState([](Database& db) {
    // T3 waits for server 99, which was never added; with T4 admitted, server 1's line holds only
    // T1 and T2, the 2 expected below.
    const std::pair<const char*, int32_t> kTickets[] = {{"T1", 1}, {"T2", 1}, {"T3", 99}};
    for (const auto& [ticket, rid] : kTickets) {
      db.prepare("INSERT INTO svc_queue (ticket, rid, seq, state, entered, polled) VALUES (?, ?, 1, 'waiting', 0, 0)")
          .bind(1, ticket)
          .bind(2, rid)
          .run();
    }
    db.prepare("INSERT INTO svc_queue (ticket, rid, seq, state, entered, polled) VALUES ('T4', 1, 2, 'admitted', 0, 0)").run();
  });
  // The scrape below expects two of the three mails queued and one failed.
  services::SetMailFailFrom(host, 3);
  for (int n = 1; n <= 3; ++n) {
    auto sent = client().Get("/OMHttpProbe?mailto=a@example.org&mailbody=hello&mailn=" + std::to_string(n));
    ASSERT_TRUE(sent);
  }

  std::string text = scrape();
  const std::pair<std::string, double> kExpected[] = {
      {"omserver_sessions_stored{kind=\"browser\"}", 1},
      {"omserver_sessions_stored{kind=\"keyed\"}", 1},
      {"omserver_waiting_line_length{server=\"1\"}", 2},
      {"omserver_mails{state=\"queued\"}", 2},
      {"omserver_mails{state=\"sent\"}", 0},
      {"omserver_mails{state=\"failed\"}", 1},
  };
  for (const auto& [series, value] : kExpected) EXPECT_EQ(Sample(text, series), value) << series << " in\n" << text;
  // The requests above prepared statements, and found some prepared again; the dialect's
  // cache is shown (these requests ran no plug-in statement).
  for (const char* series : {"omserver_statement_cache_lookups_total{outcome=\"hit\"}",
                             "omserver_statement_cache_lookups_total{outcome=\"miss\"}"}) {
    EXPECT_GT(Sample(text, series), 0) << series << " in\n" << text;
  }
  // The check only requires the series to be present, since an absent one gives -1.
  EXPECT_GE(Sample(text, "omserver_dialect_cache_lookups_total{outcome=\"miss\"}"), 0) << text;
  EXPECT_EQ(text.find("server=\"99\""), std::string::npos) << text;

  // Within the second the store is not read again; after it, it is.
  PlantSession(host, SessionKind::Browser, "TAG", "S2", {{"a", "1"}});
  // The planted session is not yet seen, because the store was read less than a second ago; after
  // the 1100 ms sleep a new scrape reads it again.
  EXPECT_EQ(Sample(scrape(), "omserver_sessions_stored{kind=\"browser\"}"), 1);
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Sample(scrape(), "omserver_sessions_stored{kind=\"browser\"}"), 2);
}

TEST_F(MonitorTest, HealthAndReadinessAnswerOnTheMetricsListener) {
  startWithMetrics();
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  const Case kCases[] = {
      {"GET", "/healthz", 200, "ok\n"},
      {"GET", "/readyz", 200, "ready\n"},
      {"POST", "/readyz", 405, "This listener answers GET and HEAD only.\n"},
      {"GET", "/OMPrepare?URL=/x", 404, "Nothing here: /metrics, /healthz and /readyz are.\n"},
  };
  // One client is reused for all four rows, including the POST and the unknown path.
  httplib::Client monitor("127.0.0.1", server->metricsPort());
  for (const Case& row : kCases) {
    httplib::Request request;
    request.method = row.method;
    request.path = row.path;
    auto result = monitor.send(request);
    ASSERT_TRUE(result) << row.method << " " << row.path;
    EXPECT_EQ(result->status, row.status) << row.method << " " << row.path;
    EXPECT_EQ(result->body, row.body) << row.method << " " << row.path;
  }
  // The site itself has none of them.
  auto site = client().Get("/healthz");
  ASSERT_TRUE(site);
  EXPECT_EQ(site->status, 404);
}

TEST_F(MonitorTest, AServerWithoutPlugInsIsAliveButNotReady) {
  // An empty temporary directory as the only plug-in directory leaves the server with no plug-in
  // loaded.
  omtest::TempDir empty;
  startWithMetrics([&](ServeOptions& options) { options.pluginDirs = {empty.path()}; });
  auto health = askMonitor("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto ready = askMonitor("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, "not ready: no plug-in is loaded\n");
}

}  // namespace
}  // namespace omserver::site
