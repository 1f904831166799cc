// Where the host's databases live and how a request gets a connection: the host's own state
// (`kHostState`) and the service's databases 1, 2, 6, 7 and 8, each reached through a pool
// of connections, so that requests on different threads never wait for one another's
// connection and a connection (with its prepared statements) serves request after request.
#ifndef OM_OMSERVER_STORE_STORE_H
#define OM_OMSERVER_STORE_STORE_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/database.h"

namespace omserver {

// The number under which the host's own state is kept (host.sqlite).
inline constexpr int32_t kHostState = 0;

class Store {
 public:
  virtual ~Store() = default;
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A new connection to a database (made on first use). Throws StoreError, StoreLost when
  // the database server cannot be reached.
  virtual std::unique_ptr<Database> connect(int32_t database) = 0;
  // Where the databases live, for messages; the same text for every Store of one site.
  virtual std::string describe() const = 0;
  // True when a connection to a database can be had now: the pool holds one that is still
  // open, or a new one opens. Never throws. (The SQLite files are always there to open.)
  virtual bool reachable(int32_t database);

  // A pooled connection: back to its pool when the lease ends, unless dropped (after a
  // failure that may have left the connection unusable).
  class Lease {
   public:
    Lease(Store& store, int32_t database, std::unique_ptr<Database> connection)
        : store_(&store), database_(database), connection_(std::move(connection)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Database& operator*() const { return *connection_; }
    Database* operator->() const { return connection_.get(); }
    void drop() { connection_.reset(); }

   private:
    Store* store_;
    int32_t database_;
    std::unique_ptr<Database> connection_;
  };

  // A connection of the pool (one found closed by its server is dropped), or a new one when
  // none is idle. Throws as connect does. A database whose server could not be reached is
  // not tried again for a second: meanwhile leases fail at once with StoreLost, so a server
  // that is away (or answers nothing) costs one attempt a second, not one per request.
  Lease lease(int32_t database);

  // The prepared statements of every connection this store opened: how often a text was
  // found prepared, how often it had to be prepared, how many were dropped to make room, how
  // many are kept now (capacity: per connection).
  CacheStats statementCacheStats() const { return statementCounters_->read(Database::kStatementsKept); }
  // What the pool of one database did since the store opened, for the server's metrics:
  // leases asked for, connections it opened because none was idle, leases refused while
  // the database server could not be reached, and connections idle now.
  struct PoolCounts {
    int32_t database = 0;
    uint64_t leases = 0;
    uint64_t opened = 0;
    uint64_t refused = 0;
    size_t idle = 0;
  };
  std::vector<PoolCounts> poolCounts();

 private:
  void giveBack(int32_t database, std::unique_ptr<Database> connection);

  std::mutex mutex_;
  std::map<int32_t, PoolCounts> counts_;
  std::map<int32_t, std::vector<std::unique_ptr<Database>>> idle_;
  std::map<int32_t, std::chrono::steady_clock::time_point> unreachableUntil_;
  std::shared_ptr<CacheCounters> statementCounters_ = std::make_shared<CacheCounters>();
};

// The store a setting names: empty (or "sqlite") for the data directory's SQLite files
// (store/sqlite.h), a postgresql:// URL for a PostgreSQL server (store/postgres.h). Throws StoreError for any
// other text, StoreLost when the server cannot be reached. `durability` is the operator's:
// Full, the service's databases and the transactions that ask for it commit to the disk;
// Fast, no commit waits for the disk.
std::unique_ptr<Store> OpenStore(const std::string& setting, const std::filesystem::path& dataDir,
                                 Durability durability = Durability::Full);
// Removes what a store keeps for a data directory outside it: a PostgreSQL site's schemas
// (SQLite's files go with the directory). For tests and tools done with a data directory;
// never throws.
void DropStoreData(const std::string& setting, const std::filesystem::path& dataDir);

}  // namespace omserver

#endif
