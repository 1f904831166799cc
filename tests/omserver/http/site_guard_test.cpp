// The stand-in site as a careful operator runs it: form bodies up to the limit reach the
// plug-in and larger or multipart ones are refused; the pages that change an account refuse
// requests that another site started and change nothing; logging out revokes the login;
// a second server on the same port gives up with a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <httplib.h>

#include "db/schema.h"
#include "page_server_fixture.h"
#include "store/database.h"

namespace omserver::site {
namespace {

// Content type of every urlencoded form body posted in these tests.
constexpr const char* kForm = "application/x-www-form-urlencoded";
// The demo service's own login of alice (cid 1, login value 1001, player 1 "Fox").
constexpr const char* kAliceLogin = "OMV=1001; OMI=1; OMD=1; CHAR=Fox";
// Reply pages that the OMAccount requests carry; after GetInfo the answer redirects to the success
// page, which the logout test then loads.
constexpr const char* kReplyPages = "success=/account-info.html&failure=/f.htm&msgbase=/msgbase.html&relay=/relay.html";

// Adds a database check and the two-request OMAccount conversation to the page server fixture.
class SiteGuardTest : public PageServerTest {
 protected:
  // Opens the account database afresh on each call, so it reads what the server committed;
  // "(none)" stands for a missing row.
  std::string firstName() {
    auto owned = db::OpenDatabase(server->host(), db::kAccountDatabase);
    Database& db = *owned;
    return db.scalarText("SELECT fname FROM login WHERE cid = 1").value_or("(none)");
  }
  // A GET conversation of OMAccount: the relay, then (with the session cookie it set) the work.
  httplib::Result converse(const std::string& target, const std::string& cookies, const httplib::Headers& extra = {}) {
    // Extra headers such as Origin go on both requests, so the guard sees them at the relay and
    // again at /OMAccount.
    httplib::Headers headers = extra;
    headers.emplace("Cookie", cookies);
    auto relay = client().Get(target, headers);
    // A refused or failed relay is returned as it is, which is how the 403 cases reach the test.
    if (!relay || relay->status != 200) return relay;
    std::string session = SetCookieValue(relay, "OMACCOUNTSESSIONTAG");
    EXPECT_FALSE(session.empty()) << "the relay opens a session: " << relay->body;
    // httplib::Headers is a multimap, so without the erase a second Cookie header would be sent
    // beside the first.
    headers.erase("Cookie");
    headers.emplace("Cookie", cookies + "; OMACCOUNTSESSIONTAG=" + session);
    return client().Get("/OMAccount", headers);
  }
};

TEST_F(SiteGuardTest, FormBodiesUpToTheLimitReachThePlugInLargerAndMultipartOnesAreRefused) {
  start();
  auto c = client();
  // The pad alone is 64 KiB, so finding f in the echo shows that a field placed after it still
  // reaches the plug-in.
  std::string large = "pad=" + std::string(64 * 1024, 'a') + "&f=after-64-KiB";
  auto taken = c.Post("/client/OMHttpProbe", large, kForm);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 200);
  EXPECT_NE(taken->body.find("form=after-64-KiB\n"), std::string::npos) << taken->body;

  // A 2 MiB body is over the limit, so it gets 413 with a page that says it is too large.
  auto tooLarge = c.Post("/client/OMHttpProbe", "pad=" + std::string(2 * 1024 * 1024, 'a'), kForm);
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->status, 413);
  EXPECT_NE(tooLarge->body.find("too large"), std::string::npos) << tooLarge->body;

  httplib::MultipartFormDataItems parts = {{"f", "in-a-part", "", ""}};
  // httplib posts these items as multipart/form-data, which must be answered 415 rather than
  // passed on with no fields.
  auto multipart = c.Post("/client/OMHttpProbe", parts);
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 415) << "a multipart form is refused, not emptied";
  EXPECT_NE(multipart->body.find("multipart/form-data"), std::string::npos) << multipart->body;
}

TEST_F(SiteGuardTest, RequestsAnotherSiteStartedChangeNoAccountOrPlayer) {
  start();
  db::FillDemo(server->host());
  const std::string setInfo = std::string("/OMAccount?action=SetInfo&") + kReplyPages + "&firstname=Mallory";
  // The test server's own origin, used by the one same-origin case.
  const std::string here = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    httplib::Headers headers;
    bool served;
  };
  // Any one sign of another site is enough to refuse; a request carrying none of the browser
  // headers is served.
  const std::vector<Case> cases = {
      {"fetch metadata: cross-site", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"origin of another site", {{"Origin", "http://evil.example"}}, false},
      {"origin of another port", {{"Origin", "http://127.0.0.1:1"}}, false},
      {"opaque origin", {{"Origin", "null"}}, false},
      {"referer of another site", {{"Referer", "https://evil.example/page.html"}}, false},
      {"same-origin form", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", here}, {"Referer", here + "/account.html"}}, true},
      {"no browser headers (game client, script)", {}, true},
  };
  for (const Case& test : cases) {
    auto final = converse(setInfo, kAliceLogin, test.headers);
    ASSERT_TRUE(final) << test.name;
    if (test.served) {
      EXPECT_NE(final->body.find("Account information has been updated."), std::string::npos) << test.name << ": " << final->body;
      EXPECT_EQ(firstName(), "Mallory") << test.name;
      auto owned = db::OpenDatabase(server->host(), db::kAccountDatabase);
      Database& db = *owned;
      // Resets the name so that the next case starts from Alice again.
      db.exec("UPDATE login SET fname = 'Alice' WHERE cid = 1");
    } else {
      EXPECT_EQ(final->status, 403) << test.name;
      // No session cookie in the answer shows that the request stopped before the relay ran.
      EXPECT_TRUE(SetCookieValue(final, "OMACCOUNTSESSIONTAG").empty()) << test.name << ": the plug-in never ran";
      EXPECT_EQ(firstName(), "Alice") << test.name;
    }
  }

  // The client path of a guarded page is guarded too; the player page and the logout are.
  httplib::Headers crossSite = {{"Sec-Fetch-Site", "cross-site"}, {"Cookie", kAliceLogin}};
  // Each of these targets must give 403 for the cross-site header, whatever its action.
  for (const char* target : {"/client/OMAccount?action=SetInfo&firstname=Mallory", "/OMCharacter?action=SELECT&chid=2",
                             "/logout"}) {
    auto refused = client().Get(target, crossSite);
    ASSERT_TRUE(refused) << target;
    EXPECT_EQ(refused->status, 403) << target;
  }
  // A launcher on another site may link to OMPrepare.
  auto launch = client().Get("/OMPrepare?URL=/x.htm&GT=7", crossSite);
  // OMPrepare still answers a cross-site request with its redirect, and the name stays unchanged.
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->status, 302);
  EXPECT_EQ(firstName(), "Alice");
}

TEST_F(SiteGuardTest, LogoutRevokesTheLoginAndClearsWhatTheLandingPageShows) {
  start();
  db::FillDemo(server->host());
  auto c = client();
  // alice signs in with the demo password, and the 302 carries the login cookies.
  auto login = c.Post("/login", "handle=alice&password=wonder1", kForm);
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 302);
  for (const char* name : {"OMV", "OMI", "OMD", "CHAR"}) {
    bool flagged = false;
    auto range = login->headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
      // For each name, the last Set-Cookie that starts with it decides, and that header must carry
      // both flags.
      if (it->second.rfind(std::string(name) + "=", 0) == 0) flagged = it->second.find("; HttpOnly; SameSite=Strict") != std::string::npos;
    }
    EXPECT_TRUE(flagged) << name << " is HttpOnly and SameSite=Strict";
  }
  // OMV and OMSITE come from this login; OMI, OMD and CHAR are alice's fixed demo values.
  std::string cookies = "OMV=" + SetCookieValue(login, "OMV") + "; OMI=1; OMD=1; CHAR=Fox; OMSITE=" + SetCookieValue(login, "OMSITE");

  auto info = converse(std::string("/OMAccount?action=GetInfo&") + kReplyPages, cookies);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->status, 302) << info->body;
  auto landing = c.Get("/account-info.html", {{"Cookie", cookies}});
  ASSERT_TRUE(landing);
  // The landing page shows alice's address only after GetInfo has run under this login.
  EXPECT_NE(landing->body.find("value=\"1 Harbour Road\""), std::string::npos) << "the landing shows the personal data";

  auto logout = c.Post("/logout", {{"Cookie", cookies}}, "", kForm);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->status, 302);
  // An empty OMV in the logout answer means the cookie is cleared.
  EXPECT_EQ(SetCookieValue(logout, "OMV"), "") << "the login cookies are cleared";
  {
    auto owned = db::OpenDatabase(server->host(), db::kAccountDatabase);
    Database& db = *owned;
    // The login value of this session is deleted, while alice's demo value 1001 is kept.
    EXPECT_EQ(db.scalarText("SELECT count(*) FROM loginvalue WHERE value = " + SetCookieValue(login, "OMV")), "0");
    EXPECT_EQ(db.scalarText("SELECT count(*) FROM loginvalue WHERE value = 1001"), "1") << "other logins stay";
  }
  landing = c.Get("/account-info.html", {{"Cookie", cookies}});
  ASSERT_TRUE(landing);
  // After logout, the same cookies bring back a landing page without the address.
  EXPECT_EQ(landing->body.find("1 Harbour Road"), std::string::npos) << "nothing of it is left to show";

  // The old cookies, kept by whoever copied them, no longer pass the login check.
  auto again = converse(std::string("/OMAccount?action=GetInfo&") + kReplyPages, cookies);
  ASSERT_TRUE(again);
  // The relay reply carries the failure code, so the revoked value no longer signs in.
  EXPECT_NE(again->body.find("FAILURE 3207"), std::string::npos) << again->body;
}

TEST_F(SiteGuardTest, ASecondServerOnAPortInUseExitsWithAMessage) {
  start();
  omtest::TempDir other;
  // A second omserver, with its own data directory, is started on the port the fixture already
  // holds.
  auto run = omtest::RunOmserver("serve --data " + other.path().string() + " --listen 127.0.0.1:" + std::to_string(port) +
                                 " --plugins " + OM_PLUGIN_DIR);
  // The operator sees exit status 1 and a message that names the address and the cause.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": the address is already in use"),
            std::string::npos)
      << run.err;
  // After the refused start, the fixture's server still redirects from OMPrepare.
  auto still = client().Get("/OMPrepare?URL=/x.htm&GT=7");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 302) << "the first server goes on";
}

}  // namespace
}  // namespace omserver::site
