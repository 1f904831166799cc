// The one place where the stand-in fills the HostApi record: the data words of the request,
// then every slot of the record's list from the slot groups' functions of the same name
// (variables/, sessions/, db/, services/), so a slot of the list with no function, or one
// whose signature differs from the contract's, does not compile.
#include <cstring>

#include "db/slots.h"
#include "hostapi/run.h"
#include "services/slots.h"
#include "sessions/slots.h"
#include "variables/slots.h"

namespace omserver {

void FillHostApi(RequestContext& context) {
  HostApi& api = context.api;
  std::memset(&api, 0, sizeof api);  // unused words are null, integer words zero-extended
  const RequestSpec& incoming = context.state->incoming;

  api.RequestKind.value = incoming.kind;
  api.PageUrl = incoming.pageUrl.c_str();
  api.ClientAddress.value = static_cast<int32_t>(incoming.clientAddress);
  api.ClientPort.value = incoming.clientPort;
#define OM_FILL_SLOT(word, name, result, parameters) api.name = slots::name;
  OM_HOST_SLOTS(OM_FILL_SLOT)
#undef OM_FILL_SLOT
}

}  // namespace omserver
