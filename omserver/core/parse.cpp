/*
 * Reads whole numbers and IPv4 addresses out of text, compares texts without regard to ASCII case,
 * and finds or sets names in ordered name/value lists. ParseIpv4 first checks that each octet is
 * one to three plain digits. It then lets ParseWholeNumber enforce the 0 to 255 range, so a
 * hexadecimal octet is never accepted.
 */
#include "core/parse.h"

#include <charconv>

namespace omserver {

std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t low, int64_t high) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size must exceed 2, so a bare "0x" stays decimal; from_chars then stops at the 'x' and the
  // text is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars takes no sign of its own here, so "--5" or "0x-5" are refused.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kLargestNegative = uint64_t{1} << 63;
  // A negative value may reach 2^63 (INT64_MIN), a positive one only 2^63 - 1.
  if (negative ? magnitude > kLargestNegative : magnitude > kLargestNegative - 1) return std::nullopt;
  // Unsigned wrap-around negates: a magnitude of 5 becomes 2^64 - 5, which casts to -5, and 2^63
  // casts to INT64_MIN.
  int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseIpv4(std::string_view text) {
  if (text == "::1") return 0x7F000001u;
  if (text.substr(0, 7) == "::ffff:") text.remove_prefix(7);
  uint32_t address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    // The fourth octet takes the rest of the text, so trailing text such as ".5" in "1.2.3.4.5"
    // fails the digit check.
    size_t dot = octet < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
    std::string_view digits = text.substr(0, dot);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::optional<int64_t> value = ParseWholeNumber(digits, 0, 255);
    if (!value) return std::nullopt;
    address = (address << 8) | static_cast<uint32_t>(*value);
    // The first three octets also skip their dot.
    text.remove_prefix(octet < 3 ? dot + 1 : dot);
  }
  return address;
}

const std::string* FindValue(const NameValues& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return &value;
  }
  return nullptr;
}

void SetValue(NameValues& pairs, std::string_view name, std::string_view value) {
  for (auto& [key, current] : pairs) {
    if (key == name) {
      current = value;
      return;
    }
  }
  // A name not yet present goes at the end, so the list keeps the order of first setting.
  pairs.emplace_back(name, value);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Subtracting 32 maps ASCII 'a' to 'z' onto upper case, and other bytes compare unchanged.
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace omserver
