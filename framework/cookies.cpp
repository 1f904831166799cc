#include "cookies.h"

#include <stdio.h>

namespace om {

void ReadCookie(HostApi* api, const char* name, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  if (api->GetVar(api, ScopeCookie, name, buffer, size) < 0) buffer[0] = '\0';
  buffer[size - 1] = '\0';
}

void SetNumberCookie(HostApi* api, const char* name, int32_t value) {
  char text[32];
  snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  api->SetVar(api, ScopeCookie, name, text);
}

void WriteCookieRows(HostApi* api, const CookieRow* rows, size_t count, int32_t pfid, int32_t pfid2) {
  for (size_t i = 0; i < count; ++i) {
    switch (rows[i].value) {
      case CookieValue::Empty: api->SetVar(api, ScopeCookie, rows[i].name, ""); break;
      case CookieValue::Pfid: SetNumberCookie(api, rows[i].name, pfid); break;
      case CookieValue::Pfid2: SetNumberCookie(api, rows[i].name, pfid2); break;
    }
  }
}

bool IsNewSession(const SessionHandle* session) {
  if (session == nullptr) return false;
  return reinterpret_cast<const unsigned char*>(session)[SessionIsNewOffset] != 0;
}

}  // namespace om
