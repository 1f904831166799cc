/*
 * Lends prepared statements from a per-connection cache keyed by their SQL text, and translates
 * schema texts into each engine's spelling. prepare() marks a cached statement in use and hands
 * out a Statement; byCore_ maps the statement's core back to its cache entry so the Statement's
 * destructor, through giveBack(), can mark it free again. A Transaction records its mode in
 * openMode_ while open, which ensureSchema reads to refuse making a schema inside a read
 * transaction. Hits, misses, evictions and entries go to a CacheCounters that countStatementsIn
 * can swap for one a store shares.
 */
#include "store/database.h"

#include <iterator>
#include <utility>

namespace omserver {
namespace {

constexpr bool NamesInWordOrder() {
  for (size_t i = 0; i < std::size(kEngineWordNames); ++i) {
    if (static_cast<size_t>(kEngineWordNames[i].word) != i) return false;
  }
  return true;
}
// A reordered or shortened kEngineWordNames stops the build here instead of matching a name to the
// wrong word.
static_assert(NamesInWordOrder(), "kEngineWordNames lists the engine words in the order of EngineWord");

// The end of a word's argument: the brace that closes the word, past the words inside it.
size_t ClosingBrace(std::string_view ddl, size_t at) {
  int depth = 0;
  for (; at < ddl.size(); ++at) {
    if (ddl[at] == '{') ++depth;
    // Scanning starts just past the opening brace at depth 0: in "x{y}}" the inner '{' raises
    // depth to 1, its '}' brings it back to 0, and the last '}' is returned.
    if (ddl[at] == '}' && depth-- == 0) return at;
  }
  return std::string_view::npos;
}

}  // namespace

Statement::Statement(Database* owner, StatementCore* core, std::unique_ptr<StatementCore> own)
    : owner_(owner), core_(core), own_(std::move(own)) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), core_(std::exchange(other.core_, nullptr)), own_(std::move(other.own_)) {}

Statement::~Statement() {
  if (core_ == nullptr) return;
  // An uncached statement is finalized through own_; a cached one is reset and handed back. An
  // exception from reset() must not leave a destructor, so it is swallowed and the statement is
  // marked free anyway.
  if (own_) return;  // ends with the handle
  try {
    core_->reset();
  } catch (...) {
  }
  owner_->giveBack(core_);
}

Database::~Database() { clearStatements(); }

Statement Database::prepare(std::string_view sql) {
  Cached* found = cache_.find(sql);
  if (found != nullptr && !found->inUse) {
    counters_->hits.fetch_add(1, std::memory_order_relaxed);
    found->inUse = true;
    return Statement(this, found->core.get(), nullptr);
  }
  counters_->misses.fetch_add(1, std::memory_order_relaxed);
  // A text already in use gets a separate uncached statement, counted as a miss, so two handles
  // never share one core.
  if (found != nullptr) return prepareOnce(sql);  // in use already: one of its own, not kept
  std::unique_ptr<StatementCore> core = compile(sql);
  StatementCore* raw = core.get();
  Cached& cached = cache_.insert(std::string(sql), Cached{std::move(core), true});
  byCore_[raw] = &cached;
  counters_->entries.fetch_add(1, std::memory_order_relaxed);
  // trim passes over entries in use, so with more than kStatementsKept in use the cache grows past
  // its bound, and the new entry is never dropped here. byCore_ is erased in the callback before
  // each node goes, so it never points to a freed entry.
  const size_t dropped = cache_.trim([](const Cached& entry) { return !entry.inUse; },
                                     [this](const Cached& entry) { byCore_.erase(entry.core.get()); });
  counters_->evictions.fetch_add(dropped, std::memory_order_relaxed);
  counters_->entries.fetch_sub(static_cast<int64_t>(dropped), std::memory_order_relaxed);
  return Statement(this, raw, nullptr);
}

Statement Database::prepareOnce(std::string_view sql) {
  std::unique_ptr<StatementCore> core = compile(sql);
  StatementCore* raw = core.get();
  return Statement(this, raw, std::move(core));
}

void Database::countStatementsIn(std::shared_ptr<CacheCounters> counters) {
  const auto kept = static_cast<int64_t>(cache_.size());
  // The entries this connection holds move from the old counters to the new so a shared total
  // stays right; earlier hits and misses stay with the old counters.
  counters_->entries.fetch_sub(kept, std::memory_order_relaxed);
  counters->entries.fetch_add(kept, std::memory_order_relaxed);
  counters_ = std::move(counters);
}

void Database::clearStatements() {
  counters_->entries.fetch_sub(static_cast<int64_t>(cache_.size()), std::memory_order_relaxed);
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
  // A schema already ensured on this connection returns before the mode check, so a read
  // transaction may still use it.
  if (ensured(what)) return;
  if (openMode_ == Mode::Read) throw SchemaNeedsWriter(std::string(what) + " to be made in a read transaction");
  createSchema(engineDdl(ddl));
  ensured_.emplace_back(what);  // only once made: a failed attempt is tried again
}

std::string Database::engineDdl(std::string_view ddl) const {
  std::string spelled;
  spelled.reserve(ddl.size() + 256);
  size_t at = 0;
  while (at < ddl.size()) {
    size_t brace = ddl.find('{', at);
    if (brace == std::string_view::npos) brace = ddl.size();
    spelled.append(ddl.substr(at, brace - at));
    at = brace;
    if (at == ddl.size()) break;
    const size_t close = ClosingBrace(ddl, at + 1);
    if (close == std::string_view::npos) throw StoreError("an engine word left open at \"" + std::string(ddl.substr(at, 16)) + "\" in a schema");
    const std::string_view inside = ddl.substr(at + 1, close - at - 1);
    const size_t blank = inside.find(' ');
    const std::string_view name = inside.substr(0, blank);
    const EngineWordName* known = nullptr;
    for (const EngineWordName& row : kEngineWordNames) {
      // A word matches only by name and by whether its braces hold a blank: "{nocase x}" and
      // "{zero-padded-8}" both throw as unknown.
      if (row.name == name && row.takesArgument == (blank != std::string_view::npos)) known = &row;
    }
    if (known == nullptr) throw StoreError("an unknown engine word at \"" + std::string(ddl.substr(at, 16)) + "\" in a schema");
    const std::string_view text = spelling(known->word);
    const size_t slot = known->takesArgument ? text.find('@') : std::string_view::npos;
    spelled.append(text.substr(0, slot));
    if (slot != std::string_view::npos) {
      // A recursive call spells the argument, so engine words nested inside it are translated
      // before it takes the place of the '@'.
      spelled += engineDdl(inside.substr(blank + 1));
      spelled.append(text.substr(slot + 1));
    }
    at = close + 1;
  }
  return spelled;
}

bool Database::ensured(const char* what) const {
  for (const std::string& done : ensured_) {
    if (done == what) return true;
  }
  return false;
}

Transaction::Transaction(Database& db, Database::Mode mode, Durability durability) : db_(db) {
  db_.begin(mode, durability);
  // openMode_ is set only after begin() succeeds, so a failed begin leaves no mode recorded.
  db_.openMode_ = mode;
}

Transaction::~Transaction() {
  db_.openMode_.reset();
  if (!done_) db_.rollback();
}

void Transaction::commit() {
  // If commit throws, done_ stays false and the destructor rolls back and clears openMode_.
  db_.commit();
  done_ = true;
  db_.openMode_.reset();
}

}  // namespace omserver
