// OMAccount's page: the page variables it registers, its action table (with each action's
// relay pages and its answer to a stage out of range), the stage machine and Body. The
// handlers live in one file per group of actions.
#include "account.h"

#include "codes.h"
#include "lifecycle.h"
#include "plugin_entry.h"
#include "state_vars.h"

namespace account {
namespace {

using Var = om::VarRow<OMAccount>;

// OMAccount's own page variables, registered after the common seven and in this order.
constexpr Var kVars[] = {
    {"action", om::SvRequestText, OM_VAR(OMAccount, action), ""},
    {"firstname", om::SvRequestText, OM_VAR(OMAccount, info[kFirstName]), ""},
    {"minitial", om::SvRequestText, OM_VAR(OMAccount, info[kMiddleInitial]), ""},
    {"lastname", om::SvRequestText, OM_VAR(OMAccount, info[kLastName]), ""},
    {"address1", om::SvRequestText, OM_VAR(OMAccount, info[kAddress1]), ""},
    {"address2", om::SvRequestText, OM_VAR(OMAccount, info[kAddress2]), ""},
    {"city", om::SvRequestText, OM_VAR(OMAccount, info[kCity]), ""},
    {"stateprovince", om::SvRequestText, OM_VAR(OMAccount, info[kStateProvince]), ""},
    {"postalcode", om::SvRequestText, OM_VAR(OMAccount, info[kPostalCode]), ""},
    {"country", om::SvRequestText, OM_VAR(OMAccount, info[kCountry]), ""},
    {"dayphone", om::SvRequestText, OM_VAR(OMAccount, info[kDayPhone]), ""},
    {"nightphone", om::SvRequestText, OM_VAR(OMAccount, info[kNightPhone]), ""},
    {"secretquestion", om::SvRequestText, OM_VAR(OMAccount, info[kSecretQuestion]), ""},
    {"secretanswer", om::SvRequestText, OM_VAR(OMAccount, info[kSecretAnswer]), ""},
    {"name", om::SvRequestText, OM_VAR(OMAccount, name), ""},
    {"password", om::SvRequestText, OM_VAR(OMAccount, password), ""},
    {"email", om::SvRequestText, OM_VAR(OMAccount, email), ""},
    {"newname1", om::SvRequestText, OM_VAR(OMAccount, newname1), ""},
    {"newname2", om::SvRequestText, OM_VAR(OMAccount, newname2), ""},
    {"newpassword1", om::SvRequestText, OM_VAR(OMAccount, newpassword1), ""},
    {"newpassword2", om::SvRequestText, OM_VAR(OMAccount, newpassword2), ""},
    {"newemail1", om::SvRequestText, OM_VAR(OMAccount, newemail1), ""},
    {"newemail2", om::SvRequestText, OM_VAR(OMAccount, newemail2), ""},
    {"name1", om::SvRequestText, OM_VAR(OMAccount, name1), ""},
    {"name2", om::SvRequestText, OM_VAR(OMAccount, name2), ""},
    {"password1", om::SvRequestText, OM_VAR(OMAccount, password1), ""},
    {"password2", om::SvRequestText, OM_VAR(OMAccount, password2), ""},
    {"email1", om::SvRequestText, OM_VAR(OMAccount, email1), ""},
    {"email2", om::SvRequestText, OM_VAR(OMAccount, email2), ""},
    {"pfid", om::SvAnySourceInt, OM_VAR(OMAccount, pfid), ""},
    {"revision", om::SvRequestInt, OM_VAR(OMAccount, revision), ""},
    {"private:cargo", om::SvPrivateText, OM_VAR(OMAccount, cargo), ""},
    {"userdata", om::SvRequestText, OM_VAR(OMAccount, userdata), ""},
    {"activationcode", om::SvRequestInt, OM_VAR(OMAccount, activationcode), ""},
    {"forgotaccountmode", om::SvRequestInt, OM_VAR(OMAccount, forgotaccountmode), "0"},
};
// The 35 rows above (action, the 13 personal-data fields and the rest) plus the common seven must
// total 42, so adding or removing a row without changing this count stops the build.
static_assert(7 + sizeof kVars / sizeof kVars[0] == 42, "OMAccount registers 42 page variables");

// Progress texts that several rows of kActions share as their relay page.
constexpr char kContacting[] = "Contacting account databases....";
constexpr char kChangingEmail[] = "Changing account email address....";
// A null text marks an interim page as absent. AdvanceStage tests secondRelay.text against null to
// tell a three-request action from a two-request one.
constexpr RelayPage kNoRelay = {nullptr, 0};

// Looks up page.action in kActions. An unknown action fails with CodeUnknownAction, and a row
// without a handler fails with the "no function" text. Only on success is page.entry set, which
// RunAction and AdvanceStage then dereference without a check.
int32_t SelectAction(OMAccount& page) {
  const ActionEntry* row = om::FindAction(kActions, page.action);
  if (row == nullptr) return om::FailBare(page.api, om::CodeUnknownAction);
  if (row->handler == nullptr) return om::FailBare(page.api, 0, kTextNoFunction);
  page.entry = row;
  return 0;
}

// Dispatches to the handler of the row SelectAction chose; it depends on page.entry having been
// set by that step.
int32_t RunAction(OMAccount& page, int32_t* end) { return page.entry->handler(page, end); }

// Body passes this definition to om::RunPage. No readRequest hook is given, so the registered
// kVars are the only request input, with SelectAction as the select step and RunAction as the
// logic.
constexpr om::PageDefinition<OMAccount> kPage = {
    .sessionTag = "OMAccount.dll:SESSIONTAG",
    .sessionCookie = "OMACCOUNTSESSIONTAG",
    .noSessionCode = 0,
    .noSessionText = kTextNoSession,
    .vars = kVars,
    .readRequest = nullptr,
    .select = SelectAction,
    .logic = RunAction,
};

}  // namespace

// A row without a handler would answer "action has no function.". The columns: number,
// name, handler, the first interim page, the second (three-request actions only), the answer
// to a stage out of range.
const ActionEntry kActions[] = {
    {1, "GetInfo", GetInfo, {kContacting, 0}, kNoRelay, kIllegalStageText},
    {2, "SetInfo", SetInfo, {"Updating account databases....", 0}, kNoRelay, kIllegalStageText},
    {3, "ChangeName", ChangeName, {"Changing account name....", 0}, kNoRelay, om::CodeBadStage},
    {4, "ChangePassword", ChangePassword, {"Changing account password....", 0}, kNoRelay, kIllegalStageText},
    {5, "ChangeEMail", ChangeEMail, {kChangingEmail, 0}, kNoRelay, kIllegalStageText},
    {6, "ForgotName", ForgotName, {kContacting, 0}, kNoRelay, kIllegalStageText},
    {7, "ForgotPassword", ForgotPassword, {kContacting, 0}, kNoRelay, kIllegalStageText},
    {8, "ForgotBoth", ForgotBoth, {kContacting, 0}, kNoRelay, kIllegalStageText},
    {9, "ForgotAccount", ForgotAccount, {kContacting, 0}, kNoRelay, kIllegalStageText},
    {10, "ForgotActivationCode", ForgotActivationCode, {kContacting, 0}, kNoRelay, kIllegalStageText},
    {11, "New", NewAccount, {kContacting, 1}, {"Creating account....", 1}, kIllegalStageText},
    {12, "Delete", DeleteAccount, {kContacting, 1}, {"Deleting account....", 1}, kIllegalStageText},
    {15, "AgreeToTerms", AgreeToTerms, {kContacting, 1}, kNoRelay, kIllegalStageText},
    {17, "GoToOMCom", GoToOMCom, {kContacting, 1}, kNoRelay, kIllegalStageText},
    {18, "ActivateAccount", ActivateAccount, {kChangingEmail, 0}, kNoRelay, kIllegalStageText},
    {0, nullptr, nullptr, kNoRelay, kNoRelay, kIllegalStageText},
};

// Traced for a two-request row such as GetInfo: stage 0 relays, stage 1 returns kWorkStage, and
// stage 2 is out of range. For New or Delete, stage 0 relays the first text, stage 1 relays the
// second, stage 2 does the work and stage 3 is out of range. A negative stage falls through to the
// out-of-range answer too.
int32_t AdvanceStage(OMAccount& page) {
  const ActionEntry& action = *page.entry;
  // Each interim page brings the browser back here; the saved stage picks the next step.
  if (page.stage == 0) return om::RelayToNextStage(page, action.relay.text, action.relay.delay);
  const bool threeRequests = action.secondRelay.text != nullptr;
  if (page.stage == 1 && threeRequests) {
    return om::RelayToNextStage(page, action.secondRelay.text, action.secondRelay.delay);
  }
  if (page.stage == (threeRequests ? 2 : 1)) return kWorkStage;
  // Only ChangeName's row carries a code (om::CodeBadStage) here; every other row answers with the
  // "Illegal stage value." text.
  if (action.badStage != kIllegalStageText) return om::FailBare(page.api, action.badStage);
  return om::FailBare(page.api, 0, kTextIllegalStage);
}

}  // namespace account

// Exports the plugin's information entry; Body below is the page entry point that runs kPage.
OM_DEFINE_GET_PLUGIN_INFO(OM_VERSION_FORMAT(OMAccount))

OM_EXPORT int32_t Body(HostApi* api) { return om::RunPage(api, account::kPage); }
