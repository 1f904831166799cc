/*
 * Keeps the database faults as entries in the host's config: each is a name built from a prefix
 * plus a database number or tag. Flag faults count as set when their entry exists. Numbered faults
 * store an int that is parsed back when read. Setters write an entry or pass nullopt to drop it.
 * Listing and clearing instead query the config table directly, through withState.
 */
#include "db/faults.h"

#include "core/host.h"
#include "core/parse.h"

namespace omserver {
namespace {

// Names of the configuration entries; a tag follows the prefix as it is.
const char kOffline[] = "db.offline";
const char kOpenPrefix[] = "db.open-error.";
const char kExecutePrefix[] = "db.execute-fails.";
const char kNextResultPrefix[] = "db.next-result-fails.";

// A missing entry gives no value; otherwise the result is whatever ParseInt32 makes of the stored
// text.
std::optional<int32_t> Number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ParseInt32(*text);
}

}  // namespace

// Only the entry's presence counts; the "1" written by the setter is never read.
bool DatabasesOffline(Host& host) { return host.config(kOffline).has_value(); }
void SetDatabasesOffline(Host& host, bool offline) {
  host.setConfig(kOffline, offline ? std::optional<std::string>("1") : std::nullopt);
}

void SetDbOpenFault(Host& host, int32_t database, std::optional<int32_t> error) {
  // For example, database 1 with error -6 stores "db.open-error.1" with the value -6.
  host.setConfigNumber(kOpenPrefix + std::to_string(database), error);
}
std::optional<int32_t> DbOpenFault(Host& host, int32_t database) {
  return Number(host.config(kOpenPrefix + std::to_string(database)));
}

void SetDbExecuteFault(Host& host, const std::string& tag, bool fail) {
  host.setConfig(kExecutePrefix + tag, fail ? std::optional<std::string>("1") : std::nullopt);
}
bool DbExecuteFault(Host& host, const std::string& tag) { return host.config(kExecutePrefix + tag).has_value(); }

void SetDbNextResultFault(Host& host, const std::string& tag, std::optional<int32_t> k) {
  host.setConfigNumber(kNextResultPrefix + tag, k);
}
std::optional<int32_t> DbNextResultFault(Host& host, const std::string& tag) {
  return Number(host.config(kNextResultPrefix + tag));
}

std::vector<std::string> ListDbFaults(Host& host) {
  return host.withState([](Database& db) {
    std::vector<std::string> lines;
    // Rows come sorted by name, so the list order is stable. A db.* entry that matches none of the
    // known names adds no line.
    Statement entries = db.prepare("SELECT name, value FROM config WHERE name LIKE 'db.%' ORDER BY name");
    while (entries.step()) {
      std::string name = entries.columnText(0), value = entries.columnText(1);
      // Gives the tag or database number after a prefix: "db.execute-fails.X" yields "X".
      auto after = [&](const std::string& prefix) { return name.substr(prefix.size()); };
      if (name == kOffline) {
        lines.push_back("offline");
      } else if (name.rfind(kOpenPrefix, 0) == 0) {
        lines.push_back("open " + after(kOpenPrefix) + " " + value);
      } else if (name.rfind(kExecutePrefix, 0) == 0) {
        lines.push_back("execute " + after(kExecutePrefix));
      } else if (name.rfind(kNextResultPrefix, 0) == 0) {
        lines.push_back("next-result " + after(kNextResultPrefix) + " " + value);
      }
    }
    return lines;
  });
}

void ClearDbFaults(Host& host) {
  host.withState([&](Database& db) {
    std::vector<std::string> names;
    // All names are gathered before any is removed, so the table is not changed while this query
    // is still stepping over it.
    for (Statement entries = db.prepare("SELECT name FROM config WHERE name LIKE 'db.%'"); entries.step();) {
      names.push_back(entries.columnText(0));
    }
    for (const std::string& name : names) host.setConfigIn(db, name, std::nullopt);
  });
}

}  // namespace omserver
