// GetInfo and SetInfo: a logged-in player reads and changes the personal data of the account.
// Both confirm the login value on the connection that then reads or writes the data.
#include "account.h"
#include "account_statements.h"
#include "codes.h"
#include "text.h"

namespace account {
namespace {

// The page-variable (and reply-variable) name of each personal-data field.
constexpr const char* kInfoNames[kInfoFieldCount] = {
    "firstname", "minitial", "lastname", "address1", "address2", "city", "stateprovince",
    "postalcode", "country", "dayphone", "nightphone", "secretquestion", "secretanswer",
};

constexpr char kInfoUpdated[] = "Account information has been updated.";

}  // namespace

// The order in which the personal data is shown to a page (country before the postal code).
const InfoField kInfoReplyOrder[kInfoFieldCount] = {
    kFirstName, kMiddleInitial, kLastName, kAddress1, kAddress2, kCity, kStateProvince,
    kCountry, kPostalCode, kDayPhone, kNightPhone, kSecretQuestion, kSecretAnswer,
};

const char* InfoName(InfoField field) { return kInfoNames[field]; }

// Fills InfoBlock from one batch with three results, read in order: the login-value check, the
// login row's first and last names, and the customer row. step.failed is checked once after all
// three reads. A wrong login value comes first as a login failure, then a missing login row. A
// missing customer row is no error: it returns 0 with only the login names.
int32_t OMAccount::GetInfoFromDatabase() {
  // Clearing first means every field the batch does not fill goes back empty rather than keeping
  // the page's earlier text.
  for (char* field : InfoBlock) field[0] = '\0';
  om::DbStep step(*this, kAccountDatabase, "OMAccount.dll:GetInfo");
  step.append(kGetInfoSql, (long)login.AccountId, (long)login.LoginValue, (long)login.AccountId, (long)login.AccountId);
  step.execute();
  step.nextResult();
  int32_t cid = 0;
  step.bindInt(&cid);
  const int32_t loginValues = step.fetchAll();

  step.nextResult();
  step.bindText(InfoBlock[kFirstName]);
  step.bindText(InfoBlock[kLastName]);
  const int32_t logins = step.fetchAll();

  // The customer's names go aside: the names of the login row win.
  step.nextResult();
  char customerFirstName[kFieldSize];
  char customerLastName[kFieldSize];
  // Binds one column per field in InfoField index order, so the customer result's columns must
  // follow that order. The two name columns go to the local buffers instead.
  for (int32_t field = 0; field < kInfoFieldCount; ++field) {
    char* target = field == kFirstName  ? customerFirstName
                   : field == kLastName ? customerLastName
                                        : InfoBlock[field];
    step.bindText(target, kFieldSize);
  }
  const int32_t customers = step.fetchAll();
  if (step.failed()) return om::kFailed;
  step.release();

  if (loginValues == 0) return om::FailLogin(*this);
  if (logins == 0) return om::FailCode(*this, kCodeNoSuchAccount);
  // Returning here keeps the two uninitialised local buffers from ever being copied when no
  // customer row was fetched.
  if (customers == 0) return 0;
  // The customer's name fills in only an empty login name. With a login first name "" and a
  // customer first name "Ann", the reply carries "Ann"; with a login first name "Bo", it stays
  // "Bo".
  if (InfoBlock[kFirstName][0] == '\0') om::TextCopyInto(InfoBlock[kFirstName], customerFirstName);
  if (InfoBlock[kLastName][0] == '\0') om::TextCopyInto(InfoBlock[kLastName], customerLastName);
  return 0;
}

int32_t GetInfo(OMAccount& page, int32_t* end) {
  if (!om::ReadLoginCookies(page.api, page.login, om::LoginCookies::WithoutCharacterName)) return om::FailLogin(page);
  const int32_t stage = AdvanceStage(page);
  if (stage != kWorkStage) return stage;

  *end = 1;
  if (page.GetInfoFromDatabase() < 0) return om::kFailed;
  // Each field is looked up by its own name in kInfoNames, so sending them in kInfoReplyOrder
  // changes only the order, not the names.
  for (InfoField field : kInfoReplyOrder) SetReplyVar(page, kInfoNames[field], page.InfoBlock[field]);
  return om::SucceedRedirect(page);
}

// The first batch reads three counted results, and a zero in the first or second count refuses as
// a failed login. The second batch then updates the login row's names and the customer row
// together. skipResults(2) consumes the results of both updates before the connection is given
// back.
int32_t OMAccount::PerformSetInfoOperationOnDatabase() {
  om::DbStep step(*this, kAccountDatabase, "OMAccount.dll:SetInfo1");
  step.append(kSetInfoCheckSql, (long)login.AccountId, (long)login.LoginValue, (long)login.AccountId, (long)login.AccountId);
  step.execute();
  int32_t counts[3] = {0, 0, 0};
  for (int32_t& count : counts) {
    step.nextResult();
    int32_t id = 0;
    step.bindInt(&id);
    count = step.fetchAll();
  }
  if (step.failed()) return om::kFailed;
  if (counts[0] == 0 || counts[1] == 0) return step.failLogin();

  step.startStatement("OMAccount.dll:SetInfo2");
  step.append(kUpdateLoginNamesSql, om::Quoted(info[kFirstName]).text(), om::Quoted(info[kLastName]).text(),
              (long)login.AccountId);
  step.append(kUpdateCustomerSql, om::Quoted(info[kFirstName]).text(), om::Quoted(info[kMiddleInitial]).text(),
              om::Quoted(info[kLastName]).text(), om::Quoted(info[kAddress1]).text(),
              om::Quoted(info[kAddress2]).text(), om::Quoted(info[kCity]).text(),
              om::Quoted(info[kStateProvince]).text(), om::Quoted(info[kPostalCode]).text(),
              om::Quoted(info[kCountry]).text(), om::Quoted(info[kDayPhone]).text(),
              om::Quoted(info[kNightPhone]).text(), om::Quoted(info[kSecretQuestion]).text(),
              om::Quoted(info[kSecretAnswer]).text(), (long)login.AccountId);
  if (!step.execute() || !step.skipResults(2)) return om::kFailed;
  step.release();

  // The event record is posted only after both updates succeeded, and it carries the new first and
  // last names.
  PostAccountEvent(*this, AccountEvent::SetInfo, info[kFirstName], info[kLastName], nullptr);
  return 0;
}

int32_t SetInfo(OMAccount& page, int32_t* end) {
  if (!om::ReadLoginCookies(page.api, page.login, om::LoginCookies::WithoutCharacterName)) return om::FailLogin(page);
  const int32_t stage = AdvanceStage(page);
  if (stage != kWorkStage) return stage;

  *end = 1;
  if (page.PerformSetInfoOperationOnDatabase() < 0) return om::kFailed;
  // The entry has no detail text, so none of the personal data is written to the event log.
  LogAccountEventWithoutDetail(page, page.login.AccountId, "SETINFO");
  return om::SucceedText(page, kInfoUpdated);
}

}  // namespace account
