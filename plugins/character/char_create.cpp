// Creating a player: the typed name is tidied and checked, the name must be free (no
// player of any account, no other account's login handle) and the account must have room;
// then the player is inserted, its name recorded in the name history and the creation
// logged. The dispatcher then selects the new player as the default.
#include <stdio.h>

#include "char_name.h"
#include "character.h"
#include "replies.h"
#include "text.h"

namespace omcharacter {
namespace {

constexpr int32_t kPlayerLimit = 4;
// The one account that may hold any number of players.
constexpr int32_t kUnlimitedAccount = 114;

// 0 when the name is free and the account has room, else -1 after the failure reply.
int32_t CheckCharName(OMCharacter& page, om::DbStep& db, const char* quotedName) {
  om::DbStep step(db, kCheckCharNameTag);
  step.append(kPlayersWithNameOnCreate, quotedName);
  step.append(kCountActivePlayers, static_cast<long>(page.login.AccountId));
  step.append(kCountOtherHandles, quotedName, page.login.AccountId);
  step.execute();
  step.nextResult();
  int32_t chid;
  step.bindInt(&chid);
  int32_t namedPlayers = step.fetchAll();

  step.nextResult();
  int32_t activePlayers;
  step.bindInt(&activePlayers);
  step.fetchAll();

  step.nextResult();
  int32_t otherHandles;
  step.bindInt(&otherHandles);
  int32_t handleRows = step.fetchAll();
  if (step.failed()) return om::kFailed;
  step.close();

  if (namedPlayers > 0) return step.fail(CodeNameTaken);
  if (activePlayers >= kPlayerLimit && page.login.AccountId != kUnlimitedAccount) return step.fail(CodePlayerLimit);
  if (handleRows != 1) return step.fail(CodeNoRow);
  // A player may carry the account's own login handle, never another account's.
  if (otherHandles > 0) return step.fail(CodeNameRefused);
  return 0;
}

// 0 with the new player's id in *chid (0 when the identity select gave no row), or -1 after
// the failure reply.
int32_t NewChar(OMCharacter& page, om::DbStep& db, const char* quotedName, int32_t* chid) {
  om::DbStep step(db, kNewCharTag);
  step.append(kInsertPlayer, static_cast<long>(page.login.AccountId), quotedName);
  if (!step.execute() || !step.skipResults(2)) return om::kFailed;
  int32_t identity;
  step.bindInt(&identity);
  const int32_t rows = step.fetchAll();
  *chid = rows > 0 ? identity : 0;
  return 0;
}

int32_t AddToOldCharNew(OMCharacter& page, om::DbStep& db, int32_t chid, const char* quotedName) {
  om::DbStep step(db, kAddToOldCharNewTag);
  step.append(kRecordNewName, static_cast<long>(page.login.AccountId), static_cast<long>(chid), "", quotedName);
  if (!step.execute() || !step.nextResult()) return om::kFailed;
  return 0;
}

}  // namespace

int32_t OMCharacter::DoCreate(om::DbStep& db) {
  int32_t code = 0;
  int32_t valid = ValidateCharName(api, newcharactername, &code);
  // The page shows the tidied name back, whether or not it was accepted.
  SetReplyVar("newcharactername", newcharactername);
  if (!valid) return om::FailCode(*this, code);

  om::Quoted name(newcharactername);
  if (CheckCharName(*this, db, name.text()) < 0) return om::kFailed;

  int32_t chid = 0;
  if (NewChar(*this, db, name.text(), &chid) < 0) return om::kFailed;
  // Only a new id becomes the selection; without one the dispatcher's select picks the player
  // the page held, as it would have without the create.
  if (chid != 0) {
    selectedchid = chid;
    if (AddToOldCharNew(*this, db, chid, name.text()) < 0) return om::kFailed;
  }

  char detail[om::PageTextSize + 32];
  snprintf(detail, sizeof detail, "charactername=%s", newcharactername);
  api->LogEvent(api, login.AccountId, chid, "CREATECHARACTER", detail);
  SetReplyVar("newcharactername", "");
  return 0;
}

}  // namespace omcharacter
