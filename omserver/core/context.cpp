#include "core/context.h"

namespace omserver {

RequestState::RequestState(Host& h, const RequestSpec& s, RequestResult& r) : host(h), incoming(s), result(r) {}
RequestState::~RequestState() = default;

void RequestState::finishParts() {
  for (auto& part : parts_) {
    if (part) part->finish(*this);
  }
}

void RequestState::log(const std::string& line) { result.hostLog.push_back(line); }

}  // namespace omserver
