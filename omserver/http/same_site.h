// Whether a browser request was started by another site, from the headers browsers add:
// Sec-Fetch-Site, Origin and Referer. The pages that change an account refuse such requests,
// so that a link or a form elsewhere cannot act with a logged-in visitor's cookies.
#ifndef OM_OMSERVER_HTTP_SAME_SITE_H
#define OM_OMSERVER_HTTP_SAME_SITE_H

#include <string>
#include <string_view>

#include "http/server.h"

namespace omserver::http {

// True for "Sec-Fetch-Site: cross-site" or "same-site" (another origin under the same
// domain), an Origin of "null", and an Origin or Referer whose host and port are not those
// of the Host header. A request that carries none of the three (the game client, a script,
// or a plain-HTTP link with rel=noreferrer) is not known to be from another site: the
// login cookies, SameSite=Strict, are what keep such a link from acting for a visitor.
bool FromAnotherSite(const Request& request);

// "http://Example.org:80/x?y" gives "example.org"; "https://a.b:8443/" gives "a.b:8443";
// empty for a text that is not an absolute http(s) address.
std::string AuthorityOf(std::string_view url);

}  // namespace omserver::http

#endif
