// The HTTP server against one client that takes more than its share: thousands of idle
// connections, connections that all hang in a head, a proxy's clients told apart by
// X-Forwarded-For, bodies held in memory past the budget, and heads whose Host or
// Transfer-Encoding cannot be taken as they are. The clients are many addresses of the
// loopback (127.0.0.0/8 all answers), each connection bound to its own.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "raw_client.h"
#include "serve_process.h"
#include "test_support.h"

namespace omserver::http {
namespace {

using omtest::RawAnswer;
using omtest::RawClient;
using omtest::SplitAnswers;
using namespace std::chrono_literals;

// Raises this process's descriptor limit to its hard limit; false when even that is below
// `needed`.
bool RaiseDescriptorLimit(rlim_t needed) {
  // Fails when the limits cannot be read or the hard limit is below `needed`. Otherwise the soft
  // limit is raised to the hard one, not just to `needed`.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < needed) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Waits up to `limit` for `done`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  // `done` is checked before the deadline, so a condition already true returns at once. Otherwise
  // it polls every 5 ms.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Used as the stop condition for `readUntil`: reading ends once at least one whole answer can be
// split out.
bool OneAnswer(const std::string& bytes) { return !SplitAnswers(bytes).empty(); }

// The first answer a connection gets within `limit`, or an empty one.
RawAnswer FirstAnswer(RawClient& client, std::chrono::milliseconds limit = 5000ms) {
  // Later answers are dropped. An empty RawAnswer has an empty status line, so a missing answer
  // fails the status comparisons instead of crashing.
  std::vector<RawAnswer> answers = SplitAnswers(client.readUntil(OneAnswer, limit));
  return answers.empty() ? RawAnswer{} : answers.front();
}

std::string Get(const std::string& path, const std::string& fields = "") {
  // Each entry in `fields` must end in "\r\n". The final "\r\n" closes the head, and no body is
  // sent.
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
}

class LimitsTest : public ::testing::Test {
 protected:
  void start(ServerOptions options) {
    // Port 0 lets the system pick a free port, and `bind()` returns the one chosen.
    options.port = 0;
    // The request log is made before the server that is given it by reference. `stop()` resets the
    // server before the log can go, so the server never outlives its log.
    log = std::make_unique<RequestLog>(logText);
    server = std::make_unique<Server>(
        options,
        [](const Request& request, Response& response) {
          response.contentType = "text/plain";
          // The handler echoes what the server decided about the request (client address, HTTPS
          // flag and body size), so tests read the server's conclusions from the body.
          response.body = "client=" + std::string(request.clientAddress) + " secure=" + (request.secure ? "1" : "0") +
                          " body=" + std::to_string(request.body.size());
        },
        *log);
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }
  void TearDown() override { stop(); }
  void stop() {
    // Each step checks whether there is anything left to stop, so `stop()` can run again from
    // TearDown after a test or a loop already called it.
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    server.reset();
  }
  std::string logLines() {
    // Stopping first means every request the server handled has been written to `logText` before
    // it is read.
    stop();
    return logText.str();
  }

  std::ostringstream logText;
  std::unique_ptr<RequestLog> log;
  std::unique_ptr<Server> server;
  std::thread thread;
  int port = 0;
};

TEST_F(LimitsTest, ThousandsOfIdleConnectionsFromOneAddressLeaveTheSiteOpenToOthers) {
  // 4100 idle connections all come from 127.0.0.1. Both ends of each connection count against this
  // process, hence twice that many descriptors plus 300 spare.
  constexpr size_t kIdle = 4100;
  // Both ends of every connection live in this process.
  if (!RaiseDescriptorLimit(2 * kIdle + 300)) GTEST_SKIP() << "the descriptor limit (ulimit -Hn) is below " << 2 * kIdle + 300;
  struct Case {
    const char* name;
    size_t perAddress;
  };
  // The first case keeps the default per-address limit. The second sets it far above 4100, so the
  // server's total connection limit is what has to make room.
  const Case cases[] = {
      {"the address's own limit is reached first", ServerOptions{}.connectionsPerAddress},
      {"the total is reached (no limit per address)", 100000},
  };
  for (const Case& test : cases) {
    ServerOptions options;
    options.threads = 2;
    options.connectionsPerAddress = test.perAddress;
    options.pressureIdleTimeout = 60000ms;  // the idle ones stay for the length of the test
    start(options);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (size_t i = 0; i < kIdle; ++i) {
      idle.push_back(std::make_unique<RawClient>(port, "127.0.0.1"));
      ASSERT_TRUE(idle.back()->connected()) << test.name << ": connection " << i;
    }

    auto began = std::chrono::steady_clock::now();
    RawClient other(port, "127.0.0.2");
    // The other address must still be answered within a second, and its answer must name its own
    // address.
    ASSERT_TRUE(other.send(Get("/other")));
    RawAnswer answer = FirstAnswer(other, 1000ms);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << test.name;
    EXPECT_LT(took, 1000ms) << test.name;
    EXPECT_EQ(answer.body, "client=127.0.0.2 secure=0 body=0") << test.name;

    // Room was made from the idle-longest: the first is gone, the last is still served.
    idle.front()->readUntilClosed(2000ms);
    EXPECT_TRUE(idle.front()->closedByServer()) << test.name;
    ASSERT_TRUE(idle.back()->send(Get("/last")));
    EXPECT_EQ(FirstAnswer(*idle.back()).statusLine, "HTTP/1.1 200 OK") << test.name;
    // At most as many connections stay open as the smaller of the two limits allows, plus 1 for
    // the other address's connection.
    EXPECT_LE(server->openConnections(), std::min<size_t>(test.perAddress, options.connectionLimit) + 1) << test.name;
    // The server is stopped before the next case, and `start` builds a new one with that case's
    // options.
    stop();
  }
}

TEST_F(LimitsTest, AnAddressWhoseConnectionsAllHangInAHeadGets503ForTheNextOne) {
  ServerOptions options;
  options.connectionsPerAddress = 4;
  start(options);
  std::vector<std::unique_ptr<RawClient>> hanging;
  for (int i = 0; i < 4; ++i) {
    hanging.push_back(std::make_unique<RawClient>(port, "127.0.0.3"));
    // Each head ends in the middle of a field value, so all four connections wait in a head that
    // is never finished.
    ASSERT_TRUE(hanging.back()->send("GET /hang HTTP/1.1\r\nHost: x\r\nX-Slow: "));
  }
  ASSERT_TRUE(WaitFor([&] { return server->openConnections() == 4; }));

  // A fifth connection from the same address gets a 503 with "Retry-After: 5", and the server
  // closes it.
  RawClient fifth(port, "127.0.0.3");
  fifth.send(Get("/fifth"));
  std::vector<RawAnswer> refused = SplitAnswers(fifth.readUntilClosed(3000ms));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(refused[0].head.find("Retry-After: 5\r\n"), std::string::npos) << refused[0].head;
  EXPECT_TRUE(fifth.closedByServer());

  RawClient elsewhere(port, "127.0.0.4");
  ASSERT_TRUE(elsewhere.send(Get("/elsewhere")));
  EXPECT_EQ(FirstAnswer(elsewhere).statusLine, "HTTP/1.1 200 OK") << "another address is not held up";

  // Once one of them is idle, the address's next connection takes its place.
  ASSERT_TRUE(hanging[0]->send("y\r\n\r\n"));
  EXPECT_EQ(FirstAnswer(*hanging[0]).statusLine, "HTTP/1.1 200 OK");
  RawClient sixth(port, "127.0.0.3");
  ASSERT_TRUE(sixth.send(Get("/sixth")));
  EXPECT_EQ(FirstAnswer(sixth).statusLine, "HTTP/1.1 200 OK");
  hanging[0]->readUntilClosed(2000ms);
  EXPECT_TRUE(hanging[0]->closedByServer()) << "the idle one made room";

  // `logLines()` stops the server, so the second search reads the same complete text through
  // `logText.str()`.
  EXPECT_NE(logLines().find("127.0.0.3:"), std::string::npos);
  EXPECT_NE(logText.str().find(" - - 503 too many connections from this address"), std::string::npos) << logText.str();
}

TEST_F(LimitsTest, BehindATrustedProxyTheLimitCountsTheClientItNames) {
  ServerOptions options;
  options.connectionsPerAddress = 3;
  options.trustedProxies = {*ParseAddressRange("127.0.0.1")};
  start(options);
  // Three requests of one client through the proxy, each halfway through its body.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(port, "127.0.0.1"));
    // Each request announces 10 body bytes but sends 2. `bodyBytesHeld` reaching 30 = 3 × 10 shows
    // the server counts the full Content-Length as soon as it takes a body.
    ASSERT_TRUE(held.back()->send("POST /held HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 203.0.113.9\r\nContent-Length: 10\r\n\r\nab"));
  }
  ASSERT_TRUE(WaitFor([&] { return server->bodyBytesHeld() == 30; })) << server->bodyBytesHeld();

  struct Case {
    const char* name;
    const char* from;
    std::string fields;
    const char* statusLine;
    const char* body;
  };
  const Case cases[] = {
      {"a fourth of that client", "127.0.0.1", "X-Forwarded-For: 203.0.113.9\r\n", "HTTP/1.1 503 Service Unavailable", nullptr},
      {"another client of the proxy", "127.0.0.1", "X-Forwarded-For: 198.51.100.7\r\n", "HTTP/1.1 200 OK",
       "client=198.51.100.7 secure=0 body=0"},
      {"what the client wrote itself is passed over", "127.0.0.1",
       "X-Forwarded-For: 203.0.113.9, 198.51.100.8\r\nX-Forwarded-Proto: https\r\n", "HTTP/1.1 200 OK",
       "client=198.51.100.8 secure=1 body=0"},
      {"a peer that is not a proxy is its own client", "127.0.0.2",
       "X-Forwarded-For: 203.0.113.9\r\nX-Forwarded-Proto: https\r\n", "HTTP/1.1 200 OK", "client=127.0.0.2 secure=0 body=0"},
  };
  for (const Case& test : cases) {
    RawClient client(port, test.from);
    client.send(Get("/x", test.fields));
    RawAnswer answer = FirstAnswer(client);
    EXPECT_EQ(answer.statusLine, test.statusLine) << test.name;
    if (test.body != nullptr) {
      EXPECT_EQ(answer.body, test.body) << test.name;
    }
  }
  for (auto& client : held) {
    // The remaining 8 bytes complete each 10-byte body, which is answered as from the forwarded
    // client.
    ASSERT_TRUE(client->send("cdefghij"));
    EXPECT_EQ(FirstAnswer(*client).body, "client=203.0.113.9 secure=0 body=10");
  }
  std::string lines = logLines();
  EXPECT_NE(lines.find(" 203.0.113.9,127.0.0.1:"), std::string::npos) << "the log names the client and its proxy:\n" << lines;
  EXPECT_NE(lines.find(" 503 too many connections from this client "), std::string::npos) << lines;
}

TEST_F(LimitsTest, PastThreeQuartersOfTheLimitIdleConnectionsGoAfterASecond) {
  ServerOptions options;
  // The limit is 40, so three quarters is 30. The 20 early connections stay below that, and 11
  // more bring the count to 31.
  options.connectionLimit = 40;
  start(options);
  auto open = [&](std::vector<std::unique_ptr<RawClient>>& into, size_t how_many) {
    for (size_t i = 0; i < how_many; ++i) {
      into.push_back(std::make_unique<RawClient>(port));
      ASSERT_TRUE(into.back()->send(Get("/kept")));
      ASSERT_EQ(FirstAnswer(*into.back()).statusLine, "HTTP/1.1 200 OK");
    }
  };
  std::vector<std::unique_ptr<RawClient>> early;
  open(early, 20);
  // The early connections are left idle for 1.5 s, past the one-second cutoff that applies above
  // three quarters, but below that count they must stay open.
  std::this_thread::sleep_for(1500ms);
  for (auto& client : early) {
    client->readAvailable();
    ASSERT_FALSE(client->closedByServer()) << "below 3/4 of the limit an idle connection keeps its 15 s";
  }
  std::vector<std::unique_ptr<RawClient>> late;
  open(late, 11);
  for (auto& client : early) {
    // Once 31 are open, the early connections, idle for more than a second, are closed within 2.5
    // s.
    client->readUntilClosed(2500ms);
    EXPECT_TRUE(client->closedByServer()) << "idle for more than a second past 3/4 of the limit";
  }
}

TEST_F(LimitsTest, BodiesPastTheBudgetOrTheClientsShareGet503AndTheBudgetComesBack) {
  ServerOptions options;
  options.threads = 2;
  options.bodyBudget = 4u << 20;  // a client's share: one body of the 1 MiB limit
  start(options);
  const std::string bigHead = "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n";
  const std::string allButOne(1048575, 'b');
  const std::string small = "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  // The server must answer exactly once, with a 503 carrying "Retry-After: 5", and close the
  // connection.
  auto expectBusy = [&](const char* from, const char* name) {
    RawClient client(port, from);
    client.send(small);
    std::vector<RawAnswer> answers = SplitAnswers(client.readUntilClosed(3000ms));
    ASSERT_EQ(answers.size(), 1u) << name;
    EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 503 Service Unavailable") << name;
    EXPECT_NE(answers[0].head.find("Retry-After: 5\r\n"), std::string::npos) << name << ": " << answers[0].head;
  };

  std::vector<std::unique_ptr<RawClient>> big;
  big.push_back(std::make_unique<RawClient>(port, "127.0.0.5"));
  // The body is sent one byte short of its 1048576, so it stays held. Its full length counts at
  // once, which fills this client's 1 MiB share.
  ASSERT_TRUE(big.back()->send(bigHead + allButOne));
  ASSERT_TRUE(WaitFor([&] { return server->bodyBytesHeld() == (1u << 20); })) << server->bodyBytesHeld();
  expectBusy("127.0.0.5", "the same client, its share full");

  for (const char* from : {"127.0.0.6", "127.0.0.7", "127.0.0.8"}) {
    big.push_back(std::make_unique<RawClient>(port, from));
    ASSERT_TRUE(big.back()->send(bigHead + allButOne));
  }
  // Four clients with 1 MiB each make 4 MiB, the whole budget, so a fifth address is refused even
  // though its own share is empty.
  ASSERT_TRUE(WaitFor([&] { return server->bodyBytesHeld() == (4u << 20); })) << server->bodyBytesHeld();
  expectBusy("127.0.0.9", "another client, the budget full");

  ASSERT_TRUE(big[0]->send("b"));
  EXPECT_EQ(FirstAnswer(*big[0]).body, "client=127.0.0.5 secure=0 body=1048576");
  RawClient after(port, "127.0.0.9");
  ASSERT_TRUE(after.send(small));
  EXPECT_EQ(FirstAnswer(after).body, "client=127.0.0.9 secure=0 body=5") << "an answered body gives its room back";
  for (size_t i = 1; i < big.size(); ++i) {
    ASSERT_TRUE(big[i]->send("b"));
    EXPECT_EQ(FirstAnswer(*big[i]).statusLine, "HTTP/1.1 200 OK") << i;
  }
  EXPECT_TRUE(WaitFor([&] { return server->bodyBytesHeld() == 0; })) << "every byte given back: " << server->bodyBytesHeld();
  std::string lines = logLines();
  EXPECT_NE(lines.find("503 this client's bodies fill its share of memory"), std::string::npos) << lines;
  EXPECT_NE(lines.find("503 request bodies fill the memory set aside for them"), std::string::npos) << lines;
}

TEST_F(LimitsTest, AHeadWithoutOneHostOrWithATransferCodingOtherThanChunkedIsRefused) {
  start(ServerOptions{});
  // The leading "\r\n\r\n" ends the Transfer-Encoding line and the head. Then comes one 5-byte
  // chunk and the last chunk.
  const std::string chunkedBody = "\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* statusLine;
    const char* body;  // of an accepted request
  };
  // An encoding list not ending in chunked gives 501. Chunked appearing twice or not last (even
  // across fields), an empty list, or Transfer-Encoding on HTTP/1.0 gives 400. Coding names match
  // regardless of case. HTTP/1.0 may omit Host, and an empty Host is accepted.
  const Case cases[] = {
      {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {"two Host fields", "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {"two Host fields on HTTP/1.0", "GET /a HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.0 400 Bad Request", nullptr},
      {"a Host with a path", "GET /a HTTP/1.1\r\nHost: x.example/evil\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {"a Host with user information", "GET /a HTTP/1.1\r\nHost: me@x.example\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {"xchunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked" + chunkedBody, "HTTP/1.1 501 Not Implemented",
       nullptr},
      {"identity", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity" + chunkedBody, "HTTP/1.1 501 Not Implemented",
       nullptr},
      {"gzip, then chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked" + chunkedBody,
       "HTTP/1.1 501 Not Implemented", nullptr},
      {"chunked, then identity", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity" + chunkedBody,
       "HTTP/1.1 400 Bad Request", nullptr},
      {"chunked twice", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked" + chunkedBody,
       "HTTP/1.1 400 Bad Request", nullptr},
      {"chunked in two fields", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked" + chunkedBody,
       "HTTP/1.1 400 Bad Request", nullptr},
      {"an empty Transfer-Encoding", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ," + chunkedBody,
       "HTTP/1.1 400 Bad Request", nullptr},
      {"Transfer-Encoding on HTTP/1.0", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked" + chunkedBody,
       "HTTP/1.0 400 Bad Request", nullptr},
      {"HTTP/1.0 without Host", "GET /a HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "client=127.0.0.1 secure=0 body=0"},
      {"chunked, in capitals", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked" + chunkedBody, "HTTP/1.1 200 OK",
       "client=127.0.0.1 secure=0 body=5"},
      {"an IPv6 Host with a port", "GET /a HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
       "client=127.0.0.1 secure=0 body=0"},
      {"an empty Host", "GET /a HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
       "client=127.0.0.1 secure=0 body=0"},
  };
  for (const Case& test : cases) {
    RawClient client(port);
    client.send(test.request);
    std::vector<RawAnswer> answers = SplitAnswers(client.readUntil(OneAnswer));
    ASSERT_FALSE(answers.empty()) << test.name;
    EXPECT_EQ(answers[0].statusLine, test.statusLine) << test.name;
    if (test.body != nullptr) {
      EXPECT_EQ(answers[0].body, test.body) << test.name;
    } else {
      // A refused head must also end the connection, so the test reads until the server closes it.
      client.readUntilClosed(3000ms);
      EXPECT_TRUE(client.closedByServer()) << test.name << ": a refusal ends the connection";
    }
  }

  // A body the server cannot delimit is never read as the next request.
  RawClient smuggler(port);
  // The unknown coding is answered with 501 and the connection is closed. The GET that follows in
  // the same bytes is never answered and never logged, despite the Content-Length of 0.
  smuggler.send("POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 0\r\n\r\n"
                "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
  std::vector<RawAnswer> answers = SplitAnswers(smuggler.readUntilClosed(3000ms));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 501 Not Implemented");
  std::string lines = logLines();
  EXPECT_EQ(lines.find("/smuggled"), std::string::npos) << lines;
  // Each kind of refusal is logged with its reason.
  for (const char* why : {" 400 bad request: missing Host ", " 400 bad request: repeated Host ", " 501 transfer coding "}) {
    EXPECT_NE(lines.find(why), std::string::npos) << why << "\n" << lines;
  }
}

// Resident memory of a process, in bytes: "VmHWM" (its peak) or "VmRSS" (now).
[[maybe_unused]] size_t MemoryOf(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The status values are in kB, so they are multiplied by 1024. A missing field gives 0.
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

TEST(ServeBodyBudgetTest, ThreeHundredBodiesOfAMebibyteKeepTheServerWithinItsBudget) {
  omtest::TempDir data;
  // The server runs as its own process with a body budget of 64, compared below as 64 MiB.
  omtest::ServeProcess serve(data.path(), "serve.log", {"--body-budget", "64"});
  ASSERT_GT(serve.port(), 0);
  // 300 connections from 100 addresses, three each: within every client's share, so the
  // whole budget is what stops them.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 300; ++i) {
    std::string from = "127.0.0." + std::to_string(2 + i / 3);
    clients.push_back(std::make_unique<RawClient>(serve.port(), from.c_str()));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  const std::string head = "POST /nothing-here HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: 1048576\r\n\r\n";
  const std::string allButOne(1048575, 'b');
  for (auto& client : clients) client->send(head + allButOne);  // a refused one may be closed before the end

  // What is not refused now waits for its last byte, held in memory.
  std::vector<RawClient*> held;
  int refused = 0;
  // After half a second each connection is polled for 20 ms. One without an answer counts as held
  // and waits for its last byte.
  std::this_thread::sleep_for(500ms);
  for (auto& client : clients) {
    std::vector<RawAnswer> answers = SplitAnswers(client->readUntil(OneAnswer, 20ms));
    if (answers.empty()) {
      held.push_back(client.get());
      continue;
    }
    EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(answers[0].head.find("Retry-After: "), std::string::npos) << answers[0].head;
    ++refused;
  }
  // Under AddressSanitizer the server's shadow memory and its quarantine of freed blocks count
  // as resident too: there the limit is seen by what is held and refused alone.
#if !defined(__SANITIZE_ADDRESS__)
  size_t peak = MemoryOf(serve.pid(), "VmHWM");
  // The server's peak resident memory must stay under the 64 MiB budget plus about 64 MB for the
  // rest of the process.
  EXPECT_LT(peak, (64u << 20) + 64'000'000u) << "peak resident memory with " << held.size() << " bodies held";
#endif
  // Between 32 and 64 bodies are held. Every connection is either held or refused, never both.
  EXPECT_LE(held.size(), 64u) << "no more than the budget holds";
  EXPECT_GE(held.size(), 32u) << "the budget is used, not refused wholesale";
  EXPECT_EQ(static_cast<size_t>(refused) + held.size(), clients.size());

  for (RawClient* client : held) {
    // The last byte completes each held body, which is then answered like any request.
    ASSERT_TRUE(client->send("b"));
    RawAnswer answer = FirstAnswer(*client);
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 405 Method Not Allowed") << "the site's answer to a form nothing takes";
  }
}

}  // namespace
}  // namespace omserver::http
