// The account restrictions several database steps read: rows of om_assigned_restrictions
// with status 'A' (columns chid and om_restrictions_binaryVal), folded into one mask by
// OR-ing the bits of the rows that apply. A row whose chid is 0 holds for the whole account.
#ifndef OM_FRAMEWORK_RESTRICTIONS_H
#define OM_FRAMEWORK_RESTRICTIONS_H

#include <stdint.h>

#include "db_step.h"

namespace om {

// Which rows apply.
enum class RestrictionRows {
  AccountWideOnly,       // chid 0 only
  AccountWideAndPlayer,  // chid 0 and the given player's
  All,                   // every row, whatever its chid
};

// Folds one row into the mask when it applies (characterId: the player of AccountWideAndPlayer).
void FoldRestriction(int32_t& mask, int32_t chid, int32_t bits, RestrictionRows rows, int32_t characterId = 0);

// Binds chid and om_restrictions_binaryVal of the current result and folds every row read.
int32_t ReadRestrictionMask(DbStep& step, RestrictionRows rows, int32_t characterId = 0);

}  // namespace om

#endif  // OM_FRAMEWORK_RESTRICTIONS_H
