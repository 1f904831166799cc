/*
 * Reads, sets, removes and counts rows of a name-value table on a connection the caller already
 * holds in a transaction. CountIn is a read followed by an upsert, so it depends on the caller's
 * transaction to keep the two together.
 */
#include "core/named_values.h"

#include <stdexcept>

#include "core/parse.h"

namespace omserver {

std::optional<std::string> NamedValueIn(Database& db, NamedValues table, const std::string& name) {
  // The table name is pasted into the SQL; only the name is bound as a parameter.
  Statement statement = db.prepare(std::string("SELECT value FROM ") + table.table + " WHERE name = ?");
  statement.bind(1, name);
  if (!statement.step()) return std::nullopt;
  return statement.columnText(0);
}

void SetNamedValueIn(Database& db, NamedValues table, const std::string& name, const std::optional<std::string>& value) {
  if (!value) {
    db.prepare(std::string("DELETE FROM ") + table.table + " WHERE name = ?").bind(1, name).run();
    return;
  }
  // An upsert: a new name is inserted, and an existing one has its value replaced.
  db.prepare(std::string("INSERT INTO ") + table.table +
             " (name, value) VALUES (?, ?) ON CONFLICT (name) DO UPDATE SET value = excluded.value")
      .bind(1, name)
      .bind(2, *value)
      .run();
}

int64_t CountIn(Database& db, NamedValues table, const std::string& name, int64_t amount) {
  int64_t count = 0;
  if (std::optional<std::string> kept = NamedValueIn(db, table, name)) count = ParseWholeNumber(*kept).value_or(0);
  // Checks before adding, so the sum never overflows: a count of INT64_MAX - 1 with amount 2
  // throws, and a negative amount is checked against INT64_MIN the same way.
  if (amount > 0 ? count > INT64_MAX - amount : count < INT64_MIN - amount) {
    throw std::overflow_error("the count \"" + name + "\" of " + table.table + " cannot go past " + std::to_string(count));
  }
  count += amount;
  SetNamedValueIn(db, table, name, std::to_string(count));
  return count;
}

}  // namespace omserver
