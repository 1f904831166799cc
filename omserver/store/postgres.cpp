#include "store/postgres.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "store/hash.h"

namespace omserver {
namespace {

// How PostgreSQL spells the engine words of a schema. An {identity} is an INTEGER PRIMARY KEY
// that identityDdl's sequence and trigger number.
constexpr EngineSpelling kSpelling[] = {
    {EngineWord::Id, "BIGSERIAL PRIMARY KEY"},
    {EngineWord::Identity, "INTEGER PRIMARY KEY"},
    {EngineWord::Bytes, "BYTEA"},
    {EngineWord::Nocase, "CITEXT"},
    {EngineWord::Now, "(to_char(timezone('UTC', now()), 'YYYY-MM-DD HH24:MI:SS'))"},
    {EngineWord::WithoutRowid, ""},
    {EngineWord::CreateView, "CREATE OR REPLACE VIEW"},
    {EngineWord::AsNocaseType, "(@)::citext"},
    {EngineWord::ZeroPadded8, "lpad((@)::text, 8, '0')"},
};
static_assert(SpellsEveryWord(kSpelling), "PostgreSQL spells every engine word, in the order of EngineWord");

// The dialect's date functions, made in each database's schema. Moments are read as
// timestamps without a zone: their epoch counts from 1970 as UTC, so floor(epoch / unit)
// numbers the unit's boundaries as SQLite's functions do.
constexpr const char* kDateFunctions = R"sql(
CREATE OR REPLACE FUNCTION om_datediff(part text, a text, b text) RETURNS bigint
LANGUAGE plpgsql STABLE STRICT AS $f$
DECLARE
  x timestamp := a::timestamp;
  y timestamp := b::timestamp;
BEGIN
  IF part IN ('yy', 'yyyy', 'year') THEN
    RETURN extract(year FROM y) - extract(year FROM x);
  ELSIF part IN ('mm', 'm', 'month') THEN
    RETURN (extract(year FROM y) * 12 + extract(month FROM y)) - (extract(year FROM x) * 12 + extract(month FROM x));
  ELSIF part IN ('dd', 'd', 'day') THEN
    RETURN floor(extract(epoch FROM y) / 86400) - floor(extract(epoch FROM x) / 86400);
  ELSIF part IN ('hh', 'hour') THEN
    RETURN floor(extract(epoch FROM y) / 3600) - floor(extract(epoch FROM x) / 3600);
  ELSIF part IN ('mi', 'n', 'minute') THEN
    RETURN floor(extract(epoch FROM y) / 60) - floor(extract(epoch FROM x) / 60);
  ELSIF part IN ('ss', 's', 'second') THEN
    RETURN floor(extract(epoch FROM y)) - floor(extract(epoch FROM x));
  END IF;
  RAISE EXCEPTION 'unknown date part %', part;
END $f$;
CREATE OR REPLACE FUNCTION om_datepart(part text, a text) RETURNS bigint
LANGUAGE plpgsql STABLE STRICT AS $f$
DECLARE
  x timestamp := a::timestamp;
BEGIN
  IF part IN ('yy', 'yyyy', 'year') THEN RETURN extract(year FROM x);
  ELSIF part IN ('mm', 'm', 'month') THEN RETURN extract(month FROM x);
  ELSIF part IN ('dd', 'd', 'day') THEN RETURN extract(day FROM x);
  ELSIF part IN ('hh', 'hour') THEN RETURN extract(hour FROM x);
  ELSIF part IN ('mi', 'n', 'minute') THEN RETURN extract(minute FROM x);
  ELSIF part IN ('ss', 's', 'second') THEN RETURN floor(extract(second FROM x));
  END IF;
  RAISE EXCEPTION 'unknown date part %', part;
END $f$;
)sql";

// Type numbers of PostgreSQL's built-in types (pg_type.oid), as the protocol names them.
constexpr Oid kUnknownType = 0;  // the server infers the type from where the value goes
constexpr Oid kBoolType = 16;
constexpr Oid kBytesType = 17;
constexpr Oid kInt8Type = 20;
constexpr Oid kInt2Type = 21;
constexpr Oid kInt4Type = 23;
constexpr Oid kTextType = 25;

// The lock every store takes while it makes the citext extension, which belongs to the whole
// database rather than to one site.
constexpr const char* kSchemasLockName = "omserver schemas";

// Seconds libpq waits for a server that does not answer, unless the URL says otherwise.
constexpr const char* kConnectTimeout = "5";

int64_t LockKey(std::string_view name) { return static_cast<int64_t>(Hash64(name)); }

std::string Trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The server's reasons by their SQLSTATE, in the words SQLite uses for the same failure, so
// that a statement fails with the same reason on either engine.
struct Reason {
  const char* sqlstate;
  const char* words;
};
constexpr Reason kReasons[] = {
    {"42P01", "no such table"},           {"42703", "no such column"},
    {"42883", "no such function"},        {"42601", "syntax error"},
    {"23514", "CHECK constraint failed"}, {"23505", "UNIQUE constraint failed"},
    {"23502", "NOT NULL constraint failed"}, {"22007", "conversion failed"},
    {"22008", "conversion failed"},       {"22P02", "conversion failed"},
};

// The reason of a failed result: SQLite's words where there are some (with the constraint's
// name, as SQLite names a named constraint), then the server's.
std::string ReasonOf(const PGresult* result) {
  std::string message = result ? Trimmed(PQresultErrorMessage(result)) : "no result";
  const char* sqlstate = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (sqlstate != nullptr) {
    for (const Reason& reason : kReasons) {
      if (std::string_view(sqlstate) != reason.sqlstate) continue;
      std::string words = reason.words;
      const char* constraint = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
      if (constraint != nullptr && sqlstate[0] == '2' && sqlstate[1] == '3') words += std::string(": ") + constraint;
      return words + " (" + message + ")";
    }
  }
  return message;
}

// The statement text with SQLite's parameters (`?`, `?N`) written as PostgreSQL's (`$N`):
// a bare `?` takes the number after the largest so far, as SQLite numbers it. Quoted texts,
// quoted names and comments are copied as they are. `used` tells which numbers occur.
std::string NumberedParameters(std::string_view sql, std::vector<bool>& used) {
  std::string out;
  out.reserve(sql.size() + 8);
  int count = 0;
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == c) {
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      end = end < sql.size() ? end + 1 : end;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '?') {
      size_t digits = i + 1;
      while (digits < sql.size() && std::isdigit(static_cast<unsigned char>(sql[digits]))) ++digits;
      int number = digits > i + 1 ? std::atoi(std::string(sql.substr(i + 1, digits - i - 1)).c_str()) : count + 1;
      if (number > count) count = number;
      if (used.size() < static_cast<size_t>(number)) used.resize(static_cast<size_t>(number), false);
      if (number > 0) used[static_cast<size_t>(number - 1)] = true;
      out += '$';
      out += std::to_string(number);
      i = digits;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

// One statement of a connection. The first run sends the text with its values in one round
// trip; a text that runs again is prepared under a name of its own, so from then on the
// server plans it once. Integers go as bigint, blobs as bytea, texts and NULLs untyped, so
// the server reads them as the column or operator they meet wants (a text compared with a
// citext column compares as citext).
class PostgresStatement : public StatementCore {
 public:
  PostgresStatement(PostgresDatabase& db, std::string_view sql) : db_(db) {
    sql_ = NumberedParameters(sql, used_);
    values_.resize(used_.size());
  }
  ~PostgresStatement() override {
    PQclear(result_);
    if (!name_.empty()) db_.forget(std::move(name_));
  }

  void bindText(int index, std::string_view text) override { slot(index) = {std::string(text), kUnknownType, false}; }
  void bindInt(int index, int64_t value) override { slot(index) = {std::to_string(value), kInt8Type, false}; }
  void bindBlob(int index, std::string_view bytes) override { slot(index) = {std::string(bytes), kBytesType, false}; }
  void bindNull(int index) override { slot(index) = {std::string(), kUnknownType, true}; }

  bool step() override {
    if (result_ == nullptr) run();
    if (row_ + 1 >= PQntuples(result_)) return false;
    ++row_;
    return true;
  }

  void reset() override {
    PQclear(result_);
    result_ = nullptr;
    row_ = -1;
    for (Value& value : values_) value = Value{};
  }

  int columnCount() const override { return result_ ? PQnfields(result_) : 0; }
  bool isNull(int column) const override { return !inRow(column) || PQgetisnull(result_, row_, column); }
  bool isInteger(int column) const override {
    if (isNull(column)) return false;
    Oid type = PQftype(result_, column);
    return type == kInt8Type || type == kInt4Type || type == kInt2Type || type == kBoolType;
  }
  int64_t columnInt(int column) const override {
    if (isNull(column)) return 0;
    const char* text = PQgetvalue(result_, row_, column);
    if (PQftype(result_, column) == kBoolType) return text[0] == 't' ? 1 : 0;
    return std::strtoll(text, nullptr, 10);
  }
  std::string columnText(int column) const override {
    if (isNull(column)) return {};
    // A truth value reads as SQLite gives one: 1 or 0.
    if (PQftype(result_, column) == kBoolType) return PQgetvalue(result_, row_, column)[0] == 't' ? "1" : "0";
    if (PQftype(result_, column) == kBytesType) return columnBlob(column);
    return std::string(PQgetvalue(result_, row_, column), static_cast<size_t>(PQgetlength(result_, row_, column)));
  }
  std::string columnBlob(int column) const override {
    if (isNull(column)) return {};
    const char* text = PQgetvalue(result_, row_, column);
    if (PQftype(result_, column) != kBytesType) return std::string(text, static_cast<size_t>(PQgetlength(result_, row_, column)));
    size_t length = 0;
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
    if (bytes == nullptr) throw StoreError("a bytea value that does not decode");
    std::string decoded(reinterpret_cast<const char*>(bytes), length);
    PQfreemem(bytes);
    return decoded;
  }
  std::string columnName(int column) const override {
    const char* name = result_ ? PQfname(result_, column) : nullptr;
    return name ? name : "";
  }
  int64_t changes() const override { return changes_; }

 private:
  struct Value {
    std::string bytes;
    Oid type = kUnknownType;
    bool null = true;
  };

  Value& slot(int index) {
    if (index < 1) throw StoreError("parameter " + std::to_string(index) + " of " + sql_);
    if (static_cast<size_t>(index) > values_.size()) values_.resize(static_cast<size_t>(index));
    return values_[static_cast<size_t>(index - 1)];
  }
  bool inRow(int column) const {
    return result_ != nullptr && row_ >= 0 && column >= 0 && column < PQnfields(result_);
  }

  void run() {
    const int count = static_cast<int>(values_.size());
    std::vector<const char*> values(values_.size());
    std::vector<int> lengths(values_.size()), formats(values_.size());
    std::vector<Oid> types(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
      const Value& value = values_[i];
      values[i] = value.null ? nullptr : value.bytes.data();
      lengths[i] = static_cast<int>(value.bytes.size());
      formats[i] = value.type == kBytesType ? 1 : 0;
      // A number the text never names has nothing to infer its type from; SQLite ignores it.
      types[i] = i < used_.size() && !used_[i] ? kTextType : value.type;
    }
    PGconn* connection = db_.connection_;
    // The commands that open the connection's transaction go with the statement in one round
    // trip (libpq's pipeline mode) rather than in one of their own.
    std::vector<std::string> opening = db_.takeOpening();
    if (!opening.empty()) {
      runPipelined(opening, count, values, lengths, formats, types);
    } else {
      if (name_.empty() && runs_ > 0) {
        std::string name = db_.nextStatementName();
        PGresult* prepared = PQprepare(connection, name.c_str(), sql_.c_str(), count, types.data());
        bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        std::string reason = ok ? "" : ReasonOf(prepared);
        PQclear(prepared);
        if (!ok) db_.fail(reason + " in: " + sql_);
        name_ = std::move(name);
        preparedTypes_ = types;
      }
      ++runs_;
      if (!name_.empty() && types == preparedTypes_) {
        result_ = PQexecPrepared(connection, name_.c_str(), count, values.data(), lengths.data(), formats.data(), 0);
      } else {
        result_ = PQexecParams(connection, sql_.c_str(), count, types.data(), values.data(), lengths.data(), formats.data(), 0);
      }
    }
    ExecStatusType status = PQresultStatus(result_);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      std::string reason = ReasonOf(result_);
      PQclear(result_);
      result_ = nullptr;
      db_.fail(reason + " in: " + sql_);
    }
    const char* written = PQcmdTuples(result_);
    changes_ = written && *written ? std::strtoll(written, nullptr, 10) : 0;
    row_ = -1;
  }

  // Sends the opening commands, the statement's preparation when it is due, and the
  // statement, then takes their results in order: result_ is the statement's, or the first
  // failure's (the pipeline's later commands are then skipped by the server).
  void runPipelined(const std::vector<std::string>& opening, int count, const std::vector<const char*>& values,
                    const std::vector<int>& lengths, const std::vector<int>& formats, const std::vector<Oid>& types) {
    PGconn* connection = db_.connection_;
    if (PQenterPipelineMode(connection) != 1) db_.fail("cannot send the transaction's opening with its statement");
    size_t sent = 0;
    for (const std::string& command : opening) {
      sent += PQsendQueryParams(connection, command.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 ? 1 : 0;
    }
    std::string preparing;
    if (name_.empty() && runs_ > 0) {
      preparing = db_.nextStatementName();
      sent += PQsendPrepare(connection, preparing.c_str(), sql_.c_str(), count, types.data()) == 1 ? 1 : 0;
    }
    ++runs_;
    const bool named = !preparing.empty() || (!name_.empty() && types == preparedTypes_);
    const std::string& name = preparing.empty() ? name_ : preparing;
    sent += (named ? PQsendQueryPrepared(connection, name.c_str(), count, values.data(), lengths.data(), formats.data(), 0)
                   : PQsendQueryParams(connection, sql_.c_str(), count, types.data(), values.data(), lengths.data(),
                                       formats.data(), 0)) == 1
                ? 1
                : 0;
    const size_t expected = opening.size() + (preparing.empty() ? 0 : 1) + 1;
    if (sent != expected || PQpipelineSync(connection) != 1) db_.fail(Trimmed(PQerrorMessage(connection)));
    PGresult* failed = nullptr;
    for (size_t query = 0; query < expected; ++query) {
      PGresult* result = PQgetResult(connection);
      if (result == nullptr) db_.fail(Trimmed(PQerrorMessage(connection)));
      ExecStatusType status = PQresultStatus(result);
      bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
      if (query + 1 == expected && ok) {
        result_ = result;
      } else if (!ok && failed == nullptr && status != PGRES_PIPELINE_ABORTED) {
        failed = result;
      } else {
        PQclear(result);
      }
      while ((result = PQgetResult(connection)) != nullptr) PQclear(result);  // the end of this query's results
    }
    PGresult* sync = PQgetResult(connection);
    bool synced = sync != nullptr && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    if (!synced || PQexitPipelineMode(connection) != 1) {
      PQclear(failed);
      db_.fail(Trimmed(PQerrorMessage(connection)));
    }
    if (failed != nullptr) {
      PQclear(result_);
      result_ = failed;  // reported below as the statement's failure
    } else if (!preparing.empty()) {
      name_ = preparing;
      preparedTypes_ = types;
    }
  }

  PostgresDatabase& db_;
  std::string sql_;
  std::vector<bool> used_;
  std::vector<Value> values_;
  std::string name_;  // once prepared
  std::vector<Oid> preparedTypes_;
  uint64_t runs_ = 0;
  PGresult* result_ = nullptr;
  int row_ = -1;
  int64_t changes_ = 0;
};

PostgresDatabase::PostgresDatabase(PGconn* connection, int64_t lockKey, std::shared_ptr<Made> made,
                                   Durability durability)
    : connection_(connection), lockKey_(lockKey), made_(std::move(made)), durability_(durability) {}

PostgresDatabase::~PostgresDatabase() {
  clearStatements();
  PQfinish(connection_);
}

void PostgresDatabase::fail(const std::string& what) {
  if (PQstatus(connection_) != CONNECTION_OK) throw StoreLost("the connection to the PostgreSQL server broke: " + what);
  throw StoreError(what);
}

std::string PostgresDatabase::nextStatementName() { return "om" + std::to_string(++statementSerial_); }

void PostgresDatabase::forget(std::string name) { forgotten_.push_back(std::move(name)); }

std::string PostgresDatabase::takeForgotten() {
  std::string text;
  for (const std::string& name : forgotten_) text += "DEALLOCATE " + name + "; ";
  forgotten_.clear();
  return text;
}

std::vector<std::string> PostgresDatabase::takeOpening() {
  std::vector<std::string> commands = std::move(opening_);
  opening_.clear();
  return commands;
}

void PostgresDatabase::exec(std::string_view sql) {
  std::string text = takeForgotten();
  for (const std::string& command : takeOpening()) text += command + "; ";
  text.append(sql);
  PGresult* result = PQexec(connection_, text.c_str());
  ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::string reason = ReasonOf(result);
    PQclear(result);
    fail(reason + " in: " + std::string(sql));
  }
  PQclear(result);
}

void PostgresDatabase::begin(Mode mode, Durability durability) {
  // A writer waits for the database's other writers before it reads anything; each of its
  // statements then sees all they committed (read committed). A reader sees one snapshot.
  // The commands go with the transaction's first statement.
  if (!opening_.empty() || PQtransactionStatus(connection_) != PQTRANS_IDLE) {
    throw StoreError("a transaction was begun inside another");
  }
  if (mode == Mode::Write) {
    opening_ = {"BEGIN", "SELECT pg_advisory_xact_lock(" + std::to_string(lockKey_) + ")"};
    // Only this transaction's commit skips the wait for the disk (under the store's Fast
    // setting the whole connection does already).
    if (durability == Durability::Fast && durability_ == Durability::Full) {
      opening_.push_back("SET LOCAL synchronous_commit = off");
    }
  } else {
    opening_ = {"BEGIN ISOLATION LEVEL REPEATABLE READ"};
  }
}

void PostgresDatabase::commit() {
  if (!opening_.empty()) {
    opening_.clear();  // no statement ran: the transaction never reached the server
    return;
  }
  if (PQtransactionStatus(connection_) == PQTRANS_INERROR) {
    rollback();
    throw StoreError("a statement of the transaction failed; nothing of it was kept");
  }
  exec("COMMIT");
}

void PostgresDatabase::rollback() noexcept {
  opening_.clear();
  if (PQtransactionStatus(connection_) != PQTRANS_IDLE) PQclear(PQexec(connection_, "ROLLBACK"));
}

bool PostgresDatabase::usable() {
  if (PQstatus(connection_) != CONNECTION_OK) return false;
  // A server that shut down or ended this connection has said so and closed the socket; an
  // idle connection is sent nothing else that matters, so anything there to read (or a
  // socket closed) means the connection is done with.
  pollfd socket{PQsocket(connection_), POLLIN, 0};
  if (socket.fd < 0 || poll(&socket, 1, 0) != 0) return false;
  if (!opening_.empty() || PQtransactionStatus(connection_) != PQTRANS_IDLE) rollback();
  return PQtransactionStatus(connection_) == PQTRANS_IDLE;
}

std::vector<std::string> PostgresDatabase::tableNames() {
  std::vector<std::string> names;
  Statement list = prepare("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() ORDER BY tablename");
  while (list.step()) names.push_back(list.columnText(0));
  return names;
}

std::vector<std::string> PostgresDatabase::indexNames() {
  std::vector<std::string> names;
  Statement list = prepare("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() ORDER BY indexname");
  while (list.step()) names.push_back(list.columnText(0));
  return names;
}

std::string_view PostgresDatabase::spelling(EngineWord word) const { return kSpelling[static_cast<size_t>(word)].text; }

// A row inserted without the column takes the sequence's next number; a row inserted with a
// larger one moves the sequence past it, so later rows never take a number given before (as
// SQLite's AUTOINCREMENT does).
std::string PostgresDatabase::identityDdl(std::string_view table, std::string_view column) const {
  const std::string t(table), c(column);
  const std::string name = t + "_" + c;
  return "CREATE SEQUENCE IF NOT EXISTS " + name + "_seq;\n"
         "CREATE OR REPLACE FUNCTION " + name + "_identity() RETURNS trigger LANGUAGE plpgsql AS $f$\n"
         "BEGIN\n"
         "  IF NEW." + c + " IS NULL THEN\n"
         "    NEW." + c + " := nextval('" + name + "_seq');\n"
         "  ELSIF NEW." + c + " > coalesce(pg_sequence_last_value('" + name + "_seq'), 0) THEN\n"
         "    PERFORM setval('" + name + "_seq', NEW." + c + ");\n"
         "  END IF;\n"
         "  RETURN NEW;\n"
         "END $f$;\n"
         "CREATE OR REPLACE TRIGGER " + name + "_identity BEFORE INSERT ON " + t +
         " FOR EACH ROW EXECUTE FUNCTION " + name + "_identity();\n";
}

void PostgresDatabase::installFunctions() { ensureSchema("dialect functions", kDateFunctions); }

std::unique_ptr<StatementCore> PostgresDatabase::compile(std::string_view sql) {
  return std::make_unique<PostgresStatement>(*this, sql);
}

void PostgresDatabase::createSchema(const std::string& ddl) {
  // Made once per store and schema: a new connection of the same store finds it made. (Each
  // process makes it once: the text may replace functions, which costs the catalog a write.)
  const std::string key = std::to_string(lockKey_) + ":" + std::to_string(Hash64(ddl));
  {
    std::lock_guard<std::mutex> lock(made_->mutex);
    if (made_->keys.count(key)) return;
  }
  // Two processes creating the same table at once can clash in the catalog even with IF NOT
  // EXISTS; under the database's lock one of them finds the table made.
  const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(lockKey_) + ")";
  if (!opening_.empty() || PQtransactionStatus(connection_) != PQTRANS_IDLE) {
    // Inside the caller's transaction: made for the others once it commits, so noted only
    // by this connection.
    exec(lock);
    exec(ddl);
    return;
  }
  exec("BEGIN; " + lock);
  try {
    exec(ddl);
    exec("COMMIT");
  } catch (...) {
    rollback();
    throw;
  }
  std::lock_guard<std::mutex> noted(made_->mutex);
  made_->keys.insert(key);
}

namespace {

void IgnoreNotice(void*, const char*) {}

class PostgresStore : public Store {
 public:
  PostgresStore(PostgresUrl url, std::string site, Durability durability = Durability::Full)
      : url_(std::move(url)), site_(std::move(site)), durability_(durability) {}

  std::unique_ptr<Database> connect(int32_t database) override {
    ensureExtension();
    const std::string schema = SiteSchema(site_, database);
    auto connection =
        std::make_unique<PostgresDatabase>(open(schema + "," + extensionSchema_), LockKey(schema), made_, durability_);
    connection->ensureSchema("site schema", "CREATE SCHEMA IF NOT EXISTS " + schema);
    return connection;
  }

  std::string describe() const override { return url_.shown + " (site " + site_ + ")"; }

  // Opens the first connection, so that a server that cannot be reached is reported at once.
  void start() { ensureExtension(); }

  void drop() {
    PostgresDatabase db(open("public"), LockKey(kSchemasLockName), made_);
    Statement found = db.prepare(
        "SELECT string_agg(quote_ident(nspname), ', ' ORDER BY nspname) FROM pg_namespace WHERE nspname ~ ?");
    found.bind(1, SiteSchemaPattern(site_));
    const std::string schemas = found.step() ? found.columnText(0) : std::string();
    if (!schemas.empty()) db.exec("DROP SCHEMA IF EXISTS " + schemas + " CASCADE");
  }

 private:

  PGconn* open(const std::string& searchPath) {
    // Commits wait for the disk as the server is configured, unless the operator chose the
    // fast commit for everything.
    const std::string options = "-c search_path=" + searchPath +
                                (durability_ == Durability::Fast ? " -c synchronous_commit=off" : "") +
                                " -c client_min_messages=warning";
    // Defaults come before the URL (which may set them), what the store needs after it.
    const char* keywords[] = {"connect_timeout", "dbname", "options", "client_encoding", "application_name", nullptr};
    // LATIN1 on the wire: every byte a plug-in's text may hold goes to the server and back
    // unchanged, whatever the database's own encoding.
    const char* values[] = {kConnectTimeout, url_.connect.c_str(), options.c_str(), "LATIN1", "omserver", nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (connection == nullptr) throw StoreLost("cannot reach the PostgreSQL server at " + url_.shown + ": out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
      std::string reason = Trimmed(PQerrorMessage(connection));
      PQfinish(connection);
      throw StoreLost("cannot reach the PostgreSQL server at " + url_.shown + ": " + reason);
    }
    PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
    return connection;
  }

  // The citext extension, made once per store where missing (it belongs to the whole
  // database, so under the lock of every site), and the schema it lives in.
  void ensureExtension() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!extensionSchema_.empty()) return;
    PostgresDatabase db(open("public"), LockKey(kSchemasLockName), made_);
    db.ensureSchema("citext", "CREATE EXTENSION IF NOT EXISTS citext WITH SCHEMA public;");
    std::optional<std::string> schema =
        db.scalarText("SELECT quote_ident(nspname) FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace "
                      "WHERE e.extname = 'citext'");
    extensionSchema_ = schema.value_or("public");
  }

  PostgresUrl url_;
  std::string site_;
  Durability durability_;
  std::mutex mutex_;
  std::string extensionSchema_;  // empty until the extension is made
  std::shared_ptr<PostgresDatabase::Made> made_ = std::make_shared<PostgresDatabase::Made>();
};

}  // namespace

void DropPostgresSite(const std::string& url, const std::filesystem::path& dataDir) {
  PostgresStore store(ParsePostgresUrl(url), PostgresSiteName(url, dataDir));
  store.drop();
}

std::unique_ptr<Store> OpenPostgresStore(const std::string& url, const std::filesystem::path& dataDir,
                                         Durability durability) {
  std::string site = PostgresSiteName(url, dataDir);
  auto store = std::make_unique<PostgresStore>(ParsePostgresUrl(url), site, durability);
  store->start();
  return store;
}

}  // namespace omserver
