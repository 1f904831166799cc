// The PostgreSQL store under the storage interface: values go to the server and come back
// as they went, whatever their bytes; parameters are numbered as SQLite numbers them; a
// failure has SQLite's reason; a connection the server ended is not lent again; a site's
// schemas are made as its databases are used and dropped together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/host.h"
#include "pg_proxy.h"
#include "store/postgres.h"
#include "test_support.h"

namespace {

class PostgresStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(omserver::IsPostgresUrl(omtest::ClusterUrl())) << "OM_STORE names no PostgreSQL server";
    host_ = std::make_unique<omserver::Host>(dir_.path(), omtest::StoreSetting());
    db_ = host_->store().connect(omserver::kHostState);
    db_->exec("CREATE TABLE IF NOT EXISTS probe (id BIGINT, word TEXT, bytes BYTEA, nocase CITEXT)");
  }
  omtest::TempDir dir_;
  std::unique_ptr<omserver::Host> host_;
  std::unique_ptr<omserver::Database> db_;
};

TEST_F(PostgresStore, ValuesComeBackAsTheyWentWhateverTheirBytes) {
  std::string everyByte;
  for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
  const std::string withNuls("a\0b\0\xff", 5);
  struct Case {
    const char* what;
    int64_t id;
    std::string word;
    std::string bytes;
  } cases[] = {
      {"every byte but NUL in a text", 1, everyByte, "x"},
      {"NULs in bytes", 2, "", withNuls},
      {"quotes and question marks", INT64_MIN, "it's ? or ?1 \"?\"", std::string(1, '\0')},
      {"the largest number", INT64_MAX, "'; DROP TABLE probe; --", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_->exec("DELETE FROM probe");
    db_->prepare("INSERT INTO probe (id, word, bytes) VALUES (?, ?, ?)").bind(1, c.id).bind(2, c.word).bindBlob(3, c.bytes).run();
    omserver::Statement read = db_->prepare("SELECT id, word, bytes, word IS NULL FROM probe WHERE id = ?1 AND ?1 = id");
    read.bind(1, c.id);
    ASSERT_TRUE(read.step());
    EXPECT_TRUE(read.isInteger(0));
    EXPECT_EQ(read.columnInt(0), c.id);
    EXPECT_EQ(read.columnText(1), c.word);
    EXPECT_EQ(read.columnBlob(2), c.bytes);
    EXPECT_EQ(read.columnText(3), "0") << "a truth value reads as SQLite gives it";
    EXPECT_FALSE(read.step());
  }
}

TEST_F(PostgresStore, ParametersAreNumberedAsSqliteNumbersThem) {
  omserver::Statement numbered = db_->prepare("SELECT ?, ?3, ?, ?1, '?' || ?");
  numbered.bind(1, "one").bind(3, "three").bind(4, "four").bind(5, "five");
  ASSERT_TRUE(numbered.step());
  EXPECT_EQ(numbered.columnText(0), "one");
  EXPECT_EQ(numbered.columnText(1), "three");
  EXPECT_EQ(numbered.columnText(2), "four") << "a bare ? follows the largest number so far";
  EXPECT_EQ(numbered.columnText(3), "one");
  EXPECT_EQ(numbered.columnText(4), "?five") << "a ? inside quotes is text";
  EXPECT_EQ(numbered.columnCount(), 5);
}

TEST_F(PostgresStore, AStatementRunAgainKeepsWorkingWhenItsValuesChangeKind) {
  db_->exec("DELETE FROM probe; INSERT INTO probe (id, word) VALUES (7, 'seven'), (8, NULL)");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // The first run sends the text, the second prepares it with its values' types; a later
    // run with other kinds of values still gets its answer.
    omserver::Statement read = db_->prepare("SELECT count(*) FROM probe WHERE id = ? OR word = ?");
    if (round % 2 == 0) {
      read.bind(1, int64_t{7}).bind(2, "nothing");
    } else {
      read.bindNull(1).bind(2, "seven");
    }
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.columnInt(0), 1);
  }
}

TEST_F(PostgresStore, FailuresGiveSqlitesReasonAndTheServersWords) {
  struct Case {
    const char* sql;
    const char* reason;
  } cases[] = {
      {"SELECT * FROM no_such_table", "no such table"},
      {"SELECT no_such_column FROM probe", "no such column"},
      {"SELECT FROM WHERE", "syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      db_->prepare(c.sql).run();
      ADD_FAILURE() << "no failure";
    } catch (const omserver::StoreLost& lost) {
      ADD_FAILURE() << "reported as a lost server: " << lost.what();
    } catch (const omserver::StoreError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.reason, 0), 0u) << error.what();
    }
  }
  EXPECT_TRUE(db_->usable()) << "a failed statement leaves the connection usable";
}

TEST_F(PostgresStore, TextComparesWithoutRegardToCaseWhereTheSchemaSaysSo) {
  db_->exec("DELETE FROM probe; INSERT INTO probe (id, nocase) VALUES (1, 'Alice')");
  for (const char* sql : {"SELECT id FROM probe WHERE nocase = 'ALICE'", "SELECT id FROM probe WHERE nocase LIKE 'al%'",
                          "SELECT id FROM probe WHERE nocase IN ('bob', 'alice')"}) {
    EXPECT_EQ(db_->scalarText(sql).value_or("<none>"), "1") << sql;
  }
}

TEST_F(PostgresStore, AConnectionTheServerEndedIsDroppedAndANewOneLent) {
  std::string pid;
  {
    omserver::Store::Lease lease = host_->store().lease(omserver::kHostState);
    pid = lease->scalarText("SELECT pg_backend_pid()").value_or("");
  }
  ASSERT_NE(pid, "");
  EXPECT_EQ(db_->scalarText("SELECT pg_terminate_backend(" + pid + ", 5000)").value_or(""), "1");
  // The server has said goodbye on the idle connection and closed it; the pool notices and
  // lends a new one.
  omserver::Store::Lease lease = host_->store().lease(omserver::kHostState);
  EXPECT_NE(lease->scalarText("SELECT pg_backend_pid()").value_or(pid), pid);
}

TEST(PostgresSite, TheSiteIsNamedAfterTheUrlOrTheDataDirectory) {
  const std::string url = "postgresql://om@127.0.0.1:5432/db";
  EXPECT_EQ(omserver::PostgresSiteName(url + "?site=orbitmere", "/srv/a"), "orbitmere");
  EXPECT_EQ(omserver::PostgresSiteName(url + "?connect_timeout=3&site=live_2", "/srv/a"), "live_2");
  EXPECT_EQ(omserver::PostgresSiteName(url, "/srv/omserver"), omserver::PostgresSiteName(url, "/srv/omserver/"));
  EXPECT_NE(omserver::PostgresSiteName(url, "/srv/a/omserver"), omserver::PostgresSiteName(url, "/srv/b/omserver"));
  EXPECT_EQ(omserver::PostgresSiteName(url, "/srv/Data Dir").rfind("om_data_dir_", 0), 0u);
  for (const char* bad : {"Site", "1site", "a-b", "", "a;drop"}) {
    EXPECT_THROW(omserver::PostgresSiteName(url + "?site=" + bad, "/srv/a"), omserver::StoreError) << bad;
  }
}

// A database's schema is made when the site first connects to it, whatever its number, and
// dropping the site drops every schema it has, but nothing of a site whose name begins as one
// of those schemas does (site "S_db1" beside site "S", whose database 1 is "S_db1").
TEST(PostgresSite, DroppingASiteDropsEveryOneOfItsSchemasAndNoOtherSites) {
  omtest::TempDir dir;
  const std::string site = "drop" + std::to_string(getpid());
  const std::string neighbour = site + "_db1";
  auto urlOf = [](const std::string& name) { return omtest::ClusterUrl() + "?site=" + name; };
  std::unique_ptr<omserver::Store> probe = omserver::OpenPostgresStore(omtest::ClusterUrl(), dir.path());
  std::unique_ptr<omserver::Database> catalog = probe->connect(omserver::kHostState);
  auto schemasOf = [&](const std::string& prefix) {
    omserver::Statement names =
        catalog->prepare("SELECT string_agg(nspname, ' ' ORDER BY nspname) FROM pg_namespace WHERE strpos(nspname, ?) = 1");
    names.bind(1, prefix);
    return names.step() ? names.columnText(0) : std::string("<none>");
  };
  for (const std::string& name : {site, neighbour}) {
    std::unique_ptr<omserver::Store> store = omserver::OpenPostgresStore(urlOf(name), dir.path());
    for (int32_t database : {omserver::kHostState, 1, 97}) {
      store->connect(database)->exec("CREATE TABLE IF NOT EXISTS probe (id BIGINT)");
    }
  }
  const std::string neighbours = neighbour + "_db1 " + neighbour + "_db97 " + neighbour + "_host";
  EXPECT_EQ(schemasOf(site), site + "_db1 " + neighbours + " " + site + "_db97 " + site + "_host");

  omserver::DropStoreData(urlOf(site), dir.path());
  EXPECT_EQ(schemasOf(site), neighbours);
  omserver::DropStoreData(urlOf(neighbour), dir.path());
  EXPECT_EQ(schemasOf(site), "");
}

}  // namespace
