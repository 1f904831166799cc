// ActivateAccount: the activation page posts the e-mail address and the code that was
// mailed; a pending account whose stored code matches becomes active.
#include "account.h"
#include "account_statements.h"
#include "codes.h"

namespace account {
namespace {

constexpr char kActivated[] = "Account has been activated.  Please log in.";
constexpr char kAlreadyActive[] = "Account is already activated.";
constexpr char kNotPending[] = "Account specified is not in pending state.";
constexpr char kCodeNotAccepted[] = "Activation code not accepted.";

}  // namespace

// Reads the pending account for the quoted address (account id, status letter, stored activation
// code) and checks it. If it passes, a second statement on the same step activates that account
// id. It returns 0 on success, or om::kFailed or the result of step.fail/failText after a refusal.
int32_t OMAccount::PerformActivateAccountOperationOnDatabase() {
  om::DbStep step(*this, kAccountDatabase, "OMAccount.dll:ActivateAccount1");
  step.append(kSelectPendingSql, om::Quoted(email).text());
  if (!step.execute() || !step.nextResult()) return om::kFailed;
  int32_t cid = 0;
  char status = 0;
  int32_t activation = 0;
  step.bindInt(&cid);
  step.bindChar(&status);
  step.bindInt(&activation);
  const int32_t rows = step.fetchAll();
  step.close();

  // Only the first live account with the address is examined.
  if (rows == 0) return step.fail(kCodeNoSuchAccount);
  // StatusLetter uppercases the stored letter, so a letter stored in lower case is compared in its
  // upper-case form.
  const char letter = StatusLetter(status);
  if (letter == kStatusSuspended) return step.fail(kCodeSuspended);
  if (letter == kStatusDeleted) return step.fail(kCodeMarkedForDeletion);
  // The status checks come before the code check, so a wrong code for an account that is already
  // active still gets kAlreadyActive.
  if (letter == kStatusActive) return step.failText(kAlreadyActive);
  if (letter != kStatusPending) return step.failText(kNotPending);
  if (activation != activationcode) return step.failText(kCodeNotAccepted);

  step.startStatement("OMAccount.dll:ActivateAccount2");
  step.append(kActivateSql, cid);
  if (!step.execute() || !step.nextResult()) return om::kFailed;
  step.release();
  // The caller's LogAccountEvent names the account through login.AccountId, so it must be set here
  // before returning.
  login.AccountId = cid;
  return 0;
}

int32_t ActivateAccount(OMAccount& page, int32_t* end) {
  if (page.email[0] == '\0') return om::FailCode(page, kCodeNoEmail);
  // Only '@' and the unsafe characters are checked here, not IsMailableEmail, so an address is
  // looked up as typed.
  if (!IsAcceptableEmail(page.email)) return om::FailCode(page, kCodeBadEmail);
  if (Length(page.email) > kEmailMax) return om::FailCode(page, kCodeEmailTooLong);

  const int32_t stage = AdvanceStage(page);
  // Any stage other than the work stage is returned to the host as it is, with no database access.
  if (stage != kWorkStage) return stage;
  *end = 1;
  if (page.PerformActivateAccountOperationOnDatabase() < 0) return om::kFailed;
  LogAccountEvent(page, page.login.AccountId, "ACTIVATEACCOUNT", "email=%s, activationcode=%d", page.email,
                  page.activationcode);
  return om::SucceedText(page, kActivated);
}

}  // namespace account
