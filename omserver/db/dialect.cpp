// Reading and translating the service's dialect. The statements are tokenised once; a
// batch splits at a statement keyword outside quotes and parentheses (and at "set" when a
// variable follows it, since "set" also begins the column list of an update). Every word
// that is not one of the dialect's keywords or functions is an identifier and reaches the
// engine double-quoted in lower case (the service reads names without regard to case; an
// engine may read quoted names exactly, and the schema's are lower case); variables,
// @@identity, GETDATE() and the literals a batch's shape leaves out become bound parameters,
// the other literals are copied as the plug-in quoted them.
// A word an engine keeps as a keyword (IsEngineKeyword) is refused as a name on every engine,
// so that a text fails alike on all.
#include "db/dialect.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <set>

#include "store/database.h"

namespace omserver::db {

std::string ValueText(const Value& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return {};
}

namespace {

std::string Lower(std::string_view view) {
  std::string text(view);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Parses an optionally signed decimal integer filling the whole text; false otherwise.
bool ParseInteger(std::string_view text, int64_t& out) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') return false;
  }
  auto [last, error] = std::from_chars(begin, end, out);
  return error == std::errc() && last == end && begin != end;
}

int64_t ToInt32(int64_t value, const std::string& shown) {
  if (value < INT32_MIN || value > INT32_MAX) throw SqlError("arithmetic overflow converting " + shown + " to int");
  return value;
}

}  // namespace

Value ConvertTo(const VarType& type, const Value& value) {
  if (IsNull(value)) return value;
  if (type.kind == VarType::Int) {
    if (const auto* number = std::get_if<int64_t>(&value)) return ToInt32(*number, std::to_string(*number));
    std::string text = std::get<std::string>(value);
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    std::string trimmed = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    if (trimmed.empty()) return int64_t{0};  // the service reads an empty text as 0
    int64_t number = 0;
    if (!ParseInteger(trimmed, number)) {
      throw SqlError("conversion failed when converting the varchar value '" + text + "' to data type int");
    }
    return ToInt32(number, "'" + text + "'");
  }
  std::string text = ValueText(value);
  if (text.size() > static_cast<size_t>(type.length)) text.resize(static_cast<size_t>(type.length));
  if (type.kind == VarType::Char && text.size() < static_cast<size_t>(type.length)) text.resize(static_cast<size_t>(type.length), ' ');
  return text;
}

namespace {

struct Token {
  enum Kind { Word, Variable, Number, String, Punct } kind;
  std::string_view text;  // as written (String: with its quotes); in the batch's text
  size_t begin;
  size_t end;
  int lifted = -1;  // Number, String: its number among the lifted literals, or -1
  // True for the word (given in lower case) in any case. Every token of every batch is asked
  // this a few times, so the length goes first and the letters are lowered by hand (a word
  // holds ASCII letters, digits and '_').
  bool is(std::string_view word) const {
    if (kind != Word || text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      const char c = text[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
    }
    return true;
  }
  bool punct(const char* mark) const { return kind == Punct && text == mark; }
};

bool WordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Excerpt(std::string_view text, size_t at) {
  std::string shown(text.substr(at, 24));
  return "\"" + shown + (text.size() > at + 24 ? "..." : "") + "\"";
}

std::vector<Token> Tokenise(std::string_view text) {
  std::vector<Token> tokens;
  tokens.reserve(text.size() / 4 + 1);
  size_t i = 0;
  auto add = [&](Token::Kind kind, size_t start) { tokens.push_back({kind, text.substr(start, i - start), start, i}); };
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    size_t start = i;
    if (WordStart(c)) {
      while (i < text.size() && WordChar(text[i])) ++i;
      add(Token::Word, start);
    } else if (c == '@') {
      ++i;
      if (i < text.size() && text[i] == '@') ++i;
      size_t nameStart = i;
      while (i < text.size() && WordChar(text[i])) ++i;
      if (i == nameStart) throw SqlError("a variable without a name at " + Excerpt(text, start));
      add(Token::Variable, start);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      if (i < text.size() && (WordChar(text[i]) || text[i] == '.')) {
        throw SqlError("a number the dialect does not read at " + Excerpt(text, start));
      }
      add(Token::Number, start);
    } else if (c == '\'') {
      ++i;
      for (;;) {
        if (i >= text.size()) throw SqlError("a text literal without its closing quote at " + Excerpt(text, start));
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      add(Token::String, start);
    } else {
      std::string_view two = text.substr(i, 2);
      if (two == "--" || two == "/*") throw SqlError("a comment at " + Excerpt(text, start) + " (comments are outside the dialect)");
      if (two == "<>" || two == "<=" || two == ">=" || two == "!=") {
        i += 2;
        tokens.push_back({Token::Punct, two == "!=" ? std::string_view("<>") : two, start, i});
      } else if (std::string_view("(),.*=<>-").find(c) != std::string_view::npos) {
        ++i;
        add(Token::Punct, start);
      } else if (c == '+') {
        throw SqlError("'+' at " + Excerpt(text, start) + " (adds numbers but joins texts in the service's dialect; not supported)");
      } else {
        throw SqlError("the character '" + std::string(1, c) + "' at " + Excerpt(text, start) + " is outside the dialect");
      }
    }
  }
  return tokens;
}

// The value of a text literal as written: without its quotes, a doubled quote as one.
std::string Unquoted(std::string_view literal) {
  std::string_view inner = literal.substr(1, literal.size() - 2);
  std::string text;
  text.reserve(inner.size());
  for (size_t k = 0; k < inner.size(); ++k) {
    text += inner[k];
    if (inner[k] == '\'') ++k;  // a doubled quote stands for one
  }
  return text;
}

bool StartsStatement(const std::vector<Token>& tokens, size_t i) {
  const Token& token = tokens[i];
  if (token.kind != Token::Word) return false;
  if (token.is("select") || token.is("update") || token.is("insert") || token.is("delete") || token.is("declare") ||
      token.is("exec")) {
    return true;
  }
  return token.is("set") && i + 1 < tokens.size() && tokens[i + 1].kind == Token::Variable;
}

// The token ranges of a batch's statements: each begins at a statement keyword outside
// parentheses. Throws SqlError for a batch that begins otherwise or whose parentheses do not
// pair.
std::vector<std::pair<size_t, size_t>> StatementSpans(const std::vector<Token>& tokens, std::string_view text) {
  if (tokens.empty()) throw SqlError("the batch is empty");
  std::vector<std::pair<size_t, size_t>> spans;
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (depth == 0 && StartsStatement(tokens, i)) {
      if (!spans.empty()) spans.back().second = i;
      spans.emplace_back(i, tokens.size());
    } else if (spans.empty()) {
      throw SqlError("the batch does not begin with a statement: " + Excerpt(text, tokens[i].begin));
    }
    if (tokens[i].punct("(")) ++depth;
    if (tokens[i].punct(")") && --depth < 0) throw SqlError("a \")\" without its \"(\" at " + Excerpt(text, tokens[i].begin));
  }
  if (depth != 0) throw SqlError("a \"(\" without its \")\"");
  return spans;
}

// Whether a literal may become a bound parameter, by its place in the statement. Its clause
// decides: a literal in a select list, or in an order by (and anything in parentheses there),
// stays in the text.
enum class Clause { Plain, SelectList, OrderBy, InsideKept };

bool LiftableInPlace(const std::vector<Token>& tokens, size_t i) {
  const Token& token = tokens[i];
  const Token* before = i > 0 ? &tokens[i - 1] : nullptr;
  if (token.kind == Token::Number) {
    if (before != nullptr && (before->is("top") || before->punct("."))) return false;
    // The length of a declared varchar(n) or char(n).
    if (before != nullptr && before->punct("(") && i > 1 && (tokens[i - 2].is("varchar") || tokens[i - 2].is("char"))) return false;
    int64_t ignored = 0;
    return ParseInteger(token.text, ignored);  // a number past 64 bits stays as written
  }
  // A text written against a word (N'...') is that word's literal, not a plain text.
  return before == nullptr || before->kind != Token::Word || before->end != token.begin;
}

// Marks the literals to lift (Token::lifted, numbered in order) and returns how many.
size_t MarkLifted(std::vector<Token>& tokens, const std::vector<std::pair<size_t, size_t>>& spans) {
  size_t count = 0;
  std::vector<Clause> levels;  // the clause at each depth of parentheses
  for (const auto& [begin, end] : spans) {
    levels.assign(1, Clause::Plain);
    size_t first = count;
    for (size_t i = begin; i < end; ++i) {
      Token& token = tokens[i];
      Clause& clause = levels.back();
      if (token.kind == Token::Punct) {
        if (token.text == "(") levels.push_back(clause == Clause::Plain ? Clause::Plain : Clause::InsideKept);
        if (token.text == ")" && levels.size() > 1) levels.pop_back();
      } else if (token.kind == Token::Word && clause != Clause::InsideKept) {
        if (token.is("select")) {
          clause = Clause::SelectList;
        } else if (token.is("order") && i + 1 < end && tokens[i + 1].is("by")) {
          clause = Clause::OrderBy;
        } else if (clause == Clause::SelectList && (token.is("from") || token.is("where"))) {
          clause = Clause::Plain;
        }
      } else if ((token.kind == Token::Number || token.kind == Token::String) && clause == Clause::Plain &&
                 LiftableInPlace(tokens, i)) {
        token.lifted = static_cast<int>(count++);
      }
    }
    // More parameters than every engine binds in one statement: the statement keeps them all.
    if (count - first > kMostLifted) {
      for (size_t i = begin; i < end; ++i) tokens[i].lifted = -1;
      count = first;
    }
  }
  return count;
}

// The marks that stand for a lifted literal in a batch's shape. Neither can be part of a text
// that reads (outside quotes the dialect refuses them, and a quoted text is either kept whole
// or lifted whole), so one shape is the text of one sequence of tokens.
constexpr char kNumberMark = '\x01';
constexpr char kTextMark = '\x02';

// A batch's tokens (the lifted literals marked), its statements' token ranges, and how many
// literals are lifted.
struct Lexed {
  std::vector<Token> tokens;
  std::vector<std::pair<size_t, size_t>> spans;
  size_t lifted = 0;
};

Lexed Lex(std::string_view text) {
  Lexed lexed;
  lexed.tokens = Tokenise(text);
  lexed.spans = StatementSpans(lexed.tokens, text);
  lexed.lifted = MarkLifted(lexed.tokens, lexed.spans);
  return lexed;
}

// The words the dialect's select, update, insert and delete statements may use as keywords.
const std::set<std::string> kKeywords = {"from", "where", "and", "or",  "not",  "as",     "left", "inner", "outer",
                                         "join", "on",    "order", "by", "asc", "desc",   "is",   "null",  "in",
                                         "like", "set",   "values", "distinct"};

// The service's date parts the stand-in's date functions know.
const std::set<std::string> kDateParts = {"yy", "yyyy", "year", "mm", "m", "month", "dd", "d", "day",
                                          "hh", "hour", "mi", "n", "minute", "ss", "s", "second"};

class StatementReader {
 public:
  StatementReader(const std::vector<Token>& tokens, size_t begin, size_t end, std::set<std::string>& declared)
      : t_(tokens), i_(begin), end_(end), declared_(declared) {}

  SqlStatement read() {
    SqlStatement statement;
    statement.firstToken = i_;
    statement.endToken = end_;
    std::string word = Lower(t_[i_].text);
    if (word == "declare") return readDeclare(statement);
    if (word == "set") return readSet(statement);
    if (word == "exec") return readExec(statement);
    if (word == "select") {
      statement.kind = StatementKind::Select;
      translate(statement);
    } else if (word == "update") {
      statement.kind = StatementKind::Update;
      ++i_;
      piece("UPDATE");
      piece(identifier(expectWord("a table after update")));
      if (!more() || !t_[i_].is("set")) fail("update without set");
      translate(statement);
    } else if (word == "insert") {
      statement.kind = StatementKind::Insert;
      ++i_;
      if (more() && t_[i_].is("into")) ++i_;
      statement.table = Lower(expectWord("a table after insert"));
      piece("INSERT INTO");
      piece(identifier(statement.table));
      if (!more() || !t_[i_].punct("(")) fail("insert without its column list");
      translate(statement);
    } else {
      statement.kind = StatementKind::Delete;
      ++i_;
      if (more() && t_[i_].is("from")) ++i_;
      piece("DELETE FROM");
      piece(identifier(expectWord("a table after delete")));
      if (more() && !t_[i_].is("where")) fail("delete takes a where clause or nothing after its table");
      translate(statement);
    }
    statement.sql = out_;
    return statement;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const { throw SqlError(why); }
  bool more() const { return i_ < end_; }

  std::string expectWord(const char* what) {
    if (!more() || t_[i_].kind != Token::Word) fail(std::string("expected ") + what);
    return std::string(t_[i_++].text);
  }

  std::string identifier(std::string_view word) {
    std::string lower = Lower(word);
    if (kKeywords.count(lower) || IsEngineKeyword(word)) {
      fail("the word \"" + std::string(word) + "\" is outside the dialect");
    }
    return "\"" + lower + "\"";
  }

  std::string variable(const Token& token) {
    std::string name = Lower(token.text);
    if (name.rfind("@@", 0) == 0) fail("the system variable " + name + " is outside the dialect");
    if (!declared_.count(name)) fail("must declare the scalar variable " + name);
    return name;
  }

  void piece(std::string_view text) {
    bool tight = out_.empty() || out_.back() == '(' || out_.back() == '.' || text == ")" || text == "," || text == ".";
    if (!tight) out_ += ' ';
    out_ += text;
  }

  void parameter(SqlStatement& statement, Parameter parameter) {
    statement.parameters.push_back(std::move(parameter));
    piece("?" + std::to_string(statement.parameters.size()));
  }

  // The value of set or of an exec argument: a literal (text, number, NULL) or a variable.
  Operand operand(const char* where) {
    Operand value;
    if (!more()) fail(std::string("expected a value ") + where);
    const Token& token = t_[i_];
    if (token.kind == Token::Variable) {
      value.isVariable = true;
      value.variable = variable(token);
      ++i_;
    } else if (token.kind == Token::String) {
      if (token.lifted >= 0) {
        value.lifted = token.lifted;
      } else {
        value.literal = Unquoted(token.text);
      }
      ++i_;
    } else if (token.kind == Token::Number || (token.punct("-") && i_ + 1 < end_ && t_[i_ + 1].kind == Token::Number)) {
      bool negative = token.punct("-");
      if (negative) ++i_;
      if (t_[i_].lifted >= 0) {
        value.lifted = t_[i_].lifted;
        value.negated = negative;
      } else {
        int64_t number = 0;
        std::string digits = (negative ? "-" : "") + std::string(t_[i_].text);
        if (!ParseInteger(digits, number)) fail("the number " + digits + " is out of range");
        value.literal = number;
      }
      ++i_;
    } else if (token.is("null")) {
      ++i_;
    } else {
      fail(std::string("expected a literal or a variable ") + where + ", not \"" + std::string(token.text) + "\"");
    }
    return value;
  }

  VarType type() {
    std::string name = Lower(expectWord("a type"));
    VarType type;
    if (name == "int") return type;
    if (name != "varchar" && name != "char") fail("the type " + name + " is outside the dialect (int, varchar(n), char(n))");
    type.kind = name == "varchar" ? VarType::VarChar : VarType::Char;
    if (!more() || !t_[i_].punct("(") || i_ + 2 >= end_ || t_[i_ + 1].kind != Token::Number || !t_[i_ + 2].punct(")")) {
      fail(name + " needs its length, as " + name + "(n)");
    }
    int64_t length = 0;
    if (!ParseInteger(t_[i_ + 1].text, length) || length < 1 || length > 8000) fail("the length of " + name + " must be 1 to 8000");
    type.length = static_cast<int>(length);
    i_ += 3;
    return type;
  }

  SqlStatement readDeclare(SqlStatement& statement) {
    statement.kind = StatementKind::Declare;
    ++i_;
    for (;;) {
      if (!more() || t_[i_].kind != Token::Variable) fail("declare needs a variable");
      std::string name = Lower(t_[i_].text);
      if (name.rfind("@@", 0) == 0) fail("cannot declare " + name);
      ++i_;
      if (more() && t_[i_].is("as")) ++i_;
      VarType declaredType = type();
      if (!declared_.insert(name).second) fail("the variable " + name + " has already been declared");
      statement.declarations.emplace_back(name, declaredType);
      if (!more()) break;
      if (!t_[i_].punct(",")) fail("unexpected \"" + std::string(t_[i_].text) + "\" after a declaration");
      ++i_;
    }
    return statement;
  }

  SqlStatement readSet(SqlStatement& statement) {
    statement.kind = StatementKind::Set;
    ++i_;
    statement.variable = variable(t_[i_++]);
    if (!more() || !t_[i_].punct("=")) fail("set needs \"=\" after its variable");
    ++i_;
    statement.value = operand("after set ... =");
    if (more()) fail("set takes a single literal or variable here, not \"" + std::string(t_[i_].text) + "\"");
    return statement;
  }

  SqlStatement readExec(SqlStatement& statement) {
    statement.kind = StatementKind::Exec;
    ++i_;
    if (more() && t_[i_].kind == Token::Variable) {
      statement.returnVariable = variable(t_[i_++]);
      if (!more() || !t_[i_].punct("=")) fail("exec needs \"=\" after its return variable");
      ++i_;
    }
    statement.procedure = Lower(expectWord("a procedure name after exec"));
    while (more()) {
      ExecArgument argument;
      if (t_[i_].kind == Token::Variable && i_ + 1 < end_ && t_[i_ + 1].punct("=")) {
        fail("named procedure arguments are outside the dialect");
      }
      argument.value = operand("as a procedure argument");
      if (more() && (t_[i_].is("output") || t_[i_].is("out"))) {
        if (!argument.value.isVariable) fail("only a variable can be passed as output");
        argument.output = true;
        ++i_;
      }
      statement.arguments.push_back(std::move(argument));
      if (!more()) break;
      if (!t_[i_].punct(",")) fail("unexpected \"" + std::string(t_[i_].text) + "\" among the procedure's arguments");
      ++i_;
    }
    return statement;
  }

  // The body of a select, update, insert or delete from the current token to the end.
  void translate(SqlStatement& statement) {
    struct Limit {
      int depth;
      std::string count;
    };
    std::vector<Limit> limits;
    int depth = 0;
    auto closeLimits = [&](int at) {
      while (!limits.empty() && limits.back().depth == at) {
        piece("LIMIT " + limits.back().count);
        limits.pop_back();
      }
    };
    while (more()) {
      const Token& token = t_[i_];
      bool nextIsParen = i_ + 1 < end_ && t_[i_ + 1].punct("(");
      switch (token.kind) {
        case Token::Word: {
          std::string word = Lower(token.text);
          if (word == "select") {
            piece("SELECT");
            ++i_;
            if (more() && t_[i_].is("top")) {
              if (i_ + 1 >= end_ || t_[i_ + 1].kind != Token::Number) fail("top needs a number");
              limits.push_back({depth, std::string(t_[i_ + 1].text)});
              i_ += 2;
            }
            continue;
          }
          if (word == "top") fail("top outside the head of a select");
          if (word == "getdate" && nextIsParen) {
            if (i_ + 2 >= end_ || !t_[i_ + 2].punct(")")) fail("GETDATE takes no arguments");
            parameter(statement, {Parameter::Now, {}});
            i_ += 3;
            continue;
          }
          if ((word == "datediff" || word == "datepart") && nextIsParen) {
            if (i_ + 3 >= end_ || t_[i_ + 2].kind != Token::Word || !kDateParts.count(Lower(t_[i_ + 2].text)) ||
                !t_[i_ + 3].punct(",")) {
              fail(word + " needs a date part (yy, mm, dd, hh, mi, ss) as its first argument");
            }
            piece("om_" + word + "('" + Lower(t_[i_ + 2].text) + "',");
            ++depth;
            i_ += 4;
            continue;
          }
          if (word == "count" && nextIsParen) {
            piece("count");
            ++i_;
            continue;
          }
          if (kKeywords.count(word)) {
            piece(Upper(word));
            ++i_;
            continue;
          }
          piece(identifier(token.text));
          ++i_;
          if (nextIsParen) {
            // A table hint after a table or its alias; the stand-in has no locks to skip.
            if (i_ + 2 < end_ && t_[i_ + 1].is("nolock") && t_[i_ + 2].punct(")")) {
              i_ += 3;
              continue;
            }
            fail("\"" + std::string(token.text) + "(\" is not a function or table hint of the dialect");
          }
          continue;
        }
        case Token::Variable:
          if (Lower(token.text) == "@@identity") {
            parameter(statement, {Parameter::Identity, {}});
          } else {
            parameter(statement, {Parameter::Variable, variable(token)});
          }
          ++i_;
          continue;
        case Token::Number:
        case Token::String:
          if (token.lifted >= 0) {
            parameter(statement, {Parameter::Literal, {}, static_cast<size_t>(token.lifted)});
          } else {
            piece(token.text);
          }
          ++i_;
          continue;
        case Token::Punct:
          if (token.text == "(") {
            ++depth;
          } else if (token.text == ")") {
            closeLimits(depth);
            --depth;
          }
          piece(token.text);
          ++i_;
          continue;
      }
    }
    closeLimits(0);
  }

  const std::vector<Token>& t_;
  size_t i_;
  size_t end_;
  std::set<std::string>& declared_;
  std::string out_;
};

}  // namespace

namespace {

std::string_view Source(std::string_view text, const std::vector<Token>& tokens, size_t begin, size_t end) {
  return text.substr(tokens[begin].begin, tokens[end - 1].end - tokens[begin].begin);
}

std::vector<SqlStatement> Translate(const Lexed& lexed, std::string_view text) {
  std::vector<SqlStatement> statements;
  std::set<std::string> declared;
  for (const auto& [begin, end] : lexed.spans) {
    try {
      statements.push_back(StatementReader(lexed.tokens, begin, end, declared).read());
    } catch (const SqlError& error) {
      throw SqlError(std::string(error.what()) + " in statement \"" + std::string(Source(text, lexed.tokens, begin, end)) + "\"");
    }
  }
  return statements;
}

// The translations of the shapes used most recently, for every connection of the process:
// a translation depends on nothing but the shape (the text for the engine is the same for
// every engine), so one kept here serves every request thread at once.
struct TranslationCache {
  std::mutex mutex;
  LruCache<std::shared_ptr<const Translation>> kept{kTranslationsKept};
  CacheCounters counters;
};

TranslationCache& Translations() {
  static TranslationCache cache;
  return cache;
}

}  // namespace

std::vector<SqlStatement> ParseBatch(const std::string& text) { return Translate(Lex(text), text); }

Batch ReadBatch(const std::string& text) {
  Lexed lexed = Lex(text);
  Batch batch;
  batch.shape.reserve(text.size());
  batch.literals.reserve(lexed.lifted);
  size_t copied = 0;
  for (const Token& token : lexed.tokens) {
    if (token.lifted < 0) continue;
    batch.shape.append(text, copied, token.begin - copied);
    copied = token.end;
    if (token.kind == Token::Number) {
      int64_t number = 0;
      ParseInteger(token.text, number);  // a lifted number fits (MarkLifted checked)
      batch.literals.emplace_back(number);
      batch.shape += kNumberMark;
    } else {
      batch.literals.emplace_back(Unquoted(token.text));
      batch.shape += kTextMark;
    }
  }
  batch.shape.append(text, copied, std::string::npos);

  TranslationCache& cache = Translations();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (auto* found = cache.kept.find(batch.shape)) batch.translation = *found;
  }
  // One shape is one sequence of tokens, so a kept translation lifts as many literals; should
  // that ever fail, the batch is translated afresh rather than run with the wrong values.
  if (batch.translation && batch.translation->literals != lexed.lifted) batch.translation.reset();
  if (batch.translation) {
    cache.counters.hits.fetch_add(1, std::memory_order_relaxed);
  } else {
    cache.counters.misses.fetch_add(1, std::memory_order_relaxed);
    auto made = std::make_shared<Translation>();
    made->statements = Translate(lexed, text);
    made->literals = lexed.lifted;
    batch.translation = made;
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.kept.find(batch.shape) == nullptr) {  // another thread may have made it meanwhile
      cache.kept.insert(batch.shape, batch.translation);
      cache.counters.entries.fetch_add(1, std::memory_order_relaxed);
      const size_t dropped = cache.kept.trim([](const auto&) { return true; }, [](const auto&) {});
      cache.counters.evictions.fetch_add(dropped, std::memory_order_relaxed);
      cache.counters.entries.fetch_sub(static_cast<int64_t>(dropped), std::memory_order_relaxed);
    }
  }
  batch.sources.reserve(batch.translation->statements.size());
  for (const SqlStatement& statement : batch.translation->statements) {
    batch.sources.push_back(Source(text, lexed.tokens, statement.firstToken, statement.endToken));
  }
  return batch;
}

CacheStats DialectCacheStats() { return Translations().counters.read(kTranslationsKept); }

}  // namespace omserver::db
