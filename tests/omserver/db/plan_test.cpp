// Every lookup of the plug-ins' statements and of the stored procedures finds its rows through
// an index on a site of a real size. Each statement runs under the engine's plan explanation
// (EXPLAIN QUERY PLAN on SQLite, EXPLAIN on PostgreSQL) on a generated site whose planner
// statistics are scaled to read as a million accounts', so the engine chooses as it would on
// such a site; a whole-table read of a table that grows with the site fails, naming the
// statement and the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "account/account_statements.h"
#include "character/character_statements.h"
#include "db/connection.h"
#include "db/dialect.h"
#include "db/procedure_statements.h"
#include "generated_site_fixture.h"
#include "join/join_statements.h"
#include "login_statements.h"
#include "server_criteria_statements.h"

namespace omtest {
namespace {

using omserver::Database;
using omserver::Statement;
using omserver::db::Value;

// Tables that stay the same size however many accounts the site holds: a plan may read them
// whole.
const std::map<std::string, std::string> kFixedTables = {
    {"accesscode", "the service's list of access codes: a handful of rows that accounts share"},
};

// Planner statistics of the generated site, scaled to a site of a million accounts.
constexpr double kScale = 1'000'000.0 / kGeneratedAccounts;

// SQLite's sqlite_stat1 holds per index "ROWS AVG1 AVG2 ...": the rows, then the rows per
// distinct value of each leading column. Rows grow with the site; so do the rows per value of
// a column with few values (a status), while those of a column that names an account or a
// player (a handful of rows each) stay.
void ScaleSqliteStatistics(Database& db) {
  std::vector<std::pair<std::string, std::string>> scaled;  // (rowid, stat)
  Statement rows = db.prepareOnce("SELECT rowid, stat FROM sqlite_stat1");
  while (rows.step()) {
    std::istringstream in(rows.columnText(1));
    std::string out;
    int64_t number = 0;
    for (bool first = true; in >> number; first = false) {
      if (first || number > 10) number = static_cast<int64_t>(static_cast<double>(number) * kScale);
      out += (out.empty() ? "" : " ") + std::to_string(number);
    }
    scaled.emplace_back(rows.columnText(0), out);
  }
  for (const auto& [rowid, stat] : scaled) {
    db.prepareOnce("UPDATE sqlite_stat1 SET stat = ? WHERE rowid = ?").bind(1, stat).bind(2, int64_t{std::stoll(rowid)}).run();
  }
}

// PostgreSQL reads a table's rows as reltuples (scaled to the table's pages as they are);
// ANALYZE keeps a column's distinct values as a share of the rows where they grow with them.
void ScalePostgresStatistics(Database& db) {
  char scale[32];
  std::snprintf(scale, sizeof scale, "%.1f", kScale);
  db.exec(std::string("UPDATE pg_class SET reltuples = reltuples * ") + scale +
          " WHERE relnamespace = current_schema()::regnamespace AND reltuples > 0");
}

// The generated site once per test program, its statistics scaled; every test then opens
// connections of its own, which read the scaled statistics.
class PlanTest : public ::testing::Test {
 protected:
  using Lease = omserver::Store::Lease;

  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto host = MakeGeneratedSite(*dir_);
    for (int32_t database : {1, 6, 7, 8}) {
      Lease lease = omserver::db::OpenDatabase(*host, database);
      if (PostgresRun()) {
        ScalePostgresStatistics(*lease);
      } else {
        ScaleSqliteStatistics(*lease);
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    host_ = std::make_unique<omserver::Host>(dir_->path(), StoreSetting());
    host_->setClock(kTestNow);
  }

  static TempDir* dir_;
  std::unique_ptr<omserver::Host> host_;
};
TempDir* PlanTest::dir_ = nullptr;

void Bind(Statement& statement, const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) omserver::db::BindValue(statement, static_cast<int>(i + 1), values[i]);
}

// The tables a statement names under another name: `"login" "l"`, `"omsquadmember" AS "m"`.
std::map<std::string, std::string> Aliases(const std::string& sql) {
  std::map<std::string, std::string> aliases;
  static const std::regex kAlias("\"([A-Za-z_][A-Za-z0-9_]*)\"\\s+(?:AS\\s+)?\"([A-Za-z_][A-Za-z0-9_]*)\"");
  for (std::sregex_iterator it(sql.begin(), sql.end(), kAlias), end; it != end; ++it) aliases[(*it)[2]] = (*it)[1];
  return aliases;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What a plan reads: the tables it reads whole ("login: SCAN l") and whether it reads any
// table at all (a plan that reads none, where the statement names one, has values that
// cannot match, and tells nothing).
struct PlanReads {
  std::vector<std::string> wholeTables;
  bool readsTables = false;
  std::string plan;
};

PlanReads ExplainSqlite(Database& db, const std::string& sql, const std::vector<Value>& values) {
  PlanReads reads;
  const std::map<std::string, std::string> aliases = Aliases(sql);
  Statement plan = db.prepareOnce("EXPLAIN QUERY PLAN " + sql);
  Bind(plan, values);
  // "SEARCH t USING INDEX i (cid=?)" finds rows through an index; "SCAN t", "SCAN t USING
  // [COVERING] INDEX i" read the table or one of its indexes from end to end.
  while (plan.step()) {
    const std::string detail = plan.columnText(3);
    reads.plan += detail + "\n";
    const bool scan = detail.rfind("SCAN ", 0) == 0;
    if (!scan && detail.rfind("SEARCH ", 0) != 0) continue;
    std::string name = detail.substr(detail.find(' ') + 1);
    name = name.substr(0, name.find(' '));
    if (name == "CONSTANT" || name.rfind("(", 0) == 0) continue;
    auto alias = aliases.find(name);
    const std::string table = Lower(alias == aliases.end() ? name : alias->second);
    reads.readsTables = true;
    if (scan) reads.wholeTables.push_back(table + ": " + detail);
  }
  return reads;
}

PlanReads ExplainPostgres(Database& db, const std::string& sql, const std::vector<Value>& values) {
  PlanReads reads;
  Statement plan = db.prepareOnce("EXPLAIN " + sql);
  Bind(plan, values);
  std::vector<std::string> lines;
  while (plan.step()) lines.push_back(plan.columnText(0));
  // "Seq Scan on t" reads the table whole; an index scan without an "Index Cond" reads its
  // index whole. A node's details follow it, up to the next node ("->").
  static const std::regex kNode("(Seq Scan|Index Scan|Index Only Scan|Bitmap Heap Scan)( Backward)?( using \\S+)? on (\\S+)");
  for (size_t i = 0; i < lines.size(); ++i) {
    reads.plan += lines[i] + "\n";
    std::smatch node;
    if (!std::regex_search(lines[i], node, kNode)) continue;
    reads.readsTables = true;
    bool condition = false;
    for (size_t j = i + 1; j < lines.size() && lines[j].find("->") == std::string::npos; ++j) {
      condition = condition || lines[j].find("Index Cond:") != std::string::npos;
    }
    const bool whole = node[1] == "Seq Scan" || ((node[1] == "Index Scan" || node[1] == "Index Only Scan") && !condition);
    if (whole) reads.wholeTables.push_back(Lower(node[4]) + ": " + lines[i]);
  }
  return reads;
}

// The whole-table reads of growing tables in a statement's plan, as failures naming `what`.
std::vector<std::string> Check(Database& db, const std::string& what, const std::string& sql,
                               const std::vector<Value>& values) {
  PlanReads reads = PostgresRun() ? ExplainPostgres(db, sql, values) : ExplainSqlite(db, sql, values);
  std::vector<std::string> failures;
  for (const std::string& read : reads.wholeTables) {
    const std::string table = read.substr(0, read.find(':'));
    if (!kFixedTables.count(table)) failures.push_back(what + " reads all of " + read + "\n  in " + sql);
  }
  if (!reads.readsTables && sql.find(" FROM ") != std::string::npos) {
    failures.push_back(what + " reads no table (its values cannot match?): " + sql + "\n" + reads.plan);
  }
  return failures;
}

// A batch of the service's dialect, as the connection runs it: each statement translated,
// its variables holding what the batch's set statements gave them.
std::vector<std::string> CheckBatch(Database& db, const std::string& what, const std::string& batch) {
  using omserver::db::Parameter;
  using omserver::db::StatementKind;
  std::vector<std::string> failures;
  std::map<std::string, Value> variables;
  int number = 0;
  // The batch as a request runs it: its literals lifted out as parameters.
  const omserver::db::Batch read = omserver::db::ReadBatch(batch);
  for (const omserver::db::SqlStatement& statement : read.translation->statements) {
    ++number;
    if (statement.kind == StatementKind::Set) {
      variables[statement.variable] = statement.value.isVariable ? variables[statement.value.variable]
                                      : statement.value.lifted >= 0
                                          ? read.literals[static_cast<size_t>(statement.value.lifted)]
                                          : statement.value.literal;
    }
    if (!omserver::db::YieldsResult(statement.kind) || statement.kind == StatementKind::Set) continue;
    std::vector<Value> values;
    for (const Parameter& parameter : statement.parameters) {
      switch (parameter.kind) {
        case Parameter::Variable:
          values.push_back(variables[parameter.variable]);
          break;
        case Parameter::Identity:
          values.emplace_back(int64_t{1});
          break;
        case Parameter::Now:
          values.emplace_back(std::string("2026-03-15 12:00:30"));
          break;
        case Parameter::Literal:
          values.push_back(read.literals[parameter.literal]);
          break;
      }
    }
    for (std::string& failure : Check(db, what + " (statement " + std::to_string(number) + ")", statement.sql, values)) {
      failures.push_back(std::move(failure));
    }
  }
  return failures;
}

// ---- The plug-ins' statements, with the values of a generated account ------------------------

struct PlanCase {
  std::string name;  // as the statement header names it: "account::kGetInfoSql"
  int32_t database;
  std::string text;
};
#define OM_STATEMENT(database, constant, ...) \
  PlanCase { #constant, database, Sql(constant, __VA_ARGS__) }

std::vector<PlanCase> PluginStatements() {
  const omserver::db::GeneratedAccount account = omserver::db::GeneratedAccountOf(1234);
  const long cid = static_cast<long>(account.cid);
  const long value = static_cast<long>(account.loginValue);
  const long chid = static_cast<long>(account.defaultChid);
  const long other = chid + 1;
  const char* handle = account.handle.c_str();
  const char* password = account.password.c_str();
  const char* email = account.email.c_str();
  const char* name = account.defaultName.c_str();
  const char* text = "Ann";
  return {
      OM_STATEMENT(1, account::kGetInfoSql, cid, value, cid, cid),
      OM_STATEMENT(1, account::kSetInfoCheckSql, cid, value, cid, cid),
      OM_STATEMENT(1, account::kUpdateLoginNamesSql, text, text, cid),
      OM_STATEMENT(1, account::kUpdateCustomerSql, text, text, text, text, text, text, text, text, text, text, text, text,
                   text, cid),
      OM_STATEMENT(1, account::kSelectProvedAccountSql, handle, password),
      OM_STATEMENT(1, account::kSelectRestrictionsForNameSql, handle, password),
      OM_STATEMENT(1, account::kSelectAccountWithNameSql, handle),
      OM_STATEMENT(1, account::kSelectCharacterWithNameSql, name),
      OM_STATEMENT(1, account::kUpdateNameSql, "renamed", cid),
      OM_STATEMENT(1, account::kSelectRestrictionsForPasswordSql, handle, password),
      OM_STATEMENT(1, account::kUpdatePasswordSql, "newpw", cid),
      OM_STATEMENT(1, account::kSelectRestrictionsByNameSql, handle),
      OM_STATEMENT(1, account::kSelectAccountWithEmailSql, email),
      OM_STATEMENT(1, account::kUpdateEmailSql, "new@example.net", cid),
      OM_STATEMENT(1, account::kCreateLoginSql, "newcomer", "pw", "New", "Comer", "newcomer@example.net", "A"),
      OM_STATEMENT(1, account::kInsertCustomerSql, cid, text, text, text, text, text, text, text, text, text, text, text,
                   text, cid, cid),
      OM_STATEMENT(1, account::kSelectAccountsByEmailSql, email),
      OM_STATEMENT(1, account::kSelectPendingSql, email),
      OM_STATEMENT(1, account::kActivateSql, static_cast<int>(cid)),
      OM_STATEMENT(1, account::kSelectAccountToDeleteSql, handle, password),
      OM_STATEMENT(1, account::kSelectRestrictionsOfAccountSql, cid),
      OM_STATEMENT(1, account::kMarkDeletedSql, cid),
      OM_STATEMENT(1, account::kDeleteLoginValuesSql, cid),
      OM_STATEMENT(1, account::kSelectTokenSql, cid, value),
      OM_STATEMENT(1, account::kAcceptTermsSql, cid, 3L),
      OM_STATEMENT(1, account::kSelectLiveLoginSql, cid, value, chid),
      OM_STATEMENT(1, account::kAddHandOffSql, cid, chid, 27L),
      OM_STATEMENT(1, om::kVerifyLoginQuery, cid, value),
      OM_STATEMENT(6, om::kServerCriteria, "GX", "X1", cid, chid, "KILLS", 0L),
      OM_STATEMENT(1, omcharacter::kSelectRestrictions, cid),
      OM_STATEMENT(1, omcharacter::kFindDefaultPlayer, cid, chid),
      OM_STATEMENT(1, omcharacter::kSelectPlayers, cid),
      OM_STATEMENT(1, omcharacter::kFindActivePlayer, cid, chid),
      OM_STATEMENT(1, omcharacter::kMakeDefault, cid, chid, chid),
      OM_STATEMENT(1, omcharacter::kPlayersWithNameOnCreate, "Newcomer"),
      OM_STATEMENT(1, omcharacter::kCountActivePlayers, cid),
      OM_STATEMENT(1, omcharacter::kCountOtherHandles, handle, static_cast<int>(cid)),
      OM_STATEMENT(1, omcharacter::kInsertPlayer, cid, "Newcomer"),
      OM_STATEMENT(1, omcharacter::kRecordNewName, cid, chid, "", "Newcomer"),
      OM_STATEMENT(1, omcharacter::kPlayersWithNameOnRename, "Newcomer"),
      OM_STATEMENT(1, omcharacter::kCountRenamesThisMonth, chid),
      OM_STATEMENT(1, omcharacter::kFindSuccessor, cid, chid),
      OM_STATEMENT(1, omcharacter::kFindPrimaryPlayer, cid, chid),
      OM_STATEMENT(1, omcharacter::kDeletePlayer, cid, other, cid, other, name, cid, chid, chid),
      OM_STATEMENT(1, omjoin::kSelectLogin, cid),
      OM_STATEMENT(1, omjoin::kSelectLoginValue, cid, value),
      OM_STATEMENT(1, omjoin::kSelectCharacter, cid, chid),
      OM_STATEMENT(1, omjoin::kSelectRestrictions, cid),
      OM_STATEMENT(1, omjoin::kSelectPcid, cid),
      OM_STATEMENT(1, omjoin::kSelectSquad, chid),
      OM_STATEMENT(1, omjoin::kSelectAccessCodes, cid),
      OM_STATEMENT(7, omjoin::kHighWaterMark2, "GY", "Y1", cid),
      OM_STATEMENT(8, omjoin::kHighWaterMark, 37L, cid),
      OM_STATEMENT(2, omjoin::kInsertStatTicket, 8388607L, cid, 27L, handle, chid, name, 1L),
  };
}

// ---- The procedures' statements, with the values they bind ----------------------------------

struct ProcedureCase {
  std::string name;  // "procedure_sql::kLoginWithHandle"
  int32_t database;
  const char* sql;
  std::vector<Value> values;
};
#define OM_PROCEDURE_STATEMENT(database, constant, ...) \
  ProcedureCase { #constant, database, constant, {__VA_ARGS__} }

std::vector<ProcedureCase> ProcedureStatements() {
  namespace procedure_sql = omserver::db::procedure_sql;
  const omserver::db::GeneratedAccount account = omserver::db::GeneratedAccountOf(1234);
  const Value cid = account.cid, chid = account.defaultChid;
  const Value now = std::string("2026-03-15 12:00:30");
  auto text = [](const char* value) { return Value(std::string(value)); };
  return {
      OM_PROCEDURE_STATEMENT(1, procedure_sql::kLoginWithHandle, text("newcomer")),
      OM_PROCEDURE_STATEMENT(1, procedure_sql::kLoginWithEmail, text("newcomer@example.net")),
      OM_PROCEDURE_STATEMENT(1, procedure_sql::kInsertLogin, text("newcomer"), text("pw"), text("New"), text("Comer"),
                             text("newcomer@example.net"), text("A"), now, now),
      OM_PROCEDURE_STATEMENT(1, procedure_sql::kSetActivation, Value(int64_t{424242}), cid),
      OM_PROCEDURE_STATEMENT(1, procedure_sql::kInsertPcid, cid, text("A"), cid),
      OM_PROCEDURE_STATEMENT(1, procedure_sql::kLoginWithCid, cid),
      OM_PROCEDURE_STATEMENT(1, procedure_sql::kAcceptEula, cid, Value(int64_t{3}), now),
      OM_PROCEDURE_STATEMENT(1, procedure_sql::kInsertHandOff, cid, chid, Value(int64_t{27}), now),
      OM_PROCEDURE_STATEMENT(1, procedure_sql::kSetHandOffSanity, Value(int64_t{77}), Value(int64_t{1})),
      OM_PROCEDURE_STATEMENT(6, procedure_sql::kPlayerValue, text("GX"), text("X1"), cid, chid, text("KILLS")),
      OM_PROCEDURE_STATEMENT(7, procedure_sql::kPlayerKnown, text("GY"), text("Y1"), cid, chid),
      OM_PROCEDURE_STATEMENT(8, procedure_sql::kProductRank, text("GZ"), text("Z1"), cid),
      OM_PROCEDURE_STATEMENT(6, procedure_sql::kTitleRank, Value(int64_t{27}), cid),
  };
}

// The statement texts a header defines, as "namespace::kName": every constant whose text is a
// statement of SQL (the tags and counts are not).
std::set<std::string> StatementsOfHeader(const std::string& path) {
  std::ifstream file(std::string(OM_SOURCE_DIR) + "/" + path);
  std::stringstream read;
  read << file.rdbuf();
  const std::string text = read.str();
  EXPECT_FALSE(text.empty()) << "cannot read " << path;
  std::smatch space;
  static const std::regex kNamespace("namespace ([A-Za-z_:]+) \\{");
  std::string prefix = std::regex_search(text, space, kNamespace) ? space[1].str() : "";
  prefix = prefix.substr(prefix.rfind(':') == std::string::npos ? 0 : prefix.rfind(':') + 1);
  static const std::regex kConstant("inline constexpr char (k[A-Za-z0-9_]+)\\[\\]\\s*=\\s*\"\\s*([A-Za-z]+)");
  static const std::set<std::string> kVerbs = {"select", "update", "insert", "delete", "declare"};
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), kConstant), end; it != end; ++it) {
    if (kVerbs.count(Lower((*it)[2]))) names.insert(prefix + "::" + (*it)[1].str());
  }
  return names;
}

// The name of a case without its leading namespaces: "omserver::db::procedure_sql::kX" and
// "procedure_sql::kX" alike read "procedure_sql::kX".
std::string LastTwo(const std::string& name) {
  size_t at = name.rfind("::");
  size_t before = at == std::string::npos || at == 0 ? std::string::npos : name.rfind("::", at - 1);
  return before == std::string::npos ? name : name.substr(before + 2);
}

TEST_F(PlanTest, EveryStatementOfThePluginsFindsItsRowsThroughAnIndex) {
  std::vector<std::string> failures;
  for (const PlanCase& c : PluginStatements()) {
    SCOPED_TRACE(c.name);
    Lease db = omserver::db::OpenDatabase(*host_, c.database);
    for (std::string& failure : CheckBatch(*db, c.name, c.text)) failures.push_back(std::move(failure));
  }
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

TEST_F(PlanTest, EveryStatementOfTheProceduresFindsItsRowsThroughAnIndex) {
  std::vector<std::string> failures;
  for (const ProcedureCase& c : ProcedureStatements()) {
    Lease db = omserver::db::OpenDatabase(*host_, c.database);
    for (std::string& failure : Check(*db, c.name, c.sql, c.values)) failures.push_back(std::move(failure));
  }
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

// A statement added to a header without a case here would go unchecked.
TEST(PlanCases, NameEveryStatementOfTheHeaders) {
  std::set<std::string> covered;
  for (const PlanCase& c : PluginStatements()) covered.insert(LastTwo(c.name));
  for (const ProcedureCase& c : ProcedureStatements()) covered.insert(LastTwo(c.name));
  std::set<std::string> defined;
  for (const char* header :
       {"plugins/account/account_statements.h", "plugins/character/character_statements.h",
        "plugins/join/join_statements.h", "framework/login_statements.h", "framework/server_criteria_statements.h",
        "omserver/db/procedure_statements.h"}) {
    std::set<std::string> names = StatementsOfHeader(header);
    EXPECT_FALSE(names.empty()) << header;
    defined.insert(names.begin(), names.end());
  }
  for (const std::string& name : defined) EXPECT_TRUE(covered.count(name)) << name << " has no plan case";
  for (const std::string& name : covered) EXPECT_TRUE(defined.count(name)) << name << " is not a statement of a header";
}

// The check itself: a lookup without an index is reported with its table, a fixed table and
// an index search are not, and values that match nothing are noticed.
TEST_F(PlanTest, ReportsAWholeTableReadOfAGrowingTableOnly) {
  Lease accounts = omserver::db::OpenDatabase(*host_, 1);
  const std::vector<std::string> unindexed =
      Check(*accounts, "by first name", "SELECT cid FROM login WHERE fname = ?", {Value(std::string("User"))});
  ASSERT_EQ(unindexed.size(), 1u);
  EXPECT_EQ(unindexed[0].rfind("by first name reads all of login: ", 0), 0u) << unindexed[0];

  const std::vector<std::string> aliased = CheckBatch(
      *accounts, "aliased", "select l.cid from login l (NOLOCK), customer c where c.city = 'Portsea' and l.cid = c.parentcid ");
  // Whichever tables the planner reads whole (with the city a bound value, PostgreSQL may
  // read both), each failure names its table, not its alias.
  ASSERT_FALSE(aliased.empty());
  ASSERT_LE(aliased.size(), 2u);
  for (const std::string& failure : aliased) {
    EXPECT_TRUE(std::regex_search(failure, std::regex("^aliased \\(statement 1\\) reads all of (customer|login): ")))
        << failure;
  }

  EXPECT_EQ(Check(*accounts, "codes", "SELECT accesscode FROM accesscode WHERE accesscode = ?", {Value(std::string("alpha"))}),
            std::vector<std::string>{});
  EXPECT_EQ(Check(*accounts, "by handle", "SELECT cid FROM login WHERE handle = ?", {Value(std::string("user00000001"))}),
            std::vector<std::string>{});
  if (PostgresRun()) {
    // A NULL compared with "=" matches nothing; the planner then reads no table at all.
    const std::vector<std::string> blind = Check(*accounts, "null", "SELECT cid FROM login WHERE cid = ?", {Value()});
    ASSERT_EQ(blind.size(), 1u);
    EXPECT_NE(blind[0].find("reads no table"), std::string::npos) << blind[0];
  }
}

}  // namespace
}  // namespace omtest
