// The HTTP server under the page server, with a handler that echoes what it received:
// kept-alive and pipelined requests, half-closed clients, HTTP/1.0, the limits of a head
// and a body with their answers, slow clients and blocked handlers, and the request log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http_text.h"
#include "http/server.h"
#include "raw_client.h"

namespace omserver::http {
namespace {

using omtest::RawAnswer;
using omtest::RawClient;
using omtest::SplitAnswers;
using namespace std::chrono_literals;

// Resident memory of this process in bytes.
size_t ResidentBytes() {
  // Reads the second field of /proc/self/statm, the resident page count, and scales it by the page
  // size; if the file cannot be read, resident stays 0 and the result is 0.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs a Server on a thread of its own with echo as the handler and an in-memory request log,
// while the test body plays the client over raw sockets.
class ServerTest : public ::testing::Test {
 protected:
  // Any port in the given options is overwritten with 0, and the port that bind() returns is the
  // one every client of the test connects to.
  void start(ServerOptions options = {}) {
    options.port = 0;
    // The log is made before the server, which takes it by reference; being declared earlier as a
    // member, it is also destroyed after the server.
    log = std::make_unique<RequestLog>(logText);
    server = std::make_unique<Server>(options, [this](const Request& request, Response& response) { echo(request, response); },
                                      *log);
    port = server->bind();
    // run() occupies this thread while the test body acts as client; stop() joins it, which is
    // required because a std::thread still joinable at destruction ends the program.
    thread = std::thread([this] { server->run(); });
  }
  void TearDown() override { stop(); }
  // release is raised first so that a handler looping on /block can return while the server stops;
  // the joinable check lets TearDown call stop again after logLines has already stopped.
  void stop() {
    release = true;
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }
  // Stopping first means the server thread has ended, so the copied text is complete and nothing
  // writes to the stream while it is read; the server cannot serve again in that test.
  std::string logLines() {
    stop();
    return logText.str();
  }

  // "/block" waits until the test releases it; "?summary=..." (decoded) becomes the log summary.
  void echo(const Request& request, Response& response) {
    // blocked tells the test that a handler thread is now held; the loop polls release every 5 ms.
    if (request.path() == "/block") {
      blocked = true;
      while (!release) std::this_thread::sleep_for(5ms);
    }
    std::string_view query = request.query();
    // rfind at position 0 is a prefix test, and substr(8) drops the eight letters of "summary=",
    // so "summary=two%0Alines" yields two, a newline, lines; any later query parameters stay in
    // the value.
    if (query.rfind("summary=", 0) == 0) response.summary = UrlDecode(std::string(query.substr(8)));
    response.contentType = "text/plain";
    // For example, a POST of "hello" to /half over HTTP/1.1 echoes "POST /half 11 body=5
    // tail=hello"; tail is the last eight body bytes, or the whole body when it is shorter, so a
    // 1048576-byte body shows bytes 1048568 on.
    response.body = std::string(request.method) + " " + std::string(request.target) + " " +
                    std::to_string(request.version) + " body=" + std::to_string(request.body.size()) +
                    " tail=" + std::string(request.body.substr(request.body.size() > 8 ? request.body.size() - 8 : 0));
  }

  std::ostringstream logText;
  std::unique_ptr<RequestLog> log;
  std::unique_ptr<Server> server;
  std::thread thread;
  int port = 0;
  // Both flags are atomic because the handler thread writes blocked and reads release, while the
  // test thread reads blocked and writes release.
  std::atomic<bool> blocked{false};
  std::atomic<bool> release{false};
};

// All eight requests go out in a single send, so the server must go on parsing after the first
// answer and answer in the order the requests arrived.
TEST_F(ServerTest, PipelinedRequestsOnOneConnectionAreAnsweredInOrderWithoutACap) {
  start();
  RawClient client(port);
  ASSERT_TRUE(client.connected());
  std::string requests;
  for (int i = 0; i < 8; ++i) requests += "GET /p" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(client.send(requests));
  // SplitAnswers parses the bytes received so far, and reading stops once eight complete answers
  // are there.
  auto eight = [](const std::string& bytes) { return SplitAnswers(bytes).size() >= 8; };
  std::vector<RawAnswer> answers = SplitAnswers(client.readUntil(eight));
  ASSERT_EQ(answers.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    // rfind(..., 0) == 0 checks that answer i begins with its own path and version 11, which
    // proves the order.
    EXPECT_EQ(answers[static_cast<size_t>(i)].body.rfind("GET /p" + std::to_string(i) + " 11 ", 0), 0u)
        << i << ": " << answers[static_cast<size_t>(i)].body;
  }
  // The same connection goes on well past the five requests it used to be closed after.
  for (int i = 8; i < 40; ++i) {
    ASSERT_TRUE(client.send("GET /q HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    // want counts every answer on the connection so far, i + 1, because each read is checked
    // against all bytes received: after the ninth request (i = 8), nine answers are expected.
    size_t want = static_cast<size_t>(i) + 1;
    auto more = [want](const std::string& bytes) { return SplitAnswers(bytes).size() >= want; };
    ASSERT_EQ(SplitAnswers(client.readUntil(more)).size(), want) << "request " << i;
  }
  // After 40 requests on one connection, the server must still not have closed it.
  EXPECT_FALSE(client.closedByServer());
}

// Three fresh connections: one that half-closes after its body, a plain HTTP/1.0 one, and an
// HTTP/1.0 one that asks to be kept alive for one request.
TEST_F(ServerTest, AHalfClosedClientGetsItsReplyAndHttp10IsAnsweredAsHttp10) {
  start();
  RawClient halfClosed(port);
  ASSERT_TRUE(halfClosed.send("POST /half HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
  halfClosed.shutdownSend();
  // Only the sending side was shut, so the server sees end of input right after the five-byte body
  // yet must still write its answer before closing.
  std::vector<RawAnswer> answers = SplitAnswers(halfClosed.readUntilClosed());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(answers[0].body, "POST /half 11 body=5 tail=hello");
  EXPECT_TRUE(halfClosed.closedByServer());

  RawClient old(port);
  ASSERT_TRUE(old.send("GET /old HTTP/1.0\r\n\r\n"));
  answers = SplitAnswers(old.readUntilClosed());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.0 200 OK");
  EXPECT_NE(answers[0].head.find("Connection: close\r\n"), std::string::npos) << answers[0].head;
  EXPECT_TRUE(old.closedByServer()) << "HTTP/1.0 closes unless asked to keep alive";

  RawClient kept(port);
  // The first request keeps the connection open; the second, without the header, is answered and
  // then closed, so readUntilClosed ends with exactly two answers.
  ASSERT_TRUE(kept.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n"));
  answers = SplitAnswers(kept.readUntilClosed());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].head.find("Connection: keep-alive\r\n"), std::string::npos) << answers[0].head;
  EXPECT_EQ(answers[1].body.rfind("GET /b 10 ", 0), 0u) << answers[1].body;
}

TEST_F(ServerTest, RequestsPastTheLimitsGetAShortPageWithTheirStatusAndTheConnectionEnds) {
  start();
  // Request line, Host and 100 X- fields make 101 fields, one past the limit that the 431 case
  // expects.
  const std::string manyFields = [] {
    std::string head = "GET /many HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 100; ++i) head += "X-" + std::to_string(i) + ": y\r\n";
    return head + "\r\n";
  }();
  struct Case {
    const char* name;
    std::string request;
    const char* statusLine;
  };
  // Sizes in the cases: 17000 bytes exceed 16 KiB (16384), 2097152 is 2 MiB, and the chunk size
  // 100001 is hexadecimal, 1048577 bytes, one past 1 MiB.
  const Case cases[] = {
      {"a field past 16 KiB", "GET /big HTTP/1.1\r\nX-Big: " + std::string(17000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"101 fields", manyFields, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a declared body past 1 MiB", "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\nabc",
       "HTTP/1.1 413 Content Too Large"},
      {"a chunked body past 1 MiB",
       "POST /chunks HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\nccc",
       "HTTP/1.1 413 Content Too Large"},
      {"two lengths", "POST /two HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 Bad Request"},
      {"not HTTP", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"HTTP/2.0 text", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
  };
  for (const Case& test : cases) {
    RawClient client(port);
    client.send(test.request);  // the server may close before all is sent
    std::vector<RawAnswer> answers = SplitAnswers(client.readUntilClosed());
    ASSERT_EQ(answers.size(), 1u) << test.name;
    EXPECT_EQ(answers[0].statusLine, test.statusLine) << test.name;
    EXPECT_NE(answers[0].body.find("<p>"), std::string::npos) << test.name << ": a short page says why";
    // Each refusal ends the connection after its single answer.
    EXPECT_TRUE(client.closedByServer()) << test.name;
  }
  // The largest head and body that are allowed still arrive whole.
  // (Host, 98 fields and Content-Length: 100 fields.)
  std::string fullHead = manyFields.substr(0, manyFields.find("X-98")) + "\r\n";
  RawClient atLimits(port);
  // The prefix before "X-98" keeps Host and X-0 to X-97; the "\r\n" appended to fullHead is cut
  // off again here so that Content-Length becomes the last field, and the body is exactly 1048576
  // bytes, showing that both limits include their own value.
  atLimits.send(fullHead.substr(0, fullHead.size() - 2) + "Content-Length: 1048576\r\n\r\n" + std::string(1048576, 'b'));
  auto one = [](const std::string& bytes) { return !SplitAnswers(bytes).empty(); };
  std::vector<RawAnswer> answers = SplitAnswers(atLimits.readUntil(one));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 200 OK");
  // tail=bbbbbbbb shows that the last eight bytes of the full megabyte reached the handler.
  EXPECT_NE(answers[0].body.find("body=1048576 tail=bbbbbbbb"), std::string::npos) << answers[0].body;

  // The log is read only after stopping, which also ends the at-limits connection.
  std::string lines = logLines();
  // Each refusal is logged with its status and reason, so 431 must appear with two different
  // reasons.
  for (const char* status : {" 431 head too large ", " 431 too many header fields ", " 413 body too large ", " 505 "}) {
    EXPECT_NE(lines.find(status), std::string::npos) << "refusals are logged too: " << status << "\n" << lines;
  }
}

TEST_F(ServerTest, AMillionHeadersAreRefusedEarlyAndCostNoMemory) {
  start();
  size_t before = ResidentBytes();
  RawClient client(port);
  ASSERT_TRUE(client.send("GET /flood HTTP/1.1\r\nHost: x\r\n"));
  // Each block holds 1000 fields of six bytes, 6000 bytes per send.
  std::string block;
  for (int i = 0; i < 1000; ++i) block += "A: b\r\n";
  // A million fields at most, until the server answers.
  int sentBlocks = 0;
  while (sentBlocks < 1000 && client.send(block) && client.readAvailable().empty()) ++sentBlocks;
  // The loop ends when a send fails, when any answer byte arrives, or after 1000 blocks, a million
  // fields; the answer is then read until the server closes.
  std::vector<RawAnswer> answers = SplitAnswers(client.readUntilClosed());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_LT(sentBlocks, 1000) << "the server stops reading long before a million fields";
  // 16u << 20 allows 16 MiB of growth over the resident size measured before the client connected.
  EXPECT_LT(ResidentBytes(), before + (16u << 20)) << "memory stays bounded";
}

TEST_F(ServerTest, SlowClientsNeitherStopOthersNorLastPastTheHeadDeadline) {
  ServerOptions options;
  // With only two threads and 200 idle connections, a normal answer within a second shows that
  // unfinished heads do not hold a thread each.
  options.threads = 2;
  options.headTimeout = 1000ms;
  start(options);
  // 200 connections that have sent a part of a head and wait.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->send("GET /slow HTTP/1.1\r\nX-Slow: ")) << i;
  }
  auto began = std::chrono::steady_clock::now();
  RawClient normal(port);
  ASSERT_TRUE(normal.send("GET /normal HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto one = [](const std::string& bytes) { return !SplitAnswers(bytes).empty(); };
  // readUntil gives up after 1000 ms, so an answer that comes later fails the assertion below.
  std::vector<RawAnswer> answers = SplitAnswers(normal.readUntil(one, 1000ms));
  ASSERT_EQ(answers.size(), 1u) << "a normal request is answered within a second";
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1000ms);

  // One more trickles a byte every 100 ms: it is closed with 408 soon after its deadline,
  // although every byte arrived within the time of the reading timeout.
  RawClient trickle(port);
  ASSERT_TRUE(trickle.send("G"));
  auto trickleBegan = std::chrono::steady_clock::now();
  // The rest is 130 bytes, which at one per 100 ms would last about 13 s, so finishing under 5 s
  // shows that the head deadline, not the end of sending, closes the connection.
  std::string rest = "ET /trickle HTTP/1.1\r\nX-Slow: " + std::string(100, 'z');
  for (char c : rest) {
    if (!trickle.send(std::string(1, c))) break;
    // The 100 ms limit of readUntil serves as the pause between bytes and also catches the first
    // byte of an answer, which ends the trickle.
    if (!trickle.readUntil([](const std::string& bytes) { return !bytes.empty(); }, 100ms).empty()) break;
  }
  answers = SplitAnswers(trickle.readUntilClosed(3000ms));
  auto took = std::chrono::steady_clock::now() - trickleBegan;
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(trickle.closedByServer());
  EXPECT_LT(took, 5000ms) << "closed at its deadline, not when it stopped sending";
  for (auto& client : slow) {
    // These heads were sent before everything else in the test, so 2000 ms each is enough to see
    // them closed.
    client->readUntilClosed(2000ms);
    EXPECT_TRUE(client->closedByServer()) << "the waiting ones are closed at their deadline too";
  }
}

TEST_F(ServerTest, AHandlerThatBlocksLeavesTheOtherThreadsServing) {
  ServerOptions options;
  // Two threads: with one held in /block, only one is left for the three other clients.
  options.threads = 2;
  start(options);
  RawClient blocking(port);
  ASSERT_TRUE(blocking.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Waits up to 500 times 2 ms, one second, for the handler to report that it holds its thread.
  for (int i = 0; i < 500 && !blocked; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(blocked);
  auto one = [](const std::string& bytes) { return !SplitAnswers(bytes).empty(); };
  for (int i = 0; i < 3; ++i) {
    RawClient other(port);
    ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(SplitAnswers(other.readUntil(one, 2000ms)).size(), 1u) << "answered while a handler blocks: " << i;
  }
  // Releasing lets the held handler finish, and its answer still arrives on its own connection.
  release = true;
  EXPECT_EQ(SplitAnswers(blocking.readUntil(one)).size(), 1u);
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  start();
  RawClient client(port);
  ASSERT_TRUE(client.send("POST /form HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  // The interim answer is read before any body byte is sent, so the server must send it on the
  // head alone.
  std::string interim = client.readUntil([](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("abcd"));
  auto two = [](const std::string& bytes) { return SplitAnswers(bytes).size() >= 2; };
  // SplitAnswers counts the 100 Continue as an answer, so two are awaited and the final answer is
  // answers[1].
  std::vector<RawAnswer> answers = SplitAnswers(client.readUntil(two));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].body, "POST /form 11 body=4 tail=abcd");
}

TEST_F(ServerTest, EveryAnswerIsOneLogLineWithControlBytesEscaped) {
  start();
  RawClient client(port);
  // The first path holds two raw UTF-8 bytes and its summary decodes to a newline; the second
  // summary decodes to a tab.
  ASSERT_TRUE(client.send("GET /caf\xc3\xa9?summary=two%0Alines HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /ok?summary=fine%09good HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto two = [](const std::string& bytes) { return SplitAnswers(bytes).size() >= 2; };
  client.readUntil(two, 2000ms);
  RawClient forged(port);
  // The 0x01 byte in a field name makes this request a 400, logged as the third line.
  forged.send("GET /x HTTP/1.1\r\nHost: x\r\nBad\x01Field: y\r\n\r\n");
  forged.readUntilClosed();

  std::string lines = logLines();
  std::vector<std::string> split;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) split.push_back(line);
  // Three lines for three answers shows that the decoded newline did not split a log line.
  ASSERT_EQ(split.size(), 3u) << lines;
  for (const std::string& line : split) {
    // Every byte of every line must be printable ASCII, 0x20 to 0x7E.
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "a raw byte " << int(c) << " in: " << line;
  }
  // Raw bytes are logged as lowercase \xHH escapes, and the logged target leaves out the query
  // string.
  EXPECT_NE(lines.find(" GET /caf\\xc3\\xa9 200 two\\x0alines "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" GET /ok 200 fine\\x09good "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" GET /x 400 bad request"), std::string::npos) << lines;
}

TEST_F(ServerTest, ASecondServerOnTheSamePortIsRefusedWithTheReason) {
  start();
  std::ostringstream otherText;
  RequestLog otherLog(otherText);
  ServerOptions options;
  options.port = port;
  // Same port as the running server; the handler does nothing, since no request should ever reach
  // it.
  Server other(options, [](const Request&, Response&) {}, otherLog);
  try {
    // bind is expected to throw std::runtime_error naming the cause and the port; if it returns
    // normally, FAIL ends the test.
    other.bind();
    FAIL() << "a second server bound the same port";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("already in use"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(std::to_string(port)), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace omserver::http
