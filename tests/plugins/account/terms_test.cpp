// AgreeToTerms: a continuation token in the cookie "CONTINUELOGINDATA" accepts a revision of
// the terms for its account. Every refusal is noted with the host.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "db/dates.h"
#include "db/faults.h"
#include "services/admin.h"

namespace accounttest {
namespace {

// Key passed to Encipher and Decipher for the CONTINUELOGINDATA cookie. The accepted cases show
// the plugin deciphers with this same key.
constexpr char kKey[] = "H4VR8PXQ2TXK6MZC9BPE3YGA7DLF5UJS8RTQE";
// Fixed time in seconds. Both the host clock and the token dates are derived from it, so a token's
// age is exactly the number of minutes given to AddToken.
constexpr int64_t kNow = 1800000000;

// Each test starts with the account "pilot" and one token with the value 4242, set five minutes
// before kNow, well inside the sixty-minute window.
class TermsTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // The clock is set before any request, so the plugin's age check measures tokens against kNow
    // rather than against the real time.
    host_->setClock(kNow);
    cid_ = AddAccount("pilot", "secret", "p@orbitmere.example");
    AddToken(cid_, 4242, 5);
  }
  void AddToken(int64_t cid, int64_t value, int64_t minutesAgo) {
    // The date is stored as text for kNow minus minutesAgo × 60 seconds. For example, 61 minutes
    // gives a token 3660 seconds old.
    db_->prepare("INSERT INTO continueloginvalue (cid, value, dateset) VALUES (?, ?, ?)")
        .bind(1, cid).bind(2, value).bind(3, omserver::db::DateText(kNow - minutesAgo * 60)).run();
  }
  // The conversation of a browser carrying the cookie (enciphered unless told otherwise).
  std::vector<RequestResult> Agree(const std::optional<std::string>& plain, const std::string& revision = "3",
                                   bool encipher = true) {
    omtest::Browser browser = NewBrowser();
    // With no plain text, the browser sends no cookie at all. With encipher false, the raw text
    // goes into the cookie as it is.
    if (plain) browser.jar().set("CONTINUELOGINDATA", encipher ? omserver::services::Encipher(*plain, kKey) : *plain);
    NameValues fields;
    // An empty revision sends no "revision" field, which the refusal table answers with 1013.
    if (!revision.empty()) fields.emplace_back("revision", revision);
    return Converse(browser, Form("AgreeToTerms", fields));
  }
  // Token text is the account id, a colon and the value stored in continueloginvalue, for example
  // "12:4242" for account 12.
  std::string Token() const { return std::to_string(cid_) + ":4242"; }
  int64_t cid_ = 0;
};

TEST_F(TermsTest, AValidTokenRecordsTheAcceptedRevision) {
  auto conversation = Agree(Token(), "3");
  ASSERT_EQ(conversation.size(), 2u);
  // Relay text for this action, with the delay 1.
  ExpectRelay(omtest::OnlyReply(conversation[0]), "Contacting account databases....", 1);
  ExpectRedirectSuccess(Final(conversation));
  EXPECT_EQ(Scalar("SELECT cid || ':' || revision FROM eula_accepted"), std::to_string(cid_) + ":3");
  // A successful acceptance writes exactly one log entry, tagged AGREETOTERMS, that names the
  // account in its detail. It also notes no failure on either request.
  ASSERT_EQ(conversation.back().eventLog.size(), 1u);
  EXPECT_EQ(conversation.back().eventLog[0].accountId, cid_);
  EXPECT_EQ(conversation.back().eventLog[0].tag, "AGREETOTERMS");
  EXPECT_EQ(conversation.back().eventLog[0].detail, "cid=" + std::to_string(cid_));
  EXPECT_EQ(conversation[0].failuresNoted + conversation[1].failuresNoted, 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM continueloginvalue"), "1") << "the token is not consumed";
}

// The window includes its end: a token 60 minutes old is accepted, and one 61 minutes old is
// refused with 3243.
TEST_F(TermsTest, ATokenIsValidForSixtyMinutes) {
  Sql("DELETE FROM continueloginvalue");
  AddToken(cid_, 4242, 60);
  ExpectRedirectSuccess(Final(Agree(Token())));
  Sql("DELETE FROM continueloginvalue");
  AddToken(cid_, 4242, 61);
  auto late = Agree(Token());
  ExpectCodeFailure(Final(late), 3243);
  // The late token is noted as a failure, and no log entry is written for it.
  EXPECT_EQ(late.back().failuresNoted, 1);
  EXPECT_TRUE(late.back().eventLog.empty());
}

// Every case here is answered on the first request, without a relay page. Revision checks come
// first: a missing revision or revision "0" gives 1013 even with no cookie. Every cookie fault
// gives the same diagnostic text on "/failed.htm". This includes a missing, empty or unenciphered
// cookie, a missing colon or value, and account 0.
TEST_F(TermsTest, RefusalsBeforeTheDatabaseAreAnsweredAtOnceAndNoted) {
  constexpr char kDiagnostic[] = "Login continuation data is missing or invalid.";
  struct Case {
    const char* what;
    std::optional<std::string> cookie;
    bool encipher;
    std::string revision;
    int code;  // 0: the diagnostic text
  } cases[] = {
      {"no revision, no cookie", std::nullopt, true, "", 1013},
      {"revision 0", Token(), true, "0", 1013},
      {"no cookie", std::nullopt, true, "3", 0},
      {"empty cookie", std::string(), false, "3", 0},
      {"not enciphered", Token(), false, "3", 0},
      {"no colon", std::to_string(cid_) + "4242", true, "3", 0},
      {"nothing after the colon", std::to_string(cid_) + ":", true, "3", 0},
      {"zero account", "0:4242", true, "3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto conversation = Agree(c.cookie, c.revision, c.encipher);
    ASSERT_EQ(conversation.size(), 1u) << "no relay page";
    if (c.code != 0) {
      ExpectCodeFailure(Final(conversation), c.code);
    } else {
      ExpectTextFailure(Final(conversation), kDiagnostic, "/failed.htm");
    }
    EXPECT_EQ(conversation[0].failuresNoted, 1);
  }
  // With the databases offline the answer is 4005. It still comes on the first request, and it is
  // noted too.
  omserver::services::SetDbOffline(*host_, true);
  auto offline = Agree(Token());
  ExpectCodeFailure(Final(offline), 4005);
  EXPECT_EQ(offline[0].failuresNoted, 1);
}

// The cookie is read again on the postback. Emptying it after the relay gives the diagnostic text,
// and no revision is recorded.
TEST_F(TermsTest, TheCookieMustStillBeThereWhenTheRelayComesBack) {
  omtest::Browser browser = NewBrowser();
  browser.jar().set("CONTINUELOGINDATA", omserver::services::Encipher(Token(), kKey));
  ASSERT_EQ(omtest::OnlyReply(browser.visit(Form("AgreeToTerms", {{"revision", "3"}}))).word, "RELAY");
  browser.jar().set("CONTINUELOGINDATA", "");
  auto result = browser.visit(PostBack());
  EXPECT_EQ(omtest::OnlyReply(result).text, "Login continuation data is missing or invalid.");
  EXPECT_EQ(Scalar("SELECT count(*) FROM eula_accepted"), "0");
}

// Failures the database finds are noted. These are a value that matches no token (3243) and an
// account the procedure refuses (4007). A failing statement (4001) is not noted.
TEST_F(TermsTest, DatabaseFindingsAreNotedButDatabaseErrorsAreNot) {
  auto wrongValue = Agree(std::to_string(cid_) + ":4243");
  ExpectCodeFailure(Final(wrongValue), 3243);
  EXPECT_EQ(wrongValue.back().failuresNoted, 1);

  // A token for an account the procedure does not know: it returns -1.
  AddToken(999, 1, 0);
  auto refused = Agree("999:1");
  ExpectCodeFailure(Final(refused), 4007);
  EXPECT_EQ(refused.back().failuresNoted, 1);

  faultsSet_ = true;
  // The fault is on the statement tagged "OMAccount.dll:AgreeToTerms2", which the postback
  // executes.
  omserver::SetDbExecuteFault(*host_, "OMAccount.dll:AgreeToTerms2", true);
  auto failed = Agree(Token());
  ExpectCodeFailure(Final(failed), 4001);
  EXPECT_EQ(failed.back().failuresNoted, 0);
}

// The stand-in's own stand-in for the login page: `omserver continue-login` writes the row
// and the cookie that AgreeToTerms then accepts.
TEST_F(TermsTest, ATokenMadeByTheCommandIsAccepted) {
  // The command writes the cookie into a jar file in the test's data directory, next to the
  // databases it writes the row into.
  std::string jar = (data_.path() / "jar.json").string();
  omtest::CommandResult made = omtest::RunOmserver("continue-login --data " + data_.path().string() + " --cid " +
                                                   std::to_string(cid_) + " --value 5151 --jar " + jar);
  ASSERT_EQ(made.status, 0) << made.err;
  omserver::CookieJar saved = omserver::CookieJar::load(jar);
  std::string cookie = saved.get("CONTINUELOGINDATA");
  // The command also prints the cookie as a single "CONTINUELOGINDATA=value" line on standard
  // output.
  EXPECT_EQ(made.out, "CONTINUELOGINDATA=" + cookie + "\n");
  EXPECT_EQ(omserver::services::Decipher(cookie, kKey), std::to_string(cid_) + ":5151");
  EXPECT_EQ(Scalar("SELECT count(*) FROM continueloginvalue WHERE value = 5151"), "1");

  omtest::Browser browser = NewBrowser();
  browser.jar().set("CONTINUELOGINDATA", cookie);
  // Revision 4 is accepted as well, so the tests do not depend on one fixed revision number.
  auto accepted = Converse(browser, Form("AgreeToTerms", {{"revision", "4"}}));
  EXPECT_EQ(Final(accepted).call, "Redirect");
  EXPECT_EQ(Final(accepted).word, "SUCCESS");
}

// Without --value the command exits with status 2 and names the missing option in its error text.
TEST(ContinueLoginCommand, RefusesIncompleteArguments) {
  omtest::TempDir dir;
  auto run = omtest::RunOmserver("continue-login --data " + dir.path().string() + " --cid 5");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--value"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace accounttest
