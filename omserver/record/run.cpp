/*
 * Runs one request: it sets up the request's state and host API, calls the plug-in body, then
 * finishes the state's parts.
 */
#include "record/run.h"

namespace omserver {

RequestResult RunRequest(Host& host, const Plugin& plugin, const RequestSpec& incoming) {
  RequestResult result;
  RequestState state(host, incoming, result);
  RequestContext context{};
  context.state = &state;
  FillHostApi(context);
  result.bodyResult = plugin.body(&context.api);
  state.finishParts();
  return result;
}

}  // namespace omserver
