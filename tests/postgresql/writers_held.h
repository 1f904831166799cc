// Holds back the writers of one database of a site: a write transaction of the test's own
// takes the database's writers' lock, so every writing batch waits until release(). Two
// requests then both get past their checks before either writes, as when two servers take
// the same step at the same moment.
#ifndef OM_TESTS_POSTGRESQL_WRITERS_HELD_H
#define OM_TESTS_POSTGRESQL_WRITERS_HELD_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/host.h"

namespace omtest {

class WritersHeld {
 public:
  WritersHeld(omserver::Host& host, int32_t database) : db_(host.store().connect(database)) {
    db_->begin(omserver::Database::Mode::Write);
    db_->exec("SELECT 1");  // a transaction's opening (and its lock) goes with its first statement
  }
  ~WritersHeld() { release(); }

  // True once `count` writers wait for this one (within 20 s).
  bool waitFor(int count) {
    const std::string waiting = std::to_string(count);
    for (int attempt = 0; attempt < 400; ++attempt) {
      std::optional<std::string> now = db_->scalarText(
          "SELECT count(*) FROM pg_locks w JOIN pg_locks h ON h.locktype = 'advisory' AND h.granted "
          "AND h.pid = pg_backend_pid() AND w.classid = h.classid AND w.objid = h.objid AND w.objsubid = h.objsubid "
          "WHERE w.locktype = 'advisory' AND NOT w.granted");
      if (now.value_or("") == waiting) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void release() {
    if (!held_) return;
    held_ = false;
    db_->rollback();
  }

 private:
  std::unique_ptr<omserver::Database> db_;
  bool held_ = true;
};

}  // namespace omtest

#endif
