// The host's one hash of a text: 64-bit FNV-1a, the same number in every process and build,
// so it can name what several processes share (a site's lock, its schemas) and key the
// services' text cipher.
#ifndef OM_OMSERVER_STORE_HASH_H
#define OM_OMSERVER_STORE_HASH_H

#include <cstdint>
#include <string_view>

namespace omserver {

inline constexpr uint64_t kHashBasis = 0xcbf29ce484222325ull;

inline uint64_t Hash64(std::string_view text, uint64_t basis = kHashBasis) {
  uint64_t hash = basis;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

}  // namespace omserver

#endif
