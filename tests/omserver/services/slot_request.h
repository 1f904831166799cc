// One request's worth of host state, for calling service slots directly through the
// HostApi record the stand-in fills, without a plug-in.
#ifndef OM_TESTS_OMSERVER_SERVICES_SLOT_REQUEST_H
#define OM_TESTS_OMSERVER_SERVICES_SLOT_REQUEST_H

#include <string>

#include "core/context.h"
#include "core/host.h"
#include "core/request.h"

namespace omtest {

struct SlotRequest {
  explicit SlotRequest(omserver::Host& host, const std::string& pageUrl = "/OMTest");
  ~SlotRequest() { finish(); }
  SlotRequest(const SlotRequest&) = delete;
  SlotRequest& operator=(const SlotRequest&) = delete;

  HostApi* api() { return &context.api; }
  // Ends the request as the host does once Body has returned: the closing work and the
  // outputs kept for the request's end.
  void finish() { state.finishParts(); }
  // The host's notes of misuse, joined for failure messages.
  std::string notes() const;

  omserver::RequestSpec incoming;
  omserver::RequestResult result;
  omserver::RequestState state;
  omserver::RequestContext context{};
};

}  // namespace omtest

#endif
