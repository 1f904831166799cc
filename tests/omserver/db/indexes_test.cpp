// The indexes of the service's tables: a site made before an index existed gets it when the
// server starts (once, saying which), and the operators' list names every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "db/schema.h"
#include "db_client.h"
#include "test_support.h"

namespace omtest {
namespace {

// On a connection of its own, which makes nothing.
bool HasIndex(omserver::Host& host, int32_t database, const std::string& name) {
  const std::vector<std::string> names = host.store().connect(database)->indexNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ServiceIndexes, AnOlderSiteGetsTheIndexesItLacksOnceAndANewSiteNone) {
  TempDir dir;
  {
    omserver::Host host(dir.path(), StoreSetting());
    EXPECT_EQ(omserver::db::EnsureServiceIndexes(host), std::vector<std::string>{}) << "a site without databases";
    EXPECT_TRUE(host.store().connect(1)->tableNames().empty()) << "its tables come with its first use";
  }
  {
    omserver::Host host(dir.path(), StoreSetting());
    omserver::db::CreateDatabases(host);
    EXPECT_EQ(omserver::db::EnsureServiceIndexes(host), std::vector<std::string>{}) << "a new site has them all";
    // The site as an older server left it, with rows.
    Exec(host, 1, "INSERT INTO oldcharacters (cid, chid, oldname, newname) VALUES (1, 1, '', 'Fox');"
                  "DROP INDEX oldcharacters_chid; DROP INDEX primarycharacter_cid;");
    Exec(host, 7, "DROP INDEX stats_player_var_player;");
  }
  omserver::Host host(dir.path(), StoreSetting());
  EXPECT_EQ(omserver::db::EnsureServiceIndexes(host),
            (std::vector<std::string>{"db1 oldcharacters_chid", "db1 primarycharacter_cid", "db7 stats_player_var_player"}));
  EXPECT_TRUE(HasIndex(host, 1, "oldcharacters_chid"));
  EXPECT_TRUE(HasIndex(host, 7, "stats_player_var_player"));
  EXPECT_EQ(Query(host, 1, "select newname from oldcharacters where chid = 1"), "Fox");
  EXPECT_EQ(omserver::db::EnsureServiceIndexes(host), std::vector<std::string>{}) << "made once";
}

// docs/operators.md gives every index as an operator would write it for the service's own
// databases; an index added to the schema without its line there fails here.
TEST(ServiceIndexes, TheOperatorsListNamesEveryOne) {
  std::ifstream file(std::string(OM_SOURCE_DIR) + "/docs/operators.md");
  std::stringstream read;
  read << file.rdbuf();
  const std::string text = read.str();
  ASSERT_FALSE(text.empty());
  for (int32_t database : omserver::db::kDatabases) {
    for (const omserver::db::ServiceIndex& index : omserver::db::ServiceIndexes(database)) {
      std::string line = std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + index.name + " ON " +
                         index.table + " (" + index.columns + ")";
      if (index.condition != nullptr) line += std::string(" WHERE ") + index.condition;
      EXPECT_NE(text.find(line), std::string::npos) << "docs/operators.md lacks: " << line;
    }
  }
}

}  // namespace
}  // namespace omtest
