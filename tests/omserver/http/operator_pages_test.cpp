// The operator pages (the game servers and their forms, the mail outbox) as a visitor from
// elsewhere meets them: refused, whatever the spelling of the path, and nothing changed;
// open to the operator addresses, and through a trusted proxy over HTTPS to the operator
// password. And the stand-in login, which leads afterwards only to a page of this site.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "page_server_fixture.h"
#include "raw_client.h"
#include "services/admin.h"

namespace omserver::site {
namespace {

using omtest::RawAnswer;
using omtest::RawClient;
using omtest::SplitAnswers;

constexpr const char* kPassword = "tide-and-lantern-42";
constexpr const char* kRightCredentials = "Authorization: Basic b3A6dGlkZS1hbmQtbGFudGVybi00Mg==\r\n";  // op:kPassword
constexpr const char* kWrongCredentials = "Authorization: Basic b3A6dGlkZQ==\r\n";                      // op:tide

RawAnswer Ask(int port, const char* from, const std::string& request) {
  RawClient client(port, from);
  client.send(request);
  std::vector<RawAnswer> answers =
      SplitAnswers(client.readUntil([](const std::string& bytes) { return !SplitAnswers(bytes).empty(); }));
  return answers.empty() ? RawAnswer{} : answers.front();
}

std::string RemoveServer(int rid, const std::string& fields = "") {
  std::string body = "rid=" + std::to_string(rid);
  return "POST /servers/remove HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" + fields +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string GetPage(const std::string& path, const std::string& fields = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "Connection: close\r\n\r\n";
}

class OperatorPagesTest : public PageServerTest {
 protected:
  void addServer(int rid) {
    services::ServerConfig config;
    config.rid = rid;
    config.gsid = "G" + std::to_string(rid);
    config.name = "Harbour";
    services::AddServer(server->host(), config);
  }
  bool hasServer(int rid) {
    for (const services::ServerConfig& config : services::Servers(server->host())) {
      if (config.rid == rid) return true;
    }
    return false;
  }
};

TEST_F(OperatorPagesTest, FromAnotherAddressTheOperatorPagesAreRefusedAndNothingChanges) {
  start();
  addServer(1);
  for (const char* path : {"/servers.html", "/mail.html", "/./servers.html", "/%73ervers.html"}) {
    RawAnswer refused = Ask(port, "127.0.0.2", GetPage(path));
    EXPECT_EQ(refused.statusLine, "HTTP/1.1 403 Forbidden") << path;
    EXPECT_EQ(refused.body.find("Harbour"), std::string::npos) << path << " shows no server";
  }
  RawAnswer doubled = Ask(port, "127.0.0.2", GetPage("//servers.html"));
  EXPECT_EQ(doubled.body.find("Harbour"), std::string::npos) << doubled.statusLine;
  EXPECT_EQ(Ask(port, "127.0.0.2", RemoveServer(1)).statusLine, "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(hasServer(1)) << "the refused form removed nothing";

  RawAnswer page = Ask(port, "127.0.0.1", GetPage("/servers.html"));
  EXPECT_EQ(page.statusLine, "HTTP/1.1 200 OK");
  EXPECT_NE(page.body.find("Harbour"), std::string::npos) << "the operator's own machine sees the servers";
  EXPECT_EQ(Ask(port, "127.0.0.1", RemoveServer(1)).statusLine, "HTTP/1.1 303 See Other");
  EXPECT_FALSE(hasServer(1));
  server->stop();
  thread.join();
  EXPECT_NE(log.str().find(" 403 operator page refused "), std::string::npos) << log.str();
}

TEST_F(OperatorPagesTest, ThroughATrustedProxyTheOperatorPasswordOpensThemOverHttpsOnly) {
  start([](ServeOptions& options) {
    options.trustedProxies = {*http::ParseAddressRange("127.0.0.1")};
    options.operators.password = kPassword;
  });
  addServer(2);
  const std::string elsewhere = "X-Forwarded-For: 203.0.113.9\r\n";
  const std::string https = elsewhere + "X-Forwarded-Proto: https\r\n";
  struct Case {
    const char* name;
    std::string fields;
    const char* statusLine;
    bool challenged;
  };
  const Case cases[] = {
      {"a client of the proxy over HTTP", elsewhere, "HTTP/1.1 403 Forbidden", false},
      {"the password over HTTP", elsewhere + kRightCredentials, "HTTP/1.1 403 Forbidden", false},
      {"over HTTPS without the password", https, "HTTP/1.1 401 Unauthorized", true},
      {"over HTTPS with a wrong password", https + kWrongCredentials, "HTTP/1.1 401 Unauthorized", true},
  };
  for (const Case& test : cases) {
    RawAnswer answer = Ask(port, "127.0.0.1", RemoveServer(2, test.fields));
    EXPECT_EQ(answer.statusLine, test.statusLine) << test.name;
    EXPECT_EQ(answer.head.find("WWW-Authenticate: Basic realm=") != std::string::npos, test.challenged) << test.name;
    EXPECT_TRUE(hasServer(2)) << test.name << ": nothing removed";
  }
  EXPECT_EQ(Ask(port, "127.0.0.1", RemoveServer(2, https + kRightCredentials)).statusLine, "HTTP/1.1 303 See Other");
  EXPECT_FALSE(hasServer(2));
  server->stop();
  thread.join();
  EXPECT_EQ(log.str().find(kPassword), std::string::npos) << "the password is never logged";
  EXPECT_EQ(log.str().find("b3A6"), std::string::npos) << "nor the credentials";
}

TEST_F(OperatorPagesTest, TheLoginLeadsOnlyToAPageOfThisSite) {
  start();
  db::FillDemo(server->host());
  struct Case {
    const char* next;  // as the form sends it, encoded
    const char* location;
  };
  const Case cases[] = {
      {"/players.html", "/players.html"},
      {"https%3A%2F%2Fother.example%2F", "/index.html"},
      {"%2F%2Fother.example%2F", "/index.html"},
      {"%2F%5Cother.example", "/index.html"},
      {"%2F%09%2Fother.example", "/index.html"},
      {"javascript%3Aalert(1)", "/index.html"},
      {"", "/index.html"},
  };
  for (const Case& test : cases) {
    auto result = client().Post("/login", std::string("handle=alice&password=wonder1&next=") + test.next,
                                "application/x-www-form-urlencoded");
    ASSERT_TRUE(result) << test.next;
    EXPECT_EQ(result->status, 302) << test.next;
    EXPECT_EQ(result->get_header_value("Location"), test.location) << test.next;
  }
}

}  // namespace
}  // namespace omserver::site
