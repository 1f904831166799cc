// The database slots themselves: how bound columns are filled, what a plug-in's misuse does
// (fails, is logged, never crashes), the faults on demand, the schema's defaults and the
// command line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "db/faults.h"
#include "db/schema.h"
#include "db_client.h"
#include "test_support.h"

namespace omtest {
namespace {

class Slots : public ::testing::Test {
 public:
  // Each test gets a fresh temporary directory and a host on it, with the fixture loaded before
  // the body runs. `dir_` is declared before `host_`, so it is built first and its path exists
  // when `host_` opens it.
  Slots() : host_(dir_.path(), omtest::StoreSetting()) { LoadFixture(host_); }
  // Opens database 1 and runs a text up to its first result.
  DbHandle* openAt(HostApi* api, const char* text) {
    int32_t error = 0;
    DbHandle* db = api->DbOpen(api, 1, &error);
    EXPECT_NE(db, nullptr);
    // The tag has to come before the query. The "query without a tag" case shows that DbSetQuery
    // fails when DbSetTag was not called first.
    api->DbSetTag(db, "Test:Slots", 1, 0);
    api->DbSetQuery(db, text);
    EXPECT_EQ(api->DbExecute(db), 0);
    int32_t out1 = 0, out2 = 0;
    // A statement must be moved to its first result before columns can be bound or rows fetched;
    // the "fetch before the first result" case shows DbFetch fails otherwise. The EXPECTs only
    // record failures, so the handle is still returned and may be null.
    EXPECT_EQ(api->DbNextResult(db, &out1, &out2, 0), 0);
    return db;
  }
  TempDir dir_;
  omserver::Host host_;
};

TEST_F(Slots, FetchFillsTheBoundTargetsByType) {
  DbClient client(host_);
  HostApi* api = client.api();
  // Each DbBindColumn call takes the next column in select order. Here the six columns are: handle
  // twice, cid, the declared but never assigned @n twice (so null), then status.
  DbHandle* db = openAt(api, "declare @n int select handle, handle, cid, @n, @n, status from login (NOLOCK) where cid = 1 ");
  char shortText[4];
  char letter = 'x';
  char cidText[16];
  char nullText[8] = "preset";
  int32_t nullNumber = 99;
  int32_t status = 7;
  // A 4-byte text target holds at most 3 characters plus the terminator, so the handle comes back
  // cut to three letters.
  EXPECT_EQ(api->DbBindColumn(db, DbColumnText, sizeof shortText, shortText), 0);
  // A char target is bound with size 0 and receives the first character of the column.
  EXPECT_EQ(api->DbBindColumn(db, DbColumnChar, 0, &letter), 0);
  EXPECT_EQ(api->DbBindColumn(db, DbColumnText, sizeof cidText, cidText), 0);
  // The target starts as "preset" so that the empty string read afterwards shows a null column
  // overwrote it with an empty text.
  EXPECT_EQ(api->DbBindColumn(db, DbColumnText, sizeof nullText, nullText), 0);
  // Preset to 99 so that the 0 read afterwards shows a null column writes 0 into an int target.
  EXPECT_EQ(api->DbBindColumn(db, DbColumnInt, 0, &nullNumber), 0);
  // The status column holds text. The int target is preset to 7, so reading 0 afterwards shows the
  // target was overwritten, not skipped, and the log must note why.
  EXPECT_EQ(api->DbBindColumn(db, DbColumnInt, 0, &status), 0);
  EXPECT_EQ(api->DbFetch(db), 0);
  EXPECT_STREQ(shortText, "ali");  // cut to the buffer size less one
  EXPECT_EQ(letter, 'a');
  EXPECT_STREQ(cidText, "1");
  EXPECT_STREQ(nullText, "");
  EXPECT_EQ(nullNumber, 0);
  EXPECT_EQ(status, 0);  // the text "A" read as an integer
  EXPECT_TRUE(client.logged("is not a number"));
  EXPECT_LT(api->DbFetch(db), 0);  // no second row
  // The cursor is closed and the handle released so the client ends with nothing open; a later
  // test shows an unreleased handle is reported.
  api->DbCloseCursor(db);
  api->DbRelease(db);
}

TEST_F(Slots, AFetchWithoutARowWritesNothing) {
  DbClient client(host_);
  HostApi* api = client.api();
  // No login row has cid 99 in the fixture, as the failing fetch below shows. The query has a
  // result but no row.
  DbHandle* db = openAt(api, "select cid, handle from login where cid = 99 ");
  // Both targets are preset so the checks after the failed fetch can see that neither was touched.
  int32_t cid = 77;
  char handle[16] = "kept";
  api->DbBindColumn(db, DbColumnInt, 0, &cid);
  api->DbBindColumn(db, DbColumnText, sizeof handle, handle);
  EXPECT_LT(api->DbFetch(db), 0);
  EXPECT_EQ(cid, 77);
  EXPECT_STREQ(handle, "kept");
  api->DbCloseCursor(db);
  api->DbRelease(db);
  // `finish()` returns the notes the host made for this client. An empty list means that the empty
  // fetch, the close and the release were all accepted without complaint.
  EXPECT_TRUE(client.finish().empty());
}

// Each case misuses the slots one way; the call fails, the host notes why, nothing crashes.
TEST_F(Slots, MisuseFailsAndIsLogged) {
  // Captured by reference by several misuse lambdas as a valid int target. It is declared before
  // `cases`, so it lives for the whole loop.
  int32_t number = 0;
  // Each misuse runs one wrong call and returns that call's result, so the loop can require it to
  // be negative. Most cases release their handle inside, so no case leaves a handle behind.
  struct Case {
    const char* name;
    std::function<int32_t(HostApi*, Slots&)> misuse;
    const char* logged;
  } cases[] = {
      {"fetch before execute",
       [](HostApi* api, Slots&) {
         int32_t error;
         DbHandle* db = api->DbOpen(api, 1, &error);
         api->DbSetTag(db, "T", 1, 0);
         // Only a tag was set: no query and no execute, so the handle has no result to fetch from.
         int32_t result = api->DbFetch(db);
         api->DbRelease(db);
         return result;
       },
       "has no current result"},
      {"fetch before the first result",
       [](HostApi* api, Slots&) {
         int32_t error;
         DbHandle* db = api->DbOpen(api, 1, &error);
         api->DbSetTag(db, "T", 1, 0);
         api->DbSetQuery(db, "select cid from login ");
         // The statement runs, but DbNextResult is never called, so there is no current result
         // yet.
         api->DbExecute(db);
         int32_t result = api->DbFetch(db);
         api->DbRelease(db);
         return result;
       },
       "DbNextResult has not moved to one"},
      {"bind past the last column",
       [&number](HostApi* api, Slots& test) {
         DbHandle* db = test.openAt(api, "select cid from login ");
         // The first bind takes the only column of `select cid`. The second bind is past it, and
         // the logged text names the result's column count of 1.
         api->DbBindColumn(db, DbColumnInt, 0, &number);
         int32_t result = api->DbBindColumn(db, DbColumnInt, 0, &number);
         api->DbFetch(db);
         api->DbRelease(db);
         return result;
       },
       "past the last column (the result has 1)"},
      {"bind to a null target",
       [](HostApi* api, Slots& test) {
         DbHandle* db = test.openAt(api, "select cid from login ");
         int32_t result = api->DbBindColumn(db, DbColumnInt, 0, nullptr);
         api->DbFetch(db);
         api->DbRelease(db);
         return result;
       },
       "a null target"},
      {"bind an unknown type",
       [&number](HostApi* api, Slots& test) {
         DbHandle* db = test.openAt(api, "select cid from login ");
         // 3 is passed where a column type constant belongs, and the log repeats the rejected
         // value.
         int32_t result = api->DbBindColumn(db, 3, 4, &number);
         api->DbRelease(db);
         return result;
       },
       "unknown type 3"},
      {"bind a text target of size 0",
       [](HostApi* api, Slots& test) {
         DbHandle* db = test.openAt(api, "select handle from login ");
         char text[1];
         // For text targets the size includes the terminator (as the 4-byte target earlier shows),
         // so size 0 leaves no room and is refused.
         int32_t result = api->DbBindColumn(db, DbColumnText, 0, text);
         api->DbRelease(db);
         return result;
       },
       "a text target of size 0"},
      {"next result before execute",
       [](HostApi* api, Slots&) {
         int32_t error, out1, out2;
         DbHandle* db = api->DbOpen(api, 1, &error);
         api->DbSetTag(db, "T", 1, 0);
         int32_t result = api->DbNextResult(db, &out1, &out2, 0);
         api->DbRelease(db);
         return result;
       },
       "has not been executed"},
      {"next result after a failed execute",
       [](HostApi* api, Slots&) {
         int32_t error, out1, out2;
         DbHandle* db = api->DbOpen(api, 1, &error);
         api->DbSetTag(db, "T", 1, 0);
         // The query names a table that does not exist, so DbExecute fails. Its result is ignored
         // here, and the failure has to show on the following DbNextResult.
         api->DbSetQuery(db, "select nothing from nowhere ");
         api->DbExecute(db);
         int32_t result = api->DbNextResult(db, &out1, &out2, 0);
         api->DbRelease(db);
         return result;
       },
       "the statement failed to run"},
      {"query without a tag",
       [](HostApi* api, Slots&) {
         int32_t error;
         DbHandle* db = api->DbOpen(api, 1, &error);
         // DbSetQuery is called straight after DbOpen, without DbSetTag.
         int32_t result = api->DbSetQuery(db, "select cid from login ");
         api->DbRelease(db);
         return result;
       },
       "no statement was started with DbSetTag"},
      {"execute twice",
       [](HostApi* api, Slots& test) {
         DbHandle* db = test.openAt(api, "select cid from login ");
         // `openAt` has already executed this statement, so this is its second DbExecute.
         int32_t result = api->DbExecute(db);
         api->DbRelease(db);
         return result;
       },
       "the statement has already run"},
      {"close without a statement",
       [](HostApi* api, Slots&) {
         int32_t error;
         DbHandle* db = api->DbOpen(api, 1, &error);
         // The handle was only opened, so no statement exists to close.
         int32_t result = api->DbCloseCursor(db);
         api->DbRelease(db);
         return result;
       },
       "no statement to close"},
      {"open an unknown database",
       [](HostApi* api, Slots&) {
         int32_t error = 0;
         DbHandle* db = api->DbOpen(api, 5, &error);
         // With no handle to call, the case makes its own result. It returns -1 only when DbOpen
         // both returned null and set error to -3; any other outcome returns 0, which the loop's
         // EXPECT_LT rejects.
         return db == nullptr && error == -3 ? -1 : 0;
       },
       "database 5 refused with -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case keeps each log limited to that case's notes, so `logged` cannot
    // match a line left by an earlier case.
    DbClient client(host_);
    EXPECT_LT(c.misuse(client.api(), *this), 0);
    // On failure the message shows the last line the host logged, or says nothing was logged.
    EXPECT_TRUE(client.logged(c.logged)) << (client.log().empty() ? "nothing logged" : client.log().back());
  }
}

TEST_F(Slots, EverySlotRefusesAReleasedHandle) {
  DbClient client(host_);
  HostApi* api = client.api();
  DbHandle* db = openAt(api, "select cid from login ");
  EXPECT_EQ(api->DbRelease(db), 0);
  int32_t out1, out2, number;
  EXPECT_LT(api->DbSetTag(db, "T", 1, 0), 0);
  EXPECT_LT(api->DbSetQuery(db, "select cid from login "), 0);
  EXPECT_LT(api->DbExecute(db), 0);
  EXPECT_LT(api->DbNextResult(db, &out1, &out2, 0), 0);
  EXPECT_LT(api->DbBindColumn(db, DbColumnInt, 0, &number), 0);
  EXPECT_LT(api->DbFetch(db), 0);
  EXPECT_LT(api->DbCloseCursor(db), 0);
  EXPECT_LT(api->DbRelease(db), 0);
  int used = 0;
  // Each matching line adds 1 (a bool converted to int).
  for (const std::string& line : client.log()) used += line.find("used after DbRelease") != std::string::npos;
  // The eight lines come from the eight calls on the released handle above, the second DbRelease
  // included. The null handle below is called after the count, so it is not included.
  EXPECT_EQ(used, 8);
  EXPECT_LT(api->DbFetch(nullptr), 0);
}

TEST_F(Slots, AHandleLeftOpenIsReleasedAndNotedAfterBody) {
  DbClient client(host_);
  HostApi* api = client.api();
  int32_t error = 0;
  // Two handles are opened. Only the one on database 1 gets a tag, and it is never released. The
  // one on database 2 is released below and must not be reported.
  DbHandle* kept = api->DbOpen(api, 1, &error);
  DbHandle* released = api->DbOpen(api, 2, &error);
  api->DbSetTag(kept, "OMTest.dll:Forgotten", 1, 0);
  api->DbRelease(released);
  const auto& log = client.finish();
  // Exactly one line: the released handle adds none. The note names the database, the connection
  // number and the tag given to DbSetTag.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("database 1 (connection 1, tag \"OMTest.dll:Forgotten\") was never released"), std::string::npos) << log[0];
}

TEST_F(Slots, FaultsOnDemand) {
  // Opens `database` on a fresh client and releases the handle at once when it opens. Returns 0 on
  // success, otherwise the error DbOpen reported.
  auto openError = [&](int32_t database) {
    DbClient client(host_);
    int32_t error = 0;
    DbHandle* db = client.api()->DbOpen(client.api(), database, &error);
    if (db != nullptr) client.api()->DbRelease(db);
    return db == nullptr ? error : 0;
  };
  // Runs a two-select step on database 1 under `tag`, with result formats "i" and "t". Returns the
  // name of the call where the step stopped, or an empty string when it ran to the end.
  auto stoppedAt = [&](const std::string& tag) {
    DbClient client(host_);
    return RunStep(client.api(), 1, tag, {"select cid from login select handle from login "}, {"i", "t"}).failedAt;
  };

  // While offline, DbOpen refuses every database with the same code (checked on 1 and 8). Turning
  // it back off lets database 1 open again.
  omserver::SetDatabasesOffline(host_, true);
  EXPECT_TRUE(omserver::DatabasesOffline(host_));
  EXPECT_EQ(openError(1), -6);
  EXPECT_EQ(openError(8), -6);
  omserver::SetDatabasesOffline(host_, false);
  EXPECT_FALSE(omserver::DatabasesOffline(host_));
  EXPECT_EQ(openError(1), 0);

  // Each open fault set on database 2 comes back as the exact error of DbOpen there, while
  // database 1 keeps opening.
  for (int32_t code : {-3, -4, -6, -17}) {
    omserver::SetDbOpenFault(host_, 2, code);
    EXPECT_EQ(openError(2), code);
    EXPECT_EQ(openError(1), 0) << "only the chosen database fails";
  }
  // Passing std::nullopt removes the open fault for database 2.
  omserver::SetDbOpenFault(host_, 2, std::nullopt);
  EXPECT_EQ(openError(2), 0);

  // The execute fault is keyed by tag. Only a step run under "OMTest.dll:Step" stops at DbExecute;
  // another tag runs through.
  omserver::SetDbExecuteFault(host_, "OMTest.dll:Step", true);
  EXPECT_EQ(stoppedAt("OMTest.dll:Step"), "DbExecute");
  EXPECT_EQ(stoppedAt("OMTest.dll:Other"), "");
  omserver::SetDbExecuteFault(host_, "OMTest.dll:Step", false);
  EXPECT_EQ(stoppedAt("OMTest.dll:Step"), "");

  // The value 2 makes the step stop at its second DbNextResult. The step has two selects, so the
  // first result comes through and the second fails.
  omserver::SetDbNextResultFault(host_, "OMTest.dll:Step", 2);
  EXPECT_EQ(stoppedAt("OMTest.dll:Step"), "DbNextResult 2");
  omserver::SetDbOpenFault(host_, 6, -4);
  {
    omserver::Host again(dir_.path(), omtest::StoreSetting());  // faults live in host.sqlite, for every host on the directory
    // Both faults set through `host_` are listed, each as kind, key and value.
    EXPECT_EQ(omserver::ListDbFaults(again), (std::vector<std::string>{"next-result OMTest.dll:Step 2", "open 6 -4"}));
    // Clearing through the second host also removes the faults for `host_`, as the two checks
    // after this block show.
    omserver::ClearDbFaults(again);
  }
  EXPECT_EQ(stoppedAt("OMTest.dll:Step"), "");
  EXPECT_TRUE(omserver::ListDbFaults(host_).empty());
  // Only the fault entries are cleared; the configured clock, which holds `kTestNow`, is still
  // there.
  EXPECT_EQ(host_.config("clock"), std::to_string(kTestNow)) << "clearing the faults keeps the rest of the configuration";
}

TEST_F(Slots, RowsCanBeInsertedNamingOnlyTheColumnsThePlugInsUse) {
  // The inserts name only some columns. The queries below read the others back and show the
  // defaults the schema gives them.
  Exec(host_, 1, "insert into login (cid, handle, password, email, status, state) values (20, 'gil', 'pw', 'gil@example.com', 'A', 'A');"
                 "insert into character (cid, name) values (20, 'Gale');"
                 "insert into om_assigned_restrictions (cid, om_restrictions_binaryVal) values (20, 1);");
  // Query joins columns with "|". So "|0|0" is an empty fname followed by activation 0 and
  // parentcid 0.
  EXPECT_EQ(Query(host_, 1, "select fname, activation, parentcid from login where cid = 20"), "|0|0");
  EXPECT_EQ(Query(host_, 1, "select state, isdefault from character where cid = 20"), "A|n");
  EXPECT_EQ(Query(host_, 1, "select chid, status from om_assigned_restrictions where cid = 20"), "0|A");
  // Nothing is read back from databases 2 and 8; these inserts only have to run with the columns
  // they name.
  Exec(host_, 2, "insert into statticket (statticketvalue, cid) values (5, 20)");
  Exec(host_, 8, "insert into stats_player_var (cid, chid, varname, value) values (20, 21, 'KILLS', 3)");
}

// A connection whose preparation failed (here: asked for inside a read transaction, which
// cannot make a schema) is prepared in full on its next use: the dialect's functions and the
// tables both, not taken as done.
TEST(DbSchema, AConnectionWhosePreparationFailedIsPreparedOnItsNextUse) {
  TempDir dir;
  omserver::Host host(dir.path(), omtest::StoreSetting());
  omserver::Store::Lease db = host.store().lease(omserver::db::kAccountDatabase);
  {
    omserver::Transaction reading(*db, omserver::Database::Mode::Read);
    // Inside a read transaction the schema cannot be made, so PrepareConnection throws
    // SchemaNeedsWriter. The transaction ends with the block, before the second call.
    EXPECT_THROW(omserver::db::PrepareConnection(*db, omserver::db::kAccountDatabase), omserver::SchemaNeedsWriter);
  }
  // This call runs outside any transaction and must prepare both the dialect functions and the
  // tables, as the two queries below check.
  omserver::db::PrepareConnection(*db, omserver::db::kAccountDatabase);
  // The two times are one second apart, but they cross a minute boundary, so the 'mi' difference
  // is 1.
  EXPECT_EQ(db->scalarText("SELECT om_datediff('mi', '2020-01-01 10:59:59', '2020-01-01 11:00:00')").value_or(""), "1");
  // The login table exists, and it is empty because no fixture was loaded.
  EXPECT_EQ(db->scalarText("SELECT count(*) FROM login").value_or(""), "0");
}

TEST(DbCommandLine, InitDbCreatesTheDatabasesAndTheDemo) {
  TempDir dir;
  std::string data = (dir.path() / "site").string();
  // `--demo` makes init-db also fill demo accounts, which the output names.
  CommandResult init = RunOmserver("init-db --data " + data + " --demo");
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("alice"), std::string::npos) << init.out;
  omserver::Host host(data, omtest::StoreSetting());
  // Every database in `kDatabases` must have tables after init-db.
  for (int32_t database : omserver::db::kDatabases) EXPECT_FALSE(host.store().connect(database)->tableNames().empty()) << database;
  // The demo holds five logins, shown in cid order by status. Query joins rows with ";".
  EXPECT_EQ(Query(host, 1, "select status from login order by cid"), "A;P;S;D;A");
  DbClient client(host);
  // Runs a real step against the demo data: login 1 is active and has loginvalue 1001, so one row
  // "1|1001" comes back.
  StepOutcome demo = RunStep(client.api(), 1, "OMCharacter.dll:VerifyInfo",
                             {"select lv.cid, lv.value from loginvalue lv (NOLOCK), login l (NOLOCK) where lv.cid=1 and l.cid = lv.cid and l.status = 'A' and lv.value=1001 "},
                             {"ii"});
  EXPECT_EQ(demo.results, std::vector<std::string>{"1|1001"});

  CommandResult again = RunOmserver("init-db --data " + data + " --demo");
  // A second init-db on the same data refuses with status 1 instead of adding the demo again.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already holds accounts"), std::string::npos) << again.err;
}

TEST(DbCommandLine, DbFaultSetsListsAndClears) {
  TempDir dir;
  std::string data = dir.path().string();
  CommandResult offline = RunOmserver("db-fault --data " + data + " offline on");
  ASSERT_EQ(offline.status, 0) << offline.err;
  // After each change db-fault prints the whole fault list. That is why the second command's
  // output still starts with "offline".
  EXPECT_EQ(offline.out, "offline\n");
  CommandResult open = RunOmserver("db-fault --data " + data + " open 1 -4");
  EXPECT_EQ(open.out, "offline\nopen 1 -4\n");
  {
    // A host opened on the same directory sees both faults the command line set.
    omserver::Host host(data, omtest::StoreSetting());
    EXPECT_TRUE(omserver::DatabasesOffline(host));
    EXPECT_EQ(omserver::DbOpenFault(host, 1), -4);
  }
  // Exit status 2 marks rejected arguments: a next-result fault at 0 here, and an open fault
  // without its code next.
  EXPECT_EQ(RunOmserver("db-fault --data " + data + " next-result OMJoin.dll:VerifyUserInfo 0").status, 2);
  EXPECT_EQ(RunOmserver("db-fault --data " + data + " open 1").status, 2);
  // `clear` removes every fault and prints that none is left.
  EXPECT_EQ(RunOmserver("db-fault --data " + data + " clear").out, "no database faults\n");
}

}  // namespace
}  // namespace omtest

namespace omtest {
namespace {

// Requests run on several threads at once; each batch is its own transaction, so concurrent
// writers wait for each other instead of failing, and every insert gets its own identity.
TEST(DbConcurrency, ConcurrentRequestsWriteWithoutLosingRows) {
  TempDir dir;
  omserver::Host host(dir.path(), omtest::StoreSetting());
  LoadFixture(host);
  // Two threads each run 15 steps, each on its own DbClient, so up to two batches write to
  // database 1 at the same moment.
  constexpr int kThreads = 2, kInserts = 15;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kInserts; ++i) {
        DbClient client(host);
        std::string name = "T" + std::to_string(t) + "-" + std::to_string(i);
        // Each step inserts a character and then selects @@identity. With formats "" and "i", a
        // step that succeeds yields two results, and the second is the new id.
        StepOutcome outcome = RunStep(client.api(), 1, "OMCharacter.dll:NewChar",
                                      {Sql("insert character (cid, name, isdefault, created, lastused) values (%ld, '%s', 'n', GETDATE(), GETDATE()) select @@identity ", 1L, name.c_str())},
                                      {"", "i"});
        // A step that did not give two results is recorded as "failed: " plus the call it stopped
        // at, so the check below prints where it failed.
        ids[t].push_back(outcome.results.size() == 2 ? outcome.results[1] : "failed: " + outcome.failedAt);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : ids) {
    for (const std::string& id : list) {
      EXPECT_EQ(id.find("failed"), std::string::npos) << id;
      distinct.insert(id);
    }
  }
  // 2 × 15 = 30 distinct ids: no two inserts were given the same identity, and none is missing.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kInserts));
  // The pattern 'T%-%' matches the names built as "T<thread>-<index>", so the count must also be
  // 30.
  EXPECT_EQ(Query(host, 1, "select count(*) from character where name like 'T%-%'"), std::to_string(kThreads * kInserts));
}

}  // namespace
}  // namespace omtest
