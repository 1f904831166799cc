// A connection's prepared statements: kept for the next use of their text, the most recently
// used kept when there are too many, never one still in use, and counted for the operator
// (on the engine of the run: SQLite, and PostgreSQL in the "pg." runs, where a dropped
// statement is also deallocated on the server).
#include <gtest/gtest.h>

#include <string>

#include "core/host.h"
#include "store/database.h"
#include "store/store.h"
#include "test_support.h"

namespace {

constexpr int32_t kScratch = 96;

TEST(StatementCache, KeepsTheRecentlyUsedAndNeverOneInUse) {
  omtest::TempDir dir;
  omserver::Host host(dir.path(), omtest::StoreSetting());
  omserver::Store& store = host.store();
  omserver::Store::Lease db = store.lease(kScratch);
  db->ensureSchema("cached", "CREATE TABLE IF NOT EXISTS cached (v INTEGER);");
  db->exec("INSERT INTO cached (v) VALUES (1)");

  const char* kHot = "SELECT v FROM cached WHERE v = 1";
  auto value = [&](const std::string& sql) {
    omserver::Statement statement = db->prepare(sql);
    return statement.step() ? statement.columnInt(0) : -1;
  };
  auto numbered = [](size_t n) { return "SELECT v + " + std::to_string(n) + " FROM cached"; };

  omserver::Statement held = db->prepare("SELECT v * 7 FROM cached");  // the oldest, in use throughout
  ASSERT_EQ(value(kHot), 1);
  const omserver::CacheStats before = store.statementCacheStats();
  const size_t texts = omserver::Database::kStatementsKept + 50;
  for (size_t n = 0; n < texts; ++n) {
    ASSERT_EQ(value(numbered(n)), static_cast<int64_t>(n) + 1);
    ASSERT_EQ(value(numbered(n)), static_cast<int64_t>(n) + 1);  // a second run: PostgreSQL prepares it on the server
    ASSERT_EQ(value(kHot), 1);
  }
  const omserver::CacheStats filled = store.statementCacheStats();
  EXPECT_EQ(filled.misses - before.misses, texts);
  EXPECT_EQ(filled.hits - before.hits, 2 * texts);
  EXPECT_GE(filled.evictions - before.evictions, 50u);
  EXPECT_LE(filled.entries, before.entries + omserver::Database::kStatementsKept);
  EXPECT_EQ(filled.capacity, omserver::Database::kStatementsKept);

  EXPECT_EQ(value(kHot), 1);                // used all along: still kept
  EXPECT_EQ(value(numbered(texts - 1)), static_cast<int64_t>(texts));  // recent: kept
  EXPECT_EQ(value(numbered(0)), 1);         // the least recently used: dropped, prepared again
  const omserver::CacheStats after = store.statementCacheStats();
  EXPECT_EQ(after.hits - filled.hits, 2u);
  EXPECT_EQ(after.misses - filled.misses, 1u);

  ASSERT_TRUE(held.step()) << "the statement in use was dropped under its user";
  EXPECT_EQ(held.columnInt(0), 7);
  db->exec("UPDATE cached SET v = 2");  // goes with the server's deallocations of the dropped ones
  EXPECT_EQ(value(numbered(texts - 1)), static_cast<int64_t>(texts) + 1);
}

}  // namespace
