// The literals of a batch lifted into bound parameters: which ones are lifted and which stay
// in the text, that one translation serves every batch of a shape, and that a lifted literal
// compares, converts and fails as the literal did, on the engine of the run (SQLite, and
// PostgreSQL in the "pg." runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.h"
#include "db/dialect.h"
#include "db_client.h"
#include "test_support.h"

namespace omtest {
namespace {

using omserver::db::Batch;
using omserver::db::ReadBatch;
using omserver::db::Value;

// The translated texts of the statements that reach the engine, joined by " ; ".
std::string EngineTexts(const Batch& batch) {
  std::string joined;
  for (const auto& statement : batch.translation->statements) {
    if (statement.sql.empty()) continue;
    if (!joined.empty()) joined += " ; ";
    joined += statement.sql;
  }
  return joined;
}

// The lifted values: "i:5" a number, "t:abc" a text, joined by "|".
std::string Literals(const Batch& batch) {
  std::string joined;
  for (const Value& value : batch.literals) {
    if (!joined.empty()) joined += "|";
    joined += std::holds_alternative<int64_t>(value) ? "i:" : "t:";
    joined += omserver::db::ValueText(value);
  }
  return joined;
}

TEST(Lifting, LiftsTheValuesAndKeepsWhatThePlaceGivesAMeaning) {
  struct Case {
    const char* text;
    const char* sql;
    const char* literals;
  } cases[] = {
      // Quotes inside texts, an empty text (a text, not NULL), and a text holding what would
      // be a comment or a parameter outside quotes.
      {"select cid from login where handle = 'O''Neil' and password = 'a''''b' and fname = '' ",
       R"(SELECT "cid" FROM "login" WHERE "handle" = ?1 AND "password" = ?2 AND "fname" = ?3)", "t:O'Neil|t:a''b|t:"},
      {"select cid from login where handle = '--x' or email = '/*?1*/' ",
       R"(SELECT "cid" FROM "login" WHERE "handle" = ?1 OR "email" = ?2)", "t:--x|t:/*?1*/"},
      // A text written against a word is that word's (N'...'): it stays as written.
      {"select cid from login where handle = N'alice' ", R"(SELECT "cid" FROM "login" WHERE "handle" = "n" 'alice')", ""},
      // The minus stays an operator; the number is lifted.
      {"select cid from login where cid = -5 or activation > - 7 ",
       R"(SELECT "cid" FROM "login" WHERE "cid" = - ?1 OR "activation" > - ?2)", "i:5|i:7"},
      // Digits inside names are names.
      {"select om_restrictions_binaryVal from om_assigned_restrictions where cid = 7 ",
       R"(SELECT "om_restrictions_binaryval" FROM "om_assigned_restrictions" WHERE "cid" = ?1)", "i:7"},
      // GETDATE() and @@identity were parameters already; they number among the literals.
      {"update login set lastaccess = GETDATE(), fname = 'X' where cid = 3 ",
       R"(UPDATE "login" SET "lastaccess" = ?1, "fname" = ?2 WHERE "cid" = ?3)", "t:X|i:3"},
      {"insert character (cid, name) values (1, 'Kite') select @@identity ",
       R"(INSERT INTO "character" ("cid", "name") VALUES (?1, ?2) ; SELECT ?1)", "i:1|t:Kite"},
      // TOP n, ORDER BY 1 and a declared length stay; so does everything in a select list,
      // which the engine names its columns after.
      {"select top 3 handle from login where cid > 1 order by 1 desc ",
       R"(SELECT "handle" FROM "login" WHERE "cid" > ?1 ORDER BY 1 DESC LIMIT 3)", "i:1"},
      {"select 1, 'x', (select count(*) from character where cid = 1) from login where cid = 2 order by (2) ",
       R"(SELECT 1, 'x', (SELECT count (*) FROM "character" WHERE "cid" = 1) FROM "login" WHERE "cid" = ?1 ORDER BY (2))",
       "i:2"},
      {"declare @v varchar(4), @c char(2) set @v = 'abcdefg' set @c = 5 select @v ", "SELECT ?1", "t:abcdefg|i:5"},
      // A subquery's own TOP and values.
      {"select chid from om_assigned_restrictions where status = 'A' and cid = (select top 1 cid from login where "
       "handle='a' and state = 'A')",
       R"(SELECT "chid" FROM "om_assigned_restrictions" WHERE "status" = ?1 AND "cid" = (SELECT "cid" FROM "login" )"
       R"(WHERE "handle" = ?2 AND "state" = ?3 LIMIT 1))",
       "t:A|t:a|t:A"},
      // Date parts are words; the bound of a datediff is a value.
      {"select cid from continueloginvalue where datediff(mi, dateset, GETDATE()) <= 60 ",
       R"(SELECT "cid" FROM "continueloginvalue" WHERE om_datediff('mi', "dateset", ?1) <= ?2)", "i:60"},
      {"select cid from login where email like 'SHARED%' and cid in (1, 2, 3) ",
       R"(SELECT "cid" FROM "login" WHERE "email" LIKE ?1 AND "cid" IN (?2, ?3, ?4))", "t:SHARED%|i:1|i:2|i:3"},
      // Past 64 bits a number stays as written (the engine reads it as it always did).
      {"select cid from login where cid < 99999999999999999999 and cid > 9223372036854775807 ",
       R"(SELECT "cid" FROM "login" WHERE "cid" < 99999999999999999999 AND "cid" > ?1)", "i:9223372036854775807"},
      // exec's arguments are values too (they never reach the engine).
      {"declare @r int exec @r = sp_EULA_Set_Accepted_By_CID 1, -2 ", "", "i:1|i:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Batch batch = ReadBatch(c.text);
    EXPECT_EQ(EngineTexts(batch), c.sql);
    EXPECT_EQ(Literals(batch), c.literals);
    EXPECT_EQ(batch.translation->literals, batch.literals.size());
  }
}

TEST(Lifting, OneShapeIsTranslatedOnceAndEachBatchKeepsItsOwnText) {
  static constexpr char kFormat[] = "select l.fname from login l (NOLOCK) where l.cid=%d and state = '%s' update login set fname = '%s' where cid = %d ";
  const std::string first = Sql(kFormat, 11, "A", "x", 11);
  const std::string second = Sql(kFormat, 424242, "P", "it''s", 7);
  const omserver::CacheStats before = omserver::db::DialectCacheStats();
  Batch a = ReadBatch(first);
  Batch b = ReadBatch(second);
  const omserver::CacheStats after = omserver::db::DialectCacheStats();
  EXPECT_EQ(a.translation, b.translation);
  EXPECT_EQ(a.shape, b.shape);
  EXPECT_EQ(after.hits - before.hits, 1u);
  EXPECT_EQ(after.misses - before.misses, 1u);
  EXPECT_EQ(Literals(b), "i:424242|t:P|t:it's|i:7");
  // Each statement's source is this batch's text, not the one first translated.
  ASSERT_EQ(b.sources.size(), 2u);
  EXPECT_EQ(b.sources[1], "update login set fname = 'it''s' where cid = 7");

  // What the place keeps in the text is part of the shape.
  Batch top2 = ReadBatch("select top 2 cid from login where cid > 1 ");
  Batch top3 = ReadBatch("select top 3 cid from login where cid > 1 ");
  EXPECT_NE(top2.translation, top3.translation);
  EXPECT_NE(top2.translation->statements[0].sql, top3.translation->statements[0].sql);
  // A number and a text in the same place are different shapes (they bind differently).
  EXPECT_NE(ReadBatch("select cid from login where cid = 1 ").shape, ReadBatch("select cid from login where cid = '1' ").shape);
  // A text the dialect refuses is refused, not looked up as a shape.
  EXPECT_THROW(ReadBatch(std::string("select cid from login where cid = \x01 ")), omserver::db::SqlError);
}

TEST(Lifting, AStatementWithMoreLiteralsThanAnEngineBindsKeepsThemInItsText) {
  std::string list;
  for (size_t i = 1; i <= omserver::db::kMostLifted + 1; ++i) list += (i > 1 ? ", " : "") + std::to_string(i);
  Batch batch = ReadBatch("select count(*) from login where cid in (" + list + ") and handle = 'a' update login set fname = 'b' where cid = 1 ");
  EXPECT_EQ(Literals(batch), "t:b|i:1");  // the next statement lifts its own
  EXPECT_NE(batch.translation->statements[0].sql.find(", 1000) AND \"handle\" = 'a'"), std::string::npos);
}

class LiftedOnEngine : public ::testing::Test {
 protected:
  LiftedOnEngine() : host_(dir_.path(), omtest::StoreSetting()) { LoadFixture(host_); }
  TempDir dir_;
  omserver::Host host_;
};

// Each text runs through the slots as a plug-in's would; the rows are what the literal in the
// text gave before it was lifted (a number against a text column, a text against a number
// column, numbers with leading zeros and signs, case-blind texts, quotes).
TEST_F(LiftedOnEngine, ALiftedLiteralComparesAndConvertsAsTheLiteralDid) {
  std::string many;
  for (size_t i = 1; i <= omserver::db::kMostLifted + 1; ++i) many += (i > 1 ? ", " : "") + std::to_string(i);
  struct Case {
    std::string text;
    std::vector<std::string> binds;
    std::vector<std::string> rows;
  } cases[] = {
      {"select cid from login where activation = '4321' ", {"i"}, {"2"}},
      {"select cid from login where activation = '04321' ", {"i"}, {"2"}},
      {"select cid from login where activation = 0004321 ", {"i"}, {"2"}},
      {"select cid from login where handle = 'ALICE' and password = 'PW1' ", {"i"}, {"1"}},
      {"select count(*) from login where fname = '' ", {"i"}, {"2"}},
      {"select count(*) from login where cid > -1 and cid < 9223372036854775807 ", {"i"}, {"4"}},
      {"select count(*) from login where cid > -9223372036854775808 and cid < 99999999999999999999 ", {"i"}, {"4"}},
      {"select count(*) from login where cid in (1, 3, 4) and cid not in (3) ", {"i"}, {"2"}},
      {"select count(*) from login where cid in (" + many + ") ", {"i"}, {"4"}},
      {"select handle from login where email like 'SHARED%' order by handle ", {"t"}, {"carol;dave"}},
      {"select top 1 handle from login where cid > 1 order by 1 desc ", {"t"}, {"dave"}},
      {"select 'x', cid from login where cid = 2 ", {"ti"}, {"x|2"}},
      {"update login set fname = 'O''Neil' where cid = 3 select fname from login where fname = 'o''neil' ", {"", "t"}, {"", "O'Neil"}},
      // Into an integer column a text of digits is stored as the number, into a text column a
      // number as its digits.
      {"update login set activation = '77', lname = 5 where cid = 4 select activation, lname from login where cid = 4 and lname = '5' ",
       {"", "it"}, {"", "77|5"}},
      {"declare @n int, @t varchar(3) set @n = '-12' set @t = 123456 select @n, @t ", {"", "", "it"}, {"", "", "-12|123"}},
      {"select count(*) from continueloginvalue where cid = 1 and datediff(mi, dateset, GETDATE()) <= 60 ", {"i"}, {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    DbClient client(host_);
    StepOutcome outcome = RunStep(client.api(), 1, "Test:Lifted", {c.text}, c.binds);
    EXPECT_EQ(outcome.failedAt, "") << (client.log().empty() ? "" : client.log().front());
    EXPECT_EQ(outcome.results, c.rows);
  }
}

// The same statement for many accounts is prepared once per connection: the second and later
// batches of a shape find their statements prepared whatever values they carry. And a
// failure names the statement as this batch wrote it.
TEST_F(LiftedOnEngine, EveryAccountsBatchRunsThePreparedStatementsAndFailsInItsOwnWords) {
  static constexpr char kGetInfo[] =
      "select lv.cid from loginvalue lv (NOLOCK) where lv.cid=%d and lv.value=%d select l.fname, l.lname from login l "
      "(NOLOCK) where l.cid=%d and state = 'A' ";
  auto run = [&](int cid, int value) {
    DbClient client(host_);
    return RunStep(client.api(), 1, "Test:GetInfo", {Sql(kGetInfo, cid, value, cid)}, {"i", "tt"});
  };
  EXPECT_EQ(run(1, 1001).results, (std::vector<std::string>{"1", "Alice|Archer"}));  // prepares
  const omserver::CacheStats before = host_.store().statementCacheStats();
  EXPECT_EQ(run(2, 9).results, (std::vector<std::string>{"", "Bob|Baker"}));
  EXPECT_EQ(run(3, 1001).results, (std::vector<std::string>{"", "|"}));
  EXPECT_EQ(run(1, 1001).results, (std::vector<std::string>{"1", "Alice|Archer"}));
  const omserver::CacheStats after = host_.store().statementCacheStats();
  EXPECT_EQ(after.misses, before.misses) << "a batch of a known shape prepared a statement again";
  EXPECT_GE(after.hits - before.hits, 6u);

  for (const char* name : {"a-name-longer-than-16", "another-name-too-long"}) {
    DbClient client(host_);
    StepOutcome outcome = RunStep(client.api(), 1, "Test:Name", {Sql("update login set handle = '%s' where cid = 2 ", name)}, {""});
    EXPECT_EQ(outcome.failedAt, "DbExecute");
    EXPECT_TRUE(client.logged(std::string("in statement \"update login set handle = '") + name + "'"))
        << (client.log().empty() ? "nothing logged" : client.log().front());
  }
  EXPECT_EQ(Query(host_, 1, "select handle from login where cid = 2"), "bob");
}

}  // namespace
}  // namespace omtest
