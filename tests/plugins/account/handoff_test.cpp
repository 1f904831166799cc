// GoToOMCom: a logged-in player is handed over to the web site with the registered
// sequence and check numbers, in clear and enciphered, and the caller's own data.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "services/admin.h"

namespace accounttest {
namespace {

// Fixture with a logged-in visitor: an account with login value 777 and a live character 21 of its
// own.
class HandOffTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    cid_ = AddAccount("pilot", "secret", "p@orbitmere.example");
    AddLoginValue(cid_, 777);
    Sql("INSERT INTO character (chid, cid, name, state) VALUES (21, " + std::to_string(cid_) + ", 'Wing', 'A')");
  }
  // The login cookies go into the jar before the visit. source1 carries fields that come from the
  // host, not the form. The "start" page is where the character refusals below are sent.
  std::vector<RequestResult> HandOff(NameValues fields, int64_t chid = 21, NameValues source1 = {}) {
    omtest::Browser browser = NewBrowser();
    for (const auto& [name, value] : LoginCookies(cid_, 777, chid)) browser.jar().set(name, value);
    RequestSpec incoming = Form("GoToOMCom", fields);
    incoming.source1 = source1;
    incoming.form.emplace_back("start", "/login.htm");
    return Converse(browser, incoming);
  }
  int64_t cid_ = 0;
};

TEST_F(HandOffTest, ThePlayerGoesToTheWebSiteWithTheHandOffNumbers) {
  // 2047 characters of user data must come back unchanged.
  const std::string userdata(2047, 'u');
  auto conversation = HandOff({{"pfid", "4"}, {"userdata", userdata}});
  ASSERT_EQ(conversation.size(), 2u);
  ExpectRelay(omtest::OnlyReply(conversation[0]), "Contacting account databases....", 1);
  ExpectRedirectSuccess(Final(conversation));
  const NameValues& vars = conversation.back().replyVars;
  ASSERT_EQ(vars.size(), 4u);
  EXPECT_EQ(vars[0].first, "SEQ");
  EXPECT_EQ(vars[1].first, "SANITY");
  EXPECT_EQ(vars[2].first, "CARGO");
  EXPECT_EQ(vars[3].first, "USERDATA");
  // SEQ and SANITY must match the row stored in gotoomcom. CARGO, deciphered with the key the test
  // passes, must read "SEQ:SANITY".
  EXPECT_EQ(vars[0].second, Scalar("SELECT seq FROM gotoomcom"));
  EXPECT_EQ(vars[1].second, Scalar("SELECT sanity FROM gotoomcom"));
  EXPECT_EQ(omserver::services::Decipher(vars[2].second, "JUMPTOWEB:7086"), vars[0].second + ":" + vars[1].second);
  EXPECT_EQ(vars[3].second, userdata) << "2047 characters come back whole";
  EXPECT_EQ(Scalar("SELECT cid || ':' || chid || ':' || pfid FROM gotoomcom"), std::to_string(cid_) + ":21:4");
}

TEST_F(HandOffTest, TheProductFamilyMayComeFromTheHost) {
  // With no pfid in the form, the pfid in source1 is used and stored.
  ExpectRedirectSuccess(Final(HandOff({}, 21, {{"pfid", "6"}})));
  EXPECT_EQ(Scalar("SELECT pfid FROM gotoomcom"), "6");
}

TEST_F(HandOffTest, AFailingCipherLeavesTheCargoEmpty) {
  // With the EncodeText slot failing, the hand-off still succeeds with an empty CARGO. SEQ is "1"
  // because this is the first row of a fresh database.
  omserver::services::SetSlotFailing(*host_, "EncodeText", true);
  auto conversation = HandOff({{"pfid", "4"}});
  ExpectRedirectSuccess(Final(conversation));
  EXPECT_EQ(conversation.back().replyVar("CARGO"), "");
  EXPECT_EQ(conversation.back().replyVar("SEQ"), "1");
}

TEST_F(HandOffTest, RefusalsBeforeTheDatabase) {
  // With no pfid the form is refused with 1100 and no failure noted. With character 0 it is
  // refused on the first request with 3207 to the start page. With the database offline it gets
  // 4005 and one noted failure.
  auto noFamily = HandOff({});
  ExpectCodeFailure(Final(noFamily), 1100);
  EXPECT_EQ(noFamily.back().failuresNoted, 0);
  auto noCharacter = HandOff({{"pfid", "4"}}, 0);
  ASSERT_EQ(noCharacter.size(), 1u);
  ExpectCodeFailure(Final(noCharacter), 3207, "/login.htm");
  omserver::services::SetDbOffline(*host_, true);
  auto offline = HandOff({{"pfid", "4"}});
  ExpectCodeFailure(Final(offline), 4005);
  EXPECT_EQ(offline.back().failuresNoted, 1);
}

TEST_F(HandOffTest, TheCharacterMustBeTheAccountsLivePlayer) {
  // Character 22 belongs to another account and 23 is not live. Both are refused after the relay,
  // with no reply variables and no gotoomcom row.
  Sql("INSERT INTO character (chid, cid, name, state) VALUES (22, 99, 'Other', 'A')");
  Sql("INSERT INTO character (chid, cid, name, state) VALUES (23, " + std::to_string(cid_) + ", 'Old', 'D')");
  for (int64_t chid : {22, 23}) {
    SCOPED_TRACE(chid);
    auto conversation = HandOff({{"pfid", "4"}}, chid);
    ASSERT_EQ(conversation.size(), 2u);
    ExpectCodeFailure(Final(conversation), 3243, "/login.htm");
    EXPECT_EQ(conversation.back().failuresNoted, 1);
    EXPECT_TRUE(conversation.back().replyVars.empty());
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM gotoomcom"), "0");
}

}  // namespace
}  // namespace accounttest
