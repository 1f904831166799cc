// Carries what a plug-in request left for the page the browser lands on next: its reply
// variables and the text it wrote. A redirect cannot carry them, so they wait here, keyed by
// the browser's site cookie, for the page the reply leads to (and only that page) to show
// them, until a later plug-in request replaces them, the browser logs out, or they have
// been left alone for their lifetime.
//
// The store is bounded: past its limit of entries the one left alone longest goes first, so
// a flood of browsers without cookies cannot grow it. Every operation takes constant time.
#ifndef OM_OMSERVER_SITE_LANDING_STORE_H
#define OM_OMSERVER_SITE_LANDING_STORE_H

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/request.h"

namespace omserver::site {

struct Landing {
  std::string page;  // the site path the reply leads to, e.g. "/players.html"
  std::string plugin;
  NameValues replyVars;
  std::string body;
  std::string login;  // the login of the request that left it; shown only to the same login
};

class LandingStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kDefaultLimit = 10000;

  explicit LandingStore(size_t limit = kDefaultLimit, Clock::duration lifetime = std::chrono::minutes(10))
      : limit_(limit == 0 ? 1 : limit), lifetime_(lifetime) {}

  // Replaces what the browser's last plug-in request left. A landing with nothing to show
  // (no reply variables, no text) only drops the old one.
  void put(const std::string& browser, Landing landing, Clock::time_point now = Clock::now());
  // What the browser's last plug-in request left, while it is fresh; reading it counts as use.
  std::optional<Landing> get(const std::string& browser, Clock::time_point now = Clock::now());
  // Forgets the browser's landing (at logout).
  void drop(const std::string& browser);
  size_t size() const;

 private:
  struct Entry {
    std::string browser;
    Landing landing;
    Clock::time_point used;
  };
  using Order = std::list<Entry>;  // least recently used first

  void expire(Clock::time_point now);

  size_t limit_;
  Clock::duration lifetime_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace omserver::site

#endif
