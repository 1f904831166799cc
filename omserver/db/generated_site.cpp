// The generated site. The rows are made inside the databases (INSERT ... SELECT over a
// recursive count of the chunk's account numbers), in the SQL both engines share, so a
// million accounts take a few statements per chunk rather than millions of round trips.
// The indexes of the tables being filled are dropped first and made again at the end: one
// sort per index instead of an index update per row. Each database is filled by a thread
// of its own; the statistics databases need nothing of the account database, since every
// id follows from the account's number.
#include "db/generated_site.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/host.h"
#include "core/parse.h"
#include "db/dates.h"
#include "db/schema.h"

namespace omserver::db {
namespace {

// cid = kCidBefore + n; the demo's accounts lie below.
constexpr int64_t kCidBefore = 100;
constexpr int64_t kFirstLoginValue = 1'000'000;
constexpr int64_t kFirstSquad = 100;

// Every statement of a chunk takes ?1 and ?2 (its first and last account number), some ?3 (the
// date text of now), and reads the chunk's numbers from `account(n)`; `slot(j)` numbers a
// player of an account. Engine words in braces, as in the schema. The rows of a chunk go in
// with its last account's first: an engine that moves an identity's counter past every id
// given (store/'s identityDdl) then moves it once per chunk, not once per row.
#define OM_ACCOUNTS "WITH RECURSIVE account(n) AS (SELECT ?1 UNION ALL SELECT n + 1 FROM account WHERE n < ?2) "
#define OM_PLAYERS                                                                                          \
  "WITH RECURSIVE account(n) AS (SELECT ?1 UNION ALL SELECT n + 1 FROM account WHERE n < ?2), "              \
  "slot(j) AS (SELECT 0 UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3), "                           \
  "player(n, j, cid, chid) AS (SELECT n, j, 100 + n, 4 * (100 + n) + j FROM account, slot "                    \
  "WHERE j < CASE n % 4 WHEN 1 THEN 2 WHEN 3 THEN 4 ELSE 1 END) "
#define OM_LAST_FIRST " ORDER BY n = ?2 DESC, n"

struct Fill {
  const char* table;  // the table the statement fills (its indexes are made again afterwards)
  const char* sql;
};

constexpr Fill kAccountFills[] = {
    {"login",
     OM_ACCOUNTS
     "INSERT INTO login (cid, parentcid, handle, password, email, fname, lname, status, state, activation, "
     "pcid_series, creationdate, lastaccess) SELECT 100 + n, 100 + n, 'user' || {zero-padded-8 n}, "
     "'pw' || {zero-padded-8 n}, 'user' || {zero-padded-8 n} || '@example.net', 'User', 'N' || {zero-padded-8 n}, "
     "'A', 'A', 0, 'A', CAST(?3 AS TEXT), CAST(?3 AS TEXT) FROM account" OM_LAST_FIRST},
    {"customer",
     OM_ACCOUNTS
     "INSERT INTO customer (parentcid, fname, lname, address1, city, postalcode, country, creationdate, "
     "lastmodified) SELECT 100 + n, 'User', 'N' || {zero-padded-8 n}, n || ' Harbour Road', 'Portsea', "
     "'PO' || (n % 100), 'UK', CAST(?3 AS TEXT), CAST(?3 AS TEXT) FROM account" OM_LAST_FIRST},
    {"loginvalue",
     OM_ACCOUNTS "INSERT INTO loginvalue (cid, value, created) SELECT 100 + n, 1000000 + n, CAST(?3 AS TEXT) FROM account"},
    {"pcid", OM_ACCOUNTS "INSERT INTO pcid (cid, pcid_series, pcid_number) SELECT 100 + n, 'A', 100 + n FROM account"},
    {"character",
     OM_PLAYERS
     "INSERT INTO character (chid, cid, name, isdefault, state, created, lastused) SELECT chid, cid, "
     "'P' || {zero-padded-8 chid}, CASE WHEN j = 0 THEN 'y' ELSE 'n' END, 'A', CAST(?3 AS TEXT), CAST(?3 AS TEXT) "
     "FROM player ORDER BY n = ?2 DESC, n, j"},
    {"oldcharacters",
     OM_PLAYERS
     "INSERT INTO oldcharacters (cid, chid, oldname, newname, changedate) SELECT cid, chid, '', "
     "'P' || {zero-padded-8 chid}, CAST(?3 AS TEXT) FROM player"},
    {"om_assigned_restrictions",
     OM_ACCOUNTS
     "INSERT INTO om_assigned_restrictions (cid, chid, om_restrictions_binaryVal, status, created) "
     "SELECT 100 + n, 0, 16, 'A', CAST(?3 AS TEXT) FROM account WHERE n % 100 = 0"},
    {"primarycharacter",
     OM_ACCOUNTS "INSERT INTO primarycharacter (cid, chid) SELECT 100 + n, 4 * (100 + n) FROM account WHERE n % 5 <> 0"},
    {"omsquad",
     OM_ACCOUNTS
     "INSERT INTO omsquad (squid, name, abbrev, deco) SELECT 100 + n / 100, 'Squad ' || (100 + n / 100), "
     "'Q' || (100 + n / 100), 0 FROM account WHERE n % 100 = 0 OR n = 1"},
    {"omsquadmember",
     OM_ACCOUNTS "INSERT INTO omsquadmember (squid, chid) SELECT 100 + n / 100, 4 * (100 + n) FROM account "
                 "WHERE n % 5 IN (1, 2)"},
    {"AccessCodeAssignment",
     OM_ACCOUNTS "INSERT INTO AccessCodeAssignment (cid, AccessCodeID) SELECT 100 + n, 1 + (n / 10) % 2 FROM account "
                 "WHERE n % 10 = 3"},
    {"continueloginvalue",
     OM_ACCOUNTS "INSERT INTO continueloginvalue (cid, value, dateset) SELECT 100 + n, 1000000 + n, CAST(?3 AS TEXT) "
                 "FROM account WHERE n % 100 = 50"},
};

// The statistics databases' statements take ?4 and ?5 (the product and its expansion) and ?6
// (the title) besides.
constexpr Fill kStatisticsFills[] = {
    {"stats_player_var",
     OM_PLAYERS
     "INSERT INTO stats_player_var (pload, expansion, cid, chid, varname, value) SELECT CAST(?4 AS TEXT), "
     "CAST(?5 AS TEXT), cid, chid, 'KILLS', chid % 1000 FROM player"},
    {"stats_rank_watermark",
     OM_ACCOUNTS
     "INSERT INTO stats_rank_watermark (pload, expansion, cid, rank_id) SELECT CAST(?4 AS TEXT), CAST(?5 AS TEXT), "
     "100 + n, 1 + n % 20 FROM account"},
    {"stats_title_watermark",
     OM_ACCOUNTS
     "INSERT INTO stats_title_watermark (title_id, cid, rank_id) SELECT ?6, 100 + n, 1 + n % 20 FROM account"},
};

#undef OM_ACCOUNTS
#undef OM_PLAYERS
#undef OM_LAST_FIRST

struct Product {
  int32_t database;
  const char* pload;
  const char* expansion;
  int64_t title;
};
constexpr Product kProducts[] = {{6, "GX", "X1", 27}, {7, "GY", "Y1", 35}, {8, "GZ", "Z1", 37}};

std::string Digits8(int64_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "%08lld", static_cast<long long>(number));
  return text;
}

// Fills one database, chunk by chunk, noting the accounts done in `done`; stops early when
// `stop` is set (another database failed).
void FillDatabase(Host& host, int32_t database, std::span<const Fill> fills, const Product* product, int64_t count,
                  int64_t chunk, const std::string& now, std::atomic<int64_t>& done, const std::atomic<bool>& stop) {
  Store::Lease db = OpenDatabase(host, database);
  std::vector<const ServiceIndex*> dropped;
  const std::vector<ServiceIndex> indexes = ServiceIndexes(database);
  for (const ServiceIndex& index : indexes) {
    for (const Fill& fill : fills) {
      if (EqualNoCase(index.table, fill.table)) dropped.push_back(&index);
    }
  }
  {
    Transaction transaction(*db);
    for (const ServiceIndex* index : dropped) db->exec(std::string("DROP INDEX IF EXISTS ") + index->name);
    transaction.commit();
  }
  std::vector<std::string> texts;
  for (const Fill& fill : fills) texts.push_back(db->engineDdl(fill.sql));
  for (int64_t first = 1; first <= count && !stop; first += chunk) {
    const int64_t last = std::min(count, first + chunk - 1);
    Transaction transaction(*db);
    for (const std::string& text : texts) {
      Statement statement = db->prepare(text);
      statement.bind(1, first).bind(2, last);
      // A text parameter only where the statement takes it: a server asked to type one it
      // never reads cannot.
      if (text.find("?3") != std::string::npos) statement.bind(3, now);
      if (product != nullptr) statement.bind(4, product->pload).bind(5, product->expansion).bind(6, product->title);
      statement.run();
    }
    transaction.commit();
    done = last;
  }
  if (stop) return;
  // The indexes again, then the planner's statistics of the filled tables.
  Transaction transaction(*db);
  std::string ddl;
  for (const ServiceIndex* index : dropped) ddl += IndexSql(*index) + "\n";
  db->exec(ddl);
  for (const Fill& fill : fills) db->exec(std::string("ANALYZE ") + fill.table);
  transaction.commit();
}

bool Holds(Host& host, const std::string& sql) {
  return OpenDatabase(host, kAccountDatabase)->scalarText(sql).has_value();
}

}  // namespace

GeneratedAccount GeneratedAccountOf(int64_t number) {
  GeneratedAccount account;
  account.cid = kCidBefore + number;
  account.handle = "user" + Digits8(number);
  account.password = "pw" + Digits8(number);
  account.email = account.handle + "@example.net";
  account.loginValue = kFirstLoginValue + number;
  static constexpr int32_t kPlayers[] = {1, 2, 1, 4};
  account.players = kPlayers[number % 4];
  account.defaultChid = 4 * account.cid;
  account.defaultName = "P" + Digits8(account.defaultChid);
  account.restricted = number % 100 == 0;
  account.primary = number % 5 != 0;
  account.inSquad = number % 5 == 1 || number % 5 == 2;
  account.accessCode = number % 10 == 3;
  account.token = number % 100 == 50;
  return account;
}

std::string GenerateAccounts(Host& host, int64_t count, const std::function<void(int64_t done, int64_t total)>& progress,
                             int64_t chunk) {
  if (count < 1 || count > kMostGeneratedAccounts) {
    throw std::invalid_argument("the number of accounts to generate is 1 to " + std::to_string(kMostGeneratedAccounts) +
                                ", not " + std::to_string(count));
  }
  if (chunk < 1) throw std::invalid_argument("a chunk of generated accounts holds at least one");
  CreateDatabases(host);
  // The ids the rule gives must be free: generated into the demo alone.
  const GeneratedAccount first = GeneratedAccountOf(1);
  if (Holds(host, "SELECT 1 FROM login WHERE cid >= " + std::to_string(first.cid) + " LIMIT 1") ||
      Holds(host, "SELECT 1 FROM character WHERE chid >= " + std::to_string(first.defaultChid) + " LIMIT 1") ||
      Holds(host, "SELECT 1 FROM omsquad WHERE squid >= " + std::to_string(kFirstSquad) + " LIMIT 1")) {
    throw std::runtime_error("the account database in " + host.store().describe() +
                             " already holds accounts beyond the demo's; generate into a new site");
  }
  const std::string now = DateText(host.now());

  struct Worker {
    int32_t database;
    const Product* product;
    std::atomic<int64_t> done{0};
    std::exception_ptr failure;
  };
  std::vector<Worker> workers(1 + std::size(kProducts));
  workers[0].database = kAccountDatabase;
  workers[0].product = nullptr;
  for (size_t i = 0; i < std::size(kProducts); ++i) {
    workers[i + 1].database = kProducts[i].database;
    workers[i + 1].product = &kProducts[i];
  }
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread> threads;
  for (Worker& worker : workers) {
    threads.emplace_back([&, worker = &worker] {
      try {
        if (worker->product == nullptr) {
          FillDatabase(host, worker->database, kAccountFills, nullptr, count, chunk, now, worker->done, stop);
        } else {
          FillDatabase(host, worker->database, kStatisticsFills, worker->product, count, chunk, now, worker->done, stop);
        }
      } catch (...) {
        worker->failure = std::current_exception();
        stop = true;
      }
      std::lock_guard<std::mutex> lock(mutex);
      worker->done = count + 1;  // finished (or failed): past every chunk
      changed.notify_all();
    });
  }
  // The progress of the slowest database, whenever it moves: each notes its accounts done,
  // `count` while it makes its indexes, past `count` once finished.
  int64_t shown = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(200));
    int64_t slowest = count + 1;
    for (const Worker& worker : workers) slowest = std::min<int64_t>(slowest, worker.done);
    if (slowest > count) break;
    if (slowest != shown && progress) {
      lock.unlock();
      progress(slowest, count);
    }
    shown = slowest;
  }
  for (std::thread& thread : threads) thread.join();
  for (const Worker& worker : workers) {
    if (!worker.failure) continue;
    try {
      std::rethrow_exception(worker.failure);
    } catch (const std::exception& error) {
      throw std::runtime_error("generating db" + std::to_string(worker.database) + " failed: " + error.what() +
                               " (the chunks made so far stay; generate into a new site)");
    }
  }
  const GeneratedAccount last = GeneratedAccountOf(count);
  return std::to_string(count) + " generated accounts: " + first.handle + "/" + first.password + " (cookies OMI=" +
         std::to_string(first.cid) + " OMV=" + std::to_string(first.loginValue) + " OMD=" +
         std::to_string(first.defaultChid) + " CHAR=" + first.defaultName + ") to " + last.handle + "/" +
         last.password + "; account n: cid 100+n, OMV 1000000+n, OMD 4*cid (omserver init-db --help)";
}

}  // namespace omserver::db
