/*
 * Reads the login cookies into LoginFields and confirms them against the database.
 * ReadLoginCookies parses the three number cookies and, if asked, the character name, returning 1
 * only when all of them are present and valid. VerifyLogin then runs kVerifyLoginQuery with the
 * account id and login value, and returns 0 only when a returned row echoes both values.
 */
#include "login_cookies.h"

#include "db_step.h"
#include "login_statements.h"
#include "replies.h"
#include "text.h"

namespace om {
namespace {

// The number cookies, in the order they are read.
struct NumberCookie {
  const char* name;
  int32_t LoginFields::*field;
};
// Reading stops at the first cookie that is missing or not positive, so the fields after it keep
// their earlier values.
constexpr NumberCookie kNumberCookies[] = {
    {"OMV", &LoginFields::LoginValue},
    {"OMI", &LoginFields::AccountId},
    {"OMD", &LoginFields::CharacterId},
};

}  // namespace

int32_t ReadLoginCookies(HostApi* api, LoginFields& login, LoginCookies which) {
  for (const NumberCookie& cookie : kNumberCookies) {
    char text[PageTextSize];
    if (api->GetVar(api, ScopeCookie, cookie.name, text, PageTextSize) < 0) return 0;
    text[PageTextSize - 1] = '\0';
    login.*cookie.field = DecimalValue(text);
    // A value of 0 or below counts as a missing login.
    if (login.*cookie.field <= 0) return 0;
  }
  if (which == LoginCookies::WithoutCharacterName) return 1;
  int32_t found = api->GetVar(api, ScopeCookie, "CHAR", login.CharacterName, PageTextSize);
  login.CharacterName[PageTextSize - 1] = '\0';
  // A missing CHAR cookie fails the read even though the three numbers were stored.
  return found >= 0 ? 1 : 0;
}

int32_t VerifyLogin(DbStep& connection, const LoginFields& login, const char* tag) {
  DbStep step(connection, tag);
  step.append(kVerifyLoginQuery, static_cast<long>(login.AccountId), static_cast<long>(login.LoginValue));
  if (!step.execute() || !step.nextResult()) return kFailed;
  int32_t cid;
  int32_t value;
  step.bindInt(&cid);
  step.bindInt(&value);
  bool confirmed = false;
  // Every row is fetched, and the login is confirmed as soon as any row carries both the account
  // id and the login value.
  step.fetchEach([&] { confirmed = confirmed || (cid == login.AccountId && value == login.LoginValue); });
  step.close();
  if (!confirmed) return step.failLogin();
  return 0;
}

}  // namespace om
