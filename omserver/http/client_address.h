// Who a request is from, as the server's limits, its log and the operator pages see it: the
// socket's peer, or, when the peer is a proxy the operator trusts (--trusted-proxy), the
// client that proxy names in X-Forwarded-For. Addresses and ranges of them ("10.0.0.0/8",
// "::1") are read once, at start, into 16-byte IPv6 form (an IPv4 address as ::ffff:a.b.c.d),
// so that a dual-stack socket's "::ffff:127.0.0.1" and "127.0.0.1" are one client.
#ifndef OM_OMSERVER_HTTP_CLIENT_ADDRESS_H
#define OM_OMSERVER_HTTP_CLIENT_ADDRESS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omserver::http {

using IpBytes = std::array<uint8_t, 16>;

// "a.b.c.d", an IPv6 text, or an IPv4-mapped one; nothing for anything else (a name, a
// port, blanks). IPv6 zone suffixes ("%eth0") are not addresses a client can be told by.
std::optional<IpBytes> ParseIp(std::string_view text);
// The address as a client is shown: dotted for IPv4 (mapped ones too), else IPv6 text.
std::string IpText(const IpBytes& address);

struct AddressRange {
  IpBytes first{};
  int prefixBits = 128;  // of the 16-byte form: an IPv4 /24 is 120

  bool contains(const IpBytes& address) const;
};
// "ADDR" or "ADDR/BITS" (BITS of the address as written: up to 32 for IPv4, 128 for IPv6);
// nothing when it is neither. Bits past the prefix are ignored ("10.1.2.3/8" is 10.0.0.0/8).
std::optional<AddressRange> ParseAddressRange(std::string_view text);
bool InRanges(const std::vector<AddressRange>& ranges, const IpBytes& address);

// The loopback addresses, 127.0.0.1 and ::1.
std::vector<AddressRange> LoopbackRanges();

// The client a trusted proxy forwarded the request for: the X-Forwarded-For lists (every
// field, in order, as one list) read from the right, the first address that is not itself
// a trusted proxy. A proxy appends the address it took the request from, so what a client
// wrote itself stands to the left of it and is never reached. When every entry is trusted,
// the leftmost; nothing when the list is empty or an entry that must be read is not an
// address (the peer then stands for the client). An entry may carry a port
// ("1.2.3.4:5678", "[::1]:80"); it is dropped.
std::optional<IpBytes> ForwardedClient(const std::vector<std::string_view>& forwardedFor,
                                       const std::vector<AddressRange>& trusted);

// The key the per-address limits count under: the address, an IPv6 one cut to its /64 (one
// machine is given a whole /64, and would otherwise hold as many keys as it likes).
IpBytes LimitKey(const IpBytes& address);

}  // namespace omserver::http

#endif
