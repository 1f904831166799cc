#include "http/same_site.h"

#include <cctype>

namespace omserver::http {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// host[:port] in small letters, without the scheme's own port.
std::string Normalised(std::string_view authority, std::string_view defaultPort) {
  std::string text = Lower(authority);
  size_t colon = text.rfind(':');
  if (colon != std::string::npos && text.find(']', colon) == std::string::npos &&
      std::string_view(text).substr(colon + 1) == defaultPort) {
    text.erase(colon);
  }
  return text;
}

}  // namespace

std::string AuthorityOf(std::string_view url) {
  size_t separator = url.find("://");
  if (separator == std::string_view::npos) return {};
  std::string scheme = Lower(url.substr(0, separator));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = url.substr(separator + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  return Normalised(rest, scheme == "http" ? "80" : "443");
}

bool FromAnotherSite(const Request& request) {
  // "same-site" is another origin of the same registrable domain (a sibling host, another
  // port or scheme): not this site's own pages either.
  std::string fetchSite = Lower(request.header("Sec-Fetch-Site"));
  if (fetchSite == "cross-site" || fetchSite == "same-site") return true;
  // The Host header names this site as the browser addressed it; its port is left out when
  // it is the scheme's own (80 behind plain HTTP, 443 behind a TLS front).
  std::string host = Normalised(request.header("Host"), "80");
  std::string hostTls = Normalised(request.header("Host"), "443");
  auto elsewhere = [&](std::string_view url) {
    std::string authority = AuthorityOf(url);
    return authority.empty() || (authority != host && authority != hostTls);
  };
  if (request.hasHeader("Origin")) {
    std::string_view origin = request.header("Origin");
    if (origin == "null" || elsewhere(origin)) return true;
  }
  if (request.hasHeader("Referer") && elsewhere(request.header("Referer"))) return true;
  return false;
}

}  // namespace omserver::http
