// Every SQL text the plug-ins send, taken from the plug-ins' own statement headers and
// formatted with sample values as the plug-ins format them, run through the database slots on
// the fixture: the number of results each batch gives and the rows each step reads from them,
// and what the writing steps leave in the database.
#include <gtest/gtest.h>

#include "account/account_statements.h"
#include "character/character_statements.h"
#include "db_client.h"
#include "join/join_statements.h"
#include "login_statements.h"
#include "test_support.h"

namespace omtest {
namespace {

// One step of a plug-in, as the test drives it. The texts are sent on database slot `database`.
// Each result the batch gives is then read with the bind letters of `binds` and compared with the
// entry of `rows` at the same index, so `binds` and `rows` must be equally long (asserted before
// the step runs). Rows are written with '|' between columns and ';' between rows, as in
// "13|bear|n;10|Fox|y".
struct QueryCase {
  // SCOPED_TRACE also labels every failure of the case with this string, so two cases of one step
  // carry a parenthesised note to tell them apart.
  const char* step;  // also the statement tag
  int32_t database;
  std::vector<std::string> texts;  // one DbSetQuery each
  // One text can give several results, and each needs an entry here. NewAccount1 sends one text
  // yet lists eight: seven empty strings for results it passes over, then "ii" for the last, read
  // as "0|5".
  std::vector<std::string> binds;  // per result: 'i' integer, 't' text, 'c' character
  // An empty string means the result gives no row. AgreeToTerms1 with the token 61 minutes old
  // expects "" where the fresh token reads "1".
  std::vector<std::string> rows;   // per result: the rows read; a column "*" matches any value
  // Text arguments are already SQL literals with their quotes doubled, as the plug-ins pass them.
  // "O''Neil" in a text is stored and read back here as O'Neil.
  std::string check = {};          // afterwards, straight on the database file
  // Compared whole with the output of `check`, with no '*' matching.
  std::string checked = {};
};

// Fills the customer fields that the SetInfo2 case never reads back, so only the first name and
// the secret answer are checked.
const char kPersonal[] = "Ann";

// Every case starts from the same fixture data, because the test loads a fresh fixture for each
// one. ChangeName2 renames alice to alicia, yet DelAccount1 still finds the account under "alice".
// The expected cids, chids and counts therefore all refer to the fixture as loaded, not to what
// earlier cases wrote.
std::vector<QueryCase> Cases() {
  return {
      // Account: personal data
      {"OMAccount.dll:GetInfo", 1,
       {Sql(account::kGetInfoSql,
            1L, 1001L, 1L, 1L)},
       {"i", "tt", "ttttttttttttt"},
       {"1", "Alice|Archer", "Alicia|M|Archer|1 Road|Flat 2|Portsea|Hants|PO1|UK|555-1|555-2|pet?|cat"}},
      {"OMAccount.dll:SetInfo1", 1,
       {Sql(account::kSetInfoCheckSql,
            1L, 999L, 1L, 1L)},
       {"i", "i", "i"},
       {"", "1", "1"}},
      {"OMAccount.dll:SetInfo2", 1,
       {Sql(account::kUpdateLoginNamesSql, "O''Neil", "Lee", 1L),
        Sql(account::kUpdateCustomerSql,
            "O''Neil", kPersonal, "Lee", kPersonal, kPersonal, kPersonal, kPersonal, kPersonal, kPersonal, kPersonal,
            kPersonal, kPersonal, "dog", 1L)},
       {"", ""},
       {"", ""},
       "select l.fname, l.lastaccess, c.fname, c.secretanswer, c.lastmodified from login l, customer c where l.cid = 1 and c.parentcid = 1",
       "O'Neil|2026-03-15 12:00:30|O'Neil|dog|2026-03-15 12:00:30"},
      // Account: name, password and address changes
      {"OMAccount.dll:ChangeName1", 1,
       {Sql(account::kSelectProvedAccountSql, "ALICE", "pw1"),
        Sql(account::kSelectRestrictionsForNameSql,
            "alice", "pw1"),
        Sql(account::kSelectAccountWithNameSql, "Bob"),
        Sql(account::kSelectCharacterWithNameSql, "Bob")},
       {"ic", "ii", "i", "i"},
       {"1|A", "0|16;11|1", "2", ""}},
      {"OMAccount.dll:ChangeName2", 1,
       {Sql(account::kUpdateNameSql, "alicia", 1L)},
       {""},
       {""},
       "select handle from login where cid = 1",
       "alicia"},
      {"OMAccount.dll:ChangePassword1", 1,
       {Sql(account::kSelectProvedAccountSql, "carol", "pw3"),
        Sql(account::kSelectRestrictionsForPasswordSql,
            "carol", "pw3")},
       {"ic", "ii"},
       {"3|S", ""}},
      {"OMAccount.dll:ChangePassword2", 1,
       {Sql(account::kUpdatePasswordSql, "newpw", 1L)},
       {""},
       {""},
       "select password from login where cid = 1",
       "newpw"},
      {"OMAccount.dll:ChangeEMail1", 1,
       {Sql(account::kSelectProvedAccountSql, "alice", "pw1"),
        Sql(account::kSelectRestrictionsByNameSql,
            "alice"),
        Sql(account::kSelectAccountWithEmailSql, "Bob@Example.com")},
       {"ic", "ii", "i"},
       {"1|A", "0|16;11|1", "2"}},
      {"OMAccount.dll:ChangeEMail2", 1,
       {Sql(account::kUpdateEmailSql, "new@example.com", 1L)},
       {""},
       {""},
       "select email from login where cid = 1",
       "new@example.com"},
      // Account: new account
      {"OMAccount.dll:NewAccount1", 1,
       {Sql(account::kCreateLoginSql,
            "erin", "pw5", "Bartholomew-Augustin", "O''Hara", "erin@example.com", "A")},
       {"", "", "", "", "", "", "", "ii"},
       {"", "", "", "", "", "", "", "0|5"},
       "select l.handle, l.fname, l.lname, l.status, l.state, l.activation <> 0, v.whole_pcid from login l, view_PCID v where l.cid = 5 and v.cid = 5",
       "erin|Bartholomew-Augu|O'Hara|P|A|1|A00000005"},
      {"OMAccount.dll:NewAccount1 (name taken by a suspended account)", 1,
       {Sql(account::kCreateLoginSql,
            "Carol", "pw5", "C", "D", "other@example.com", "A")},
       {"", "", "", "", "", "", "", "ii"},
       {"", "", "", "", "", "", "", "-200500|0"},
       "select count(*) from login",
       "4"},
      {"OMAccount.dll:NewAccount1 (address taken)", 1,
       {Sql(account::kCreateLoginSql,
            "frank", "pw6", "F", "G", "SHARED@example.COM", "A")},
       {"", "", "", "", "", "", "", "ii"},
       {"", "", "", "", "", "", "", "-200501|0"}},
      {"OMAccount.dll:NewAccount2", 1,
       {Sql(account::kInsertCustomerSql,
            2L, "Bob", "", "Baker", "2 Lane", "", "Leeds", "", "UK", "LS1", "", "q", "a", 2L, 2L)},
       {"", ""},
       {"", ""},
       "select c.fname, c.country, c.postalcode, c.last4cc, c.creationdate, l.parentcid from customer c, login l where c.parentcid = 2 and l.cid = 2",
       "Bob|UK|LS1||2026-03-15 12:00:30|2"},
      // Account: forgotten data, activation, deletion
      {"OMAccount.dll:Forgot", 1,
       {Sql(account::kSelectAccountsByEmailSql, "Shared@Example.com")},
       {"iictt" "t"},
       {"3|0|S|carol|pw3|shared@example.com;4|0|A|dave|pw4|shared@example.com"}},
      {"OMAccount.dll:ActivateAccount1", 1,
       {Sql(account::kSelectPendingSql, "bob@example.com")},
       {"ici"},
       {"2|P|4321"}},
      {"OMAccount.dll:ActivateAccount2", 1,
       {Sql(account::kActivateSql, 2)},
       {""},
       {""},
       "select activation, status, lastaccess from login where cid = 2",
       "0|A|2026-03-15 12:00:30"},
      {"OMAccount.dll:DelAccount1", 1,
       {Sql(account::kSelectAccountToDeleteSql, "alice", "PW1")},
       {"itc"},
       {"1|alice@example.com|A"}},
      {"OMAccount.dll:DelAccount2", 1,
       {Sql(account::kSelectRestrictionsOfAccountSql, 1L)},
       {"ii"},
       {"0|16;11|1"}},
      {"OMAccount.dll:DelAccount3", 1,
       {Sql(account::kMarkDeletedSql, 1L), Sql(account::kDeleteLoginValuesSql, 1L)},
       {"", ""},
       {"", ""},
       "select status, (select count(*) from loginvalue) from login where cid = 1",
       "D|0"},
      // Account: terms of service and the hand-off to the web site
      {"OMAccount.dll:AgreeToTerms1", 1,
       {Sql(account::kSelectTokenSql, 1L, 7007L)},
       {"i"},
       {"1"}},
      {"OMAccount.dll:AgreeToTerms1 (token 61 minutes old)", 1,
       {Sql(account::kSelectTokenSql, 1L, 7008L)},
       {"i"},
       {""}},
      {"OMAccount.dll:AgreeToTerms2", 1,
       {Sql(account::kAcceptTermsSql, 1L, 3L)},
       {"", "", "i"},
       {"", "", "0"},
       "select cid, revision, accepted from eula_accepted",
       "1|3|2026-03-15 12:00:30"},
      {"OMAccount.dll:AgreeToTerms2 (unknown account)", 1,
       {Sql(account::kAcceptTermsSql, 77L, 3L)},
       {"", "", "i"},
       {"", "", "-1"}},
      {"OMAccount.dll:GoToOmCom1", 1,
       {Sql(account::kSelectLiveLoginSql, 1L, 1001L, 10L)},
       {"iii"},
       {"1|1001|10"}},
      {"OMAccount.dll:GoToOmCom1 (deleted player)", 1,
       {Sql(account::kSelectLiveLoginSql, 1L, 1001L, 12L)},
       {"iii"},
       {""}},
      {"OMAccount.dll:GoToOmCom2", 1,
       {Sql(account::kAddHandOffSql, 1L, 10L, 27L)},
       {"", "", "", "", "", "iii"},
       {"", "", "", "", "", "0|1|*"},
       "select seq, cid, chid, pfid, sanity > 0 from gotoomcom",
       "1|1|10|27|1"},
      // Character: login check, list, selection
      {"OMCharacter.dll:VerifyInfo", 1,
       {Sql(om::kVerifyLoginQuery, 1L, 1001L)},
       {"ii"},
       {"1|1001"}},
      {"OMCharacter.dll:GetChars", 1,
       {Sql(omcharacter::kSelectPlayers, 1L)},
       {"itc"},
       {"13|bear|n;10|Fox|y;11|Wren|n"}},
      {"OMCharacter.dll:SelectChar1", 1,
       {Sql(omcharacter::kFindActivePlayer, 1L, 11L)},
       {"it"},
       {"11|Wren"}},
      {"OMCharacter.dll:SelectChar2", 1,
       {Sql(omcharacter::kMakeDefault, 1L, 11L, 11L)},
       {"", ""},
       {"", ""},
       "select chid, isdefault from character order by chid",
       "10|n;11|y;12|n;13|n"},
      // Character: creation
      {"OMCharacter.dll:CheckCharName", 1,
       {Sql(omcharacter::kPlayersWithNameOnCreate, "ASH"),
        Sql(omcharacter::kCountActivePlayers, 1L),
        Sql(omcharacter::kCountOtherHandles, "Bob", 1)},
       {"i", "i", "i"},
       {"12", "3", "1"}},
      {"OMCharacter.dll:NewChar", 1,
       {Sql(omcharacter::kInsertPlayer, 1L, "O''Brien")},
       {"", "i"},
       {"", "14"},
       "select chid, name, isdefault, state, created from character where chid = 14",
       "14|O'Brien|n|A|2026-03-15 12:00:30"},
      {"OMCharacter.dll:AddToOldCharNew", 1,
       {Sql(omcharacter::kRecordNewName, 1L, 14L, "", "Kite")},
       {""},
       {""},
       "select cid, chid, oldname, newname, changedate from oldcharacters where chid = 14",
       "1|14||Kite|2026-03-15 12:00:30"},
      // Character: renaming
      {"OMCharacter.dll:GetRenameInfo", 1,
       {Sql(omcharacter::kSelectRestrictions, 1L),
        Sql(omcharacter::kPlayersWithNameOnRename, "wren"),
        Sql(omcharacter::kFindDefaultPlayer, 1L, 10L),
        Sql(omcharacter::kCountRenamesThisMonth, 10L)},
       {"ii", "i", "i", "i"},
       {"0|16;11|1", "11", "10", "1"}},
      // Character: deletion
      {"OMCharacter.dll:GetDelInfo", 1,
       {Sql(omcharacter::kSelectRestrictions, 1L),
        Sql(omcharacter::kFindDefaultPlayer, 1L, 10L),
        Sql(omcharacter::kFindSuccessor, 1L, 10L),
        Sql(omcharacter::kFindPrimaryPlayer, 1L, 10L)},
       {"ii", "i", "it", "ii"},
       {"0|16;11|1", "10", "13|bear", "1|10"}},
      {"OMCharacter.dll:DelChar", 1,
       {Sql(omcharacter::kDeletePlayer,
            1L, 10L, 1L, 10L, "Fox", 1L, 13L, 13L)},
       {"", "", "", ""},
       {"", "", "", ""},
       "select chid || isdefault from character union all "
       "select oldname || '>' || newname || '@' || changedate from oldcharacters where chid = 10 and newname = '' "
       "order by 1",
       "11n;12n;13y;Fox>@2026-03-15 12:00:30"},
      // Statistics: server criteria and rank
      {"OMCharacter.dll:FetchCharGLSVSSData", 6,
       {Sql(omcharacter::kServerCriteria,
            "GX", "X1", 1L, 10L, "kills", 0L)},
       {"", "", "", "", "", "", "ii"},
       {"", "", "", "", "", "", "0|120"}},
      {"OMJoin.dll:FetchGXStatRestrictVars (unknown variable)", 6,
       {Sql(omjoin::kServerCriteria,
            "GX", "X1", 1L, 10L, "RANK", 0L)},
       {"", "", "", "", "", "", "ii"},
       {"", "", "", "", "", "", "-2|0"}},
      {"OMJoin.dll:FetchGXStatRestrictVars (unknown player)", 7,
       {Sql(omjoin::kServerCriteria,
            "GX", "X1", 1L, 10L, "KILLS", 0L)},
       {"", "", "", "", "", "", "ii"},
       {"", "", "", "", "", "", "-1|0"}},
      {"OMJoin.dll:FetchGXStatRank", 6,
       {Sql(omjoin::kHighWaterMark2,
            "gx", "x1", 1L)},
       {"", "", "", "", "ii"},
       {"", "", "", "", "0|7"}},
      {"OMJoin.dll:FetchGXStatRank (title form)", 6,
       {Sql(omjoin::kHighWaterMark,
            27L, 1L)},
       {"", "", "", "ii"},
       {"", "", "", "0|5"}},
      {"OMJoin.dll:FetchGXStatRank (no rank)", 6,
       {Sql(omjoin::kHighWaterMark,
            28L, 1L)},
       {"", "", "", "ii"},
       {"", "", "", "-1|0"}},
      // Join: the account check, one DbSetQuery per statement
      {"OMJoin.dll:VerifyUserInfo", 1,
       {Sql(omjoin::kSelectLogin, 1L),
        Sql(omjoin::kSelectLoginValue, 1L, 1001L),
        Sql(omjoin::kSelectCharacter, 1L, 10L),
        Sql(omjoin::kSelectRestrictions, 1L),
        Sql(omjoin::kSelectPcid, 1L),
        Sql(omjoin::kSelectSquad, 10L),
        Sql(omjoin::kSelectAccessCodes, 1L)},
       {"itcttt", "i", "it", "ii", "t", "itti", "t"},
       {"0|alice|A|Alice|Archer|alice@example.com", "1001", "10|Fox", "0|16;11|1", "A00000001", "5|Night Owls|NO|9",
        "alpha;Beta"}},
      {"OMJoin.dll:VerifyUserInfo (no squad, no pc id)", 1,
       {Sql(omjoin::kSelectPcid, 4L),
        Sql(omjoin::kSelectSquad, 11L)},
       {"t", "itti"},
       {"", ""}},
      // Join: the statistics ticket
      {"OMJoin.dll:InsertStatTicket", 2,
       {Sql(omjoin::kInsertStatTicket,
            8388607L, 1L, 27L, "o''neil", 10L, "Fox[NO]", 1L)},
       {"", "i"},
       {"", "1"},
       "select statticketid, statticketvalue, cid, pfid, handle, chid, name, created, state, datestatechanged, MiscFlags from statticket",
       "1|8388607|1|27|o'neil|10|Fox[NO]|2026-03-15 12:00:30|A|2026-03-15 12:00:30|1"},
  };
}

// Without a '*' the texts must be equal, rows and separators included. With one, both texts are
// split on '|' and compared column by column. A '*' therefore only matches a whole column between
// bars. In a text of several rows, the last column of one row and the first of the next fall into
// one part, joined by ';'.
bool RowsMatch(const std::string& expected, const std::string& actual) {
  if (expected.find('*') == std::string::npos) return expected == actual;
  // Column by column, "*" matching any value.
  auto split = [](const std::string& text, char mark) {
    // Parts are copies of the text between marks. Two marks side by side give an empty part, so
    // "1||x" splits into "1", "" and "x".
    std::vector<std::string> parts;
    size_t start = 0;
    // Each pass takes the text up to the next mark and resumes one character after it. The piece
    // after the last mark is added below, so a text with no mark, or an empty text, still gives
    // one part.
    for (size_t at; (at = text.find(mark, start)) != std::string::npos; start = at + 1) parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
  };
  // For example, expected "0|1|*" and read "0|1|5713" split into three parts each. The first two
  // are equal and the third is "*", so they match.
  auto want = split(expected, '|'), got = split(actual, '|');
  // A '*' stands for exactly one value, never none or several. Expected "0|1|*" against "0|1"
  // fails here on the count.
  if (want.size() != got.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "*" && want[i] != got[i]) return false;
  }
  return true;
}

// Each case gets its own temporary directory, host and fixture, so no case sees another's writes
// and the order of cases does not matter. RunStep sends the case's texts and reads the results
// with its bind strings. Its outcome is then checked for failures, result count, row contents, any
// extra result and, when given, the state the step left behind.
TEST(PluginQueries, EveryTextGivesTheResultsAndRowsItsStepReads) {
  for (const QueryCase& c : Cases()) {
    SCOPED_TRACE(c.step);
    TempDir dir;
    omserver::Host host(dir.path(), omtest::StoreSetting());
    LoadFixture(host);
    DbClient client(host);
    // Checked before the step runs, because the loop below reads `rows` and `outcome.results` at
    // the same indices.
    ASSERT_EQ(c.binds.size(), c.rows.size());
    StepOutcome outcome = RunStep(client.api(), c.database, c.step, c.texts, c.binds);
    // When the outcome names the point of failure, the message adds the client's last log line, if
    // there is one.
    EXPECT_EQ(outcome.failedAt, "") << (client.log().empty() ? "" : client.log().back());
    EXPECT_EQ(outcome.execute, 0);
    // An assertion, not an expectation: with a different count, indexing `outcome.results` by the
    // expected rows could run past its end.
    ASSERT_EQ(outcome.results.size(), c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r) {
      // Each result is compared with the RowsMatch rules, so a '*' column accepts any value, such
      // as the sanity number GoToOmCom2 reads.
      EXPECT_TRUE(RowsMatch(c.rows[r], outcome.results[r]))
          << "result " << r + 1 << ": expected \"" << c.rows[r] << "\", read \"" << outcome.results[r] << "\"";
    }
    // The step reads exactly as many results as `binds` lists. A batch that yields one more fails
    // here even when every read result matched.
    EXPECT_FALSE(outcome.extraResult) << "the batch gave more results than the step reads";
    // The check query runs through the same host on the same slot after the step has finished, so
    // it sees what the writing texts committed.
    if (!c.check.empty()) {
      EXPECT_EQ(Query(host, c.database, c.check), c.checked);
    }
    // The only line a correct step leaves is the note that the batch has no further result.
    for (const std::string& line : client.finish()) {
      EXPECT_NE(line.find("no further result"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace omtest
