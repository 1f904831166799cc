// The database step on its own. The stand-in's databases are not part of this test: the
// HostApi given to the step has its nine database slots (and Respond and Redirect) pointed
// at a small scripted fake below, which plays back results and records every call in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "db_step.h"
#include "login_cookies.h"
#include "page.h"
#include "hostapi/run.h"
#include "restrictions.h"
#include "server_criteria.h"

namespace {

using Cell = std::variant<int32_t, std::string, char>;
using Row = std::vector<Cell>;

// The scripted connection: what DbOpen answers, whether DbExecute fails, which DbNextResult
// call fails, and the rows of each result; every call is written to `calls`.
struct FakeDatabase {
  // Any non-zero value makes DbOpen fail with it; -6 also makes IsDbOffline report offline.
  int32_t openError = 0;  // non-zero: DbOpen returns null with this error
  bool executeFails = false;
  // Counted against every DbNextResult call, successful or not; -1 matches none.
  int32_t failingNextResult = -1;  // 0-based number of the DbNextResult call that fails
  // One list of rows per result, taken in order by successive DbNextResult calls.
  std::vector<std::vector<Row>> results;

  std::vector<std::string> calls;
  int32_t releases = 0;
  int32_t nextResults = 0;
  // Index of the current result, -1 before the first DbNextResult; row is the next row of it to
  // hand out.
  int32_t result = -1;
  size_t row = 0;
  struct Binding {
    int32_t type;
    int32_t size;
    void* target;
  };
  // Columns bound since the last DbNextResult, filled in this order by DbFetch.
  std::vector<Binding> bindings;
};

// The HostApi slots get lambdas that capture nothing, which reach the script only through this
// pointer; SetUp points it at the fixture's database and TearDown clears it.
FakeDatabase* fake = nullptr;
int32_t fakeHandle = 0;

// The fake never reads the handle, so any non-null address serves.
DbHandle* Handle() { return reinterpret_cast<DbHandle*>(&fakeHandle); }

// Null arguments are recorded as "null", as in "Respond FAILURE m 4005 null /f.htm -1".
std::string Text(const char* text) { return text ? text : "null"; }

void FillHostApi(HostApi& api) {
  // Slots not set below stay null.
  std::memset(&api, 0, sizeof api);
  api.DbOpen = [](HostApi*, int32_t database, int32_t* error) -> DbHandle* {
    fake->calls.push_back("DbOpen " + std::to_string(database));
    if (fake->openError != 0) {
      *error = fake->openError;
      return nullptr;
    }
    return Handle();
  };
  api.DbRelease = [](DbHandle*) -> int32_t {
    fake->calls.push_back("DbRelease");
    ++fake->releases;
    return 0;
  };
  api.DbSetTag = [](DbHandle*, const char* tag, int32_t one, int32_t zero) -> int32_t {
    fake->calls.push_back("DbSetTag " + Text(tag) + " " + std::to_string(one) + " " + std::to_string(zero));
    return 0;
  };
  api.DbSetQuery = [](DbHandle*, const char* sql) -> int32_t {
    fake->calls.push_back("DbSetQuery " + Text(sql));
    return 0;
  };
  api.DbExecute = [](DbHandle*) -> int32_t {
    fake->calls.push_back("DbExecute");
    return fake->executeFails ? -1 : 0;
  };
  api.DbNextResult = [](DbHandle*, int32_t* out1, int32_t* out2, int32_t zero) -> int32_t {
    fake->calls.push_back("DbNextResult " + std::to_string(zero));
    EXPECT_NE(out1, nullptr);
    EXPECT_NE(out2, nullptr);
    // The post-increment compares the number of this call, counted from 0, before counting it, so
    // failingNextResult 1 fails the second call.
    if (fake->nextResults++ == fake->failingNextResult) return -1;
    ++fake->result;
    fake->row = 0;
    fake->bindings.clear();
    // Each call moves to the next result and resets its row and bindings; once the script has no
    // more results the call fails.
    return fake->result < static_cast<int32_t>(fake->results.size()) ? 0 : -1;
  };
  api.DbBindColumn = [](DbHandle*, int32_t type, int32_t size, void* target) -> int32_t {
    fake->calls.push_back("DbBindColumn " + std::to_string(type) + " " + std::to_string(size));
    fake->bindings.push_back({type, size, target});
    return 0;
  };
  api.DbFetch = [](DbHandle*) -> int32_t {
    fake->calls.push_back("DbFetch");
    // at throws when no result is current, for example on a fetch before any DbNextResult, where
    // -1 becomes a huge index.
    const std::vector<Row>& rows = fake->results.at(static_cast<size_t>(fake->result));
    if (fake->row >= rows.size()) return -1;
    const Row& row = rows[fake->row++];
    // Cells go to bindings by position, and each binding's type picks which alternative of the
    // cell is read, so std::get throws when the script's cell has another type; text is cut to the
    // bound size by snprintf.
    for (size_t i = 0; i < fake->bindings.size() && i < row.size(); ++i) {
      const FakeDatabase::Binding& b = fake->bindings[i];
      if (b.type == DbColumnInt) std::memcpy(b.target, &std::get<int32_t>(row[i]), sizeof(int32_t));
      if (b.type == DbColumnChar) *static_cast<char*>(b.target) = std::get<char>(row[i]);
      if (b.type == DbColumnText) std::snprintf(static_cast<char*>(b.target), b.size, "%s", std::get<std::string>(row[i]).c_str());
    }
    return 0;
  };
  api.DbCloseCursor = [](DbHandle*) -> int32_t {
    fake->calls.push_back("DbCloseCursor");
    return 0;
  };
  api.Respond = [](HostApi*, const char* word, const char* msgbase, int32_t code, const char* text, const char* target,
                   int32_t delay) -> int32_t {
    fake->calls.push_back("Respond " + Text(word) + " " + Text(msgbase) + " " + std::to_string(code) + " " + Text(text) +
                          " " + Text(target) + " " + std::to_string(delay));
    return 0;
  };
  api.IsDbOffline = [](HostApi*) -> int32_t {
    fake->calls.push_back("IsDbOffline");
    return fake->openError == -6 ? 1 : 0;
  };
  api.Redirect = [](HostApi*, const char* word, const char* url, int32_t zero) -> int32_t {
    fake->calls.push_back("Redirect " + Text(word) + " " + Text(url) + " " + std::to_string(zero));
    return 0;
  };
}

// Adds the login fields that VerifyLogin and FetchServerCriterion are given.
struct StepPage : om::Page<8> {
  om::LoginFields login;
};

using Calls = std::vector<std::string>;

class DbStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &database;
    FillHostApi(api);
    // Zeroing the page leaves every text field empty, so nodb is empty unless a test sets it;
    // failure /f.htm, msgbase m and start /login.htm then appear in the expected replies.
    std::memset(static_cast<void*>(&page), 0, sizeof page);
    page.api = &api;
    om::TextCopyInto(page.failure, "/f.htm");
    om::TextCopyInto(page.success, "/s.htm");
    om::TextCopyInto(page.msgbase, "m");
    om::TextCopyInto(page.start, "/login.htm");
  }
  void TearDown() override { fake = nullptr; }

  FakeDatabase database;
  HostApi api;
  StepPage page;
};

TEST_F(DbStepTest, OpenFailuresAreMappedAndNothingIsReleased) {
  struct Case {
    int32_t error;
    const char* nodb;
    om::DbOpenRule rule;
    const char* reply;  // null: no reply at all
  };
  const om::DbOpenRule standard = om::DbOpenRule::Standard;
  const om::DbOpenRule tickets = om::DbOpenRule::NoStatisticsDatabaseGoesOn;
  // With a nodb page, errors -4 and -3 redirect to it under the standard rule; -6 answers 4005
  // even with a nodb page; under the statistics-ticket rule -4 sends no reply at all and the step
  // reports absent.
  const Case cases[] = {
      {-6, "/nodb.htm", standard, "Respond FAILURE m 4005 null /f.htm -1"},
      {-4, "/nodb.htm", standard, "Redirect FAILURE /nodb.htm 0"},
      {-3, "/nodb.htm", standard, "Redirect FAILURE /nodb.htm 0"},
      {-4, "", standard, "Respond FAILURE m 4000 null /f.htm -1"},
      {-3, "", standard, "Respond FAILURE m 4000 null /f.htm -1"},
      {-1, "/nodb.htm", standard, "Respond FAILURE m 4000 null /f.htm -1"},
      {-5, "", standard, "Respond FAILURE m 4000 null /f.htm -1"},
      {-4, "/nodb.htm", tickets, nullptr},
      {-4, "", tickets, nullptr},
      {-6, "", tickets, "Respond FAILURE m 4005 null /f.htm -1"},
      {-3, "/nodb.htm", tickets, "Redirect FAILURE /nodb.htm 0"},
      {-3, "", tickets, "Respond FAILURE m 4000 null /f.htm -1"},
  };
  for (const Case& c : cases) {
    std::string name = "error " + std::to_string(c.error) + " nodb \"" + c.nodb + "\"" +
                       (c.rule == tickets ? " (statistics ticket)" : "");
    // Each case starts from a fresh script so the recorded calls hold only this case.
    database = FakeDatabase{};
    database.openError = c.error;
    om::TextCopyInto(page.nodb, c.nodb);
    {
      om::DbStep step(page, 2, "OMTest.dll:Open", c.rule);
      // After the failed open the further calls on the step record nothing: no query, no second
      // reply from fail(9999), and no DbRelease, since no connection was opened.
      EXPECT_FALSE(step.ok()) << name;
      EXPECT_EQ(step.absent(), c.reply == nullptr) << name;
      step.append("select 1 ");
      EXPECT_FALSE(step.execute()) << name;
      EXPECT_EQ(step.fail(9999), -1) << name;
    }
    Calls expected = {"DbOpen 2"};
    if (c.reply) expected.push_back(c.reply);
    EXPECT_EQ(database.calls, expected) << name;
  }
}

TEST_F(DbStepTest, OfflineDatabasesAreAnswered4005BeforeAnyConnection) {
  database.openError = -6;
  // Only IsDbOffline is consulted, never DbOpen; -1 comes with the 4005 reply, and 0 with no reply
  // at all.
  EXPECT_EQ(om::CheckDatabasesOnline(page), -1);
  database.openError = 0;
  EXPECT_EQ(om::CheckDatabasesOnline(page), 0);
  EXPECT_EQ(database.calls, (Calls{"IsDbOffline", "Respond FAILURE m 4005 null /f.htm -1", "IsDbOffline"}));
}

TEST_F(DbStepTest, AFailedExecuteIsAnswered4001AfterOneCloseAndOneRelease) {
  database.executeFails = true;
  {
    om::DbStep step(page, 1, "OMTest.dll:Change1");
    // Quoted doubles the apostrophe, so it's is sent as 'it''s'.
    step.append("update login set password = '%s' where cid = %ld ", om::Quoted("it's").text(), 42L);
    EXPECT_FALSE(step.execute());
    EXPECT_FALSE(step.nextResult());
    step.release();
    // Only the first finding is answered: the failed execute already replied 4001, so fail(3206)
    // adds nothing, and the cursor is closed and the connection released once despite the explicit
    // release.
    EXPECT_EQ(step.fail(3206), -1);
  }
  EXPECT_EQ(database.calls, (Calls{"DbOpen 1", "DbSetTag OMTest.dll:Change1 1 0",
                                   "DbSetQuery update login set password = 'it''s' where cid = 42 ", "DbExecute",
                                   "DbCloseCursor", "DbRelease", "Respond FAILURE m 4001 null /f.htm -1"}));
}

TEST_F(DbStepTest, AFailedNextResultIsAnswered4002AfterOneCloseAndOneRelease) {
  // Three empty results with the third DbNextResult failing, so skipResults(3) fails on its last
  // read and replies 4002; each append is sent as its own DbSetQuery.
  database.results = {{}, {}, {}};
  database.failingNextResult = 2;
  {
    om::DbStep step(page, 1, "OMTest.dll:Skip");
    step.append("set @a = 1 ");
    step.append("set @b = 2 ");
    step.append("select @a ");
    EXPECT_TRUE(step.execute());
    EXPECT_FALSE(step.skipResults(3));
  }
  EXPECT_EQ(database.calls,
            (Calls{"DbOpen 1", "DbSetTag OMTest.dll:Skip 1 0", "DbSetQuery set @a = 1 ", "DbSetQuery set @b = 2 ",
                   "DbSetQuery select @a ", "DbExecute", "DbNextResult 0", "DbNextResult 0", "DbNextResult 0",
                   "DbCloseCursor", "DbRelease", "Respond FAILURE m 4002 null /f.htm -1"}));
}

// Reading every result and testing once afterwards: after the failing DbNextResult no call
// reaches the host, the targets read as empty, and the one reply has gone out.
TEST_F(DbStepTest, AfterAFailureTheRemainingReadsDoNothingAndFailedTellsOnce) {
  database.results = {{{int32_t{5}}}, {{int32_t{6}}}, {{int32_t{7}}}};
  database.failingNextResult = 1;
  om::DbStep step(page, 1, "OMTest.dll:Three");
  step.append("select 5 select 6 select 7 ");
  step.execute();
  int32_t first = -1, second = -1, third = -1;
  step.nextResult();
  step.bindInt(&first);
  // One row is read: the second DbFetch returns -1 and ends the loop.
  const int32_t firstRows = step.fetchAll();
  EXPECT_FALSE(step.failed());
  step.nextResult();
  step.bindInt(&second);
  const int32_t secondRows = step.fetchAll();
  step.nextResult();
  step.bindInt(&third);
  const int32_t thirdRows = step.fetchAll();
  EXPECT_TRUE(step.failed());
  EXPECT_FALSE(step.ok());
  EXPECT_EQ(step.fail(3206), -1) << "a finding after the failure replies nothing more";
  EXPECT_EQ(firstRows, 1);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(secondRows, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(thirdRows, 0);
  EXPECT_EQ(third, 0);
  EXPECT_EQ(database.calls,
            (Calls{"DbOpen 1", "DbSetTag OMTest.dll:Three 1 0", "DbSetQuery select 5 select 6 select 7 ", "DbExecute",
                   "DbNextResult 0", "DbBindColumn 4 0", "DbFetch", "DbFetch", "DbNextResult 0", "DbCloseCursor",
                   "DbRelease", "Respond FAILURE m 4002 null /f.htm -1"}));
}

TEST_F(DbStepTest, ThreeRowsAreCountedAndTheLastIsKept) {
  database.results = {{{int32_t{1}, std::string("Ann"), 'A'}, {int32_t{2}, std::string("Bob"), 'P'},
                       {int32_t{3}, std::string("Cy"), 'S'}}};
  int32_t cid = -1;
  char name[64] = "preset";
  char state = 'x';
  int32_t count = 0;
  {
    om::DbStep step(page, 1, "OMTest.dll:Rows");
    step.append("select cid, name, state from login ");
    ASSERT_TRUE(step.execute());
    ASSERT_TRUE(step.nextResult());
    step.bindInt(&cid);
    step.bindText(name);
    step.bindChar(&state);
    // Four DbFetch calls for three rows: the fourth returns -1 and stops fetchAll, whose count is
    // 3, while each target holds the values of the last row.
    count = step.fetchAll();
    step.release();
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(cid, 3);
  EXPECT_STREQ(name, "Cy");
  EXPECT_EQ(state, 'S');
  EXPECT_EQ(database.releases, 1);
  Calls tail(database.calls.end() - 9, database.calls.end());
  // The text binding is recorded with the size of name, 64; the int and char bindings with 0.
  EXPECT_EQ(tail, (Calls{"DbBindColumn 4 0", "DbBindColumn 1 64", "DbBindColumn 2 0", "DbFetch", "DbFetch", "DbFetch",
                         "DbFetch", "DbCloseCursor", "DbRelease"}));
}

TEST_F(DbStepTest, NoRowsLeavesTheTargetsAsBoundOrPreset) {
  database.results = {{}};
  int32_t rank = 77;
  char name[16] = "stale";
  int32_t count = -1;
  {
    om::DbStep step(page, 6, "OMTest.dll:Rank");
    step.append("select rank, name ");
    ASSERT_TRUE(step.execute() && step.nextResult());
    step.bindInt(&rank);
    step.bindText(name);
    // Set after binding, this value survives because no row is fetched, while the name bound as
    // text reads empty although it held "stale".
    rank = -1;  // this step's own preset
    count = step.fetchAll();
    // Nothing failed before, so this finding is the one reply, with 3206.
    EXPECT_EQ(step.fail(3206), -1);
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rank, -1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(database.releases, 1);
  EXPECT_EQ(database.calls.back(), "Respond FAILURE m 3206 null /f.htm -1");
}

TEST_F(DbStepTest, AStatementTooLongForItsBufferIsNeverSent) {
  // With its quotes, the statement exceeds DbStatementSize, so neither append reaches DbSetQuery
  // and execute answers 4001 without calling DbExecute.
  std::string huge(om::DbStatementSize, 'x');
  {
    om::DbStep step(page, 1, "OMTest.dll:Long");
    step.append("select '%s' ", huge.c_str());
    step.append("select 2 ");
    EXPECT_FALSE(step.execute());
  }
  EXPECT_EQ(database.calls, (Calls{"DbOpen 1", "DbSetTag OMTest.dll:Long 1 0", "DbCloseCursor", "DbRelease",
                                   "Respond FAILURE m 4001 null /f.htm -1"}));
}

TEST_F(DbStepTest, ASecondStatementOnTheSameConnectionAndReleaseOnScopeExit) {
  database.results = {{{int32_t{5}}}, {{int32_t{0}}}};
  {
    om::DbStep step(page, 1, "OMTest.dll:Two1");
    step.append("select 5 ");
    ASSERT_TRUE(step.execute() && step.nextResult());
    int32_t five;
    step.bindInt(&five);
    EXPECT_EQ(step.fetchAll(), 1);
    // A new statement on the same connection closes the first cursor and sets the new tag; no
    // second DbOpen is made.
    step.startStatement("OMTest.dll:Two2");
    step.append("update x set y = %ld ", static_cast<long>(five));
    ASSERT_TRUE(step.execute());
  }
  // The connection is released only when step leaves its scope, after the second statement's
  // cursor is closed.
  EXPECT_EQ(database.calls,
            (Calls{"DbOpen 1", "DbSetTag OMTest.dll:Two1 1 0", "DbSetQuery select 5 ", "DbExecute", "DbNextResult 0",
                   "DbBindColumn 4 0", "DbFetch", "DbFetch", "DbCloseCursor", "DbSetTag OMTest.dll:Two2 1 0",
                   "DbSetQuery update x set y = 5 ", "DbExecute", "DbCloseCursor", "DbRelease"}));
}

TEST_F(DbStepTest, ABorrowedConnectionIsLeftToItsOwnerAlsoWhenTheStepFails) {
  database.executeFails = true;
  {
    // A null tag opens the connection without a DbSetTag call; the steps built from it borrow it.
    om::DbStep connection(page, 1, nullptr);
    {
      om::DbStep step(connection, "OMTest.dll:Inner");
      step.append("select 1 ");
      EXPECT_FALSE(step.execute());
    }
    // The inner failure replied but left the connection open; a later step on it sends nothing,
    // and the owner's fail(4444) replies nothing more.
    EXPECT_EQ(database.releases, 0);
    EXPECT_FALSE(connection.ok()) << "the owner knows a reply has gone out";
    om::DbStep next(connection, "OMTest.dll:After");
    EXPECT_FALSE(next.execute());
    EXPECT_EQ(connection.fail(4444), -1);
  }
  // DbRelease comes last, when the owner leaves its scope, after the inner step's reply.
  EXPECT_EQ(database.calls, (Calls{"DbOpen 1", "DbSetTag OMTest.dll:Inner 1 0", "DbSetQuery select 1 ", "DbExecute",
                                   "DbCloseCursor", "Respond FAILURE m 4001 null /f.htm -1", "DbRelease"}));
}

TEST_F(DbStepTest, VerifyLoginConfirmsOnlyARowWithBothValues) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    int32_t result;
  };
  const Case cases[] = {
      {"matching row", {{int32_t{5}, int32_t{77}}}, 0},
      {"matching row among others", {{int32_t{5}, int32_t{1}}, {int32_t{5}, int32_t{77}}}, 0},
      {"other login value", {{int32_t{5}, int32_t{78}}}, -1},
      {"no row", {}, -1},
  };
  page.login.AccountId = 5;
  page.login.LoginValue = 77;
  for (const Case& c : cases) {
    database = FakeDatabase{};
    database.results = {c.rows};
    {
      om::DbStep connection(page, 1, nullptr);
      EXPECT_EQ(om::VerifyLogin(connection, page.login, "OMCharacter.dll:VerifyInfo"), c.result) << c.name;
      EXPECT_EQ(database.releases, 0) << c.name << ": the caller releases";
    }
    // calls[2] follows DbOpen and DbSetTag; the account id 5 and login value 77 are written into
    // the query without quotes.
    EXPECT_EQ(database.calls.at(2),
              "DbSetQuery select lv.cid, lv.value from loginvalue lv (NOLOCK), login l (NOLOCK) where lv.cid=5 and "
              "l.cid = lv.cid and l.status = 'A' and lv.value=77 ")
        << c.name;
    EXPECT_EQ(database.calls.back(), "DbRelease") << c.name << ": the owner releases last";
    bool replied = false;
    for (const std::string& call : database.calls) replied = replied || call.rfind("Respond", 0) == 0;
    EXPECT_EQ(replied, c.result != 0) << c.name;
    // A failed check answers 3207 on the start page /login.htm rather than the failure page.
    if (c.result != 0) {
      EXPECT_NE(std::find(database.calls.begin(), database.calls.end(),
                          "Respond FAILURE m 3207 null /login.htm -1"),
                database.calls.end())
          << c.name;
    }
    EXPECT_EQ(database.releases, 1) << c.name;
  }
}

// The restriction rows of an account, read by each of the three rules: a row of chid 0 holds
// for the whole account, a row of player 7 for that player, a row of player 9 for another.
TEST_F(DbStepTest, RestrictionRowsAreFoldedByTheRuleOfTheStep) {
  // Masks are ORed: the account-wide row gives 0x10; player 7 adds 0x01 for 0x11; player 8 matches
  // only the account-wide row, 0x10; All takes every row, 0x10 | 0x01 | 0x04 = 0x15.
  const std::vector<Row> rows = {{int32_t{0}, int32_t{0x10}}, {int32_t{7}, int32_t{0x01}}, {int32_t{9}, int32_t{0x04}}};
  struct Case {
    om::RestrictionRows rule;
    int32_t characterId;
    int32_t mask;
  } cases[] = {
      {om::RestrictionRows::AccountWideOnly, 0, 0x10},
      {om::RestrictionRows::AccountWideAndPlayer, 7, 0x11},
      {om::RestrictionRows::AccountWideAndPlayer, 8, 0x10},
      {om::RestrictionRows::All, 0, 0x15},
  };
  for (const Case& c : cases) {
    database = FakeDatabase{};
    database.results = {rows};
    om::DbStep step(page, 1, "OMTest.dll:Restrictions");
    step.append("select chid, om_restrictions_binaryVal from om_assigned_restrictions ");
    ASSERT_TRUE(step.execute() && step.nextResult());
    EXPECT_EQ(om::ReadRestrictionMask(step, c.rule, c.characterId), c.mask) << "player " << c.characterId;
    step.release();
  }
  // No rows: nothing restricts.
  database = FakeDatabase{};
  database.results = {{}};
  om::DbStep step(page, 1, "OMTest.dll:Restrictions");
  ASSERT_TRUE(step.execute() && step.nextResult());
  EXPECT_EQ(om::ReadRestrictionMask(step, om::RestrictionRows::All), 0);
}

// One server-criteria value on a connection the caller opened: the statement with every text
// quoted, the value of the last row, and the two findings, each replied after the release.
TEST_F(DbStepTest, AServerCriterionIsTheLastRowsValueOrAReplyAfterTheRelease) {
  struct Case {
    const char* name;
    std::vector<Row> rows;  // returnvalue, varvalue
    int32_t result;
    int32_t value;
    const char* reply;  // null: none, the caller releases
  } cases[] = {
      {"one row", {{int32_t{0}, int32_t{12}}}, 0, 12, nullptr},
      {"the last of several rows", {{int32_t{0}, int32_t{3}}, {int32_t{0}, int32_t{9}}}, 0, 9, nullptr},
      {"a fetched 0", {{int32_t{0}, int32_t{0}}}, 0, 0, nullptr},
      {"no row", {}, -1, -5, "Respond FAILURE m 4004 null /f.htm -1"},
      {"a negative return", {{int32_t{-2}, int32_t{7}}}, -1, -5, "Respond FAILURE m 3700 null /f.htm -1"},
      {"a negative return on the last row", {{int32_t{0}, int32_t{7}}, {int32_t{-1}, int32_t{8}}}, -1, -5,
       "Respond FAILURE m 3700 null /f.htm -1"},
  };
  page.login.AccountId = 5;
  page.login.CharacterId = 10;
  // A negative returnvalue on the last row fails with 3700 even after a non-negative row, and no
  // row at all fails with 4004.
  for (const Case& c : cases) {
    database = FakeDatabase{};
    // The rows come as the seventh result; six empty results are scripted ahead of them.
    database.results = {{}, {}, {}, {}, {}, {}, c.rows};
    // -5 marks a value the call did not write; on a failure it must stay -5.
    int32_t value = -5;
    {
      om::DbStep connection(page, 6, nullptr);
      // The apostrophes in the group's text and in the variable name test quoting: they must
      // appear as 'g''x' and 'it''s' in the statement.
      const om::StatisticsGroup group = {"g'x", ""};
      EXPECT_EQ(om::FetchServerCriterion(connection, "OMTest.dll:Criterion", group, page.login, "it's", &value),
                c.result)
          << c.name;
      // On success the caller releases; on failure FetchServerCriterion has released and replied
      // itself, so the reply is the last call and releases is still 1.
      if (c.result == 0) connection.release();
    }
    EXPECT_EQ(value, c.value) << c.name;
    ASSERT_GE(database.calls.size(), 3u) << c.name;
    EXPECT_EQ(database.calls[1], "DbSetTag OMTest.dll:Criterion 1 0") << c.name;
    EXPECT_NE(database.calls[2].find("set @pload = 'g''x' set @expansion = '' set @cid = 5 set @chid = 10 set "
                                     "@varname = 'it''s' set @varvalue = 0 exec @returnvalue = "
                                     "sp_STATS_PLAYER_GET_Server_Criteria_Base "),
              std::string::npos)
        << c.name << ": " << database.calls[2];
    EXPECT_EQ(database.releases, 1) << c.name;
    EXPECT_EQ(database.calls.back(), c.reply != nullptr ? c.reply : "DbRelease") << c.name;
  }
}

}  // namespace
