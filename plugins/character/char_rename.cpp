// Answering a rename request for the default player. The plug-in renames nothing itself:
// every path ends with a failure whose code tells the page which condition held, 3902 when
// every check passed.
#include "char_name.h"
#include "character.h"
#include "replies.h"

namespace omcharacter {
namespace {

constexpr int32_t kRenamesPerMonth = 12;

}  // namespace

int32_t OMCharacter::DoRename(om::DbStep& db) {
  int32_t code = 0;
  int32_t valid = ValidateCharName(api, newcharactername, &code);
  SetReplyVar("charactername", login.CharacterName);
  SetReplyVar("newcharactername", newcharactername);
  if (!valid) return om::FailCode(*this, code);

  om::DbStep step(db, kGetRenameInfoTag);
  om::Quoted name(newcharactername);
  step.append(kSelectRestrictions, static_cast<long>(login.AccountId));
  step.append(kPlayersWithNameOnRename, name.text());
  step.append(kFindDefaultPlayer, static_cast<long>(login.AccountId), static_cast<long>(login.CharacterId));
  step.append(kCountRenamesThisMonth, static_cast<long>(login.CharacterId));
  step.execute();
  step.nextResult();
  int32_t applying = om::ReadRestrictionMask(step, om::RestrictionRows::AccountWideAndPlayer, login.CharacterId);

  step.nextResult();
  int32_t chid;
  step.bindInt(&chid);
  int32_t namedPlayers = step.fetchAll();

  step.nextResult();
  step.bindInt(&chid);
  int32_t defaultRows = step.fetchAll();

  step.nextResult();
  int32_t renames;
  step.bindInt(&renames);
  step.fetchAll();
  if (step.failed()) return om::kFailed;
  step.close();

  if ((applying & kPlayerChangeRestrictions) != 0) return step.fail(CodeRestricted);
  if (namedPlayers > 0) return step.fail(CodeNameTaken);
  if (defaultRows == 0) return step.failLogin();
  if (renames >= kRenamesPerMonth) return step.fail(CodeRenameLimit);
  return step.fail(CodeRenameAllowed);
}

}  // namespace omcharacter
