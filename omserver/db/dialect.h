// The service's SQL dialect as the plug-ins write it, read into statements the stand-in
// can run on any engine of its store. A batch is split at statement starts, each statement is checked
// against the forms the service's databases accept here and translated; anything else is
// refused with the reason, so a wrong text fails instead of running as something else.
// The plug-ins write their values into the text, so every account's batch is a new text: the
// values (number and text literals) are lifted out into bound parameters, and a batch is
// translated once per shape (its text with those values taken out), not once per text.
#ifndef OM_OMSERVER_DB_DIALECT_H
#define OM_OMSERVER_DB_DIALECT_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/lru_cache.h"

namespace omserver::db {

// A value as the batch moves it around: NULL, an integer or a text.
using Value = std::variant<std::monostate, int64_t, std::string>;

inline bool IsNull(const Value& value) { return std::holds_alternative<std::monostate>(value); }
// The value as text (an integer in decimal, NULL as the empty text).
std::string ValueText(const Value& value);

// A text the dialect does not accept, or a statement that fails as it runs.
class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The declared type of a local variable or a procedure parameter.
struct VarType {
  enum Kind { Int, VarChar, Char } kind = Int;
  int length = 0;  // VarChar and Char
};

// Stores a value into a variable of a type as the service does: texts cut silently to
// the declared length (char padded with blanks), texts converted to int when they hold a
// number; a conversion the service refuses throws SqlError.
Value ConvertTo(const VarType& type, const Value& value);

// One operand of set or exec: a literal or a variable.
struct Operand {
  bool isVariable = false;
  std::string variable;  // lower-cased, with its "@"
  // A literal lifted out of the text: its number among the batch's lifted literals (negated
  // when written with a minus); otherwise -1 and the literal is `literal`.
  int lifted = -1;
  bool negated = false;
  Value literal;
};

// What a "?N" of a translated statement takes when it runs.
struct Parameter {
  enum Kind { Variable, Identity, Now, Literal } kind = Variable;
  std::string variable;  // lower-cased, with its "@"
  size_t literal = 0;    // Literal: its number among the batch's lifted literals
};

struct ExecArgument {
  Operand value;
  bool output = false;
};

enum class StatementKind { Select, Update, Insert, Delete, Declare, Set, Exec };

struct SqlStatement {
  StatementKind kind = StatementKind::Select;
  // Where the statement is in its batch: its first token and the one after its last (the
  // same in every batch of the shape; Batch::sources gives the text).
  size_t firstToken = 0;
  size_t endToken = 0;

  // Select, Update, Insert, Delete: the text for the engine, the same for both, and its
  // parameters in "?N" order.
  std::string sql;
  std::vector<Parameter> parameters;
  std::string table;  // Insert: the table written to (for @@identity)

  // Declare: the variables and their types.
  std::vector<std::pair<std::string, VarType>> declarations;

  // Set: the variable and its new value.
  std::string variable;
  Operand value;

  // Exec: the variable that takes the return value (may be empty), procedure, arguments.
  std::string returnVariable;
  std::string procedure;  // lower-cased
  std::vector<ExecArgument> arguments;
};

// True when the statement yields a result to DbNextResult (all but declare and exec).
inline bool YieldsResult(StatementKind kind) { return kind != StatementKind::Declare && kind != StatementKind::Exec; }

// Splits and translates a whole batch; throws SqlError naming the statement and the reason.
// Its lifted literals are Parameter::Literal and Operand::lifted (ReadBatch gives their values).
std::vector<SqlStatement> ParseBatch(const std::string& text);

// The translation of every batch of one shape.
struct Translation {
  std::vector<SqlStatement> statements;
  size_t literals = 0;  // how many literals of the batch are lifted
};

// A batch ready to run: the translation of its shape, shared, and what is its own.
struct Batch {
  std::shared_ptr<const Translation> translation;
  std::string shape;                      // the text, each lifted literal a mark of its kind
  std::vector<Value> literals;            // the lifted literals' values, in order
  std::vector<std::string_view> sources;  // each statement as the batch wrote it (in its text)
};

// Reads a batch to run: lifts its literals out and finds the translation of its shape in the
// process's translation cache, or translates it and keeps it (the kTranslationsKept shapes
// used most recently). Throws SqlError as ParseBatch does. The batch's sources point into
// `text`, which must outlive them.
//
// A literal is lifted unless its place gives it a meaning a parameter would not keep: it
// stays in the text in a select list (the engine names a result column after its text) and
// after "order by" (a column's position), as "top N" and a declared length, after a "." or
// written against a word (N'...'), as a number too long for 64 bits, and in a statement
// with more than kMostLifted literals. A lifted number binds as an integer and a text as an
// untyped text, so each compares and converts as the literal did on every engine.
Batch ReadBatch(const std::string& text);
inline constexpr size_t kTranslationsKept = 1024;
inline constexpr size_t kMostLifted = 999;

// The translation cache's counters: shapes found, translated, dropped, and kept now.
CacheStats DialectCacheStats();

}  // namespace omserver::db

#endif
