// A player's values in the statistics databases, as OMCharacter hands them to a page and as
// OMJoin checks them against a game server's limits: the statistics database of a product
// family, and one value asked of the stored procedure sp_STATS_PLAYER_GET_Server_Criteria_Base.
#ifndef OM_FRAMEWORK_SERVER_CRITERIA_H
#define OM_FRAMEWORK_SERVER_CRITERIA_H

#include <stdint.h>

#include "db_step.h"
#include "login_cookies.h"

namespace om {

// The failures of FetchServerCriterion.
enum : int32_t {
  CodeCriterionFailed = 3700,  // the stored procedure returned a negative value
  CodeCriterionNoRow = 4004,   // its select gave no row
};

// The statistics database of a product family (a DbOpen number), or 0 when the family keeps
// no statistics.
int32_t StatisticsDatabase(int32_t pfid);

// The group a statistics value is kept under: the product name and the expansion name (which
// may be empty).
struct StatisticsGroup {
  const char* pload;
  const char* expansion;
};

// Asks the player's value of the variable name in the group, as a statement tagged tag on
// the step's open connection (the account and player of login; every text quoted). 0 with
// *value set (the last row's value), or -1 after the step's reply: 4001 and 4002 as every
// statement, CodeCriterionNoRow, CodeCriterionFailed; the connection is released then.
int32_t FetchServerCriterion(DbStep& step, const char* tag, StatisticsGroup group, const LoginFields& login,
                             const char* name, int32_t* value);

}  // namespace om

#endif  // OM_FRAMEWORK_SERVER_CRITERIA_H
