// Cookies the plain way the pages use them: a cookie read as the empty text when the
// browser has none, a number cookie in its decimal form, and a list of cookies written in
// one pass.
#ifndef OM_FRAMEWORK_COOKIES_H
#define OM_FRAMEWORK_COOKIES_H

#include <stddef.h>
#include <stdint.h>

#include "host_api.h"

namespace om {

// The cookie's text, cut to size - 1 characters; the empty text when it is absent.
void ReadCookie(HostApi* api, const char* name, char* buffer, int32_t size);
// Sets the cookie to the decimal text ("%ld") of value.
void SetNumberCookie(HostApi* api, const char* name, int32_t value);

// One cookie of a list a page writes on every request (OMJoin's and OMHost's reset of the
// identity and ticket cookies): emptied, or one of the page's product families as a number.
enum class CookieValue { Empty, Pfid, Pfid2 };
struct CookieRow {
  const char* name;
  CookieValue value;
};

// Sets the cookies of the rows in their order.
void WriteCookieRows(HostApi* api, const CookieRow* rows, size_t count, int32_t pfid, int32_t pfid2);
template <size_t N>
void WriteCookieRows(HostApi* api, const CookieRow (&rows)[N], int32_t pfid, int32_t pfid2) {
  WriteCookieRows(api, rows, N, pfid, pfid2);
}

// Whether the host created the session (or keyed session) in this request: byte 13 of
// its handle, the only byte a plug-in reads.
bool IsNewSession(const SessionHandle* session);

}  // namespace om

#endif  // OM_FRAMEWORK_COOKIES_H
