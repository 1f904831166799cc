// The host's databases as the rest of the host sees them, whatever engine keeps them: a
// connection (`Database`) that prepares statements (`Statement`) and runs transactions.
// Statement texts use `?` for parameters and the SQL that SQLite and PostgreSQL share.
#ifndef OM_OMSERVER_STORE_DATABASE_H
#define OM_OMSERVER_STORE_DATABASE_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/lru_cache.h"

namespace omserver {

// A statement the engine refused or that failed; the message names the engine's reason.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database server cannot be reached, or the connection to it broke: the connection is
// of no further use, and a new one may succeed once the server is back.
class StoreLost : public StoreError {
 public:
  using StoreError::StoreError;
};

// A schema had to be created inside a read transaction, which cannot write: the work is to
// run again in a write transaction (once per connection and schema, on first use).
class SchemaNeedsWriter : public StoreError {
 public:
  using StoreError::StoreError;
};

// One prepared statement of an engine. Columns and parameters count from 0 and 1 as in SQL.
class StatementCore {
 public:
  virtual ~StatementCore() = default;
  virtual void bindText(int index, std::string_view text) = 0;
  virtual void bindInt(int index, int64_t value) = 0;
  virtual void bindBlob(int index, std::string_view bytes) = 0;
  virtual void bindNull(int index) = 0;
  // Steps once; true when a row is ready. Throws StoreError.
  virtual bool step() = 0;
  // Back to before the first step, with no parameters bound.
  virtual void reset() = 0;
  // The columns of the result: known once the statement has stepped.
  virtual int columnCount() const = 0;
  virtual bool isNull(int column) const = 0;
  virtual bool isInteger(int column) const = 0;
  virtual int64_t columnInt(int column) const = 0;
  virtual std::string columnText(int column) const = 0;
  virtual std::string columnBlob(int column) const = 0;
  virtual std::string columnName(int column) const = 0;
  // Rows written by the statement once it has run (update, insert, delete).
  virtual int64_t changes() const = 0;
};

class Database;

// How far a commit goes before it returns. Full: to the disk, so neither a killed process
// nor a crash of the machine (a power cut) loses it. Fast: to the operating system, so a
// killed page server or database server loses nothing, but a power cut may take the last
// commits. The operator's setting for a store (`omserver serve --durability`) and a
// transaction's own need: a transaction commits durably only when both say Full.
enum class Durability { Full, Fast };

// The words of a DDL text that each engine spells its own way, written in braces: `{bytes}`,
// or with an argument, `{zero-padded-8 pcid_number}` (an argument may hold words of its own).
enum class EngineWord {
  Id,            // {id}: a row id the database numbers itself
  Identity,      // {identity}: an identity numbered past every id inserted so far, never
                 // reused (with identityDdl after the table)
  Bytes,         // {bytes}: bytes that may hold NULs
  Nocase,        // {nocase}: text compared and ordered without regard to ASCII letter case
  Now,           // {now}: the current UTC time as "YYYY-MM-DD HH:MM:SS", for a column default
  WithoutRowid,  // {without-rowid}: after a table whose primary key is its only index
  CreateView,    // {create-view}: CREATE VIEW of a view made where missing
  AsNocaseType,  // {as-nocase-type X}: X as a value of the {nocase} type where the engine has
                 // one as a type; where {nocase} is a column's collation X stays as it is
  ZeroPadded8,   // {zero-padded-8 X}: X, a whole number of up to 8 digits, as text of 8 digits
};
// The words as DDL writes them, in the order of EngineWord, and whether one takes an argument.
struct EngineWordName {
  EngineWord word;
  std::string_view name;
  bool takesArgument;
};
inline constexpr EngineWordName kEngineWordNames[] = {
    {EngineWord::Id, "id", false},
    {EngineWord::Identity, "identity", false},
    {EngineWord::Bytes, "bytes", false},
    {EngineWord::Nocase, "nocase", false},
    {EngineWord::Now, "now", false},
    {EngineWord::WithoutRowid, "without-rowid", false},
    {EngineWord::CreateView, "create-view", false},
    {EngineWord::AsNocaseType, "as-nocase-type", true},
    {EngineWord::ZeroPadded8, "zero-padded-8", true},
};
// An engine's spelling of each word, one row per word in the order of EngineWord.
struct EngineSpelling {
  EngineWord word;
  std::string_view text;
};
template <size_t N>
constexpr bool SpellsEveryWord(const EngineSpelling (&rows)[N]) {
  if (N != std::size(kEngineWordNames)) return false;
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].word != kEngineWordNames[i].word) return false;
  }
  return true;
}

// True for a word SQLite keeps as a keyword. The service's dialect refuses such a word as a
// name on every engine, so that a text that runs on one runs on the other.
bool IsEngineKeyword(std::string_view word);

// A statement in use. Its connection keeps the prepared statement for the next use of the
// same text; the handle gives it back, reset, when it goes.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text) { core_->bindText(index, text); return *this; }
  Statement& bind(int index, const char* text) { core_->bindText(index, text); return *this; }
  Statement& bind(int index, const std::string& text) { core_->bindText(index, text); return *this; }
  Statement& bind(int index, int64_t value) { core_->bindInt(index, value); return *this; }
  Statement& bind(int index, int32_t value) { core_->bindInt(index, value); return *this; }
  Statement& bindBlob(int index, std::string_view bytes) { core_->bindBlob(index, bytes); return *this; }
  Statement& bindNull(int index) { core_->bindNull(index); return *this; }
  bool step() { return core_->step(); }
  // Steps until done (for statements without rows).
  void run() {
    while (step()) {
    }
  }
  void reset() { core_->reset(); }

  int columnCount() const { return core_->columnCount(); }
  bool isNull(int column) const { return core_->isNull(column); }
  bool isInteger(int column) const { return core_->isInteger(column); }
  int64_t columnInt(int column) const { return core_->columnInt(column); }
  std::string columnText(int column) const { return core_->columnText(column); }
  std::string columnBlob(int column) const { return core_->columnBlob(column); }
  std::string columnName(int column) const { return core_->columnName(column); }
  int64_t changes() const { return core_->changes(); }

 private:
  friend class Database;
  Statement(Database* owner, StatementCore* core, std::unique_ptr<StatementCore> own);
  Database* owner_;
  StatementCore* core_;
  std::unique_ptr<StatementCore> own_;  // a statement outside the cache, ended with the handle
};

// One connection to one database. Used by one thread at a time.
class Database {
 public:
  enum class Mode { Read, Write };

  virtual ~Database();
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A statement of this text, prepared once per connection and kept for the next use of the
  // same text (the most recently used kStatementsKept); a text in use already gets a fresh
  // statement of its own.
  Statement prepare(std::string_view sql);
  static constexpr size_t kStatementsKept = 512;
  // Counts this connection's finds and misses of prepare (and its statements kept) in
  // `counters`, which its store shares among its connections.
  void countStatementsIn(std::shared_ptr<CacheCounters> counters);
  // A statement prepared for this use only: for texts that vary, such as a batch's.
  Statement prepareOnce(std::string_view sql);
  // Runs one or more statements that return no rows.
  virtual void exec(std::string_view sql) = 0;
  // The first column of the first row (a NULL reads as empty), or nothing without a row.
  std::optional<std::string> scalarText(std::string_view sql);

  // A write transaction waits for the other writers of the database, so work inside one
  // reads and writes as if alone; a read transaction sees one consistent state. A write
  // transaction whose writes a visitor can make again (a session's) may ask for the Fast
  // commit; every other commits as durably as the store's setting allows.
  virtual void begin(Mode mode, Durability durability = Durability::Full) = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;

  // Creates the tables (and whatever else) a DDL text describes where they are missing, once
  // per connection for each `what`: the text uses CREATE ... IF NOT EXISTS and the engine
  // words of `EngineWord`, and may run while another process on the same databases does the
  // same. Inside a read transaction a schema not yet ensured on this connection throws
  // SchemaNeedsWriter (under SQLite a reader that has read cannot start writing while
  // another connection writes).
  void ensureSchema(const char* what, std::string_view ddl);
  // True once `ensureSchema(what, ...)` has succeeded on this connection.
  bool ensured(const char* what) const;
  // The DDL text with the engine words spelled for this engine. Throws StoreError for an
  // unknown word or a brace left open.
  std::string engineDdl(std::string_view ddl) const;
  // DDL, to follow the table's own, that numbers an {identity} column of a table past every
  // id inserted so far; empty where the word's spelling does that by itself.
  virtual std::string identityDdl(std::string_view table, std::string_view column) const = 0;
  // Makes the SQL functions the service's dialect is translated to callable on this
  // connection: om_datediff(part, a, b), which counts the boundaries of the part crossed
  // between two date texts as the service does (from 10:59:59 to 11:00:00 is one minute,
  // from 11:00:00 to 11:00:59 none), and om_datepart(part, x). Parts: yy yyyy year, mm m
  // month, dd d day, hh hour, mi n minute, ss s second. Once per connection; on an engine
  // that keeps functions in the database, made with its schema (so not in a read
  // transaction, as ensureSchema).
  virtual void installFunctions() = 0;

  // The names of the database's tables (the engine's own bookkeeping left out), in order.
  virtual std::vector<std::string> tableNames() = 0;
  // The names of the database's indexes (with those the engine makes for its keys), in order.
  virtual std::vector<std::string> indexNames() = 0;

  // False once the connection is known to be of no further use (its server gone); a pool
  // drops such a connection instead of lending it again.
  virtual bool usable() { return true; }

 protected:
  virtual std::unique_ptr<StatementCore> compile(std::string_view sql) = 0;
  // Runs DDL (spelled for the engine) so that two processes doing it at once cannot clash.
  virtual void createSchema(const std::string& ddl) { exec(ddl); }
  // How this engine spells an engine word; in a word that takes an argument, `@` stands for it.
  virtual std::string_view spelling(EngineWord word) const = 0;
  // Drops the kept statements (an engine's connection cannot close with statements left).
  void clearStatements();

 private:
  friend class Statement;
  void giveBack(StatementCore* core);

  struct Cached {
    std::unique_ptr<StatementCore> core;
    bool inUse = false;
  };
  // Found by the text as given, without copying it: a request prepares dozens of statements.
  LruCache<Cached> cache_{kStatementsKept};
  std::unordered_map<const StatementCore*, Cached*> byCore_;
  std::shared_ptr<CacheCounters> counters_ = std::make_shared<CacheCounters>();
  // The schemas `ensureSchema` has made on this connection.
  std::list<std::string> ensured_;
  // The mode of the transaction a Transaction holds open, if any.
  std::optional<Mode> openMode_;
  friend class Transaction;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db, Database::Mode mode = Database::Mode::Write,
                       Durability durability = Durability::Full);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace omserver

#endif
