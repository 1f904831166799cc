// Fetching the server-criteria values of the default player from the statistics database
// of the product family, one stored-procedure call per requested value.
#include "character.h"
#include "glsvss.h"
#include "replies.h"
#include "server_criteria.h"
#include "text.h"

namespace omcharacter {

int32_t OMCharacter::FetchCharGLSVSSData() {
  charglsvssdata[0] = '\0';
  GlsvssList list;
  ClearGlsvssList(list);
  // A request that breaks off still asks for the values named before the fault.
  (void)ParseGlsvssRequest(list, charglsvssrequest);
  if (list.count == 0) return 0;

  const int32_t database = om::StatisticsDatabase(pfid);
  if (database == 0) return om::FailCode(*this, CodeNoStatisticsDatabase);

  om::DbStep db(*this, database, nullptr);
  if (!db.ok()) return om::kFailed;
  for (int32_t i = 0; i < list.count; ++i) {
    GlsvssEntry& entry = list.entries[i];
    entry.value = 0;
    const om::StatisticsGroup group = {entry.pload, entry.expansion};
    if (om::FetchServerCriterion(db, kFetchTag, group, login, entry.varname, &entry.value) < 0) return om::kFailed;
  }
  db.release();

  if (FormatGlsvssData(list, charglsvssdata, om::PageTextSize) < 0) return om::FailCode(*this, CodeCriteriaFailed);
  return 0;
}

}  // namespace omcharacter
