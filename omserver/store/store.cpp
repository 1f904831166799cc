#include "store/store.h"

#include <chrono>
#include <cstdlib>

#include "store/postgres.h"
#include "store/sqlite.h"

namespace omserver {
namespace {

// Idle connections kept per database; more than the request threads ever hold at once.
constexpr size_t kIdleConnections = 16;

// How long a database whose server could not be reached is not tried again.
constexpr auto kRetryUnreachable = std::chrono::seconds(1);

}  // namespace

Store::Lease::~Lease() {
  if (connection_) store_->giveBack(database_, std::move(connection_));
}

Store::Lease Store::lease(int32_t database) {
  for (bool first = true;; first = false) {
    std::unique_ptr<Database> connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (first) counts_[database].leases += 1;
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
      counts_[database].refused += 1;
      throw StoreLost("the database server of " + describe() + " could not be reached a moment ago");
    }
    counts_[database].opened += 1;
  }
  try {
    std::unique_ptr<Database> connection = connect(database);
    connection->countStatementsIn(statementCounters_);
    return Lease(*this, database, std::move(connection));
  } catch (const StoreLost&) {
    std::lock_guard<std::mutex> lock(mutex_);
    unreachableUntil_[database] = std::chrono::steady_clock::now() + kRetryUnreachable;
    counts_[database].refused += 1;
    throw;
  }
}

void Store::giveBack(int32_t database, std::unique_ptr<Database> connection) {
  if (!connection->usable()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& idle = idle_[database];
  if (idle.size() < kIdleConnections) idle.push_back(std::move(connection));
}

std::vector<Store::PoolCounts> Store::poolCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PoolCounts> pools;
  for (auto [database, counts] : counts_) {
    counts.database = database;
    counts.idle = idle_[database].size();
    pools.push_back(counts);
  }
  return pools;
}

bool Store::reachable(int32_t database) {
  try {
    Lease connection = lease(database);
    return connection->usable();
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<Store> OpenStore(const std::string& setting, const std::filesystem::path& dataDir,
                                 Durability durability) {
  if (setting.empty() || setting == "sqlite") return OpenSqliteStore(dataDir, durability);
  if (IsPostgresUrl(setting)) return OpenPostgresStore(setting, dataDir, durability);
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

}  // namespace omserver
