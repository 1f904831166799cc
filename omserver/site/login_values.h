// The login values the stand-in login hands out (table loginvalue of the account database,
// the "OMV" cookie): each lives for the setting "login_lifetime" (seconds, 30 days by
// default) from its login, and an account holds at most "logins_per_account" (10) live
// ones, the oldest revoked by the login that would pass the limit. A login value is a
// 32-bit number in the service's table and cookie, so it stays one: what guards it is that
// few live at once and each lives a bounded time, and the guessing guard.
//
// The plug-ins confirm a login by finding its row, so an expired row must be gone before a
// plug-in request can see it. The server keeps the moment the oldest live value expires; a
// request only compares the clock with it, and the first request past it removes the
// expired rows (and learns the next moment). Values inserted since, by any server, expire
// no sooner than a lifetime after that removal, so they are never missed.
#ifndef OM_OMSERVER_SITE_LOGIN_VALUES_H
#define OM_OMSERVER_SITE_LOGIN_VALUES_H

#include <atomic>
#include <cstdint>

#include "core/host.h"
#include "store/database.h"

namespace omserver::site {

class LoginValues {
 public:
  static constexpr int64_t kDefaultLifetime = 30 * 24 * 3600;
  static constexpr int64_t kDefaultPerAccount = 10;

  // Before a plug-in request: removes the expired login values when one may have expired.
  void expireWhenDue(Host& host);
  // Removes every expired login value now; returns how many went.
  int64_t expire(Host& host);
  // A new login value for the account, written in the caller's transaction on the account
  // database, never one the account already holds; the oldest past the limit are revoked.
  int32_t issue(Host& host, Database& accounts, int64_t cid);

 private:
  // Host seconds from which the oldest live value may have expired, and the settings
  // generation it was learnt at (a shorter lifetime or a moved clock makes it stale).
  std::atomic<int64_t> due_{INT64_MIN};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace omserver::site

#endif
