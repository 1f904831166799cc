/*
 * Keeps the per-request state behind the host's plug-in record: lazily made parts, one shared read
 * transaction, and writes deferred to the request's end. Reads made while Body runs go through
 * readShared, which opens one leased connection and read transaction on first use and reuses them.
 * finishParts runs once, after Body returns. It ends that read, runs each part's closing work in
 * PartOf order, then runs every deferred write in one host write transaction. That transaction's
 * durability is Full if any deferral asked for it.
 */
#include "core/context.h"

#include "core/host.h"

namespace omserver {

RequestState::RequestState(Host& h, const RequestSpec& s, RequestResult& r) : host(h), incoming(s), result(r) {}
RequestState::~RequestState() { endSharedRead(); }

// When work needs a table this connection has not made, the shared read is dropped and work runs
// again through host.readState, which retries it as a writer; any other exception also ends the
// read before it is rethrown.
bool RequestState::readShared(const std::function<bool(Database&)>& work) {
  try {
    return work(sharedReader());
  } catch (const SchemaNeedsWriter&) {
    // A table this connection has not made yet: the host makes it in a write transaction.
    endSharedRead();
  } catch (...) {
    endSharedRead();
    throw;
  }
  return host.readState(work);
}

Database& RequestState::sharedReader() {
  if (!readTransaction_) {
    if (!reader_) reader_.emplace(host.stateConnection());
    // The transaction starts at the first shared read, so every later read of the request sees the
    // state as of that moment.
    readTransaction_.emplace(**reader_, Database::Mode::Read);
  }
  return **reader_;
}

void RequestState::endSharedRead() noexcept {
  if (readTransaction_) {
    try {
      readTransaction_->commit();
    } catch (...) {
      // Ending a read changes nothing; the transaction's destructor rolls it back instead.
    }
    readTransaction_.reset();
  }
  // Releasing the lease hands the connection back even when no transaction was ever opened on it.
  reader_.reset();
}

void RequestState::deferWrite(std::function<void(Database&)> write, Durability durability) {
  deferred_.push_back(std::move(write));
  if (durability == Durability::Full) deferredDurability_ = Durability::Full;
}

void RequestState::finishParts() {
  // A second call does nothing, so parts' closing work and deferred writes never run twice.
  if (finished_) return;
  finished_ = true;
  // The shared read ends before the closing work and writes run, so they never run while this
  // request still holds its read open.
  endSharedRead();
  for (auto& part : parts_) {
    if (part) part->finish(*this);
  }
  if (deferred_.empty()) return;
  std::vector<std::function<void(Database&)>> writes = std::move(deferred_);
  // A moved-from vector is only valid-but-unspecified, so it is cleared to leave deferred_ surely
  // empty.
  deferred_.clear();
  try {
    host.withState(deferredDurability_, [&](Database& db) {
      for (auto& write : writes) write(db);
    });
  } catch (const std::exception& error) {
    result.notKept = error.what();
    log(std::string("keeping the request's outputs failed: ") + error.what());
  }
}

void RequestState::log(const std::string& line) { result.hostLog.push_back(line); }

}  // namespace omserver
