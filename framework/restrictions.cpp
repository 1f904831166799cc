/*
 * Folds the active account-restriction rows of a result into one bit mask, keeping only the rows
 * the chosen RestrictionRows case lets through.
 */
#include "restrictions.h"

namespace om {

void FoldRestriction(int32_t& mask, int32_t chid, int32_t bits, RestrictionRows rows, int32_t characterId) {
  switch (rows) {
    case RestrictionRows::AccountWideOnly:
      if (chid != 0) return;
      break;
    case RestrictionRows::AccountWideAndPlayer:
      if (chid != 0 && chid != characterId) return;
      break;
    case RestrictionRows::All:
      break;
  }
  mask |= bits;
}

int32_t ReadRestrictionMask(DbStep& step, RestrictionRows rows, int32_t characterId) {
  int32_t chid = 0;
  int32_t bits = 0;
  step.bindInt(&chid);
  step.bindInt(&bits);
  int32_t mask = 0;
  // The bound chid and bits change with each fetched row; with AccountWideAndPlayer and player 5,
  // rows (0,1), (5,4) and (7,8) give mask 1|4 = 5.
  step.fetchEach([&] { FoldRestriction(mask, chid, bits, rows, characterId); });
  return mask;
}

}  // namespace om
