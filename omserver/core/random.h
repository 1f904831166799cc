// The host's one source of unpredictable numbers: the operating system's (getrandom). Every
// secret the host hands out (session ids, browser ids, login values, activation codes,
// tickets and keys) and every number a plug-in draws with RandomRange comes from it.
// Nothing configurable makes it repeat, so no setting of a running site can make a secret
// predictable.
#ifndef OM_OMSERVER_CORE_RANDOM_H
#define OM_OMSERVER_CORE_RANDOM_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace omserver {

// The operating system could not give random bytes (a kernel without getrandom); whatever
// needed them fails rather than go on with a guessable value.
class RandomUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills size bytes with the operating system's random bytes.
void RandomBytes(void* bytes, size_t size);
// 64 random bits.
uint64_t RandomNumber();
// A number in [low, high] (low <= high), every one equally likely.
int64_t RandomBetween(int64_t low, int64_t high);
// bytes random bytes in lower-case hexadecimal (two digits each).
std::string RandomHex(size_t bytes);

}  // namespace omserver

#endif
