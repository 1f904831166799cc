// ChangeName, ChangePassword and ChangeEMail: the visitor proves ownership with the account's
// name and password and types the new value twice. Suspended, deleted and restricted
// accounts are refused; a new name or address must be free. The three differ in their input
// rules and in the rows below; the database step, the event-log entry and the reply are one.
#include "account.h"
#include "account_statements.h"
#include "codes.h"
#include "text.h"

namespace account {

// How a change's restriction statement names the account.
enum class RestrictionsOf { NameAndPassword, Name };

// The event record a change posts: the new name as the record's first name, or the new
// address as its address.
enum class ChangeEvent { None, Name, Email };

// Everything about one change but its input rules: the batch that proves the account, reads
// its restrictions and counts the rows that already hold the new value (takenSql, in this
// order, each with the new value; null where a change has fewer), the update, the event
// record, the event-log entry with the old and the new value, and the success text.
struct ChangeRow {
  const char* checkTag;
  const char* restrictionsSql;
  RestrictionsOf restrictionsOf;
  om::RestrictionRows restrictionRows;
  const char* takenSql[2];
  int32_t takenCount;  // how many of takenSql are set
  int32_t takenCode;
  const char* updateTag;
  const char* updateSql;
  char (OMAccount::*newValue)[kFieldSize];
  ChangeEvent event;
  const char* logTag;
  const char* logDetail;
  char (OMAccount::*oldValue)[kFieldSize];
  const char* successText;
};

namespace {

// The feature switch that opens account-name changes.
constexpr int32_t kNameChangeFeature = 2;

constexpr ChangeRow kNameChange = {
    .checkTag = "OMAccount.dll:ChangeName1",
    .restrictionsSql = kSelectRestrictionsForNameSql,
    .restrictionsOf = RestrictionsOf::NameAndPassword,
    .restrictionRows = om::RestrictionRows::All,
    .takenSql = {kSelectAccountWithNameSql, kSelectCharacterWithNameSql},
    .takenCount = 2,
    .takenCode = kCodeNameTaken,
    .updateTag = "OMAccount.dll:ChangeName2",
    .updateSql = kUpdateNameSql,
    .newValue = &OMAccount::newname1,
    .event = ChangeEvent::Name,
    .logTag = "CHGHNDLE",
    .logDetail = "oldhandle=%s, newhandle=%s",
    .oldValue = &OMAccount::name,
    .successText = "Account name has been changed.",
};

constexpr ChangeRow kPasswordChange = {
    .checkTag = "OMAccount.dll:ChangePassword1",
    .restrictionsSql = kSelectRestrictionsForPasswordSql,
    .restrictionsOf = RestrictionsOf::NameAndPassword,
    .restrictionRows = om::RestrictionRows::AccountWideOnly,
    .takenSql = {nullptr, nullptr},
    .takenCount = 0,
    .takenCode = 0,
    .updateTag = "OMAccount.dll:ChangePassword2",
    .updateSql = kUpdatePasswordSql,
    .newValue = &OMAccount::newpassword1,
    .event = ChangeEvent::None,
    .logTag = "CHGPSSWD",
    .logDetail = "oldpassword=%s, newpassword=%s",
    .oldValue = &OMAccount::password,
    .successText = "Account password has been changed.",
};

constexpr ChangeRow kEmailChange = {
    .checkTag = "OMAccount.dll:ChangeEMail1",
    .restrictionsSql = kSelectRestrictionsByNameSql,
    .restrictionsOf = RestrictionsOf::Name,
    .restrictionRows = om::RestrictionRows::AccountWideOnly,
    .takenSql = {kSelectAccountWithEmailSql, nullptr},
    .takenCount = 1,
    .takenCode = kCodeEmailTaken,
    .updateTag = "OMAccount.dll:ChangeEMail2",
    .updateSql = kUpdateEmailSql,
    .newValue = &OMAccount::newemail1,
    .event = ChangeEvent::Email,
    .logTag = "CHGEMAIL",
    .logDetail = "oldemail=%s, newemail=%s",
    .oldValue = &OMAccount::email,
    .successText = "Account email address has been changed.",
};

// The account row a change reads first.
struct AccountRow {
  int32_t cid;
  char status;
  int32_t count;
};

void ReadAccountRow(om::DbStep& step, AccountRow& row) {
  step.bindInt(&row.cid);
  step.bindChar(&row.status);
  row.count = step.fetchAll();
}

int32_t CountRows(om::DbStep& step) {
  int32_t id = 0;
  step.bindInt(&id);
  return step.fetchAll();
}

// The refusals every change makes, in order: no account, suspended, deleted, restricted.
int32_t AccountRefusal(const AccountRow& account, int32_t mask) {
  if (account.count == 0) return kCodeNoSuchAccount;
  if (StatusLetter(account.status) == kStatusSuspended) return kCodeSuspended;
  if (StatusLetter(account.status) == kStatusDeleted) return kCodeMarkedForDeletion;
  return RestrictionCode(mask);
}

// Runs the change's update statement and gives the connection back.
bool RunUpdate(om::DbStep& step) {
  if (!step.execute() || !step.nextResult()) return false;
  step.release();
  return true;
}

void PostChangeEvent(const OMAccount& page, ChangeEvent event, const char* value) {
  switch (event) {
    case ChangeEvent::None: break;
    case ChangeEvent::Name: PostAccountEvent(page, AccountEvent::ChangeName, value, nullptr, nullptr); break;
    case ChangeEvent::Email: PostAccountEvent(page, AccountEvent::ChangeEMail, nullptr, nullptr, value); break;
  }
}

}  // namespace

// The statement and log texts below come from the change's row: each a text of the header,
// given the arguments its row says (the plug-in tests run every row). The compiler cannot
// follow a row's text to check the arguments against it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <const ChangeRow& kChange>
int32_t OMAccount::PerformChangeOperationOnDatabase() {
  const char* value = this->*kChange.newValue;
  om::DbStep step(*this, kAccountDatabase, kChange.checkTag);
  step.append(kSelectProvedAccountSql, om::Quoted(name).text(), om::Quoted(password).text());
  if constexpr (kChange.restrictionsOf == RestrictionsOf::NameAndPassword) {
    step.append(kChange.restrictionsSql, om::Quoted(name).text(), om::Quoted(password).text());
  } else {
    step.append(kChange.restrictionsSql, om::Quoted(name).text());
  }
  if constexpr (kChange.takenCount > 0) step.append(kChange.takenSql[0], om::Quoted(value).text());
  if constexpr (kChange.takenCount > 1) step.append(kChange.takenSql[1], om::Quoted(value).text());
  step.execute();
  AccountRow account{};
  step.nextResult();
  ReadAccountRow(step, account);
  step.nextResult();
  const int32_t mask = om::ReadRestrictionMask(step, kChange.restrictionRows);
  int32_t taken = 0;
  for (int32_t i = 0; i < kChange.takenCount; i++) {
    step.nextResult();
    taken += CountRows(step);
  }
  if (step.failed()) return om::kFailed;
  step.close();

  if (const int32_t refusal = AccountRefusal(account, mask)) return step.fail(refusal);
  if (taken > 0) return step.fail(kChange.takenCode);

  step.startStatement(kChange.updateTag);
  step.append(kChange.updateSql, om::Quoted(value).text(), (long)account.cid);
  if (!RunUpdate(step)) return om::kFailed;
  login.AccountId = account.cid;
  PostChangeEvent(*this, kChange.event, value);
  return 0;
}

namespace {

// The second request of a change whose input passed: the relay at stage 0, the database
// step, the event-log entry and the success text at the work stage.
template <const ChangeRow& kChange>
int32_t CompleteChange(OMAccount& page, int32_t* end) {
  const int32_t stage = AdvanceStage(page);
  if (stage != kWorkStage) return stage;
  *end = 1;
  if (page.PerformChangeOperationOnDatabase<kChange>() < 0) return om::kFailed;
  LogAccountEvent(page, page.login.AccountId, kChange.logTag, kChange.logDetail, page.*kChange.oldValue,
                  page.*kChange.newValue);
  return om::SucceedText(page, kChange.successText);
}
#pragma GCC diagnostic pop

}  // namespace

int32_t ChangeName(OMAccount& page, int32_t* end) {
  int32_t enabled = 0;
  if (page.api->GetFeatureSwitch(page.api, kNameChangeFeature, &enabled) < 0) {
    return om::FailCode(page, kCodeFeatureUnreadable);
  }
  if (enabled == 0) return om::FailCode(page, kCodeNameChangesOff);
  Trim(page.name);
  if (page.name[0] == '\0') return om::FailCode(page, kCodeNoName);
  if (page.password[0] == '\0') return om::FailCode(page, kCodeNoPassword);
  Trim(page.newname1);
  Trim(page.newname2);
  if (page.newname1[0] == '\0' || page.newname2[0] == '\0') return om::FailCode(page, kCodeNoName);
  if (!Confirms(page.newname1, page.newname2)) return om::FailCode(page, kCodeNamesDiffer);
  if (HasUnsafeNameCharacter(page.newname1)) return om::FailCode(page, kCodeUnsafeName);
  if (Length(page.newname1) > kNameMax) return om::FailCode(page, kCodeNameTooLong);

  return CompleteChange<kNameChange>(page, end);
}

int32_t ChangePassword(OMAccount& page, int32_t* end) {
  Trim(page.name);
  if (page.name[0] == '\0') return om::FailCode(page, kCodeNoName);
  // Passwords are taken as typed: a blank may belong to them.
  if (page.password[0] == '\0' || page.newpassword1[0] == '\0' || page.newpassword2[0] == '\0') {
    return om::FailCode(page, kCodeNoPassword);
  }
  if (!Confirms(page.newpassword1, page.newpassword2)) return om::FailCode(page, kCodePasswordsDiffer);
  if (HasUnsafeCharacter(page.newpassword1)) return om::FailCode(page, kCodeUnsafePassword);
  if (Length(page.newpassword1) < kPasswordMin) return om::FailCode(page, kCodePasswordTooShort);
  if (Length(page.newpassword1) > kPasswordMax) return om::FailCode(page, kCodePasswordTooLong);

  return CompleteChange<kPasswordChange>(page, end);
}

int32_t ChangeEMail(OMAccount& page, int32_t* end) {
  Trim(page.name);
  if (page.name[0] == '\0') return om::FailCode(page, kCodeNoName);
  if (page.password[0] == '\0') return om::FailCode(page, kCodeNoPassword);
  if (page.newemail1[0] == '\0' || page.newemail2[0] == '\0') return om::FailCode(page, kCodeNoEmail);
  if (!Confirms(page.newemail1, page.newemail2)) return om::FailCode(page, kCodeEmailsDiffer);
  if (!IsMailableEmail(page.newemail1)) return om::FailCode(page, kCodeBadEmail);
  if (Length(page.newemail1) > kEmailMax) return om::FailCode(page, kCodeEmailTooLong);

  return CompleteChange<kEmailChange>(page, end);
}

}  // namespace account
