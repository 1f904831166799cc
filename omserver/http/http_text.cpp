/*
 * Decodes and encodes the small text forms HTTP requests and replies carry. All decoding goes
 * through one percent decoder, called with or without the '+' as blank rule, and the url-encoded
 * and Cookie parsers split text first and decode each piece. CookieEncode escapes the bytes
 * outside the chosen character set, so CookieDecode gives the original text back. The remaining
 * checks test whether a redirect target or local path may be used.
 */
#include "http/http_text.h"
#include "core/parse.h"

#include <cctype>
#include <cstdio>

namespace omserver::http {
namespace {

// Returns -1 for anything that is not a hex digit; callers test for a value of 0 or more.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works one input byte at a time, so an escaped "%2B" becomes '+' and never a blank. With
// plusIsBlank, "a%41+b" gives "aA b". Decoded bytes may be any value, NUL included.
std::string PercentDecode(const std::string& text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Trim(const std::string& text) {
  // Only blanks and tabs are trimmed; a text made only of them gives an empty string.
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The characters a cookie value may hold unquoted, less '%', which carries the escapes.
bool IsCookieValueChar(unsigned char c) {
  return c == 0x21 || (c >= 0x23 && c <= 0x2B && c != 0x25) || (c >= 0x2D && c <= 0x3A) ||
         (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
}

// A cookie name: the token characters, with ':' and '.' that the plug-ins' names use.
bool IsCookieNameChar(unsigned char c) {
  // Control bytes, blank, DEL and bytes past ASCII are refused first, and the switch then refuses
  // the separators and '%'.
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case '\\': case '"':
    case '/': case '[': case ']': case '?': case '=': case '{': case '}': case '%':
      return false;
    default:
      return true;
  }
}

}  // namespace

// Query strings and form bodies take '+' as a blank.
std::string UrlDecode(const std::string& text) { return PercentDecode(text, true); }

// '+' stays literal in a path.
std::string PathDecode(std::string_view path) { return PercentDecode(std::string(path), false); }

NameValues ParseUrlEncoded(const std::string& text) {
  NameValues pairs;
  size_t start = 0;
  // Using <= lets the piece after the last '&' (or the whole text when there is none) be read.
  // Empty pieces from "a&&b" are skipped.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    if (!piece.empty()) {
      size_t equals = piece.find('=');
      std::string name = UrlDecode(piece.substr(0, equals));
      std::string value = equals == std::string::npos ? std::string() : UrlDecode(piece.substr(equals + 1));
      // A pair whose name decodes empty ("=x") is dropped; "x=%41+b" gives ("x", "A b").
      if (!name.empty()) pairs.emplace_back(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return pairs;
}

NameValues ParseCookieHeader(const std::string& header) {
  NameValues pairs;
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string piece = Trim(header.substr(start, end - start));
    size_t equals = piece.find('=');
    // Pieces with no '=' or with '=' first are skipped. Surrounding quotes are removed from the
    // value before it is decoded.
    if (equals != std::string::npos && equals > 0) {
      std::string value = Trim(piece.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      pairs.emplace_back(CookieDecode(Trim(piece.substr(0, equals))), CookieDecode(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string CookieEncode(const std::string& text, bool isName) {
  std::string out;
  for (unsigned char c : text) {
    // isName picks the character set. Every other byte becomes '%' plus two uppercase hex digits,
    // so a value "a b;" is written "a%20b%3B". The 4-byte buffer holds those 3 characters and the
    // NUL.
    if (isName ? IsCookieNameChar(c) : IsCookieValueChar(c)) {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

// '+' is not turned into a blank, to match CookieEncode, which never writes a blank as '+'.
std::string CookieDecode(const std::string& text) { return PercentDecode(text, false); }

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Each character is replaced at most once, so an '&' produced by an escape is never escaped
  // again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool IsSafeTarget(const std::string& url) {
  for (unsigned char c : url) {
    // Control bytes and DEL are refused anywhere in the address before the scheme is examined.
    if (c < 0x20 || c == 0x7F) return false;
  }
  size_t colon = url.find(':');
  size_t stop = url.find_first_of("/?#");
  if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) return true;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

bool IsLocalPath(std::string_view target) {
  // "/" alone passes. "//x" and "/\x" fail the second-byte test.
  if (target.empty() || target[0] != '/') return false;
  if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return false;
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F || c == '\\') return false;
  }
  return true;
}

std::optional<uint32_t> ParseClientAddress(const std::string& text) { return ParseIpv4(text); }

}  // namespace omserver::http
