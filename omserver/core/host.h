// The stand-in page server's core: the host's databases (a Store: the data directory's
// SQLite files by default), its settings held in memory, its clock and its session ids.
#ifndef OM_OMSERVER_HOST_H
#define OM_OMSERVER_HOST_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "store/database.h"
#include "store/store.h"

namespace omserver {

class Host {
 public:
  // Opens (and on first use creates) the data directory and the store the setting names
  // (OpenStore: empty or "sqlite" for the data directory's own files, a postgresql:// URL for
  // a server several page servers share). The caller reads the setting (the command line's
  // --store); the host never looks for it elsewhere. `durability` is the operator's choice
  // of commits (OpenStore; `omserver serve --durability`).
  Host(std::filesystem::path dataDir, const std::string& storeSetting, Durability durability = Durability::Full);
  // The host on a store of its own; dataDir still holds the files that are not databases.
  Host(std::filesystem::path dataDir, std::unique_ptr<Store> store);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::filesystem::path& dataDir() const { return dataDir_; }
  Store& store() { return *store_; }

  // Work on the host's state in one write transaction: it waits for every other writer, in
  // this process and in others on the same data, so what it reads stays true until it
  // commits. Rolled back when work throws.
  template <typename F>
  auto withState(F&& work) -> decltype(work(std::declval<Database&>())) {
    return inTransaction(Database::Mode::Write, std::forward<F>(work));
  }
  // The same for work whose writes a visitor makes again when they are lost (sessions): its
  // commit does not wait for the disk. Everything else commits durably (the outbox, waiting
  // lines, settings, the counters' blocks), as far as the store's setting goes.
  template <typename F>
  auto withState(Durability durability, F&& work) -> decltype(work(std::declval<Database&>())) {
    return inTransaction(Database::Mode::Write, std::forward<F>(work), durability);
  }
  // Work that only reads the host's state, without waiting for writers.
  template <typename F>
  auto readState(F&& work) -> decltype(work(std::declval<Database&>())) {
    return inTransaction(Database::Mode::Read, std::forward<F>(work));
  }
  // A connection to the host's state for single statements, each its own transaction.
  Store::Lease stateConnection() { return store_->lease(kHostState); }

  // The host's settings (table config: the clock, switches, faults of the services).
  // They are held in memory; a change made through another Host (another omserver process
  // on the same data) is seen within a second.
  std::optional<std::string> config(const std::string& name);
  void setConfig(const std::string& name, const std::optional<std::string>& value);
  // The same inside a transaction of the caller's on the host's state.
  void setConfigIn(Database& db, const std::string& name, const std::optional<std::string>& value);
  // A whole number as a setting (none removes it), on its own or inside the caller's
  // transaction.
  void setConfigNumber(const std::string& name, std::optional<int64_t> value);
  void setConfigNumberIn(Database& db, const std::string& name, std::optional<int64_t> value);
  // A configured whole number; the fallback when it is absent or not a number.
  int64_t configNumber(const std::string& name, int64_t fallback);
  // Reads the settings again now rather than within a second, and has the caches built from
  // the settings tables (game servers, switches) rebuilt. Throws StoreError when the host's
  // state cannot be read; the settings then stay as they were.
  void reloadSettings() { refreshSettings(true); }
  // Grows whenever the settings change (here or, seen within a second, elsewhere); caches
  // of other settings tables (game servers, switches) reload when it moves.
  uint64_t settingsGeneration();
  // Marks a change of a settings table other than config, inside the caller's transaction,
  // so that every Host on the same data reloads its caches.
  void settingsChangedIn(Database& db);
  // A value read from the settings tables (the game servers, the feature switches), built
  // by load and kept, for every Host of this process on the same data, until the settings
  // change.
  template <typename T, typename Load>
  std::shared_ptr<const T> cachedSetting(const std::string& name, Load&& load) {
    return std::static_pointer_cast<const T>(
        cachedValue(name, [&]() -> std::shared_ptr<const void> { return std::make_shared<const T>(load()); }));
  }

  // Seconds since 1970 (UTC): the configured "clock" when a test has set one, else real time.
  int64_t now();
  // Sets or clears the fixed clock.
  void setClock(std::optional<int64_t> epochSeconds);

  // A new session id: "S" and 128 bits of the operating system's random source in
  // hexadecimal, so no two are alike and none can be guessed from another.
  std::string newSessionId();
  static constexpr size_t kSessionIdBytes = 16;

  // The next number of a counter (tickets, keys): never the same twice for every process on
  // the same data. Numbers are taken from the store a block at a time, so most calls need no
  // transaction; they rise within a process, not across processes. Call it outside a
  // transaction of the host's state.
  int64_t nextNumber(const std::string& counter);
  // The same for a counter kept elsewhere: `take` reserves `block` more numbers in the
  // caller's write transaction and returns the last one reserved.
  int64_t nextNumber(const std::string& counter, const std::function<int64_t(Database& db, int64_t block)>& take);

  // True at most once per `everyMs` milliseconds for a chore of this name (the sweep of
  // expired sessions, say), for the one caller that should do it now.
  bool choreDue(const std::string& chore, int64_t everyMs);

 private:
  template <typename F>
  auto inTransaction(Database::Mode mode, F&& work, Durability durability = Durability::Full)
      -> decltype(work(std::declval<Database&>())) {
    Store::Lease connection = store_->lease(kHostState);
    if (mode == Database::Mode::Read) {
      // Read work that first needs a table made on this connection runs again as a writer.
      try {
        return runIn(*connection, mode, work, durability);
      } catch (const SchemaNeedsWriter&) {
        mode = Database::Mode::Write;
      }
    }
    return runIn(*connection, mode, work, durability);
  }
  template <typename F>
  auto runIn(Database& connection, Database::Mode mode, F& work, Durability durability)
      -> decltype(work(std::declval<Database&>())) {
    Transaction transaction(connection, mode, durability);
    if constexpr (std::is_void_v<decltype(work(connection))>) {
      work(connection);
      transaction.commit();
      afterCommit();
    } else {
      auto result = work(connection);
      transaction.commit();
      afterCommit();
      return result;
    }
  }
  void createSchema();
  void refreshSettings(bool force);
  // After a write transaction: a settings change it made now holds for this process.
  void afterCommit();
  std::shared_ptr<const std::map<std::string, std::string>> currentSettings();
  std::shared_ptr<const void> cachedValue(const std::string& name,
                                          const std::function<std::shared_ptr<const void>()>& load);

  std::filesystem::path dataDir_;
  std::unique_ptr<Store> store_;

  // The settings as read, shared by every Host of this process on the same databases, so a
  // change made through one holds for the others at once.
  struct Settings;
  std::shared_ptr<Settings> settings_;
  std::mutex choresMutex_;
  std::map<std::string, int64_t> choresDue_;  // steady milliseconds a chore is due again
};

}  // namespace omserver

#endif
