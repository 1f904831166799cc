#include "core/context.h"

#include "core/host.h"

namespace omserver {

RequestState::RequestState(Host& h, const RequestSpec& s, RequestResult& r) : host(h), incoming(s), result(r) {}
RequestState::~RequestState() = default;

void RequestState::deferWrite(std::function<void(Database&)> write) { deferred_.push_back(std::move(write)); }

void RequestState::finishParts() {
  if (finished_) return;
  finished_ = true;
  for (auto& part : parts_) {
    if (part) part->finish(*this);
  }
  if (deferred_.empty()) return;
  std::vector<std::function<void(Database&)>> writes = std::move(deferred_);
  deferred_.clear();
  try {
    host.withState([&](Database& db) {
      for (auto& write : writes) write(db);
    });
  } catch (const std::exception& error) {
    log(std::string("keeping the request's outputs failed: ") + error.what());
  }
}

void RequestState::log(const std::string& line) { result.hostLog.push_back(line); }

}  // namespace omserver
