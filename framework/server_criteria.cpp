/*
 * Maps a product family to its statistics database and asks the stored procedure for one player
 * value on an open step. The SQL is formatted with quoted texts, its seven leading results are
 * skipped, and the select row that follows is read. Results are checked in order: execution, then
 * the row count, then the procedure's return value, and only then is *value written.
 */
#include "server_criteria.h"

#include "server_criteria_statements.h"

namespace om {
namespace {

struct StatisticsDatabaseRow {
  int32_t pfid;
  int32_t database;
};
// A lookup table searched in order: pfid 35 gives 7, and a pfid not listed falls through to 0.
constexpr StatisticsDatabaseRow kStatisticsDatabases[] = {
    {27, 6}, {28, 6}, {31, 6}, {32, 6}, {35, 7}, {36, 7}, {37, 8}, {38, 8}, {41, 8},
};

}  // namespace

int32_t StatisticsDatabase(int32_t pfid) {
  for (const StatisticsDatabaseRow& row : kStatisticsDatabases) {
    if (row.pfid == pfid) return row.database;
  }
  return 0;
}

int32_t FetchServerCriterion(DbStep& step, const char* tag, StatisticsGroup group, const LoginFields& login,
                             const char* name, int32_t* value) {
  step.startStatement(tag);
  // The value given with the call is an output of the procedure; the page's own is never sent.
  step.append(kServerCriteria, Quoted(group.pload).text(), Quoted(group.expansion).text(),
              static_cast<long>(login.AccountId), static_cast<long>(login.CharacterId), Quoted(name).text(), 0L);
  // Either failure returns -1 here without a step.fail call.
  if (!step.execute() || !step.skipResults(kServerCriteriaResults)) return kFailed;
  int32_t returnValue;
  int32_t fetched;
  step.bindInt(&returnValue);
  step.bindInt(&fetched);
  // Sentinels set after binding; each fetched row overwrites both, so the last row's pair is kept.
  returnValue = -1;
  fetched = 0;
  const int32_t rows = step.fetchAll();
  // Closed before the checks, so the cursor is released on every path below.
  step.close();
  if (rows == 0) return step.fail(CodeCriterionNoRow);
  if (returnValue < 0) return step.fail(CodeCriterionFailed);
  *value = fetched;
  return 0;
}

}  // namespace om
