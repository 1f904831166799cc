// `omserver serve` stopped and reloaded by signals, as systemd and the people who run the site
// do it: SIGTERM under load answers every request the server had read, whole, closes the
// connections after their answers, ends with status 0 within the drain time and leaves
// intact files, /readyz saying "stopping" meanwhile; the drain time running out or a second
// signal end it at once; SIGHUP reads the site's files again without dropping a connection.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "raw_client.h"
#include "serve_process.h"
#include "services/admin.h"
#include "sqlite_integrity.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using omtest::RawAnswer;
using omtest::RawClient;
using omtest::ServeProcess;
using omtest::SplitAnswers;

std::string Get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

size_t LengthOf(const RawAnswer& answer) { return answer.statusLine.size() + 2 + answer.head.size() + 2 + answer.body.size(); }

int StatusOf(const RawAnswer& answer) { return std::atoi(answer.statusLine.c_str() + 9); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A kept-alive connection that sends one request after the other and waits for each answer.
class Conversation {
 public:
  explicit Conversation(int port) : connection_(port) {}
  bool connected() const { return connection_.connected(); }

  struct Outcome {
    bool sent = false;
    bool whole = false;    // a complete answer came
    bool partial = false;  // some bytes of an answer came, and then the connection ended
    int status = 0;
    bool closes = false;   // the answer said "Connection: close"
    std::string body;
  };
  Outcome ask(const std::string& request, std::chrono::milliseconds limit = 10s) {
    Outcome outcome;
    outcome.sent = connection_.send(request);
    if (!outcome.sent) return outcome;
    std::string bytes = connection_.readUntil(
        [&](const std::string& received) { return SplitAnswers(received.substr(consumed_)).size() > 0; }, limit);
    std::vector<RawAnswer> answers = SplitAnswers(bytes.substr(consumed_));
    if (answers.empty()) {
      outcome.partial = bytes.size() > consumed_;
      return outcome;
    }
    consumed_ += LengthOf(answers.front());
    outcome.whole = true;
    outcome.status = StatusOf(answers.front());
    outcome.closes = answers.front().head.find("Connection: close\r\n") != std::string::npos;
    outcome.body = answers.front().body;
    return outcome;
  }
  bool closedAfter(std::chrono::milliseconds limit) {
    connection_.readUntilClosed(limit);
    return connection_.closedByServer();
  }
  bool closedByServer() const { return connection_.closedByServer(); }

 private:
  RawClient connection_;
  size_t consumed_ = 0;
};

// What one connection of the load sent, and what came back.
struct Sent {
  Clock::time_point at;
  Conversation::Outcome outcome;
};

TEST(ServeStopTest, SigtermUnderLoadAnswersEveryRequestItReadWholeAndEndsCleanly) {
  omtest::TempDir data;
  auto init = omtest::RunOmserver("init-db --demo --data " + data.path().string());
  ASSERT_EQ(init.status, 0) << init.err;
  // More request threads than connections: every request sent is read at once, so a
  // request sent well before the signal is one the server has read.
  ServeProcess server(data.path(), "serve.log",
                      {"--plugins", OM_TEST_PLUGIN_DIR, "--threads", "20", "--metrics-listen", "127.0.0.1:0",
                       "--drain-seconds", "5"});
  ASSERT_GT(server.port(), 0);
  ASSERT_GT(server.metricsPort(), 0);

  // Sixteen connections, each a request after the other: every request writes a mail (a
  // write transaction) and takes up to 80 ms in the plug-in.
  constexpr int kConnections = 16;
  std::vector<std::vector<Sent>> sent(kConnections);
  std::vector<std::thread> load;
  for (int client = 0; client < kConnections; ++client) {
    load.emplace_back([&, client] {
      Conversation conversation(server.port());
      if (!conversation.connected()) return;
      std::mt19937 random(static_cast<unsigned>(client));
      for (int n = 0; n < 100000; ++n) {
        Sent one{Clock::now(), {}};
        one.outcome = conversation.ask(Get("/OMHttpProbe?mailto=load@example.org&mailbody=b&mailn=" + std::to_string(client) +
                                           "-" + std::to_string(n) + "&sleep=" + std::to_string(random() % 80)));
        sent[client].push_back(one);
        if (!one.outcome.whole) return;
        if (one.outcome.closes) {
          EXPECT_TRUE(conversation.closedAfter(5s)) << "a connection said to close stays open";
          return;
        }
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  // One slow request keeps the server draining for a while.
  Conversation slow(server.port());
  Conversation::Outcome slowOutcome;
  std::thread slowThread([&] { slowOutcome = slow.ask(Get("/OMHttpProbe?sleep=1500"), 10s); });
  std::this_thread::sleep_for(200ms);

  const Clock::time_point signalled = Clock::now();
  server.signal(SIGTERM);
  std::this_thread::sleep_for(200ms);
  httplib::Client monitor("127.0.0.1", server.metricsPort());
  auto ready = monitor.Get("/readyz");
  ASSERT_TRUE(ready) << "the metrics listener answers while the server drains";
  EXPECT_EQ(ready->status, 503);
  EXPECT_NE(ready->body.find("stopping"), std::string::npos) << ready->body;
  EXPECT_FALSE(RawClient(server.port()).connected()) << "no new connection is taken while the server drains";

  int status = server.waitForExit(8s);
  const auto took = Clock::now() - signalled;
  for (std::thread& thread : load) thread.join();
  slowThread.join();
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 5s) << "within the drain time";
  EXPECT_FALSE(RawClient(server.port()).connected()) << "nothing listens after the stop";

  EXPECT_TRUE(slowOutcome.whole) << "the request under way when the signal came gets its answer";
  EXPECT_EQ(slowOutcome.status, 302);
  EXPECT_TRUE(slowOutcome.closes);

  size_t answered = 0;
  size_t answeredAfterSignal = 0;
  for (int client = 0; client < kConnections; ++client) {
    SCOPED_TRACE("connection " + std::to_string(client));
    ASSERT_FALSE(sent[client].empty());
    for (const Sent& one : sent[client]) {
      EXPECT_FALSE(one.outcome.partial) << "an answer that came was cut short";
      if (!one.outcome.whole) {
        // Only a request that crossed the signal may go unread; one sent well before it was
        // read and must have its answer.
        EXPECT_GT(one.at, signalled - 100ms) << "a request read before the signal got no answer";
        continue;
      }
      EXPECT_EQ(one.outcome.status, 302) << one.outcome.body;
      answered += 1;
    }
    const Conversation::Outcome& last = sent[client].back().outcome;
    if (last.whole) {
      EXPECT_TRUE(last.closes) << "the last answer of a connection says it closes";
      answeredAfterSignal += 1;
    }
  }
  EXPECT_GT(answered, static_cast<size_t>(kConnections));
  EXPECT_GT(answeredAfterSignal, 0u) << "requests under way at the signal were answered";

  // Every answer the clients got is one the server logged, and one mail the store kept: no
  // request was committed without its answer, nor answered without its commit.
  const std::string log = ReadFile(data.path() / "serve.log");
  EXPECT_EQ(Count(log, " GET /OMHttpProbe 302 "), answered + 1) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
    if (entry.path().extension() == ".sqlite") {
      EXPECT_EQ(omtest::IntegrityOf(entry.path()), "ok") << entry.path();
    }
  }
  omserver::Host host(data.path(), omtest::StoreSetting());
  EXPECT_EQ(omserver::services::Mails(host).size(), answered);
}

TEST(ServeStopTest, TheDrainTimeRunningOutOrASecondSignalEndTheServerAtOnce) {
  struct Case {
    const char* name;
    const char* drainSeconds;
    bool secondSignal;
    int status;
    std::chrono::milliseconds earliest, latest;
    const char* logSays;
  };
  const Case kCases[] = {
      {"the drain time runs out", "1", false, 1, 900ms, 3000ms, "the drain time (1 s) is over"},
      {"a second signal", "10", true, 128 + SIGTERM, 0ms, 1500ms, "stopping at once (a second signal 15)"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    omtest::TempDir data;
    ServeProcess server(data.path(), "serve.log", {"--plugins", OM_TEST_PLUGIN_DIR, "--drain-seconds", row.drainSeconds});
    ASSERT_GT(server.port(), 0);
    Conversation stuck(server.port());
    std::thread asking([&] { stuck.ask(Get("/OMHttpProbe?sleep=5000"), 10s); });
    std::this_thread::sleep_for(300ms);

    const Clock::time_point signalled = Clock::now();
    server.signal(SIGTERM);
    if (row.secondSignal) {
      std::this_thread::sleep_for(300ms);
      server.signal(SIGTERM);
    }
    int status = server.waitForExit(6s);
    const auto took = Clock::now() - signalled;
    asking.join();
    EXPECT_EQ(status, row.status);
    EXPECT_GE(took, row.earliest);
    EXPECT_LT(took, row.latest);
    EXPECT_TRUE(stuck.closedByServer()) << "the request still under way is cut off";
    EXPECT_NE(ReadFile(data.path() / "serve.log").find(row.logSays), std::string::npos) << ReadFile(data.path() / "serve.log");
  }
}

TEST(ServeStopTest, SighupReadsTheSiteFilesAgainWithoutDroppingAConnection) {
  omtest::TempDir data;
  const std::filesystem::path site = data.path() / "site";
  std::filesystem::copy(std::filesystem::path(OM_SOURCE_DIR) / "omserver" / "site" / "www", site,
                        std::filesystem::copy_options::recursive);
  auto write = [](const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; };
  write(site / "messages.json", R"({"3206": "Message before"})");
  write(data.path() / "src1.json", R"({"/OMHttpProbe": {"hostvar": "before"}})");
  ServeProcess server(data.path(), "serve.log", {"--plugins", OM_TEST_PLUGIN_DIR, "--site", site.string()});
  ASSERT_GT(server.port(), 0);

  // One kept-alive connection for the whole test: a message page and the host variable.
  Conversation visitor(server.port());
  auto look = [&] {
    Conversation::Outcome page = visitor.ask(Get("/OMHttpProbe?reply=fail&code=3206"));
    Conversation::Outcome client = visitor.ask(Get("/client/OMHttpProbe?reply=fail&code=3206"));
    EXPECT_TRUE(page.whole && client.whole && !page.closes && !client.closes) << "the connection is kept";
    return std::make_pair(page.body, client.body);
  };
  auto [page, client] = look();
  EXPECT_NE(page.find("Message before"), std::string::npos) << page;
  EXPECT_NE(client.find("src1=before"), std::string::npos) << client;

  write(site / "messages.json", R"({"3206": "Message after"})");
  write(data.path() / "src1.json", R"({"/OMHttpProbe": {"hostvar": "after"}})");
  server.signal(SIGHUP);
  for (int i = 0; i < 100 && page.find("Message after") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    std::tie(page, client) = look();
  }
  EXPECT_NE(page.find("Message after"), std::string::npos) << page;
  EXPECT_NE(client.find("src1=after"), std::string::npos) << client;

  // A file that cannot be read leaves the site as it was, and says why.
  write(site / "messages.json", "{not json");
  server.signal(SIGHUP);
  std::string log;
  for (int i = 0; i < 100 && log.find("reload failed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    log = ReadFile(data.path() / "serve.log");
  }
  EXPECT_NE(log.find("reload failed, the site goes on as it was: the site's files: "), std::string::npos) << log;
  std::tie(page, client) = look();
  EXPECT_NE(page.find("Message after"), std::string::npos) << page;
  EXPECT_FALSE(visitor.closedByServer());
}

}  // namespace
