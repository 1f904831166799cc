#include "store/database.h"

#include <utility>

namespace omserver {
namespace {

// Prepared statements a connection keeps; past this many the ones not in use are dropped
// (the service databases' batches carry their values in the text, so their texts vary).
constexpr size_t kCachedStatements = 512;

// The engine words of a DDL text and their spelling on each engine.
struct EngineWord {
  std::string_view word;
  const char* sqlite;
  const char* postgresql;
};
constexpr EngineWord kEngineWords[] = {
    {"{id}", "INTEGER PRIMARY KEY", "BIGSERIAL PRIMARY KEY"},
    {"{identity}", "INTEGER PRIMARY KEY AUTOINCREMENT", "INTEGER PRIMARY KEY"},
    {"{bytes}", "BLOB", "BYTEA"},
    {"{nocase}", "TEXT COLLATE NOCASE", "CITEXT"},
    {"{now}", "CURRENT_TIMESTAMP", "(to_char(timezone('UTC', now()), 'YYYY-MM-DD HH24:MI:SS'))"},
    {"{without-rowid}", "WITHOUT ROWID", ""},
};

}  // namespace

Statement::Statement(Database* owner, StatementCore* core, std::unique_ptr<StatementCore> own)
    : owner_(owner), core_(core), own_(std::move(own)) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), core_(std::exchange(other.core_, nullptr)), own_(std::move(other.own_)) {}

Statement::~Statement() {
  if (core_ == nullptr) return;
  if (own_) return;  // ends with the handle
  try {
    core_->reset();
  } catch (...) {
  }
  owner_->giveBack(core_);
}

Database::~Database() = default;

Statement Database::prepare(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) {
    if (found->second.inUse) return prepareOnce(sql);
    found->second.inUse = true;
    return Statement(this, found->second.core.get(), nullptr);
  }
  std::unique_ptr<StatementCore> core = compile(sql);
  if (cache_.size() >= kCachedStatements) {
    for (auto entry = cache_.begin(); entry != cache_.end();) {
      if (entry->second.inUse) {
        ++entry;
      } else {
        byCore_.erase(entry->second.core.get());
        entry = cache_.erase(entry);
      }
    }
  }
  Cached& cached = cache_[std::string(sql)];
  cached.core = std::move(core);
  cached.inUse = true;
  byCore_[cached.core.get()] = &cached;
  return Statement(this, cached.core.get(), nullptr);
}

Statement Database::prepareOnce(std::string_view sql) {
  std::unique_ptr<StatementCore> core = compile(sql);
  StatementCore* raw = core.get();
  return Statement(this, raw, std::move(core));
}

void Database::clearStatements() {
  byCore_.clear();
  cache_.clear();
}

void Database::giveBack(StatementCore* core) {
  auto found = byCore_.find(core);
  if (found != byCore_.end()) found->second->inUse = false;
}

std::optional<std::string> Database::scalarText(std::string_view sql) {
  Statement statement = prepare(sql);
  if (!statement.step()) return std::nullopt;
  return statement.columnText(0);
}

void Database::ensureSchema(const char* what, std::string_view ddl) {
  if (doneBefore(what)) return;
  if (openMode_ == Mode::Read) throw SchemaNeedsWriter(std::string(what) + " to be made in a read transaction");
  createSchema(engineDdl(ddl));
  doneOnce_.emplace_back(what);  // only once made: a failed attempt is tried again
}

std::string Database::engineDdl(std::string_view ddl) const {
  const bool sqlite = std::string_view(engine()) == "sqlite";
  std::string spelled;
  spelled.reserve(ddl.size() + 256);
  size_t at = 0;
  while (at < ddl.size()) {
    size_t brace = ddl.find('{', at);
    if (brace == std::string_view::npos) brace = ddl.size();
    spelled.append(ddl.substr(at, brace - at));
    at = brace;
    if (at == ddl.size()) break;
    bool known = false;
    for (const EngineWord& row : kEngineWords) {
      if (ddl.substr(at, row.word.size()) == row.word) {
        spelled += sqlite ? row.sqlite : row.postgresql;
        at += row.word.size();
        known = true;
        break;
      }
    }
    if (!known) throw StoreError("an unknown engine word at \"" + std::string(ddl.substr(at, 16)) + "\" in a schema");
  }
  return spelled;
}

bool Database::doneBefore(const char* what) const {
  for (const std::string& done : doneOnce_) {
    if (done == what) return true;
  }
  return false;
}

bool Database::firstTime(const char* what) {
  if (doneBefore(what)) return false;
  doneOnce_.emplace_back(what);
  return true;
}

Transaction::Transaction(Database& db, Database::Mode mode) : db_(db) {
  db_.begin(mode);
  db_.openMode_ = mode;
}

Transaction::~Transaction() {
  db_.openMode_.reset();
  if (!done_) db_.rollback();
}

void Transaction::commit() {
  db_.commit();
  done_ = true;
  db_.openMode_.reset();
}

}  // namespace omserver
