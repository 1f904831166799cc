/*
 * Keeps one landing per browser in a list ordered by last use, with a map from browser to its list
 * position. Put and get move an entry to the back with a fresh time, and expire trims from the
 * front.
 */
#include "site/landing_store.h"

namespace omserver::site {

// The front entry is always the one used longest ago, so stopping at the first entry that is fresh
// and within the limit is enough.
void LandingStore::expire(Clock::time_point now) {
  while (!order_.empty() && (order_.size() > limit_ || now - order_.front().used > lifetime_)) {
    index_.erase(order_.front().browser);
    order_.pop_front();
  }
}

void LandingStore::put(const std::string& browser, Landing landing, Clock::time_point now) {
  bool empty = landing.replyVars.empty() && landing.body.empty();
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = index_.find(browser);
  if (found != index_.end()) {
    if (empty) {
      order_.erase(found->second);
      index_.erase(found);
    } else {
      found->second->landing = std::move(landing);
      found->second->used = now;
      // Splice keeps the iterator valid, so the index entry needs no update.
      order_.splice(order_.end(), order_, found->second);
    }
  } else if (!empty) {
    order_.push_back(Entry{browser, std::move(landing), now});
    index_.emplace(browser, std::prev(order_.end()));
  }
  expire(now);
}

std::optional<Landing> LandingStore::get(const std::string& browser, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Expiring first keeps a landing idle past its lifetime from being returned.
  expire(now);
  auto found = index_.find(browser);
  if (found == index_.end()) return std::nullopt;
  found->second->used = now;
  order_.splice(order_.end(), order_, found->second);
  return found->second->landing;
}

void LandingStore::drop(const std::string& browser) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = index_.find(browser);
  if (found == index_.end()) return;
  order_.erase(found->second);
  index_.erase(found);
}

size_t LandingStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.size();
}

}  // namespace omserver::site
