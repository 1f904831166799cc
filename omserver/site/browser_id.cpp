/*
 * Issues and checks browser keys made of 32 random hexadecimal digits followed by a 16-digit tag,
 * which is the SipHash-2-4 of those digits under a 128-bit site secret. The constructor loads the
 * secret from the settings table inside the host's state, or makes and stores a new one. Both
 * issue and issued go through tagOf, so a key passes only on a server holding the same secret.
 */
#include "site/browser_id.h"

#include <cstdio>
#include <cstring>

#include "core/named_values.h"
#include "core/random.h"

namespace omserver::site {
namespace {

constexpr const char* kSecretSetting = "browser_key";
constexpr size_t kRandomDigits = 32;

// bits must lie between 1 and 63, because shifting a 64-bit value by 64 is undefined; the rounds
// use only 13, 16, 17, 21 and 32.
uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Takes up to 8 bytes, least significant first, and leaves missing high bytes zero: the bytes
// {0x01, 0x02} give 0x0201.
uint64_t LittleEndian(const unsigned char* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Only lowercase digits pass, so a key written in uppercase is rejected.
bool IsHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::array<uint8_t, 16> FromHex(const std::string& hex) {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < bytes.size() && 2 * i + 1 < hex.size(); ++i) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes[i] = static_cast<uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  }
  return bytes;
}

}  // namespace

uint64_t SipHash24(const std::array<uint8_t, 16>& key, std::string_view data) {
  const uint64_t k0 = LittleEndian(key.data(), 8), k1 = LittleEndian(key.data() + 8, 8);
  uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
  uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
  auto round = [&] {
    v0 += v1; v1 = Rotate(v1, 13); v1 ^= v0; v0 = Rotate(v0, 32);
    v2 += v3; v3 = Rotate(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotate(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotate(v1, 17); v1 ^= v2; v2 = Rotate(v2, 32);
  };
  auto absorb = [&](uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // whole is the size rounded down to a multiple of 8. For a 32-digit input, whole is 32, so the
  // last word holds no data bytes and only the length 32 in its top byte.
  size_t whole = data.size() / 8 * 8;
  for (size_t at = 0; at < whole; at += 8) absorb(LittleEndian(bytes + at, 8));
  absorb(LittleEndian(bytes + whole, data.size() - whole) | uint64_t{data.size() & 255} << 56);
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

BrowserIds::BrowserIds(Host& host) {
  std::string secret = host.withState([&](Database& db) {
    std::optional<std::string> kept = NamedValueIn(db, kSettingsTable, kSecretSetting);
    // secret_ holds 16 bytes, so a kept value counts only if it is 32 lowercase hexadecimal
    // digits. Anything else is replaced and overwritten in the settings.
    if (kept && kept->size() == 2 * secret_.size() && IsHex(*kept)) return *kept;
    std::string made = RandomHex(secret_.size());
    host.setConfigIn(db, kSecretSetting, made);
    return made;
  });
  secret_ = FromHex(secret);
}

std::string BrowserIds::tagOf(std::string_view random) const {
  char tag[17];
  // The "%016llx" format zero-pads the tag, so it is always 16 digits; the 17th char is the
  // terminator.
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(SipHash24(secret_, random)));
  return tag;
}

std::string BrowserIds::issue() const {
  std::string random = RandomHex(kRandomDigits / 2);
  return random + tagOf(random);
}

bool BrowserIds::issued(std::string_view id) const {
  // A key must be exactly 48 lowercase hexadecimal digits, 32 random and 16 of tag. Checking this
  // first keeps the tag reads at positions 32 to 47 within the id.
  if (id.size() != kLength || !IsHex(id)) return false;
  std::string expected = tagOf(id.substr(0, kRandomDigits));
  // Compared whole, so the time taken tells nothing of how much of a tag was right.
  unsigned char differ = 0;
  for (size_t i = 0; i < expected.size(); ++i) differ |= static_cast<unsigned char>(expected[i] ^ id[kRandomDigits + i]);
  return differ == 0;
}

}  // namespace omserver::site
