// A schema written once in the store's engine words reads alike on every engine: what each
// word promises holds on the engine the tests run on (SQLite, or the PostgreSQL cluster in
// the "pg." runs), and a word the store does not know is refused rather than passed on.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/host.h"
#include "store/database.h"
#include "store/store.h"
#include "test_support.h"

namespace {

// A database number none of the host's own: the store makes it on first use like any other.
constexpr int32_t kScratch = 97;

constexpr char kWords[] = R"sql(
CREATE TABLE IF NOT EXISTS words (
  id      {identity},
  name    {nocase} DEFAULT '',
  payload {bytes},
  made    TEXT DEFAULT {now},
  series  {nocase} DEFAULT 'A',
  number  INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS keyed (
  k TEXT PRIMARY KEY,
  v INTEGER
) {without-rowid};
CREATE TABLE IF NOT EXISTS counted (
  n {id},
  v INTEGER
);
{create-view} words_code AS
  SELECT id, {as-nocase-type series || {zero-padded-8 number}} AS code FROM words;
)sql";

class EngineWords : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<omserver::Host>(dir_.path(), omtest::StoreSetting());
    omserver::Store::Lease db = host_->store().lease(kScratch);
    db->ensureSchema("words", std::string(kWords) + db->identityDdl("words", "id"));
  }
  omtest::TempDir dir_;
  std::unique_ptr<omserver::Host> host_;
};

TEST_F(EngineWords, EachWordKeepsItsPromise) {
  omserver::Store::Lease db = host_->store().lease(kScratch);
  const std::string withNul("a\0b", 3);
  db->prepare("INSERT INTO words (id, name, payload, number) VALUES (10, 'Alpha', ?, 42)").bindBlob(1, withNul).run();
  db->exec("INSERT INTO words (name) VALUES ('beta')");
  db->exec("DELETE FROM words WHERE id = 11");
  db->exec("INSERT INTO words (name) VALUES ('gamma')");
  db->exec("INSERT INTO keyed (k, v) VALUES ('x', 1); INSERT INTO counted (v) VALUES (5), (6)");

  omserver::Statement ids = db->prepare("SELECT id FROM words ORDER BY id");
  std::string numbered;
  while (ids.step()) numbered += (numbered.empty() ? "" : ",") + ids.columnText(0);
  EXPECT_EQ(numbered, "10,12") << "{identity}: numbered past the id given, a deleted one never reused";

  struct Case {
    const char* word;
    const char* sql;
    const char* expected;
  } cases[] = {
      {"{nocase}", "SELECT id FROM words WHERE name = 'ALPHA'", "10"},
      {"{id}", "SELECT max(n) - min(n) FROM counted", "1"},
      {"{without-rowid}", "SELECT v FROM keyed WHERE k = 'x'", "1"},
      {"{zero-padded-8} inside {as-nocase-type}", "SELECT code FROM words_code WHERE id = 10", "A00000042"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db->scalarText(c.sql).value_or("<no row>"), c.expected) << c.word << ": " << c.sql;
  }

  omserver::Statement row = db->prepare("SELECT payload, made FROM words WHERE id = 10");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.columnBlob(0), withNul) << "{bytes} keeps NULs";
  EXPECT_TRUE(std::regex_match(row.columnText(1), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << "{now} gives a UTC date text: " << row.columnText(1);
}

// The same words made again, as a second process starting on the same databases would: every
// CREATE of the text finds what it makes already there.
TEST_F(EngineWords, TheSchemaMadeAgainOnAnotherConnectionKeepsItsRows) {
  host_->store().lease(kScratch)->exec("INSERT INTO words (name, number) VALUES ('kept', 7)");
  std::unique_ptr<omserver::Database> other = host_->store().connect(kScratch);
  other->ensureSchema("words made again", std::string(kWords) + other->identityDdl("words", "id"));
  EXPECT_EQ(other->scalarText("SELECT code FROM words_code WHERE id = (SELECT max(id) FROM words)").value_or(""), "A00000007");
}

TEST_F(EngineWords, AWordTheStoreDoesNotKnowIsRefused) {
  omserver::Store::Lease db = host_->store().lease(kScratch);
  for (const char* ddl : {"CREATE TABLE t (a {text})", "CREATE TABLE t (a {nocase)", "CREATE TABLE t (a {nocase x})",
                          "CREATE VIEW v AS SELECT {zero-padded-8} AS a", "CREATE TABLE t (a {Nocase})"}) {
    EXPECT_THROW(db->engineDdl(ddl), omserver::StoreError) << ddl;
  }
  EXPECT_EQ(db->engineDdl("CREATE TABLE t (a INTEGER)"), "CREATE TABLE t (a INTEGER)");
}

}  // namespace
