#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace omserver {

void RandomBytes(void* bytes, size_t size) {
  auto* out = static_cast<unsigned char*>(bytes);
  size_t filled = 0;
  while (filled < size) {
    // The kernel may hand over fewer bytes than asked for, or be interrupted by a signal.
    ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      throw RandomUnavailable(std::string("the operating system gives no random bytes: ") + std::strerror(errno));
    }
  }
}

uint64_t RandomNumber() {
  uint64_t number;
  RandomBytes(&number, sizeof number);
  return number;
}

int64_t RandomBetween(int64_t low, int64_t high) {
  if (low > high) {
    throw std::invalid_argument("no random number lies between " + std::to_string(low) + " and " + std::to_string(high));
  }
  // The count of numbers in the range; 0 stands for all 2^64 of them.
  uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
  uint64_t draw = RandomNumber();
  if (span != 0) {
    // Draws below the threshold would make the low remainders likelier than the others.
    uint64_t threshold = (0 - span) % span;
    while (draw < threshold) draw = RandomNumber();
    draw %= span;
  }
  return static_cast<int64_t>(static_cast<uint64_t>(low) + draw);
}

std::string RandomHex(size_t bytes) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char drawn[64];
  std::string text;
  text.reserve(2 * bytes);
  while (bytes > 0) {
    size_t now = bytes < sizeof drawn ? bytes : sizeof drawn;
    RandomBytes(drawn, now);
    for (size_t i = 0; i < now; ++i) {
      text += kHex[drawn[i] >> 4];
      text += kHex[drawn[i] & 15];
    }
    bytes -= now;
  }
  // Bytes once handed out as a secret leave no copy behind on the stack.
  explicit_bzero(drawn, sizeof drawn);
  return text;
}

}  // namespace omserver
