// Slowing down whoever guesses passwords, login values or activation codes. Failed checks
// are counted per client; past a threshold (10 in 5 minutes) the client's further attempts
// are refused, before anything is checked, for a wait that doubles with each further
// failure (1 s, 2 s, 4 s ... 15 minutes at most). Failures are also counted per account, for
// the operator's log, but an account is never locked: its owner, from a client that has not
// failed, is checked at once, so nobody can lock another out by guessing wrong on purpose.
//
// Both tallies are bounded (the client or account left alone longest goes first), so an
// attacker with many addresses cannot grow them; each operation takes constant time.
#ifndef OM_OMSERVER_SITE_GUESSING_H
#define OM_OMSERVER_SITE_GUESSING_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace omserver::site {

class GuessingGuard {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    int64_t threshold = 10;                       // failed checks a client may make in a window
    Clock::duration window = std::chrono::minutes(5);
    Clock::duration longestWait = std::chrono::minutes(15);
    size_t tallied = 16384;                       // clients, and accounts, kept at most
  };
  // What a failed check leads to.
  struct Outcome {
    int64_t clientFailures = 0;   // the client's failed checks in its window
    int64_t wait = 0;             // seconds the client now waits before its next attempt (0: none)
    int64_t accountFailures = 0;  // the account's failed checks in its window (0 without an account)
    int64_t accountClients = 0;   // how many clients those came from (counted up to 64)
  };

  GuessingGuard() : GuessingGuard(Limits{}) {}
  explicit GuessingGuard(Limits limits) : limits_(limits) {}

  // Seconds the client must still wait before an attempt of it is checked; 0: go ahead.
  int64_t wait(const std::string& client, Clock::time_point now = Clock::now());
  // Notes a failed check by the client, on the account when it is known (else empty).
  Outcome failed(const std::string& client, const std::string& account, Clock::time_point now = Clock::now());
  // How many clients are tallied now (at most Limits::tallied).
  size_t clientsTallied();

 private:
  struct Tally {
    std::string name;
    int64_t failures = 0;
    Clock::time_point windowStart{};
    Clock::time_point waitUntil{};
    std::vector<std::string> clients;  // an account's: the clients it failed from
  };
  class Tallies {
   public:
    // The tally of name, made (and the oldest past the bound dropped) when there is none;
    // its window starts again once it has passed.
    Tally& at(const std::string& name, Clock::time_point now, const Limits& limits);
    const Tally* find(const std::string& name) const;
    size_t size() const { return order_.size(); }

   private:
    std::list<Tally> order_;  // least recently used first
    std::unordered_map<std::string, std::list<Tally>::iterator> index_;
  };

  Limits limits_;
  std::mutex mutex_;
  Tallies clients_;
  Tallies accounts_;
};

}  // namespace omserver::site

#endif
