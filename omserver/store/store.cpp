#include "store/store.h"

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <set>
#include <thread>

#include "store/postgres.h"
#include "store/sqlite.h"

namespace omserver {
namespace {

// Idle connections kept per database; more than the request threads ever hold at once.
constexpr size_t kIdleConnections = 16;

// How long a database whose server could not be reached is not tried again.
constexpr auto kRetryUnreachable = std::chrono::seconds(1);

// Checkpoints move the write-ahead log into the database file and wait for the disk; they
// run on a thread of their own, so a request's commit never waits for one (a request's
// connection checkpoints only when the log has grown large regardless). While there are
// writes they run every 25 ms: the log then starts over at its beginning often, so commits
// write into pages of the log file the system already holds instead of growing it; without
// writes, four times a second. Under steady load some reader always holds the log, so a
// passive checkpoint never lets it start over: past kLogRestartFrames the checkpoint waits
// for the readers of the moment and the log starts over. A log file that grew past
// kLogKeptBytes is cut back to that size when it starts over.
constexpr auto kCheckpointBusy = std::chrono::milliseconds(25);
constexpr auto kCheckpointIdle = std::chrono::milliseconds(250);
constexpr int64_t kLogRestartFrames = 2000;
constexpr int64_t kLogKeptBytes = 16 << 20;
constexpr int kRestartWaitMs = 5;

class SqliteStore : public Store {
 public:
  explicit SqliteStore(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    checkpointer_ = std::thread([this] { checkpointLoop(); });
  }
  ~SqliteStore() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    checkpointer_.join();
  }

  std::unique_ptr<Database> connect(int32_t database) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      used_.insert(database);
    }
    auto connection = std::make_unique<SqliteDatabase>(path(database));
    connection->exec("PRAGMA wal_autocheckpoint=8000");
    connection->exec("PRAGMA journal_size_limit=" + std::to_string(kLogKeptBytes));
    return connection;
  }
  // Nothing to reach, and asking must not make a database file.
  bool reachable(int32_t) override { return true; }
  std::string describe() const override {
    std::error_code unknown;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(dir_, unknown);
    return unknown ? dir_.string() : canonical.string();
  }

 private:
  std::filesystem::path path(int32_t database) const {
    return dir_ / (database == kHostState ? "host.sqlite" : "db" + std::to_string(database) + ".sqlite");
  }

  void checkpointLoop() {
    std::map<int32_t, std::unique_ptr<SqliteDatabase>> connections;
    std::unique_lock<std::mutex> lock(mutex_);
    bool written = false;
    while (!wake_.wait_for(lock, written ? kCheckpointBusy : kCheckpointIdle, [this] { return stopping_; })) {
      std::set<int32_t> used = used_;
      lock.unlock();
      written = false;
      for (int32_t database : used) {
        try {
          auto& connection = connections[database];
          if (!connection) {
            connection = std::make_unique<SqliteDatabase>(path(database));
            // Waiting for the readers, a restart holds the writers back: never for long. A
            // request's reads last as long as its Body; one that is slow (a DLL's, say)
            // only delays the log's start to a later turn.
            connection->exec("PRAGMA busy_timeout=" + std::to_string(kRestartWaitMs));
          }
          Statement passive = connection->prepare("PRAGMA wal_checkpoint(PASSIVE)");
          int64_t logFrames = passive.step() ? passive.columnInt(1) : 0;
          passive.run();
          written = written || logFrames > 0;
          if (logFrames > kLogRestartFrames) connection->exec("PRAGMA wal_checkpoint(RESTART)");
        } catch (const StoreError&) {
          connections.erase(database);  // tried again at the next turn
        }
      }
      lock.lock();
    }
  }

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::set<int32_t> used_;
  std::thread checkpointer_;
};

}  // namespace

Store::Lease::~Lease() {
  if (connection_) store_->giveBack(database_, std::move(connection_));
}

Store::Lease Store::lease(int32_t database) {
  for (;;) {
    std::unique_ptr<Database> connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& idle = idle_[database];
      if (idle.empty()) break;
      connection = std::move(idle.back());
      idle.pop_back();
    }
    // A connection whose server went away while it was idle is dropped (outside the lock:
    // closing it may take a moment), and the next one tried.
    if (connection->usable()) return Lease(*this, database, std::move(connection));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto failed = unreachableUntil_.find(database);
    if (failed != unreachableUntil_.end() && std::chrono::steady_clock::now() < failed->second) {
      throw StoreLost("the database server of " + describe() + " could not be reached a moment ago");
    }
  }
  try {
    return Lease(*this, database, connect(database));
  } catch (const StoreLost&) {
    std::lock_guard<std::mutex> lock(mutex_);
    unreachableUntil_[database] = std::chrono::steady_clock::now() + kRetryUnreachable;
    throw;
  }
}

void Store::giveBack(int32_t database, std::unique_ptr<Database> connection) {
  if (!connection->usable()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& idle = idle_[database];
  if (idle.size() < kIdleConnections) idle.push_back(std::move(connection));
}

bool Store::reachable(int32_t database) {
  try {
    Lease connection = lease(database);
    return connection->usable();
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& dataDir) {
  return std::make_unique<SqliteStore>(dataDir);
}

std::unique_ptr<Store> OpenStore(const std::string& setting, const std::filesystem::path& dataDir) {
  if (setting.empty() || setting == "sqlite") return OpenSqliteStore(dataDir);
  if (IsPostgresUrl(setting)) return OpenPostgresStore(setting, dataDir);
  throw StoreError("unknown store \"" + setting + "\": give a postgresql://USER@HOST:PORT/DB URL, or nothing for SQLite");
}

void DropStoreData(const std::string& setting, const std::filesystem::path& dataDir) {
  if (!IsPostgresUrl(setting)) return;
  try {
    DropPostgresSite(setting, dataDir);
  } catch (const std::exception&) {
    // Nothing to drop, or the server is gone: either way nothing is left to do here.
  }
}

std::string StoreSetting() {
  const char* setting = std::getenv("OM_STORE");
  return setting == nullptr ? std::string() : std::string(setting);
}

}  // namespace omserver
