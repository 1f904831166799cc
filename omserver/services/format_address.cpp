// FormatAddress: the one service that belongs to the platform rather than to the site.
#include <cstdio>

#include "services/service_slot.h"
#include "services/slots.h"

namespace omserver::slots {

using services::ServiceSlot;
using services::SlotCall;

// Writes "a.b.c.d:port"; the address holds the first octet in its top byte.
int32_t FormatAddress(HostApi* api, int32_t address, int32_t port, char* buffer, int32_t bufferSize) {
  return ServiceSlot(api, "FormatAddress", -1, [&](SlotCall& call) -> int32_t {
    if (buffer == nullptr || bufferSize <= 0) {
      call.misuse("null buffer");
      return -1;
    }
    const auto a = static_cast<uint32_t>(address);
    std::snprintf(buffer, static_cast<size_t>(bufferSize), "%u.%u.%u.%u:%d", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu,
                  (a >> 8) & 0xFFu, a & 0xFFu, port);
    return 0;
  });
}

}  // namespace omserver::slots
