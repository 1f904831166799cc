// The generated site: its tables at the proportions it promises, every value of an account
// as the rule (GeneratedAccountOf) computes it, across the boundaries of its chunks, a
// plug-in conversation of a generated account, the demo left as it was, the indexes all
// there, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "generated_site_fixture.h"

namespace omtest {
namespace {

using omserver::db::GeneratedAccount;
using omserver::db::GeneratedAccountOf;

// Each test gets a fresh temporary directory and a freshly generated site, because SetUp runs
// before every test; no test sees another's changes.
class GeneratedSiteTest : public ::testing::Test {
 protected:
  void SetUp() override { host_ = MakeGeneratedSite(dir_); }
  // Result rows come back with columns joined by "|" and rows by ";", and no rows is an empty
  // string, as the expected values below show.
  std::string Rows(int32_t database, const std::string& sql) { return Query(*host_, database, sql); }

  // dir_ is declared before host_, so host_ is destroyed first and the directory outlives the host
  // that uses it.
  TempDir dir_;
  std::unique_ptr<omserver::Host> host_;
};

// Of N accounts: 2 players each on average, 1 % restricted, 80 % with a primary player, 40 %
// in squads (a squad per hundred), 10 % with an access code, 1 % with a token; statistics of
// every player and rank of every account in each statistics database. The demo's rows come
// first (5 accounts, 3 players ...).
TEST_F(GeneratedSiteTest, TablesHoldTheirShareOfTheAccounts) {
  // Each expected count is the demo's rows plus the generated share. For example, omsquad is 1 +
  // 2000/100 + 1 = 22: the squad ids 100 + number/100 for numbers 1 to 2000 take the 21 values 100
  // to 120, plus the demo's one squad.
  constexpr int64_t n = kGeneratedAccounts;
  struct Count {
    int32_t database;
    const char* table;
    int64_t rows;
  } counts[] = {
      {1, "login", 5 + n},
      {1, "customer", 1 + n},
      {1, "loginvalue", 2 + n},
      {1, "pcid", 5 + n},
      {1, "character", 3 + 2 * n},
      {1, "oldcharacters", 3 + 2 * n},
      {1, "om_assigned_restrictions", 1 + n / 100},
      {1, "primarycharacter", 1 + n * 8 / 10},
      {1, "omsquadmember", 1 + n * 4 / 10},
      {1, "omsquad", 1 + n / 100 + 1},
      {1, "AccessCodeAssignment", 2 + n / 10},
      {1, "continueloginvalue", 1 + n / 100},
      {6, "stats_player_var", 4 + 2 * n},
      {7, "stats_player_var", 2 * n},
      {8, "stats_player_var", 2 * n},
      {6, "stats_rank_watermark", 2 + n},
      {7, "stats_rank_watermark", n},
      {6, "stats_title_watermark", 1 + n},
      {8, "stats_title_watermark", n},
  };
  for (const Count& count : counts) {
    EXPECT_EQ(Rows(count.database, std::string("select count(*) from ") + count.table), std::to_string(count.rows))
        << "db" << count.database << " " << count.table;
  }
  // No player name occurs twice anywhere on the site, demo and generated together.
  EXPECT_EQ(Rows(1, "select count(*) from (select name from character group by name having count(*) > 1) d"), "0");
}

// Each account's rows as the rule has them, for accounts at the ends of the site and of its
// chunks, of every player count and every share.
TEST_F(GeneratedSiteTest, EveryValueFollowsFromTheAccountNumber) {
  // The numbers cover both ends of the site and sit either side of 700 and 1400, the multiples of
  // the 700-account chunk.
  for (int64_t number : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{50}, int64_t{100}, int64_t{699},
                         int64_t{700}, int64_t{701}, int64_t{1400}, int64_t{1401}, kGeneratedAccounts}) {
    SCOPED_TRACE("account " + std::to_string(number));
    const GeneratedAccount account = GeneratedAccountOf(number);
    const std::string cid = std::to_string(account.cid);
    // The login is found by the handle and password the rule gives. Status and state must be A and
    // activation 0.
    EXPECT_EQ(Rows(1, "select cid, email, status, state, activation from login where handle = '" + account.handle +
                          "' and password = '" + account.password + "'"),
              cid + "|" + account.email + "|A|A|0");
    EXPECT_EQ(Rows(1, "select value from loginvalue where cid = " + cid), std::to_string(account.loginValue));
    // The whole PCID is "A" followed by the cid zero-padded to eight digits, so cid 101 gives
    // "A00000101".
    EXPECT_EQ(Rows(1, "select whole_pcid from view_PCID where cid = " + cid), "A" + std::string(8 - cid.size(), '0') + cid);
    EXPECT_EQ(Rows(1, "select count(*) from customer where parentcid = " + cid), "1");

    std::string players, history, statistics;
    for (int32_t j = 0; j < account.players; ++j) {
      const int64_t chid = account.defaultChid + j;
      // Only the first player takes the account's default name. Each later one is "P" followed by
      // its chid padded to eight digits, so chid 404 gives "P00000404".
      const std::string name = j == 0 ? account.defaultName : "P" + std::string(8 - std::to_string(chid).size(), '0') + std::to_string(chid);
      // The players' chids run consecutively from defaultChid, and only the first is flagged as
      // the default ("y").
      players += (j ? ";" : "") + std::to_string(chid) + "|" + name + "|" + (j == 0 ? "y" : "n") + "|A";
      // The history rows have an empty old name and the player's current name as the new name.
      history += (j ? ";" : "") + std::to_string(chid) + "||" + name;
      // Each player's KILLS value is its chid modulo 1000, so chid 1404 has 404.
      statistics += (j ? ";" : "") + std::to_string(chid) + "|" + std::to_string(chid % 1000);
    }
    EXPECT_EQ(Rows(1, "select chid, name, isdefault, state from character where cid = " + cid + " order by chid"), players);
    EXPECT_EQ(Rows(1, "select chid, oldname, newname from oldcharacters where cid = " + cid + " order by chid"), history);
    // Each statistics database has its own pload, expansion and title id. The same per-player and
    // per-account values are expected in all three.
    for (const auto& [database, pload, expansion, title] :
         {std::tuple{6, "GX", "X1", "27"}, std::tuple{7, "GY", "Y1", "35"}, std::tuple{8, "GZ", "Z1", "37"}}) {
      EXPECT_EQ(Rows(database, std::string("select chid, value from stats_player_var where pload = '") + pload +
                                   "' and expansion = '" + expansion + "' and varname = 'KILLS' and cid = " + cid +
                                   " order by chid"),
                statistics);
      // Both the rank and the title watermark hold 1 + number % 20: account 50 gets 11 and account
      // 700 gets 1.
      const std::string rank = std::to_string(1 + number % 20);
      EXPECT_EQ(Rows(database, std::string("select rank_id from stats_rank_watermark where pload = '") + pload +
                                   "' and expansion = '" + expansion + "' and cid = " + cid),
                rank);
      EXPECT_EQ(Rows(database, std::string("select rank_id from stats_title_watermark where title_id = ") + title +
                                   " and cid = " + cid),
                rank);
    }

    const std::string chid = std::to_string(account.defaultChid);
    // A restricted account has one restriction row, on chid 0 with value 16. Any other account has
    // no row, so the result is empty.
    EXPECT_EQ(Rows(1, "select chid, om_restrictions_binaryVal, status from om_assigned_restrictions where cid = " + cid),
              account.restricted ? "0|16|A" : "");
    EXPECT_EQ(Rows(1, "select chid from primarycharacter where cid = " + cid), account.primary ? chid : "");
    // The squad id and its abbreviation both come from 100 + number / 100, so account 699 is in
    // squad 106, "Q106".
    EXPECT_EQ(Rows(1, "select s.squid, s.abbrev from omsquadmember m, omsquad s where s.squid = m.squid and m.chid = " + chid),
              account.inSquad ? std::to_string(100 + number / 100) + "|Q" + std::to_string(100 + number / 100) : "");
    EXPECT_EQ(Rows(1, "select a.accesscode from AccessCodeAssignment c, accesscode a where a.AccessCodeID = "
                      "c.AccessCodeID and c.cid = " + cid),
              account.accessCode ? ((number / 10) % 2 ? "beta" : "alpha") : "");
    EXPECT_EQ(Rows(1, "select value, dateset from continueloginvalue where cid = " + cid),
              account.token ? std::to_string(account.loginValue) + "|2026-03-15 12:00:30" : "");
  }
}

// What a benchmark does with the rule: log in as a generated account with the cookies it
// computes and list its players through the plug-in.
TEST_F(GeneratedSiteTest, APluginConversationOfAGeneratedAccountSeesItsPlayers) {
  // The plug-in is required: the Browser below is built on it.
  auto plugin = LoadPlugin("OMCharacter");
  ASSERT_NE(plugin, nullptr);
  // The ASSERT makes the test stop plainly if the rule ever gives account 1403 a different player
  // count.
  const GeneratedAccount account = GeneratedAccountOf(1403);  // four players
  ASSERT_EQ(account.players, 4);
  Browser browser(*host_, *plugin);
  // The cookies the rule computes take the place of a login step.
  browser.jar().set("OMV", std::to_string(account.loginValue));
  browser.jar().set("OMI", std::to_string(account.cid));
  browser.jar().set("OMD", std::to_string(account.defaultChid));
  browser.jar().set("CHAR", account.defaultName);
  omserver::RequestSpec first;
  first.pageUrl = "/char";
  first.query = {{"success", "s.htm"}, {"failure", "f.htm"}, {"relay", "r.htm"}, {"msgbase", "m"},
                 {"nodb", "n.htm"},    {"ib3", "0"},         {"pfid", "27"},    {"action", "GET"}};
  // The first visit carries the GET action and is answered with RELAY. The second visit, with no
  // query, receives the listing.
  EXPECT_EQ(OnlyReply(browser.visit(first)).word, "RELAY");
  omserver::RequestSpec back;
  back.pageUrl = "/char";
  const omserver::RequestResult listed = browser.visit(back);
  EXPECT_EQ(OnlyReply(listed).word, "SUCCESS") << listed.body;
  // An rfind at position 0 checks that the body begins with the default player, numbered (1) and
  // underlined.
  EXPECT_EQ(listed.body.rfind("(1)  <u>" + account.defaultName + "</u><br>\r\n", 0), 0u) << listed.body;
  // The body has one CRLF-terminated line per player, so four players give four newlines.
  EXPECT_EQ(std::count(listed.body.begin(), listed.body.end(), '\n'), 4) << listed.body;
}

TEST_F(GeneratedSiteTest, LeavesTheDemoAsItWasAndEveryIndexInPlace) {
  // The demo's login, players and statistics still hold their original values after generation.
  EXPECT_EQ(Rows(1, "select cid, status from login where handle = 'alice' and password = 'wonder1'"), "1|A");
  EXPECT_EQ(Rows(1, "select chid, name, isdefault from character where cid = 1 order by chid"), "1|Fox|y;2|Wren|n");
  EXPECT_EQ(Rows(6, "select value from stats_player_var where cid = 1 and varname = 'KILLS' and expansion = 'X1'"), "120");
  // Every index the schema lists for each database must exist after bulk generation.
  for (int32_t database : omserver::db::kDatabases) {
    const std::vector<std::string> present = omserver::db::OpenDatabase(*host_, database)->indexNames();
    for (const omserver::db::ServiceIndex& index : omserver::db::ServiceIndexes(database)) {
      EXPECT_TRUE(std::find(present.begin(), present.end(), index.name) != present.end())
          << "db" << database << " lacks " << index.name << " after generating";
    }
  }
}

// A second generation would take ids the first gave; the site is left as it is.
TEST_F(GeneratedSiteTest, RefusesASiteThatHoldsGeneratedAccountsAndCountsOutOfRange) {
  // Generating again would reuse ids the first generation issued, so it throws and adds no rows.
  EXPECT_THROW(omserver::db::GenerateAccounts(*host_, 10, nullptr), std::runtime_error);
  EXPECT_EQ(Rows(1, "select count(*) from login"), std::to_string(5 + kGeneratedAccounts));
  // These counts throw invalid_argument even on a site that already holds generated accounts. The
  // range check must therefore come before the check for existing accounts.
  for (int64_t count : {int64_t{0}, int64_t{-1}, omserver::db::kMostGeneratedAccounts + 1}) {
    EXPECT_THROW(omserver::db::GenerateAccounts(*host_, count, nullptr), std::invalid_argument) << count;
  }
}

// This test runs the server binary itself, so the output, the exit status and the database it
// leaves are all checked.
TEST(GeneratedSiteCommand, InitDbDemoWithAccountsPrintsTheRuleAndNoProgressIntoALog) {
  TempDir dir;
  CommandResult made = RunOmserver("init-db --demo --accounts 30 --data " + dir.path().string());
  EXPECT_EQ(made.status, 0) << made.err;
  // The summary prints account 1 as the rule gives it: cid 101, login value 1000001, default chid
  // 404.
  EXPECT_NE(made.out.find("30 generated accounts: user00000001/pw00000001 (cookies OMI=101 OMV=1000001 OMD=404 "
                          "CHAR=P00000404) to user00000030/pw00000030"),
            std::string::npos)
      << made.out;
  EXPECT_EQ(made.err, "") << "the progress line is for a terminal only";
  omserver::Host host(dir.path(), StoreSetting());
  // The 35 logins are the 5 demo accounts plus the 30 generated ones.
  EXPECT_EQ(Query(host, 1, "select count(*) from login"), "35");

  // Each mistake must exit with status 2: accounts without --demo, a zero count, a non-number and
  // a count too large. Each runs against the directory that already holds the site made above.
  for (const char* mistake : {"init-db --accounts 30", "init-db --demo --accounts 0", "init-db --demo --accounts x",
                              "init-db --demo --accounts 20000001"}) {
    CommandResult refused = RunOmserver(std::string(mistake) + " --data " + dir.path().string());
    EXPECT_EQ(refused.status, 2) << mistake << ": " << refused.err;
  }
  CommandResult help = RunOmserver("init-db --help");
  // The help text states the generation rule in words.
  EXPECT_NE(help.out.find("Generated account n (1 to N): cid 100+n"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace omtest
