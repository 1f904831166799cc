/*
 * Decides who may open the operator pages: a client address inside the configured ranges, or else
 * the operator password sent by HTTP Basic on a secure request. The Basic header is base64-decoded
 * by hand and its password compared in time that does not depend on where a guess first goes
 * wrong. ReadOperatorPassword loads that password from a file at start and refuses short ones.
 */
#include "http/operator_access.h"

#include <fstream>
#include <optional>
#include <stdexcept>

#include "core/parse.h"

namespace omserver::http {
namespace {

// Standard base64 with padding; nothing for anything else.
std::optional<std::string> Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  // Six bits are added per character and a byte is emitted whenever 8 or more are held. "TWE"
  // holds 18 bits, gives 2 bytes, and drops the 2 left over. Older bits shifted past 32 are never
  // read again.
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    int six = value(c);
    if (six < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(six);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  return out;
}

// Compares every byte whatever the first difference, so that the time taken does not tell
// how much of a guess was right.
bool SameSecret(std::string_view given, std::string_view expected) {
  // A length mismatch already marks a difference. The loop always runs over the expected length,
  // so its time depends only on that length.
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(expected[i]) ^ other;
  }
  return difference == 0;
}

// The password of "Authorization: Basic base64(user:password)"; the user name is not asked.
std::optional<std::string> BasicPassword(std::string_view header) {
  constexpr std::string_view kScheme = "Basic ";
  // The scheme is matched without regard to case, and something must follow "Basic ".
  if (header.size() <= kScheme.size() || !EqualNoCase(header.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  std::string_view encoded = header.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  std::optional<std::string> decoded = Base64Decode(encoded);
  if (!decoded) return std::nullopt;
  // The split is at the first colon, so the password itself may contain colons.
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return decoded->substr(colon + 1);
}

}  // namespace

OperatorVerdict CheckOperator(const OperatorAccess& access, const Request& request) {
  std::optional<IpBytes> client = ParseIp(request.clientAddress);
  // An operator address is enough on its own, even on a request that is not secure.
  if (client && InRanges(access.from, *client)) return OperatorVerdict::Allowed;
  // With no password set or without a secure request, the answer is Refused and never AskPassword,
  // so no challenge is sent.
  if (access.password.empty() || !request.secure) return OperatorVerdict::Refused;
  if (!request.hasHeader("Authorization")) return OperatorVerdict::AskPassword;
  std::optional<std::string> password = BasicPassword(request.header("Authorization"));
  if (password && SameSecret(*password, access.password)) return OperatorVerdict::Allowed;
  // A header that is not readable Basic ends here too, not only a wrong password.
  return OperatorVerdict::WrongPassword;
}

std::string ReadOperatorPassword(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string password;
  // Only the first line is read; a file that is empty or missing throws.
  if (!in || !std::getline(in, password)) throw std::runtime_error("cannot read the operator password from \"" + file + "\"");
  // Drops the '\r' a CRLF file leaves; an empty line then fails the length test, since 0 is less
  // than 12.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.size() < OperatorAccess::kShortestPassword) {
    throw std::runtime_error("the operator password in \"" + file + "\" is shorter than " +
                             std::to_string(OperatorAccess::kShortestPassword) + " characters");
  }
  return password;
}

}  // namespace omserver::http
