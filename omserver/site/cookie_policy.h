// How the site's cookies are set, whoever sets them (a plug-in, the login, the landing
// store's key): every Set-Cookie the site sends passes through ApplyCookiePolicy on its way
// out, which gives it the site's HttpOnly, SameSite and Secure attributes in place of any
// it carried, so no cookie leaves with less.
#ifndef OM_OMSERVER_SITE_COOKIE_POLICY_H
#define OM_OMSERVER_SITE_COOKIE_POLICY_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/host.h"

namespace omserver::site {

struct CookiePolicy {
  // The site is served over HTTPS (a TLS front before it): every cookie is Secure, so a
  // browser never sends one over plain HTTP where a listener could read it.
  bool secure = false;
  // The cookies page scripts may read (no HttpOnly); none by default.
  std::vector<std::string> scriptReadable;

  // The policy of the site's settings: "https" (1: served over HTTPS) and "script_cookies"
  // (names separated by commas or blanks).
  static CookiePolicy Of(Host& host);
};

// The SameSite of a cookie. The landing store's key is Lax, so a page opened from a link
// elsewhere still finds what a plug-in left for the browser; every other cookie is Strict:
// a request another site started (a link, a form, an image) carries no login and no
// conversation of the visitor's, so it can neither act for him nor read what is his.
std::string_view SameSiteOf(std::string_view cookieName);

// Rewrites every Set-Cookie of the headers: the attributes HttpOnly, SameSite and Secure it
// carried go, and the policy's are appended (HttpOnly unless scripts may read it).
void ApplyCookiePolicy(std::vector<std::pair<std::string, std::string>>& headers, const CookiePolicy& policy);

}  // namespace omserver::site

#endif
