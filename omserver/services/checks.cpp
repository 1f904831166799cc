// The host's checks and numbers: the databases' offline switch (IsDbOffline), feature
// switches (GetFeatureSwitch), name screening (ScreenName), the host number
// (GetHostNumber) and the random source (RandomRange).
#include "db/faults.h"
#include "db/schema.h"

#include "services/admin.h"
#include "services/slots.h"
#include "core/random.h"
#include "services/service_slot.h"
#include "services/tables.h"

namespace omserver::services {
namespace {

// Pairs each switch state with the text kept in svc_switches. SwitchName and ParseSwitch both walk
// kSwitchRows, so a state and its stored name change together.
struct SwitchRow {
  SwitchState state;
  const char* name;
};
constexpr SwitchRow kSwitchRows[] = {
    {SwitchState::On, "on"},
    {SwitchState::Off, "off"},
    {SwitchState::Unreadable, "unreadable"},
};

}  // namespace

// One switch for the whole host: the databases' own offline fault, so IsDbOffline and
// DbOpen (-6) always agree.
void SetDbOffline(Host& host, bool offline) { SetDatabasesOffline(host, offline); }

// Reads the same databases' offline fault that SetDbOffline writes.
bool DbOffline(Host& host) { return DatabasesOffline(host); }

const char* SwitchName(SwitchState state) {
  for (const SwitchRow& row : kSwitchRows) {
    if (row.state == state) return row.name;
  }
  // Reached only for a state with no row in kSwitchRows, and such a state is named as the default,
  // "on".
  return "on";
}

std::optional<SwitchState> ParseSwitch(const std::string& text) {
  for (const SwitchRow& row : kSwitchRows) {
    if (text == row.name) return row.state;
  }
  // Names must match exactly, letter case included, so "On" yields nothing.
  return std::nullopt;
}

void SetFeatureSwitch(Host& host, int32_t feature, std::optional<SwitchState> state) {
  WithServices(host, [&](Database& db) {
    // Marks the settings as changed within this write, which is what lets GetFeatureSwitch's
    // in-memory copy be read again.
    host.settingsChangedIn(db);
    if (state) {
      // An upsert: setting the same feature again replaces its state instead of adding a second
      // row.
      db.prepare("INSERT INTO svc_switches (feature, state) VALUES (?, ?) ON CONFLICT(feature) DO UPDATE SET state = excluded.state")
          .bind(1, int64_t{feature})
          .bind(2, SwitchName(*state))
          .run();
    } else {
      // No state deletes the row, and GetFeatureSwitch then answers the feature as on.
      db.prepare("DELETE FROM svc_switches WHERE feature = ?").bind(1, int64_t{feature}).run();
    }
  });
}

std::map<int32_t, SwitchState> FeatureSwitches(Host& host) {
  return ReadServices(host, [](Database& db) {
    std::map<int32_t, SwitchState> switches;
    Statement statement = db.prepare("SELECT feature, state FROM svc_switches ORDER BY feature");
    while (statement.step()) {
      // A stored state text that ParseSwitch does not know is read as on rather than failing the
      // whole read.
      switches[static_cast<int32_t>(statement.columnInt(0))] = ParseSwitch(statement.columnText(1)).value_or(SwitchState::On);
    }
    return switches;
  });
}

void AddScreenedName(Host& host, const std::string& name) {
  // The check runs before any database work, so an empty name writes nothing.
  if (name.empty()) throw std::invalid_argument("an empty name cannot be refused");
  WithServices(host, [&](Database& db) {
    // A row that would conflict with one already kept is skipped, so adding a name twice raises no
    // error.
    db.prepare("INSERT INTO svc_screened_names (name) VALUES (?) ON CONFLICT DO NOTHING").bind(1, name).run();
  });
}

void RemoveScreenedName(Host& host, const std::string& name) {
  // Removing a name that is not listed deletes nothing and reports nothing.
  WithServices(host, [&](Database& db) { db.prepare("DELETE FROM svc_screened_names WHERE name = ?").bind(1, name).run(); });
}

std::vector<std::string> ScreenedNames(Host& host) {
  return WithServices(host, [](Database& db) {
    std::vector<std::string> names;
    Statement statement = db.prepare("SELECT name FROM svc_screened_names ORDER BY name");
    while (statement.step()) names.push_back(statement.columnText(0));
    return names;
  });
}

void SetHostNumber(Host& host, std::optional<int32_t> number) { host.setConfigNumber("host_number", number); }

}  // namespace omserver::services

namespace omserver::slots {

using namespace omserver::services;

int32_t IsDbOffline(HostApi* api) {
  return ServiceSlot(api, "IsDbOffline", 1, [&](SlotCall& call) -> int32_t {
    // Offline when switched so, or when the databases cannot be reached (a database server
    // that went away): DbOpen then fails with -6 as well, until the server is back.
    bool switched = DbOffline(call.host());
    // The store is probed only when the switch is off, and only for the account database. A
    // switched-off host therefore answers without touching it.
    bool unreachable = !switched && !call.host().store().reachable(db::kAccountDatabase);
    // For example, a switch that is off with the account database unreachable gives 1 with the
    // unreachable note, while a switch that is on gives 1 without the note.
    int32_t offline = switched || unreachable ? 1 : 0;
    call.trace("-> " + std::to_string(offline) + (unreachable ? " (the databases cannot be reached)" : ""));
    return offline;
  });
}

int32_t GetFeatureSwitch(HostApi* api, int32_t feature, int32_t* enabled) {
  return ServiceSlot(api, "GetFeatureSwitch", -1, [&](SlotCall& call) -> int32_t {
    // The pointer is checked before the cached read, so a misuse never loads the switches.
    if (enabled == nullptr) {
      call.misuse("null result pointer");
      return -1;
    }
    // The switches are held in memory and read again when they change.
    auto switches = call.host().cachedSetting<std::map<int32_t, SwitchState>>(
        "feature switches", [&] { return FeatureSwitches(call.host()); });
    auto found = switches->find(feature);
    // A feature with no row reads as on.
    SwitchState current = found == switches->end() ? SwitchState::On : found->second;
    // An unreadable switch answers -1 and leaves *enabled as the plug-in had it.
    if (current == SwitchState::Unreadable) {
      call.trace(std::to_string(feature) + " -> -1 (cannot be read)");
      return -1;
    }
    *enabled = current == SwitchState::On ? 1 : 0;
    call.trace(std::to_string(feature) + " -> 0 (" + SwitchName(current) + ")");
    return 0;
  });
}

int32_t ScreenName(HostApi* api, const char* name) {
  return ServiceSlot(api, "ScreenName", 1, [&](SlotCall& call) -> int32_t {
    // PluginText yields nothing for a null or unterminated name. Such a name answers 1, the same
    // as a screened one, so the plug-in refuses it rather than accepting it.
    std::optional<std::string> text = PluginText(name);
    if (!text) {
      call.misuse("null (or unterminated) name, refused");
      return 1;
    }
    // Looked up in the database on every call, not cached the way feature switches are, so a name
    // added is refused from the next call on.
    bool refused = ReadServices(call.host(), [&](Database& db) {
      Statement statement = db.prepare("SELECT 1 FROM svc_screened_names WHERE name = ?");
      statement.bind(1, *text);
      return statement.step();
    });
    call.trace("\"" + *text + "\" -> " + (refused ? "1 (refused)" : "0"));
    return refused ? 1 : 0;
  });
}

int32_t GetHostNumber(HostApi* api) {
  return ServiceSlot(api, "GetHostNumber", 1, [&](SlotCall& call) -> int32_t {
    // Without a "host_number" setting the answer is 1, and the stored number is narrowed to 32
    // bits.
    auto number = static_cast<int32_t>(call.host().configNumber("host_number", 1));
    call.trace("-> " + std::to_string(number));
    return number;
  });
}

int32_t RandomRange(HostApi* api, int32_t low, int32_t high) {
  return ServiceSlot(api, "RandomRange", low, [&](SlotCall& call) -> int32_t {
    // Reversed bounds are swapped rather than refused: low 9 and high 3 draw from 3..9, and the
    // trace shows "3..9".
    if (low > high) {
      call.misuse("low " + std::to_string(low) + " above high " + std::to_string(high) + "; taken the other way round");
      std::swap(low, high);
    }
    // The value RandomBetween draws is narrowed back to the slot's 32-bit answer.
    auto value = static_cast<int32_t>(RandomBetween(low, high));
    call.trace(std::to_string(low) + ".." + std::to_string(high) + " -> " + std::to_string(value));
    return value;
  });
}

}  // namespace omserver::slots
