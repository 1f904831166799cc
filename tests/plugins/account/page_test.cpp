// OMAccount's page as the server drives it: the action lookup, the page variables it keeps
// in the session, the stages, and the answers to failing databases.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "db/faults.h"
#include "sessions/sessions.h"

namespace accounttest {
namespace {

// Tag under which OMAccount keeps its browser session. SetStoredVar and StoredSessionVars must
// pass the same tag as the plugin, or they reach a different session from the one the plugin reads
// back.
constexpr char kSessionTag[] = "OMAccount.dll:SESSIONTAG";

// Adds two helpers to AccountTest. One rewrites a page variable in the plugin's saved session
// between two requests of a conversation. The other gives a password-change form that passes
// ChangePassword's own field checks.
class PageTest : public AccountTest {
 protected:
  // Sets a page variable in the browser's stored session, as a session of an earlier flow
  // could hold it.
  void SetStoredVar(omtest::Browser& browser, const std::string& name, const std::string& value) {
    // The plugin hands out this session id on a browser's first request. Before any visit the
    // cookie is empty, and the assertion below ends the helper. A fatal assertion inside a void
    // helper returns from the helper only, so the calling test keeps running.
    const std::string id = browser.jar().get("OMACCOUNTSESSIONTAG");
    ASSERT_FALSE(id.empty()) << "the browser has no session cookie";
    // The session must already exist. That way the planted value lands in the session the
    // browser's next request brings back, not in a new one.
    ASSERT_TRUE(omserver::SessionExists(*host_, omserver::SessionKind::Browser, kSessionTag, id));
    omserver::PlantSession(*host_, omserver::SessionKind::Browser, kSessionTag, id, {{name, value}});
  }
  // The two new passwords match, so the request gets past the confirmation check.
  // MissingReplyPagesAreRefusedBeforeTheAction erases fields by position from the form built with
  // these fields, so their order matters there.
  NameValues PasswordChange() {
    return {{"name", "pilot"}, {"password", "secret"}, {"newpassword1", "better"}, {"newpassword2", "better"}};
  }
};

// The host reads the version text and the interface id 73 from the plugin's information record. A
// change to either fails here.
TEST_F(PageTest, ReportsItsVersion) {
  EXPECT_STREQ(plugin_->info().version, "0.0.2r(.NET)");
  EXPECT_EQ(plugin_->info().interfaceId, 73);
}

// Each action gets a fresh browser, so no session of an earlier case carries a stage or an action
// into the next one.
TEST_F(PageTest, ActionNamesAreMatchedWholeWithoutRegardToCase) {
  // A found action gets as far as its own checks (here: the missing name, 3000).
  for (const char* action : {"ChangePassword", "changepassword", "CHANGEPASSWORD"}) {
    // The form has no fields, so ChangePassword's own check for the missing name answers 3000.
    // That code can only come from a found action.
    auto result = NewBrowser().visit(Form(action, {}));
    ExpectCodeFailure(omtest::OnlyReply(result), 3000);
  }
  // "action" is not trimmed: a trailing blank finds no row.
  for (const char* action : {"GoToOMCom ", "ChangePass", "", "Nothing"}) {
    auto result = NewBrowser().visit(Form(action, {}));
    SCOPED_TRACE(std::string("action=\"") + action + "\"");
    ExpectBareFailure(omtest::OnlyReply(result), 1104, std::nullopt);
    // The failing lookup ends the session at once, so no relay page keeps the conversation open.
    EXPECT_EQ(ClosedWith(result), 1);
    // 42 is the number of page variables listed in
    // TheFirstRequestKeepsAllFortyTwoPageVariablesInTheSession.
    EXPECT_EQ(result.sessions.front().varsWritten, 42) << "only the first request's save, none after Init fails";
  }
}

// Both requests name a valid action with valid fields. Only the reply pages are missing, so the
// failures come from the check that runs before the action.
TEST_F(PageTest, MissingReplyPagesAreRefusedBeforeTheAction) {
  RequestSpec incoming = Form("ChangePassword", PasswordChange());
  incoming.form.erase(incoming.form.begin() + 3);  // "relay"
  // "success" is still present, so the answer 1005 belongs to the missing relay page.
  ExpectBareFailure(omtest::OnlyReply(NewBrowser().visit(incoming)), 1005, std::nullopt);
  incoming.form.erase(incoming.form.begin());  // "success"
  // With both pages gone the answer becomes 1002. The success page is therefore checked before the
  // relay page.
  ExpectBareFailure(omtest::OnlyReply(NewBrowser().visit(incoming)), 1002, std::nullopt);
}

// The first request stores every page variable, including the ones it did not receive, and each
// source is taken only for the variables it may supply.
TEST_F(PageTest, TheFirstRequestKeepsAllFortyTwoPageVariablesInTheSession) {
  omtest::Browser browser = NewBrowser();
  RequestSpec incoming = Form("ChangePassword", PasswordChange());
  incoming.form.emplace_back("private:stage", "1");  // never taken from a request
  incoming.query.emplace_back("pfid", "9");
  incoming.source1.emplace_back("forgotaccountmode", "5");  // source 1 is for "pfid" only
  auto result = browser.visit(incoming);
  // Stage 0 answers with the relay page and its text. The 0 is the expected delay.
  ExpectRelay(omtest::OnlyReply(result), "Changing account password....", 0);
  auto vars = omserver::StoredSessionVars(*host_, omserver::SessionKind::Browser, kSessionTag,
                                          browser.jar().get("OMACCOUNTSESSIONTAG"));
  // Forty-two variables: the seven checked one by one below, plus the thirty-five names in the
  // loop.
  EXPECT_EQ(vars.size(), 42u);
  EXPECT_EQ(vars["private:stage"], "1") << "stage 0 sent the relay and moved on";
  EXPECT_EQ(vars["action"], "ChangePassword");
  EXPECT_EQ(vars["newpassword1"], "better");
  EXPECT_EQ(vars["pfid"], "9");
  // The "forgotaccountmode" value of 5 sent in source 1 is ignored, so the variable keeps the
  // value 0.
  EXPECT_EQ(vars["forgotaccountmode"], "0");
  // Variables absent from every source are stored anyway: "activationcode" as "0" and
  // "private:cargo" as empty.
  EXPECT_EQ(vars["activationcode"], "0");
  EXPECT_EQ(vars["private:cargo"], "");
  for (const char* name : {"firstname", "minitial", "lastname", "address1", "address2", "city", "stateprovince",
                           "postalcode", "country", "dayphone", "nightphone", "secretquestion", "secretanswer",
                           "name", "password", "email", "newname1", "newname2", "newpassword2", "newemail1",
                           "newemail2", "name1", "name2", "password1", "password2", "email1", "email2", "revision",
                           "userdata", "success", "failure", "msgbase", "relay", "nodb", "start"}) {
    EXPECT_EQ(vars.count(name), 1u) << name;
  }
}

// The two actions refuse the same bad stage differently. ChangePassword answers with the text
// "Illegal stage value." and code 0. ChangeName answers with the bare code 1101.
TEST_F(PageTest, AStoredStageOutOfRangeIsRefused) {
  struct Case { const char* action; NameValues fields; int code; std::optional<std::string> text; } cases[] = {
      {"ChangePassword", PasswordChange(), 0, "Illegal stage value."},
      {"ChangeName", {{"name", "pilot"}, {"password", "secret"}, {"newname1", "ace"}, {"newname2", "ace"}}, 1101,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    omtest::Browser browser = NewBrowser();
    ExpectRelay(omtest::OnlyReply(browser.visit(Form(c.action, c.fields))), std::string(c.action) == "ChangeName"
                                                                              ? "Changing account name...."
                                                                              : "Changing account password....",
                0);
    // The stage is planted after the relay and before the postback, so the postback resumes from
    // the out-of-range stage 7.
    SetStoredVar(browser, "private:stage", "7");
    auto result = browser.visit(PostBack());
    // Both cases end the session (ClosedWith 1) and do not go on to the action's database work.
    ExpectBareFailure(omtest::OnlyReply(result), c.code, c.text);
    EXPECT_EQ(ClosedWith(result), 1);
  }
}

// The table maps each fault to its answer. Open error -1 gives 4000. Errors -4 and -3 give 4000
// without a "nodb" page and a redirect to that page when there is one. Error -6 gives 4005 even
// with a "nodb" page. A failing statement gives 4001, and a failing second result gives 4002.
TEST_F(PageTest, FailingDatabasesAreAnsweredByTheirCodesOrTheNoDatabasePage) {
  faultsSet_ = true;
  AddAccount("pilot", "secret", "pilot@orbitmere.example");
  struct Case {
    const char* name;
    std::optional<int32_t> openError;
    bool executeFails;
    std::optional<int32_t> failingResult;
    bool withNoDbPage;
    int code;  // 0: the redirect to the "nodb" page
  } cases[] = {
      {"refused", -1, false, std::nullopt, false, 4000},
      {"no database, no nodb page", -4, false, std::nullopt, false, 4000},
      {"no database, nodb page", -4, false, std::nullopt, true, 0},
      {"no database (-3), nodb page", -3, false, std::nullopt, true, 0},
      {"unavailable, even with a nodb page", -6, false, std::nullopt, true, 4005},
      {"statement fails", std::nullopt, true, std::nullopt, false, 4001},
      {"second result fails", std::nullopt, false, 2, false, 4002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults are cleared for each case so that the open, execute and next-result faults of one
    // case never act on the next.
    omserver::ClearDbFaults(*host_);
    // Every case calls all three setters. std::nullopt and false leave that kind of fault unset,
    // so each case fails in exactly one way.
    omserver::SetDbOpenFault(*host_, 1, c.openError);
    omserver::SetDbExecuteFault(*host_, "OMAccount.dll:ChangePassword1", c.executeFails);
    omserver::SetDbNextResultFault(*host_, "OMAccount.dll:ChangePassword1", c.failingResult);
    RequestSpec incoming = Form("ChangePassword", PasswordChange());
    // The "nodb" page is sent only in the cases that expect a redirect to it, or that show it is
    // not used (-6).
    if (c.withNoDbPage) incoming.form.emplace_back("nodb", "/nodb.htm");
    auto conversation = Converse(incoming);
    // Every case still gets the relay page first. The database is reached, and fails, only on the
    // postback.
    ASSERT_EQ(conversation.size(), 2u);
    const ReplyCall& reply = Final(conversation);
    if (c.code == 0) {
      EXPECT_EQ(reply.call, "Redirect") << Describe(reply);
      EXPECT_EQ(reply.word, "FAILURE") << Describe(reply);
      EXPECT_EQ(reply.url, "/nodb.htm") << Describe(reply);
    } else {
      ExpectCodeFailure(reply, c.code);
    }
    EXPECT_EQ(ClosedWith(conversation.back()), 1);
    // The stored password is still "secret" in every case, so no failure leaves the change half
    // applied.
    EXPECT_EQ(Scalar("SELECT password FROM login WHERE handle = 'pilot'"), "secret");
    // Every case, including the failed opens, must leave no connection for the host to note as
    // released.
    for (const std::string& line : conversation.back().hostLog) {
      EXPECT_EQ(line.find("released"), std::string::npos) << "a connection left open: " << line;
    }
  }
}

}  // namespace
}  // namespace accounttest
