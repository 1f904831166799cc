/*
 * Builds one request's host state for a page URL, wires its context to the host's API functions,
 * and joins the host's misuse notes line by line.
 */
#include "slot_request.h"
#include "hostapi/run.h"

namespace omtest {

SlotRequest::SlotRequest(omserver::Host& host, const std::string& pageUrl) : state(host, incoming, result) {
  incoming.pageUrl = pageUrl;
  // The context is pointed at this request's own state before the API record is filled.
  context.state = &state;
  omserver::FillHostApi(context);
}

std::string SlotRequest::notes() const {
  std::string all;
  for (const std::string& line : result.hostLog) all += line + "\n";
  return all;
}

}  // namespace omtest
