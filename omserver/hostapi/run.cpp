#include "hostapi/run.h"

namespace omserver {

RequestResult RunRequest(Host& host, const Plugin& plugin, const RequestSpec& incoming) {
  RequestResult result;
  RequestState state(host, incoming, result);
  RequestContext context{};
  context.state = &state;
  FillHostApi(context);
  std::string failure;
  result.bodyResult = plugin.body(&context.api, &failure);
  if (!failure.empty()) {
    // The DLL's bridge faulted or fell silent: whatever the plug-in replied before, the
    // request has failed.
    state.log(failure);
    result.replies.clear();
  }
  state.finishParts();
  return result;
}

}  // namespace omserver
