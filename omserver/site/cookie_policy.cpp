/*
 * Rewrites every Set-Cookie header so that the site decides HttpOnly, SameSite and Secure,
 * whatever the cookie carried. Each cookie keeps its name=value and its other attributes. HttpOnly
 * is added unless the name is listed in "script_cookies". SameSite is Lax for the site cookie and
 * Strict for all others. Secure is added when "https" is 1. CookiePolicy::Of reads the
 * configuration, and ApplyCookiePolicy edits the headers in place.
 */
#include "site/cookie_policy.h"

#include <algorithm>

#include "core/parse.h"
#include "site/browser_id.h"

namespace omserver::site {
namespace {

// The attributes the policy decides; a cookie's own are dropped, whatever their case.
constexpr std::string_view kDecided[] = {"httponly", "samesite", "secure"};

// Strips only spaces and tabs.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only the name before '=' is compared, so "SameSite=None" and " secure" both count as decided.
bool Decided(std::string_view attribute) {
  std::string_view name = Trim(attribute.substr(0, attribute.find('=')));
  return std::any_of(std::begin(kDecided), std::end(kDecided), [&](std::string_view decided) { return EqualNoCase(name, decided); });
}

}  // namespace

CookiePolicy CookiePolicy::Of(Host& host) {
  CookiePolicy policy;
  policy.secure = host.configNumber("https", 0) == 1;
  std::string names = host.config("script_cookies").value_or("");
  // Both commas and spaces separate names. The empty pieces left by ", " are skipped by the end >
  // at test, so "a, b" gives a and b.
  std::replace(names.begin(), names.end(), ',', ' ');
  size_t at = 0;
  while (at < names.size()) {
    size_t end = names.find(' ', at);
    if (end == std::string::npos) end = names.size();
    if (end > at) policy.scriptReadable.push_back(names.substr(at, end - at));
    at = end + 1;
  }
  return policy;
}

std::string_view SameSiteOf(std::string_view cookieName) { return cookieName == kSiteCookie ? "Lax" : "Strict"; }

void ApplyCookiePolicy(std::vector<std::pair<std::string, std::string>>& headers, const CookiePolicy& policy) {
  for (auto& [field, value] : headers) {
    if (!EqualNoCase(field, "Set-Cookie")) continue;
    std::string_view text = value;
    // The name is the trimmed text before '=' in the first segment; a segment without '=' is taken
    // whole as the name.
    std::string_view pair = text.substr(0, text.find(';'));
    std::string name(Trim(pair.substr(0, pair.find('='))));
    std::string rewritten(pair);
    size_t at = pair.size();
    // Each pass starts at a ';' and takes the text up to the next one. Empty attributes from ";;"
    // or a trailing ';' are dropped. For example, "id=1; Path=/; secure" becomes "id=1; Path=/;
    // HttpOnly; SameSite=Strict".
    while (at < text.size()) {
      size_t end = text.find(';', at + 1);
      if (end == std::string_view::npos) end = text.size();
      std::string_view attribute = text.substr(at + 1, end - at - 1);
      if (!Trim(attribute).empty() && !Decided(attribute)) {
        rewritten += "; ";
        rewritten += Trim(attribute);
      }
      at = end;
    }
    // The match is exact and case-sensitive against the configured names.
    bool readable = std::find(policy.scriptReadable.begin(), policy.scriptReadable.end(), name) != policy.scriptReadable.end();
    if (!readable) rewritten += "; HttpOnly";
    rewritten += "; SameSite=";
    rewritten += SameSiteOf(name);
    if (policy.secure) rewritten += "; Secure";
    value = std::move(rewritten);
  }
}

}  // namespace omserver::site
