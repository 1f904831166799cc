#include "core/host.h"

#include <chrono>

#include "core/named_values.h"
#include "core/parse.h"
#include "core/random.h"

namespace omserver {
namespace {

// How often a server looks whether another process changed the settings.
constexpr int64_t kSettingsCheckMs = 1000;

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The stored version of the settings: every change of a settings table adds one.
int64_t SettingsVersionIn(Database& db) {
  std::optional<std::string> version = NamedValueIn(db, kCountersTable, "settings");
  return version ? ParseWholeNumber(*version).value_or(0) : 0;
}

void BumpSettingsVersionIn(Database& db) { CountIn(db, kCountersTable, "settings"); }

}  // namespace

struct Host::Settings {
  std::mutex mutex;
  std::shared_ptr<const std::map<std::string, std::string>> values = std::make_shared<std::map<std::string, std::string>>();
  int64_t version = -1;                 // the stored version the values were read at
  std::atomic<uint64_t> generation{1};
  std::atomic<int64_t> nextCheck{0};    // steady milliseconds of the next look at the version
  // Blocks of counter numbers taken from the store: the next one and the end of the block.
  std::map<std::string, std::pair<int64_t, int64_t>> numbers;
  // Values built from the settings tables, with the generation they were built at.
  std::map<std::string, std::pair<uint64_t, std::shared_ptr<const void>>> cached;

  // The one Settings of a store in this process.
  static std::shared_ptr<Settings> For(const std::string& store) {
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<Settings>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    std::shared_ptr<Settings> settings = registry[store].lock();
    if (!settings) {
      settings = std::make_shared<Settings>();
      registry[store] = settings;
    }
    return settings;
  }
};

Host::Host(std::filesystem::path dataDir, const std::string& storeSetting, Durability durability)
    : Host(dataDir, OpenStore(storeSetting, dataDir, durability)) {}

Host::Host(std::filesystem::path dataDir, std::unique_ptr<Store> store)
    : dataDir_(std::move(dataDir)), store_(std::move(store)) {
  std::filesystem::create_directories(dataDir_);
  settings_ = Settings::For(store_->describe());
  createSchema();
  refreshSettings(true);
}

Host::~Host() = default;

void Host::createSchema() {
  Store::Lease db = store_->lease(kHostState);
  db->ensureSchema("host's settings", R"sql(
    CREATE TABLE IF NOT EXISTS config (name TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value BIGINT NOT NULL);
  )sql");
}

void Host::refreshSettings(bool force) {
  Settings& shared = *settings_;
  int64_t now = SteadyMilliseconds();
  int64_t due = shared.nextCheck.load(std::memory_order_relaxed);
  if (!force) {
    // One thread looks; the others go on with the settings they have.
    if (now < due || !shared.nextCheck.compare_exchange_strong(due, now + kSettingsCheckMs)) return;
  } else {
    shared.nextCheck.store(now + kSettingsCheckMs);
  }
  auto values = std::make_shared<std::map<std::string, std::string>>();
  int64_t version = 0;
  try {
    Store::Lease db = store_->lease(kHostState);
    version = SettingsVersionIn(*db);
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (!force && version == shared.version) return;
    }
    Transaction reading(*db, Database::Mode::Read);
    version = SettingsVersionIn(*db);
    Statement rows = db->prepare("SELECT name, value FROM config");
    while (rows.step()) (*values)[rows.columnText(0)] = rows.columnText(1);
    reading.commit();
  } catch (const StoreError&) {
    // While the databases cannot be reached the settings stay as last read; the next look
    // tries again.
    if (force) throw;
    return;
  }
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.values = std::move(values);
  shared.version = version;
  shared.generation.fetch_add(1);
}

std::shared_ptr<const std::map<std::string, std::string>> Host::currentSettings() {
  refreshSettings(false);
  std::lock_guard<std::mutex> lock(settings_->mutex);
  return settings_->values;
}

std::optional<std::string> Host::config(const std::string& name) {
  std::shared_ptr<const std::map<std::string, std::string>> values = currentSettings();
  auto found = values->find(name);
  if (found == values->end()) return std::nullopt;
  return found->second;
}

int64_t Host::configNumber(const std::string& name, int64_t fallback) {
  std::optional<std::string> text = config(name);
  if (!text) return fallback;
  return ParseWholeNumber(*text).value_or(fallback);
}

void Host::setConfigIn(Database& db, const std::string& name, const std::optional<std::string>& value) {
  SetNamedValueIn(db, kSettingsTable, name, value);
  BumpSettingsVersionIn(db);
  // The new value holds in this process at once; the commit that follows makes it hold for
  // the other processes at their next look.
  std::lock_guard<std::mutex> lock(settings_->mutex);
  auto values = std::make_shared<std::map<std::string, std::string>>(*settings_->values);
  if (value) {
    (*values)[name] = *value;
  } else {
    values->erase(name);
  }
  settings_->values = std::move(values);
  settings_->generation.fetch_add(1);
}

void Host::setConfig(const std::string& name, const std::optional<std::string>& value) {
  withState([&](Database& db) { setConfigIn(db, name, value); });
}

void Host::setConfigNumberIn(Database& db, const std::string& name, std::optional<int64_t> value) {
  setConfigIn(db, name, value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt);
}

void Host::setConfigNumber(const std::string& name, std::optional<int64_t> value) {
  withState([&](Database& db) { setConfigNumberIn(db, name, value); });
}

uint64_t Host::settingsGeneration() {
  refreshSettings(false);
  return settings_->generation.load();
}

std::shared_ptr<const void> Host::cachedValue(const std::string& name,
                                              const std::function<std::shared_ptr<const void>()>& load) {
  refreshSettings(false);
  uint64_t generation = settings_->generation.load();
  {
    std::lock_guard<std::mutex> lock(settings_->mutex);
    auto found = settings_->cached.find(name);
    if (found != settings_->cached.end() && found->second.first == generation) return found->second.second;
  }
  // Built outside the lock; a change meanwhile moves the generation, so the next use builds
  // it again rather than keep what may be old.
  std::shared_ptr<const void> value = load();
  std::lock_guard<std::mutex> lock(settings_->mutex);
  settings_->cached[name] = {generation, value};
  return value;
}

// Set by a change of the settings tables inside a write transaction of this thread; the
// values built from them are built again only once it has committed, so none is built from
// what the transaction had not yet made visible.
thread_local bool tSettingsChanged = false;

void Host::settingsChangedIn(Database& db) {
  BumpSettingsVersionIn(db);
  tSettingsChanged = true;
}

void Host::afterCommit() {
  if (!tSettingsChanged) return;
  tSettingsChanged = false;
  settings_->generation.fetch_add(1);
}

int64_t Host::now() {
  if (auto clock = config("clock")) {
    if (auto seconds = ParseWholeNumber(*clock)) return *seconds;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Host::setClock(std::optional<int64_t> epochSeconds) { setConfigNumber("clock", epochSeconds); }

std::string Host::newSessionId() {
  // 128 bits of the operating system's, and nothing else: an id tells nothing of when or
  // where it was made, so one browser's id never leads to another's.
  return "S" + RandomHex(kSessionIdBytes);
}

int64_t Host::nextNumber(const std::string& counter) {
  // The counters table keeps the last number reserved, under "block:" and the counter's name.
  return nextNumber(counter, [&counter](Database& db, int64_t block) {
    return CountIn(db, kCountersTable, "block:" + counter, block);
  });
}

int64_t Host::nextNumber(const std::string& counter, const std::function<int64_t(Database&, int64_t)>& take) {
  constexpr int64_t kBlock = 64;
  {
    std::lock_guard<std::mutex> lock(settings_->mutex);
    auto& [next, end] = settings_->numbers[counter];
    if (next < end) return next++;
  }
  int64_t last = withState([&](Database& db) { return take(db, kBlock); });
  std::lock_guard<std::mutex> lock(settings_->mutex);
  auto& [next, end] = settings_->numbers[counter];
  next = last - kBlock + 1;
  end = last + 1;
  return next++;
}

bool Host::choreDue(const std::string& chore, int64_t everyMs) {
  int64_t now = SteadyMilliseconds();
  std::lock_guard<std::mutex> lock(choresMutex_);
  int64_t& due = choresDue_[chore];
  if (now < due) return false;
  due = now + everyMs;
  return true;
}

}  // namespace omserver
