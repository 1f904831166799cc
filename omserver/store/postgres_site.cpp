#include "store/postgres_site.h"

#include <cctype>
#include <cstdio>

#include "store/database.h"
#include "store/hash.h"
#include "store/store.h"

namespace omserver {
namespace {

bool ValidSite(const std::string& site) {
  if (site.empty() || site.size() > 40 || !std::islower(static_cast<unsigned char>(site[0]))) return false;
  for (char c : site) {
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

}  // namespace

PostgresUrl ParsePostgresUrl(const std::string& url) {
  PostgresUrl parsed;
  size_t query = url.find('?');
  parsed.connect = url.substr(0, query);
  if (query != std::string::npos) {
    std::string kept;
    size_t at = query + 1;
    while (at <= url.size()) {
      size_t end = url.find('&', at);
      if (end == std::string::npos) end = url.size();
      std::string parameter = url.substr(at, end - at);
      if (parameter.rfind("site=", 0) == 0) {
        parsed.site = parameter.substr(5);
      } else if (!parameter.empty()) {
        kept += (kept.empty() ? "?" : "&") + parameter;
      }
      at = end + 1;
    }
    parsed.connect += kept;
  }
  // postgresql://USER:PASSWORD@HOST... is shown as postgresql://USER@HOST...
  parsed.shown = parsed.connect;
  size_t scheme = parsed.shown.find("://");
  size_t atSign = parsed.shown.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  size_t slash = parsed.shown.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (scheme != std::string::npos && atSign != std::string::npos && (slash == std::string::npos || atSign < slash)) {
    size_t colon = parsed.shown.find(':', scheme + 3);
    if (colon != std::string::npos && colon < atSign) parsed.shown.erase(colon, atSign - colon);
  }
  return parsed;
}

bool IsPostgresUrl(const std::string& url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::string PostgresSiteName(const std::string& url, const std::filesystem::path& dataDir) {
  PostgresUrl parsed = ParsePostgresUrl(url);
  if (parsed.site) {
    if (!ValidSite(*parsed.site)) {
      throw StoreError("the site \"" + *parsed.site + "\" of the store URL needs 1 to 40 lower-case letters, digits "
                       "and '_', beginning with a letter");
    }
    return *parsed.site;
  }
  std::error_code unknown;
  std::filesystem::path whole = std::filesystem::weakly_canonical(std::filesystem::absolute(dataDir), unknown);
  if (unknown) whole = std::filesystem::absolute(dataDir).lexically_normal();
  if (!whole.has_filename()) whole = whole.parent_path();  // "DIR/" is DIR
  std::string base;
  for (char c : whole.filename().string()) {
    if (base.size() == 20) break;
    base += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '_';
  }
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08llx", static_cast<unsigned long long>(Hash64(whole.string()) & 0xffffffffull));
  return "om_" + base + "_" + hash;
}

std::string SiteSchema(const std::string& site, int32_t database) {
  return site + (database == kHostState ? std::string("_host") : "_db" + std::to_string(database));
}

std::string SiteSchemaPattern(const std::string& site) { return "^" + site + "_(host|db[0-9]+)$"; }

}  // namespace omserver
