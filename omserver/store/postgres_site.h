// A PostgreSQL store's URL and the site it names. A store URL is libpq's,
// postgresql://USER@HOST:PORT/DB (any of libpq's parameters may follow), plus one of ours:
// `site=NAME`. The site keeps each database in a schema of its own in DB: NAME_host (the
// host's state) and NAME_dbN for database N. Without `site`, the site is named after the data
// directory (its last name and a hash of its whole path), so servers given the same URL and
// the same data directory path share one site, and tests on data directories of their own
// are kept apart.
#ifndef OM_OMSERVER_STORE_POSTGRES_SITE_H
#define OM_OMSERVER_STORE_POSTGRES_SITE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace omserver {

// True for a postgresql:// (or postgres://) URL.
bool IsPostgresUrl(const std::string& url);

// The site a URL and a data directory name (the `site` parameter, or the data directory's).
// Throws StoreError for a `site` that is not 1 to 40 lower-case letters, digits and '_'
// beginning with a letter.
std::string PostgresSiteName(const std::string& url, const std::filesystem::path& dataDir);

// A store URL taken apart.
struct PostgresUrl {
  std::string connect;  // the URL as libpq reads it, without our parameters
  std::optional<std::string> site;
  std::string shown;  // without a password, for messages
};
PostgresUrl ParsePostgresUrl(const std::string& url);

// The schema of a site's database, and a pattern (a POSIX regular expression) that matches
// the names of every schema of the site and of no other site.
std::string SiteSchema(const std::string& site, int32_t database);
std::string SiteSchemaPattern(const std::string& site);

}  // namespace omserver

#endif
