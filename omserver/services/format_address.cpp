// FormatAddress: the one service that belongs to the platform rather than to the site.
#include <cstdio>

#include "core/context.h"
#include "services/slots.h"
#include "core/slot_guard.h"

namespace omserver {

namespace slots {

// Writes "a.b.c.d:port"; the address holds the first octet in its top byte.
int32_t FormatAddress(HostApi* api, int32_t address, int32_t port, char* buffer, int32_t bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) {
    StateOf(api).log("FormatAddress: null buffer");
    return -1;
  }
  const auto a = static_cast<uint32_t>(address);
  std::snprintf(buffer, static_cast<size_t>(bufferSize), "%u.%u.%u.%u:%d", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu,
                (a >> 8) & 0xFFu, a & 0xFFu, port);
  return 0;
}

}  // namespace slots
}  // namespace omserver
