// The write-ahead log of the data directory's SQLite files stays bounded: the store's
// checkpointer lets a busy log start over, and a log file that one large transaction grew
// is cut back when it does, so host.sqlite and its log do not keep the largest size they
// ever reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "store/sqlite.h"
#include "test_support.h"

namespace {

using omtest::TempDir;

constexpr uintmax_t kMiB = 1 << 20;

uintmax_t LogBytes(const std::filesystem::path& dir) {
  std::error_code missing;
  uintmax_t size = std::filesystem::file_size(dir / "host.sqlite-wal", missing);
  return missing ? 0 : size;
}

// Writes `rows` rows of 4 KiB in one transaction.
void WriteRows(omserver::Store& store, int rows) {
  omserver::Store::Lease db = store.lease(omserver::kHostState);
  omserver::Transaction transaction(*db);
  for (int i = 0; i < rows; ++i) {
    db->prepare("INSERT INTO filler (bytes) VALUES (randomblob(4096))").run();
  }
  transaction.commit();
}

TEST(SqliteLog, ALogGrownByOneLargeTransactionIsCutBackWhenItStartsOver) {
  TempDir dir;
  std::unique_ptr<omserver::Store> store = omserver::OpenSqliteStore(dir.path());
  {
    omserver::Store::Lease db = store->lease(omserver::kHostState);
    db->exec("CREATE TABLE filler (bytes BLOB)");
  }
  WriteRows(*store, 6000);  // about 24 MiB of log in one commit
  ASSERT_GT(LogBytes(dir.path()), 20 * kMiB);

  // Small commits go on while the checkpointer works; once the log has started over, its
  // file is no larger than the size kept.
  int written = 6000;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (LogBytes(dir.path()) > 16 * kMiB && std::chrono::steady_clock::now() < deadline) {
    WriteRows(*store, 1);
    ++written;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(LogBytes(dir.path()), 16 * kMiB);

  // Steady small commits keep it there.
  for (int i = 0; i < 100; ++i) {
    WriteRows(*store, 8);
    written += 8;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_LE(LogBytes(dir.path()), 16 * kMiB);
  // Every row committed is there.
  omserver::Store::Lease db = store->lease(omserver::kHostState);
  EXPECT_EQ(db->scalarText("SELECT count(*) FROM filler"), std::to_string(written));
}

// A reader that keeps an old snapshot (a request whose Body is slow) while the log has grown
// long: the checkpointer's wait for it to let the log start over holds the writers back, so
// it must give up soon and try again at a later turn, not keep every commit waiting.
TEST(SqliteLog, ASlowReaderDoesNotHoldTheWritersBackThroughTheCheckpointer) {
  TempDir dir;
  std::unique_ptr<omserver::Store> store = omserver::OpenSqliteStore(dir.path());
  {
    omserver::Store::Lease db = store->lease(omserver::kHostState);
    db->exec("CREATE TABLE filler (bytes BLOB)");
  }
  WriteRows(*store, 2500);  // past the length at which the checkpointer waits for readers

  omserver::Store::Lease reader = store->lease(omserver::kHostState);
  omserver::Transaction reading(*reader, omserver::Database::Mode::Read);
  ASSERT_TRUE(reader->scalarText("SELECT count(*) FROM filler"));
  WriteRows(*store, 1);  // the reader's snapshot is no longer the last one

  // Several turns of the checkpointer while the reader stays; each commit meanwhile must
  // not wait for the reader (ten seconds would be the connections' wait for a lock).
  auto longest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto start = std::chrono::steady_clock::now();
    WriteRows(*store, 1);
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_LT(longest, std::chrono::seconds(1));
  reading.commit();
}

}  // namespace
