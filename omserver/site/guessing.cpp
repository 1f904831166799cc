#include "site/guessing.h"

#include <algorithm>

namespace omserver::site {
namespace {

constexpr size_t kClientsNamedPerAccount = 64;
// A tally's name comes from a request (an account name a form gave): the tally keeps no more
// of it than names an account, so the tallies' memory stays bounded by their count.
constexpr size_t kLongestName = 80;

int64_t SecondsUntil(GuessingGuard::Clock::time_point until, GuessingGuard::Clock::time_point now) {
  if (until <= now) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
  return (left + 999) / 1000;
}

}  // namespace

GuessingGuard::Tally& GuessingGuard::Tallies::at(const std::string& fullName, Clock::time_point now, const Limits& limits) {
  const std::string name = fullName.substr(0, kLongestName);
  auto found = index_.find(name);
  if (found == index_.end()) {
    while (!order_.empty() && order_.size() >= std::max<size_t>(limits.tallied, 1)) {
      index_.erase(order_.front().name);
      order_.pop_front();
    }
    order_.push_back(Tally{name, 0, now, now, {}});
    found = index_.emplace(name, std::prev(order_.end())).first;
  } else {
    order_.splice(order_.end(), order_, found->second);
  }
  Tally& tally = *found->second;
  // A window that has passed starts again, unless the client still waits out its last failure.
  if (now - tally.windowStart > limits.window && tally.waitUntil <= now) {
    tally.failures = 0;
    tally.windowStart = now;
    tally.clients.clear();
  }
  return tally;
}

const GuessingGuard::Tally* GuessingGuard::Tallies::find(const std::string& name) const {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &*found->second;
}

int64_t GuessingGuard::wait(const std::string& client, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Tally* tally = clients_.find(client.substr(0, kLongestName));
  return tally == nullptr ? 0 : SecondsUntil(tally->waitUntil, now);
}

size_t GuessingGuard::clientsTallied() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_.size();
}

GuessingGuard::Outcome GuessingGuard::failed(const std::string& client, const std::string& account, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Outcome outcome;
  Tally& byClient = clients_.at(client, now, limits_);
  outcome.clientFailures = ++byClient.failures;
  int64_t past = byClient.failures - limits_.threshold;
  if (past > 0) {
    // 1 s after the first failure past the threshold, doubling with each one after it.
    Clock::duration wait = std::chrono::seconds(1) * (int64_t{1} << std::min<int64_t>(past - 1, 30));
    byClient.waitUntil = now + std::min(wait, limits_.longestWait);
    outcome.wait = SecondsUntil(byClient.waitUntil, now);
  }
  if (!account.empty()) {
    Tally& byAccount = accounts_.at(account, now, limits_);
    outcome.accountFailures = ++byAccount.failures;
    const std::string clientName = client.substr(0, kLongestName);
    if (byAccount.clients.size() < kClientsNamedPerAccount &&
        std::find(byAccount.clients.begin(), byAccount.clients.end(), clientName) == byAccount.clients.end()) {
      byAccount.clients.push_back(clientName);
    }
    outcome.accountClients = static_cast<int64_t>(byAccount.clients.size());
  }
  return outcome;
}

}  // namespace omserver::site
