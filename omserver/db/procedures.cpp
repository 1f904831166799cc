// The stored procedures. Each reads its parameters from the call, works on the connection's
// database inside the batch's transaction, writes its output parameters back and returns
// its return value.
#include "db/procedures.h"

#include "db/connection.h"
#include "db/dates.h"
#include "db/procedure_statements.h"
#include "db/schema.h"
#include "core/host.h"
#include "core/random.h"

namespace omserver::db {
namespace {

constexpr VarType Int() { return {VarType::Int, 0}; }
constexpr VarType VarChar(int length) { return {VarType::VarChar, length}; }
constexpr VarType Char(int length) { return {VarType::Char, length}; }

bool OnAccount(int32_t database) { return database == kAccountDatabase; }
bool OnStatistics(int32_t database) { return IsStatisticsDatabase(database); }

std::string Text(const Value& value) { return ValueText(value); }
int64_t Number(const Value& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  return 0;
}

// Runs an INSERT ... RETURNING of one identity and gives the identity.
int64_t InsertedId(Statement& insert) {
  int64_t id = insert.step() ? insert.columnInt(0) : 0;
  insert.run();
  return id;
}

bool Exists(Database& db, const char* sql, const std::string& text) {
  Statement statement = db.prepare(sql);
  statement.bind(1, text);
  return statement.step();
}

// Makes a pending account: the login row with status 'P' and a non-zero activation code
// (mailed by the forgotten-activation-code page), and its PC id. Name and address stay
// taken by every row of login, live or not, pending or marked for deletion.
int32_t CreateLogin(ProcedureCall& call) {
  Database& db = call.connection.database();
  const std::string handle = Text(call.values[0]), email = Text(call.values[4]);
  if (Exists(db, procedure_sql::kLoginWithHandle, handle)) return kHandleTaken;
  if (Exists(db, procedure_sql::kLoginWithEmail, email)) return kEmailTaken;
  const std::string now = DateText(call.connection.host().now());
  Statement insert = db.prepare(procedure_sql::kInsertLogin);
  insert.bind(1, handle).bind(2, Text(call.values[1])).bind(3, Text(call.values[2])).bind(4, Text(call.values[3]))
      .bind(5, email).bind(6, Text(call.values[5])).bind(7, now).bind(8, now);
  const int64_t cid = InsertedId(insert);
  db.prepare(procedure_sql::kSetActivation)
      .bind(1, RandomBetween(100000, 999999)).bind(2, cid).run();
  db.prepare(procedure_sql::kInsertPcid)
      .bind(1, cid).bind(2, Text(call.values[5])).bind(3, cid).run();
  call.values[6] = cid;
  return 0;
}

// Records the revision of the terms an account accepted; -1 for an unknown account.
int32_t AcceptEula(ProcedureCall& call) {
  Database& db = call.connection.database();
  Statement account = db.prepare(procedure_sql::kLoginWithCid);
  account.bind(1, Number(call.values[0]));
  if (!account.step()) return -1;
  db.prepare(procedure_sql::kAcceptEula)
      .bind(1, Number(call.values[0])).bind(2, Number(call.values[1]))
      .bind(3, DateText(call.connection.host().now()))
      .run();
  return 0;
}

// Records a hand-off to the web site: the sequence number is the row's identity, the check
// number a random positive number the web site compares.
int32_t AddHandOff(ProcedureCall& call) {
  Database& db = call.connection.database();
  Statement insert = db.prepare(procedure_sql::kInsertHandOff);
  insert.bind(1, Number(call.values[0])).bind(2, Number(call.values[1])).bind(3, Number(call.values[2]))
      .bind(4, DateText(call.connection.host().now()));
  const int64_t seq = InsertedId(insert);
  const auto sanity = static_cast<int32_t>(RandomBetween(1, INT32_MAX));
  db.prepare(procedure_sql::kSetHandOffSanity).bind(1, int64_t{sanity}).bind(2, seq).run();
  call.values[3] = seq;
  call.values[4] = int64_t{sanity};
  return 0;
}

// A statistics value of a player: -1 when the statistics know no value of this player for
// the product at all, -2 when they know the player but not the variable.
int32_t ServerCriteria(ProcedureCall& call) {
  Database& db = call.connection.database();
  Statement value = db.prepare(procedure_sql::kPlayerValue);
  value.bind(1, Text(call.values[0])).bind(2, Text(call.values[1])).bind(3, Number(call.values[2]))
      .bind(4, Number(call.values[3])).bind(5, Text(call.values[4]));
  if (value.step()) {
    call.values[5] = value.columnInt(0);
    return 0;
  }
  Statement player = db.prepare(procedure_sql::kPlayerKnown);
  player.bind(1, Text(call.values[0])).bind(2, Text(call.values[1])).bind(3, Number(call.values[2]))
      .bind(4, Number(call.values[3]));
  return player.step() ? -2 : -1;
}

// The best rank an account reached in a product (and expansion); -1 when it has none.
int32_t HighWaterMark2(ProcedureCall& call) {
  Statement rank = call.connection.database().prepare(procedure_sql::kProductRank);
  rank.bind(1, Text(call.values[0])).bind(2, Text(call.values[1])).bind(3, Number(call.values[2]));
  if (!rank.step()) return -1;
  call.values[3] = rank.columnInt(0);
  return 0;
}

// The best rank an account reached in a title (product family); -1 when it has none.
int32_t HighWaterMark(ProcedureCall& call) {
  Statement rank = call.connection.database().prepare(procedure_sql::kTitleRank);
  rank.bind(1, Number(call.values[0])).bind(2, Number(call.values[1]));
  if (!rank.step()) return -1;
  call.values[2] = rank.columnInt(0);
  return 0;
}

const Procedure kProcedures[] = {
    {"omdll_createlogin", OnAccount,
     {{"@handle", VarChar(16), false}, {"@password", VarChar(16), false}, {"@fname", VarChar(16), false},
      {"@lname", VarChar(32), false}, {"@email", VarChar(64), false}, {"@pcid_series", Char(1), false},
      {"@cid", Int(), true}},
     CreateLogin},
    {"sp_EULA_Set_Accepted_By_CID", OnAccount, {{"@cid", Int(), false}, {"@revision", Int(), false}}, AcceptEula},
    {"sp_gotoomcom_AddEntry", OnAccount,
     {{"@cid", Int(), false}, {"@chid", Int(), false}, {"@pfid", Int(), false}, {"@seq", Int(), true},
      {"@sanity", Int(), true}},
     AddHandOff},
    {"sp_STATS_PLAYER_GET_Server_Criteria_Base", OnStatistics,
     {{"@pload", VarChar(32), false}, {"@expansion", VarChar(32), false}, {"@cid", Int(), false},
      {"@chid", Int(), false}, {"@varname", VarChar(32), false}, {"@varvalue", Int(), true}},
     ServerCriteria},
    {"sp_STATS_PLAYER_Get_High_Water_Mark2", OnStatistics,
     {{"@PLoad", VarChar(32), false}, {"@Expansion", VarChar(32), false}, {"@CID", Int(), false},
      {"@Rank_ID", Int(), true}},
     HighWaterMark2},
    {"sp_STATS_PLAYER_Get_High_Water_Mark", OnStatistics,
     {{"@Title_ID", Int(), false}, {"@CID", Int(), false}, {"@Rank_ID", Int(), true}},
     HighWaterMark},
};

bool SameNoCase(const std::string& a, const char* b) {
  std::string_view other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i]))) return false;
  }
  return true;
}

}  // namespace

const Procedure* FindProcedure(const std::string& name, int32_t database) {
  for (const Procedure& procedure : kProcedures) {
    if (SameNoCase(name, procedure.name) && procedure.servedBy(database)) return &procedure;
  }
  return nullptr;
}

}  // namespace omserver::db
