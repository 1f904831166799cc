// The login values the site's login hands out expire (login_lifetime, 30 days) and an
// account holds a bounded number of live ones (logins_per_account, 10): an old or surplus
// value is gone from the account database before a plug-in could confirm it, so its
// cookies get 3207.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/schema.h"
#include "page_server_fixture.h"
#include "store/database.h"

namespace omserver::site {
namespace {

constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr int64_t kDay = 24 * 3600;

class LoginValuesTest : public PageServerTest {
 protected:
  void SetUp() override {
    start();
    db::FillDemo(server->host());  // alice's login value 1001, made now
    now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // Logs alice in; the login cookies it sets, as a browser sends them.
  std::string logIn() {
    auto login = client().Post("/login", "handle=alice&password=wonder1", kForm);
    EXPECT_TRUE(login && login->status == 302);
    std::string cookies;
    auto range = login->headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.rfind("OMSITE=", 0) == 0) continue;
      cookies += (cookies.empty() ? "" : "; ") + it->second.substr(0, it->second.find(';'));
    }
    return cookies;
  }
  // What the account page answers a login: the word and code of its second step.
  std::string readInfo(const std::string& cookies) {
    const std::string pages = "success=/s.htm&failure=/f.htm&msgbase=/msgbase.html&relay=/relay.html";
    auto relay = client().Get("/OMAccount?action=GetInfo&" + pages, {{"Cookie", cookies}});
    if (!relay || relay->status != 200) return "no relay";
    std::string session = relay->get_header_value("Set-Cookie");
    auto answer = client().Get("/OMAccount", {{"Cookie", cookies + "; " + session.substr(0, session.find(';'))}});
    if (!answer) return "no answer";
    if (answer->status == 302) return "SUCCESS";
    return answer->body.find("3207") != std::string::npos ? "3207" : answer->body;
  }
  std::string liveValues() {
    auto owned = db::OpenDatabase(server->host(), db::kAccountDatabase);
    return owned->scalarText("SELECT count(*) FROM loginvalue WHERE cid = 1").value_or("?");
  }
  int64_t now = 0;
};

TEST_F(LoginValuesTest, ALoginValueOlderThanItsLifetimeGets3207) {
  Host& host = server->host();
  const int64_t start = now + 1;
  struct Case {
    const char* name;
    std::optional<int64_t> lifetime;  // login_lifetime, seconds
    int64_t lives;
  };
  const std::vector<Case> cases = {{"the default of 30 days", std::nullopt, 30 * kDay}, {"a lifetime of a minute", 60, 60}};
  for (const Case& test : cases) {
    host.setConfigNumber("login_lifetime", test.lifetime);
    host.setClock(start);
    const std::string login = logIn();
    host.setClock(start + test.lives);
    EXPECT_EQ(readInfo(login), "SUCCESS") << test.name << ": at the end of its lifetime";
    host.setClock(start + test.lives + 1);
    EXPECT_EQ(readInfo(login), "3207") << test.name << ": past its lifetime";
    EXPECT_EQ(readInfo(logIn()), "SUCCESS") << test.name << ": a new login lives on";
  }
  EXPECT_EQ(readInfo("OMV=1001; OMI=1; OMD=1"), "3207") << "the demo's login, older, is gone too";
}

TEST_F(LoginValuesTest, AnAccountHoldsAtMostItsLimitOfLiveValuesTheOldestGoFirst) {
  Host& host = server->host();
  std::vector<std::string> logins;
  for (int i = 0; i < 11; ++i) {
    host.setClock(++now);
    logins.push_back(logIn());
  }
  EXPECT_EQ(liveValues(), "10") << "the default limit";
  EXPECT_EQ(readInfo("OMV=1001; OMI=1; OMD=1"), "3207") << "the oldest, the demo's, was revoked";
  EXPECT_EQ(readInfo(logins[0]), "3207") << "and the first of the eleven";
  EXPECT_EQ(readInfo(logins[1]), "SUCCESS");

  host.setConfigNumber("logins_per_account", 3);
  host.setClock(++now);
  logins.push_back(logIn());
  EXPECT_EQ(liveValues(), "3");
  // (Each 3207 here counts as a failed check of this client; a few stay within the threshold.)
  for (size_t i = logins.size() - 4; i < logins.size(); ++i) {
    EXPECT_EQ(readInfo(logins[i]), i + 3 >= logins.size() ? "SUCCESS" : "3207") << "login " << i;
  }
}

}  // namespace
}  // namespace omserver::site
