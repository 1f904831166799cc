// The browser's key to what a plug-in left for its landing page (cookie OMSITE): issued by
// the site's servers only. A key is 128 bits of the operating system's random source and a
// tag the site computes from them with a secret of its own (SipHash-2-4), so a server knows
// a key one of the site's servers issued from one a client made up, and never adopts the
// latter: a value planted in a visitor's browser is replaced at his next request.
#ifndef OM_OMSERVER_SITE_BROWSER_ID_H
#define OM_OMSERVER_SITE_BROWSER_ID_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/host.h"

namespace omserver::site {

// The cookie by which the server knows a browser between a plug-in's reply and the page the
// browser lands on next.
inline constexpr const char* kSiteCookie = "OMSITE";

class BrowserIds {
 public:
  // The site's secret: made from the random source by the first server of the site and
  // kept with its settings ("browser_key"), so every server of the site knows the keys the
  // others issued (a load balancer may route by the cookie).
  explicit BrowserIds(Host& host);

  // A new key: 32 hexadecimal digits of random bits and 16 of their tag.
  std::string issue() const;
  // Whether a server of this site issued the key.
  bool issued(std::string_view id) const;

  static constexpr size_t kLength = 48;

 private:
  std::string tagOf(std::string_view random) const;
  std::array<uint8_t, 16> secret_{};
};

// SipHash-2-4 of data under a 128-bit key: a keyed hash a client cannot compute without
// the key, however many values and hashes it has seen.
uint64_t SipHash24(const std::array<uint8_t, 16>& key, std::string_view data);

}  // namespace omserver::site

#endif
