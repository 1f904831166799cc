// Requests another site starts change nothing and read nothing: whatever headers a link or a
// form elsewhere sends or leaves out, the account and player pages act for nobody (a browser
// sends no login cookie with them: every cookie but the landing key is SameSite=Strict, and
// every cookie HttpOnly), and the landing key is the site's own, so a planted one shows
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <httplib.h>

#include "db/schema.h"
#include "page_server_fixture.h"
#include "site/browser_id.h"
#include "store/database.h"

namespace omserver::site {
namespace {

constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr const char* kAliceLogin = "OMV=1001; OMI=1; OMD=1; CHAR=Fox";
constexpr const char* kReplyPages = "success=/account-info.html&failure=/f.htm&msgbase=/msgbase.html&relay=/relay.html";

class CrossSiteTest : public PageServerTest {
 protected:
  void SetUp() override {
    start();
    db::FillDemo(server->host());
  }
  // Alice's first name and her default player: what a forged request would change.
  std::string accountState() {
    auto owned = db::OpenDatabase(server->host(), db::kAccountDatabase);
    return owned->scalarText("SELECT fname FROM login WHERE cid = 1").value_or("?") + "/" +
           owned->scalarText("SELECT chid FROM character WHERE cid = 1 AND isdefault = 'y'").value_or("none");
  }
  // A request and, when it answers with an interim page, the request that page makes (with
  // the cookies the browser would then send): what a browser does with a link or a form.
  httplib::Result follow(const std::string& method, const std::string& path, const std::string& params,
                         const std::string& cookies, const httplib::Headers& extra) {
    httplib::Headers headers = extra;
    if (!cookies.empty()) headers.emplace("Cookie", cookies);
    auto first = method == "GET" ? client().Get(path + "?" + params, headers) : client().Post(path, headers, params, kForm);
    if (!first || first->body.find("id=\"relay\"") == std::string::npos) return first;
    std::string session;
    for (const char* name : {"OMACCOUNTSESSIONTAG", "OMCHARACTERSESSIONTAG"}) {
      if (!SetCookieValue(first, name).empty()) session = std::string(name) + "=" + SetCookieValue(first, name);
    }
    httplib::Headers again = extra;
    again.emplace("Cookie", cookies.empty() ? session : cookies + "; " + session);
    return client().Get(path, again);
  }
};

TEST_F(CrossSiteTest, LinksAndFormsOfAnotherSiteChangeNoAccountAndNoPlayer) {
  const std::string setInfo = std::string("action=SetInfo&") + kReplyPages + "&firstname=Mallory";
  const std::string select = std::string("action=SELECT&selectedchid=2&") + kReplyPages;
  struct Case {
    const char* name;
    const char* cookies;  // what the browser sends along
    httplib::Headers headers;
  };
  const std::vector<Case> cases = {
      // Plain HTTP, rel=noreferrer: no Origin, Referer or Sec-Fetch-Site, and no login.
      {"no browser headers", "", {}},
      // A sibling host of the same domain: the browser sends the Strict cookies.
      {"Sec-Fetch-Site: same-site", kAliceLogin, {{"Sec-Fetch-Site", "same-site"}}},
  };
  const std::string before = accountState();
  ASSERT_EQ(before, "Alice/1");
  for (const Case& test : cases) {
    for (const char* method : {"GET", "POST"}) {
      for (const auto& [page, params] : {std::pair{"/OMAccount", setInfo}, std::pair{"/OMCharacter", select}}) {
        auto answer = follow(method, page, params, test.cookies, test.headers);
        ASSERT_TRUE(answer) << test.name << " " << method << " " << page;
        EXPECT_TRUE(answer->status == 403 || answer->body.find("3207") != std::string::npos)
            << test.name << " " << method << " " << page << ": " << answer->status << " " << answer->body;
        EXPECT_EQ(accountState(), before) << test.name << " " << method << " " << page;
      }
    }
  }
  // The same forms from the site's own pages, with the login, do change both: the checks
  // above would have seen it.
  const std::string here = "http://127.0.0.1:" + std::to_string(port);
  httplib::Headers own = {{"Sec-Fetch-Site", "same-origin"}, {"Origin", here}};
  auto changed = follow("POST", "/OMAccount", setInfo, kAliceLogin, own);
  ASSERT_TRUE(changed);
  auto selected = follow("GET", "/OMCharacter", select, kAliceLogin, own);
  ASSERT_TRUE(selected);
  EXPECT_EQ(accountState(), "Mallory/2") << changed->body << selected->body;
  EXPECT_EQ(SetCookieValue(selected, "OMD"), "2");
}

// Every cookie the site sends, the plug-ins' own and the login's included, is HttpOnly and
// has a SameSite; the settings name cookies scripts may read and make every cookie Secure.
TEST_F(CrossSiteTest, EveryCookieTheSiteSetsCarriesTheSitesPolicy) {
  auto collect = [&](std::vector<std::string>& into) {
    auto c = client();
    std::vector<httplib::Result> answers;
    answers.push_back(c.Get("/index.html"));
    answers.push_back(c.Get("/OMPrepare?URL=/launched.html&GT=7&PFID=27"));
    answers.push_back(c.Get(std::string("/OMAccount?action=GetInfo&") + kReplyPages, {{"Cookie", kAliceLogin}}));
    answers.push_back(c.Get(std::string("/OMCharacter?action=GET&") + kReplyPages, {{"Cookie", kAliceLogin}}));
    answers.push_back(c.Post("/login", "handle=alice&password=wonder1", kForm));
    answers.push_back(follow("GET", "/OMCharacter", std::string("action=SELECT&selectedchid=1&") + kReplyPages, kAliceLogin, {}));
    answers.push_back(c.Get("/logout", {{"Cookie", kAliceLogin}}));
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer);
      auto range = answer->headers.equal_range("Set-Cookie");
      for (auto it = range.first; it != range.second; ++it) into.push_back(it->second);
    }
  };
  std::vector<std::string> cookies;
  collect(cookies);
  std::vector<std::string> names;
  for (const std::string& cookie : cookies) {
    std::string name = cookie.substr(0, cookie.find('='));
    names.push_back(name);
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find(name == "OMSITE" ? "; SameSite=Lax" : "; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("; Secure"), std::string::npos) << "plain HTTP: " << cookie;
    EXPECT_EQ(cookie.find("SameSite", cookie.find("SameSite") + 1), std::string::npos) << "one SameSite: " << cookie;
  }
  for (const char* name : {"OMSITE", "GT", "OMACCOUNTSESSIONTAG", "OMCHARACTERSESSIONTAG", "OMV", "OMI", "OMD", "CHAR"}) {
    EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end()) << name << " was set and checked";
  }

  server->host().setConfig("script_cookies", std::string("GT, PFID"));
  server->host().setConfig("https", std::string("1"));
  cookies.clear();
  collect(cookies);
  for (const std::string& cookie : cookies) {
    bool readable = cookie.rfind("GT=", 0) == 0 || cookie.rfind("PFID=", 0) == 0;
    EXPECT_EQ(cookie.find("; HttpOnly") == std::string::npos, readable) << cookie;
    EXPECT_NE(cookie.find("; SameSite="), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
  }
}

TEST_F(CrossSiteTest, APlantedLandingKeyShowsNothingAndIsReplaced) {
  const std::string getInfo = std::string("action=GetInfo&") + kReplyPages;
  struct Case {
    const char* name;
    std::string planted;
  };
  auto issued = client().Get("/index.html");
  ASSERT_TRUE(issued);
  const std::string attackersOwn = SetCookieValue(issued, "OMSITE");
  ASSERT_EQ(attackersOwn.size(), BrowserIds::kLength);
  const std::vector<Case> cases = {
      {"a value the attacker made up", "browser-of-alice"},
      {"a key made up in the shape of the site's", std::string(BrowserIds::kLength, 'a')},
      {"a key the site issued to the attacker", attackersOwn},
  };
  for (const Case& test : cases) {
    const std::string alice = std::string(kAliceLogin) + "; OMSITE=" + test.planted;
    auto read = follow("GET", "/OMAccount", getInfo, alice, {});
    ASSERT_TRUE(read) << test.name;
    ASSERT_EQ(read->status, 302) << test.name << ": " << read->body;
    std::string key = SetCookieValue(read, "OMSITE");
    if (test.planted != attackersOwn) {
      EXPECT_FALSE(key.empty()) << test.name << ": a key the site did not issue is replaced";
      EXPECT_NE(key, test.planted) << test.name;
    } else {
      key = test.planted;
    }
    auto alicesPage = client().Get("/account-info.html", {{"Cookie", std::string(kAliceLogin) + "; OMSITE=" + key}});
    ASSERT_TRUE(alicesPage);
    EXPECT_NE(alicesPage->body.find("1 Harbour Road"), std::string::npos) << test.name << ": alice sees her data";
    auto attackers = client().Get("/account-info.html", {{"Cookie", "OMSITE=" + test.planted}});
    ASSERT_TRUE(attackers);
    EXPECT_EQ(attackers->body.find("1 Harbour Road"), std::string::npos) << test.name << ": the planter sees nothing";
  }
  // Logging in and out gives the browser a new key either way.
  auto login = client().Post("/login", {{"Cookie", "OMSITE=" + attackersOwn}}, "handle=alice&password=wonder1", kForm);
  ASSERT_TRUE(login);
  const std::string afterLogin = SetCookieValue(login, "OMSITE");
  EXPECT_EQ(afterLogin.size(), BrowserIds::kLength);
  EXPECT_NE(afterLogin, attackersOwn);
  auto logout = client().Get("/logout", {{"Cookie", "OMSITE=" + afterLogin}});
  ASSERT_TRUE(logout);
  EXPECT_NE(SetCookieValue(logout, "OMSITE"), afterLogin);
  EXPECT_EQ(SetCookieValue(logout, "OMSITE").size(), BrowserIds::kLength);
}

// The site's tag of a landing key: SipHash-2-4 (the reference vectors of its authors), under
// a secret the servers of one site share and another site does not know.
TEST(BrowserIdsTest, KeysAreTaggedWithTheSitesSecret) {
  std::array<uint8_t, 16> key{};
  for (uint8_t i = 0; i < 16; ++i) key[i] = i;
  std::string message;
  for (char i = 0; i < 15; ++i) message += i;
  EXPECT_EQ(SipHash24(key, ""), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(SipHash24(key, message), 0xa129ca6149be45e5ull);
  EXPECT_EQ(SipHash24(key, message.substr(0, 8)), 0x93f5f5799a932462ull);

  omtest::TempDir data, elsewhere;
  Host host(data.path(), omtest::StoreSetting());
  Host other(elsewhere.path(), omtest::StoreSetting());
  BrowserIds site(host), sameSite(host), otherSite(other);
  const std::string id = site.issue();
  EXPECT_EQ(id.size(), BrowserIds::kLength);
  EXPECT_TRUE(site.issued(id));
  EXPECT_TRUE(sameSite.issued(id)) << "every server of the site knows its keys";
  EXPECT_FALSE(otherSite.issued(id));
  EXPECT_NE(site.issue(), id);
  for (size_t at : {size_t{0}, size_t{31}, size_t{32}, BrowserIds::kLength - 1}) {
    std::string changed = id;
    changed[at] = changed[at] == '0' ? '1' : '0';
    EXPECT_FALSE(site.issued(changed)) << "digit " << at;
  }
  for (const std::string& bad : {std::string(), id.substr(1), id + "0", std::string(BrowserIds::kLength, 'g')}) {
    EXPECT_FALSE(site.issued(bad)) << bad;
  }
}

}  // namespace
}  // namespace omserver::site
