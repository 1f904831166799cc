// Guessing passwords and login values is slowed per client, and never locks an account: past
// ten failed checks in five minutes a client waits, a wait that doubles with each further
// failure, before anything of it is checked again, and the log says so; the account's owner,
// from another address, logs in at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/schema.h"
#include "page_server_fixture.h"
#include "site/guessing.h"
#include "site/page_server.h"

namespace omserver::site {
namespace {

using namespace std::chrono_literals;
using Clock = GuessingGuard::Clock;

constexpr const char* kForm = "application/x-www-form-urlencoded";

TEST(GuessingGuardTest, PastTheThresholdAClientWaitsLongerWithEachFailureAndOthersDoNot) {
  GuessingGuard guard;
  const Clock::time_point t0{};
  for (int i = 1; i <= 10; ++i) {
    GuessingGuard::Outcome outcome = guard.failed("10.0.0.1", "name \"alice\"", t0 + i * 1s);
    EXPECT_EQ(outcome.clientFailures, i);
    EXPECT_EQ(outcome.wait, 0) << "failure " << i << " is within the threshold";
  }
  struct Step {
    Clock::duration at;
    int64_t wait;
  };
  // Each failure comes once the last wait is over: 1 s, then 2, 4, 8 ...
  const Step steps[] = {{11s, 1}, {12s, 2}, {14s, 4}, {18s, 8}, {26s, 16}};
  for (const Step& step : steps) {
    EXPECT_EQ(guard.wait("10.0.0.1", t0 + step.at), 0);
    EXPECT_EQ(guard.failed("10.0.0.1", "name \"alice\"", t0 + step.at).wait, step.wait);
    EXPECT_EQ(guard.wait("10.0.0.1", t0 + step.at), step.wait);
    EXPECT_EQ(guard.wait("10.0.0.1", t0 + step.at + std::chrono::seconds(step.wait) - 1ms), 1);
  }
  EXPECT_EQ(guard.wait("10.0.0.2", t0 + 30s), 0) << "another client is checked at once";
  GuessingGuard::Outcome owner = guard.failed("10.0.0.2", "name \"alice\"", t0 + 30s);
  EXPECT_EQ(owner.wait, 0) << "the account's failures do not make its owner wait";
  EXPECT_EQ(owner.accountFailures, 16);
  EXPECT_EQ(owner.accountClients, 2);

  // The longest wait is bounded; a quiet window passed starts the count again.
  for (int i = 0; i < 30; ++i) guard.failed("10.0.0.3", "", t0);
  EXPECT_EQ(guard.wait("10.0.0.3", t0), 15 * 60);
  EXPECT_EQ(guard.failed("10.0.0.3", "", t0 + 15min + 5min + 1s).clientFailures, 1);
}

// The client an address is counted as: an IPv6 subscriber by the /64 network he is given.
TEST(GuessingGuardTest, ClientsAreAddressesAndIpv6NetworksOfSixtyFourBits) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::9", "2001:db8:1:3::/64"},
      {"::1", "0:0:0:0::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, client] : cases) EXPECT_EQ(ClientGroupOf(address), client) << address;
}

TEST(GuessingGuardTest, ManyAddressesCannotGrowTheTallies) {
  GuessingGuard::Limits limits;
  limits.tallied = 100;
  GuessingGuard guard(limits);
  for (int i = 0; i < 5000; ++i) guard.failed("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "account 1");
  EXPECT_EQ(guard.clientsTallied(), 100u);
  EXPECT_EQ(guard.failed("10.9.9.9", "account 1").accountFailures, 5001) << "the account's count goes on";
  // Names as long as a form allows are kept to a bounded part: the same tally.
  const std::string longName(1 << 20, 'x');
  guard.failed("10.9.9.9", longName);
  EXPECT_EQ(guard.failed("10.9.9.9", longName + "y").accountFailures, 2);
}

// One request from a loopback address of the test's choosing, on a connection of its own;
// the answer's status.
int StatusFrom(const char* local, int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, local, &from.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  std::string answer;
  char chunk[4096];
  ssize_t got;
  while ((got = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<size_t>(got));
  close(fd);
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : -1;
}

std::string LoginRequest(const std::string& password) {
  const std::string body = "handle=alice&password=" + password;
  return "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + std::string(kForm) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(PageServerTest, WrongPasswordsFromOneAddressAreSlowedAndLoggedWhileTheOwnerLogsInAtOnce) {
  start();
  db::FillDemo(server->host());
  auto c = client();
  std::vector<int> statuses;
  int retryAfter = 0;
  for (int i = 0; i < 20; ++i) {
    auto answer = c.Post("/login", "handle=alice&password=guess" + std::to_string(i), kForm);
    ASSERT_TRUE(answer);
    statuses.push_back(answer->status);
    if (answer->status == 429) retryAfter = std::atoi(answer->get_header_value("Retry-After").c_str());
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.begin() + 11, 200), 11) << "the first eleven are checked";
  EXPECT_EQ(std::count(statuses.begin() + 11, statuses.end(), 429), 9) << "the rest wait, unchecked";
  EXPECT_EQ(retryAfter, 1);

  // Alice, from another address, logs in at once; the guessing address still waits, even
  // with the right password, so a guess cannot find out which one was right.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(StatusFrom("127.0.0.2", port, LoginRequest("wonder1")), 302);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_EQ(StatusFrom("127.0.0.1", port, LoginRequest("wonder1")), 429);

  // Once it has waited, one more wrong password makes it wait twice as long.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto checked = c.Post("/login", "handle=alice&password=guess20", kForm);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->status, 200);
  auto waits = c.Post("/login", "handle=alice&password=wonder1", kForm);
  ASSERT_TRUE(waits);
  EXPECT_EQ(waits->status, 429);
  EXPECT_EQ(waits->get_header_value("Retry-After"), "2");

  server->stop();
  thread.join();
  const std::string lines = log.str();
  EXPECT_NE(lines.find("guessing: a wrong password at the login from 127.0.0.1 (11 failed checks from it in 5 minutes); "
                       "it waits 1 s before its next attempt; name \"alice\": 11 failed checks from 1 clients"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("POST /login 429 guessing: waits 1 s"), std::string::npos) << lines;
  EXPECT_NE(lines.find("never locked"), std::string::npos) << lines;
}

// A login value that is not the account's, sent to a plug-in again and again, is a guess too:
// the plug-in's 3207 counts, and past the threshold the plug-in is not even run.
TEST_F(PageServerTest, ForgedLoginValuesSentToThePlugInsCountAsFailedChecks) {
  start();
  db::FillDemo(server->host());
  auto c = client();
  const std::string getInfo = "/OMAccount?action=GetInfo&success=/s.htm&failure=/f.htm&msgbase=/msgbase.html&relay=/relay.html";
  int refused = 0;
  for (int i = 0; i < 12; ++i) {
    httplib::Headers headers = {{"Cookie", "OMV=" + std::to_string(2000 + i) + "; OMI=1; OMD=1"}};
    auto relay = c.Get(getInfo, headers);
    ASSERT_TRUE(relay);
    if (relay->status == 429) {
      ++refused;
      continue;
    }
    std::string session = relay->get_header_value("Set-Cookie");
    session = session.substr(0, session.find(';'));
    headers.erase("Cookie");
    headers.emplace("Cookie", "OMV=" + std::to_string(2000 + i) + "; OMI=1; OMD=1; " + session);
    auto answer = c.Get("/OMAccount", headers);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("3207"), std::string::npos) << i << ": " << answer->body;
  }
  EXPECT_EQ(refused, 1) << "the twelfth attempt waits";
  // Without login cookies a 3207 is a visitor who has not logged in, not a guess.
  const std::string players =
      "GET /OMCharacter?action=GET&success=/s.htm&failure=/f.htm&msgbase=/m.htm&relay=/r.htm HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 12; ++i) EXPECT_EQ(StatusFrom("127.0.0.3", port, players), 200) << i;
  server->stop();
  thread.join();
  const std::string lines = log.str();
  EXPECT_NE(lines.find("guessing: OMAccount: a login value the account database does not hold from 127.0.0.1 (11 failed "
                       "checks from it in 5 minutes); it waits 1 s"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("(12 failed checks"), std::string::npos) << lines;
}

}  // namespace
}  // namespace omserver::site
