/*
 * Turns client addresses and ranges into a 16-byte form in which IPv4 sits under the ::ffff:
 * prefix, prints them back, and tests range membership. ParseAddressRange normalises a range to
 * its network address and to a prefix length counted on 128 bits. ForwardedClient walks the
 * X-Forwarded-For entries from the right and skips trusted proxies using InRanges. LimitKey groups
 * IPv6 clients by their first 8 bytes.
 */
#include "http/client_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/parse.h"

namespace omserver::http {
namespace {

// ParseIp writes every IPv4 address under this prefix, and IsMapped tests for it to choose between
// dotted and IPv6 printing.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool IsMapped(const IpBytes& address) { return std::memcmp(address.data(), kMappedPrefix, 12) == 0; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An X-Forwarded-For entry without its port: "[v6]:port", "[v6]", "a.b.c.d:port".
std::string_view WithoutPort(std::string_view entry) {
  // For the bracketed form the text between '[' and ']' is taken. A missing ']' gives an empty
  // view, which ParseIp refuses.
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    return close == std::string_view::npos ? std::string_view() : entry.substr(1, close - 1);
  }
  size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) return entry.substr(0, colon);
  return entry;
}

}  // namespace

std::optional<IpBytes> ParseIp(std::string_view text) {
  // inet_pton needs a NUL-terminated text, hence the copy; texts of 64 bytes or more are refused
  // outright.
  char buffer[64];
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  IpBytes address{};
  in_addr v4{};
  if (inet_pton(AF_INET, buffer, &v4) == 1) {
    std::memcpy(address.data(), kMappedPrefix, 12);
    std::memcpy(address.data() + 12, &v4, 4);
    return address;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, buffer, &v6) == 1) {
    std::memcpy(address.data(), &v6, 16);
    return address;
  }
  return std::nullopt;
}

std::string IpText(const IpBytes& address) {
  // Starts empty, so the result is "" if inet_ntop fails.
  char text[INET6_ADDRSTRLEN] = "";
  if (IsMapped(address)) {
    inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

// Compares the whole bytes of the prefix, then the top bits of the next byte. For an IPv4 /20
// (prefixBits 116), whole is 14 and rest is 4, giving mask 0xF0 on byte 14. prefixBits 0 matches
// every address.
bool AddressRange::contains(const IpBytes& address) const {
  int whole = prefixBits / 8;
  if (std::memcmp(first.data(), address.data(), static_cast<size_t>(whole)) != 0) return false;
  int rest = prefixBits % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (first[static_cast<size_t>(whole)] & mask) == (address[static_cast<size_t>(whole)] & mask);
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  size_t slash = text.find('/');
  std::optional<IpBytes> address = ParseIp(text.substr(0, slash));
  if (!address) return std::nullopt;
  bool v4 = IsMapped(*address) && text.substr(0, slash).find(':') == std::string_view::npos;
  AddressRange range;
  range.first = *address;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    // The digit check refuses signs, blanks and more than 3 digits before the number is read.
    // Without a slash, prefixBits stays 128, a single address.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    std::optional<int64_t> bits = ParseWholeNumber(digits, 0, v4 ? 32 : 128);
    if (!bits) return std::nullopt;
    range.prefixBits = static_cast<int>(*bits) + (v4 ? 96 : 0);
  }
  for (int bit = range.prefixBits; bit < 128; ++bit) {
    range.first[static_cast<size_t>(bit / 8)] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  }
  return range;
}

bool InRanges(const std::vector<AddressRange>& ranges, const IpBytes& address) {
  for (const AddressRange& range : ranges) {
    if (range.contains(address)) return true;
  }
  return false;
}

std::vector<AddressRange> LoopbackRanges() { return {*ParseAddressRange("127.0.0.1"), *ParseAddressRange("::1")}; }

std::optional<IpBytes> ForwardedClient(const std::vector<std::string_view>& forwardedFor,
                                       const std::vector<AddressRange>& trusted) {
  std::optional<IpBytes> leftmost;
  for (size_t field = forwardedFor.size(); field-- > 0;) {
    std::string_view list = forwardedFor[field];
    size_t end = list.size();
    for (;;) {
      // When end is 0, rfind is not called, which avoids searching from position -1. No comma left
      // means this is the field's first entry.
      size_t comma = end == 0 ? std::string_view::npos : list.rfind(',', end - 1);
      size_t begin = comma == std::string_view::npos ? 0 : comma + 1;
      std::string_view entry = Trim(list.substr(begin, end - begin));
      if (!entry.empty()) {
        std::optional<IpBytes> address = ParseIp(WithoutPort(entry));
        // One unreadable entry in the part being read voids the whole answer, even if entries
        // further left would parse.
        if (!address) return std::nullopt;
        if (!InRanges(trusted, *address)) return address;
        leftmost = address;
      }
      if (comma == std::string_view::npos) break;
      end = comma;
    }
  }
  return leftmost;
}

IpBytes LimitKey(const IpBytes& address) {
  IpBytes key = address;
  // Only addresses outside the mapped prefix, that is IPv6, have their last 8 bytes zeroed; IPv4
  // keys stay whole.
  if (!IsMapped(address)) std::memset(key.data() + 8, 0, 8);
  return key;
}

}  // namespace omserver::http
