/*
 * Removes expired rows of the loginvalue table, remembers when the next one can expire, and issues
 * fresh per-account values. The cached moment lets most requests skip the database entirely.
 */
#include "site/login_values.h"

#include <ctime>

#include "core/random.h"
#include "db/dates.h"
#include "db/schema.h"

namespace omserver::site {
namespace {

constexpr const char* kLifetimeSetting = "login_lifetime";
constexpr const char* kPerAccountSetting = "logins_per_account";

// Seconds since 1970 of a date text of the databases ("YYYY-MM-DD HH:MM:SS", UTC); nothing
// for a text that is not one.
std::optional<int64_t> DateSeconds(const std::string& text) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(timegm(&parts));
}

}  // namespace

void LoginValues::expireWhenDue(Host& host) {
  uint64_t generation = host.settingsGeneration();
  // due_ starts at INT64_MIN, so the first call always expires. A changed settings generation
  // forces it too.
  if (host.now() < due_.load(std::memory_order_relaxed) && generation == generation_.load(std::memory_order_relaxed)) return;
  expire(host);
}

int64_t LoginValues::expire(Host& host) {
  uint64_t generation = host.settingsGeneration();
  int64_t now = host.now();
  int64_t lifetime = host.configNumber(kLifetimeSetting, kDefaultLifetime);
  Store::Lease accounts = db::OpenDatabase(host, db::kAccountDatabase);
  Statement expired = accounts->prepare("DELETE FROM loginvalue WHERE created < ?");
  expired.bind(1, db::DateText(now - lifetime)).run();
  int64_t due = now + lifetime;
  std::optional<std::string> oldest = accounts->scalarText("SELECT min(created) FROM loginvalue");
  if (oldest) {
    // Example with created at 1000 and lifetime 100: due is 1101. At 1101 the cutoff is 1001, and
    // since 1000 < 1001 the row goes. The +1 is needed because the delete compares with strict
    // less-than at whole seconds. An unreadable date leaves due a full lifetime away.
    if (std::optional<int64_t> seconds = DateSeconds(*oldest)) due = std::min(due, *seconds + lifetime + 1);
  }
  due_.store(due);
  generation_.store(generation);
  return expired.changes();
}

int32_t LoginValues::issue(Host& host, Database& accounts, int64_t cid) {
  int64_t value = 0;
  // Draws again until the account holds no row with that value. The range fits in int32_t, so the
  // final cast cannot overflow.
  for (bool held = true; held;) {
    value = RandomBetween(1, 2147483646);
    Statement holds = accounts.prepare("SELECT 1 FROM loginvalue WHERE cid = ? AND value = ?");
    holds.bind(1, cid).bind(2, value);
    held = holds.step();
  }
  accounts.prepare("INSERT INTO loginvalue (cid, value, created) VALUES (?, ?, ?)")
      .bind(1, cid)
      .bind(2, value)
      .bind(3, db::DateText(host.now()))
      .run();
  int64_t kept = std::max<int64_t>(host.configNumber(kPerAccountSetting, kDefaultPerAccount), 1);
  // Keeps the new value plus the kept-1 newest others, with ties broken by value. For example,
  // kept=10 leaves 10 rows in all, and kept=1 (LIMIT 0) removes every other row.
  accounts.prepare("DELETE FROM loginvalue WHERE cid = ? AND value <> ? AND value NOT IN "
                   "(SELECT value FROM loginvalue WHERE cid = ? AND value <> ? ORDER BY created DESC, value DESC LIMIT ?)")
      .bind(1, cid)
      .bind(2, value)
      .bind(3, cid)
      .bind(4, value)
      .bind(5, kept - 1)
      .run();
  return static_cast<int32_t>(value);
}

}  // namespace omserver::site
