// Running a batch. The whole batch is read first, so a text outside the dialect runs no
// statement at all; then its statements run in order inside one transaction. The service
// would keep the statements of a batch that ran before a failing one; the stand-in keeps
// none, so a plug-in that sees DbExecute fail can rely on nothing having been written.
#include "db/connection.h"

#include <map>

#include "db/dates.h"
#include "db/procedures.h"
#include "db/schema.h"
#include "core/host.h"

namespace omserver::db {

Value ColumnValue(const Statement& statement, int i) {
  if (statement.isNull(i)) return std::monostate{};
  if (statement.isInteger(i)) return statement.columnInt(i);
  return statement.columnText(i);
}

void BindValue(Statement& statement, int i, const Value& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) {
    statement.bind(i, *number);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    statement.bind(i, *text);
  } else {
    statement.bindNull(i);
  }
}

Connection::Connection(Host& host, int32_t number)
    : host_(host), number_(number), db_(host.store().lease(number)) {
  PrepareConnection(*db_, number);
}

namespace {

struct Variable {
  VarType type;
  Value value;
};

class BatchRun {
 public:
  BatchRun(Connection& connection, const std::vector<Value>& literals, std::optional<int64_t>& identity)
      : connection_(connection), literals_(literals), identity_(identity), now_(DateText(connection.host().now())) {}

  void run(const SqlStatement& statement, std::vector<ResultSet>& results) {
    switch (statement.kind) {
      case StatementKind::Declare:
        for (const auto& [name, type] : statement.declarations) variables_[name] = {type, std::monostate{}};
        return;
      case StatementKind::Set: {
        Variable& target = variables_.at(statement.variable);
        target.value = ConvertTo(target.type, operand(statement.value));
        results.emplace_back();
        return;
      }
      case StatementKind::Exec:
        exec(statement);
        return;
      default:
        results.push_back(query(statement));
        return;
    }
  }

 private:
  Value operand(const Operand& operand) const {
    if (operand.isVariable) return variables_.at(operand.variable).value;
    if (operand.lifted < 0) return operand.literal;
    const Value& value = literals_.at(static_cast<size_t>(operand.lifted));
    // A lifted number is at most INT64_MAX, so its negation fits.
    if (operand.negated) return -std::get<int64_t>(value);
    return value;
  }

  void exec(const SqlStatement& statement) {
    const Procedure* procedure = FindProcedure(statement.procedure, connection_.number());
    if (procedure == nullptr) {
      throw SqlError("could not find stored procedure '" + statement.procedure + "' in database " +
                     std::to_string(connection_.number()));
    }
    const auto& parameters = procedure->parameters;
    if (statement.arguments.size() > parameters.size()) {
      throw SqlError("procedure " + std::string(procedure->name) + " has too many arguments specified");
    }
    if (statement.arguments.size() < parameters.size()) {
      throw SqlError("procedure " + std::string(procedure->name) + " expects parameter '" +
                     parameters[statement.arguments.size()].name + "', which was not supplied");
    }
    ProcedureCall call{connection_, {}};
    for (size_t i = 0; i < parameters.size(); ++i) {
      if (statement.arguments[i].output && !parameters[i].output) {
        throw SqlError(std::string("the formal parameter \"") + parameters[i].name + "\" was not declared as an OUTPUT parameter");
      }
      call.values.push_back(ConvertTo(parameters[i].type, operand(statement.arguments[i].value)));
    }
    int32_t returned = procedure->body(call);
    for (size_t i = 0; i < parameters.size(); ++i) {
      const ExecArgument& argument = statement.arguments[i];
      if (!argument.output) continue;  // without OUTPUT the caller's variable keeps its value
      Variable& target = variables_.at(argument.value.variable);
      target.value = ConvertTo(target.type, call.values[i]);
    }
    if (!statement.returnVariable.empty()) {
      Variable& target = variables_.at(statement.returnVariable);
      target.value = ConvertTo(target.type, int64_t{returned});
    }
  }

  ResultSet query(const SqlStatement& statement) {
    // An insert into a table with an identity hands the identities it made back, so that
    // @@identity holds the last of them.
    const char* identity = statement.kind == StatementKind::Insert ? IdentityColumn(connection_.number(), statement.table) : nullptr;
    const std::string text = identity ? statement.sql + " RETURNING \"" + identity + "\"" : statement.sql;
    Statement prepared = [&] {
      try {
        return connection_.database().prepare(text);
      } catch (const StoreError& error) {
        throw SqlError(std::string(error.what()));
      }
    }();
    for (size_t i = 0; i < statement.parameters.size(); ++i) {
      const Parameter& parameter = statement.parameters[i];
      Value value;
      if (parameter.kind == Parameter::Now) {
        value = now_;
      } else if (parameter.kind == Parameter::Identity) {
        if (identity_) value = *identity_;
      } else if (parameter.kind == Parameter::Literal) {
        value = literals_.at(parameter.literal);
      } else {
        value = variables_.at(parameter.variable).value;
      }
      BindValue(prepared, static_cast<int>(i + 1), value);
    }
    ResultSet result;
    std::optional<int64_t> made;
    try {
      while (prepared.step()) {
        if (identity) made = prepared.columnInt(0);
        if (statement.kind != StatementKind::Select) continue;
        std::vector<Value> row;
        for (int i = 0; i < prepared.columnCount(); ++i) row.push_back(ColumnValue(prepared, i));
        result.rows.push_back(std::move(row));
      }
    } catch (const StoreError& error) {
      throw SqlError(std::string(error.what()));
    }
    if (statement.kind == StatementKind::Select) {
      for (int i = 0; i < prepared.columnCount(); ++i) result.columns.push_back(prepared.columnName(i));
    } else {
      result.changes = prepared.changes();
    }
    // After an insert @@identity holds the identity it made, or NULL when the table has none;
    // an insert of no rows leaves it as it was.
    if (statement.kind == StatementKind::Insert) {
      if (!identity) {
        identity_.reset();
      } else if (made) {
        identity_ = made;
      }
    }
    return result;
  }

  Connection& connection_;
  const std::vector<Value>& literals_;
  std::optional<int64_t>& identity_;
  std::string now_;
  std::map<std::string, Variable> variables_;
};

}  // namespace

std::vector<ResultSet> Connection::execute(const std::string& batch) {
  // The batch's shape was most likely translated before (for another account): its
  // statements then come prepared from the connection's cache, whatever values it carries.
  const Batch read = ReadBatch(batch);
  const std::vector<SqlStatement>& statements = read.translation->statements;
  bool writes = false;
  for (const SqlStatement& statement : statements) {
    writes = writes || statement.kind == StatementKind::Update || statement.kind == StatementKind::Insert ||
             statement.kind == StatementKind::Delete || statement.kind == StatementKind::Exec;
  }
  std::optional<int64_t> identity = identity_;
  std::vector<ResultSet> results;
  db_->begin(writes ? Database::Mode::Write : Database::Mode::Read);
  try {
    BatchRun run(*this, read.literals, identity);
    for (size_t i = 0; i < statements.size(); ++i) {
      try {
        run.run(statements[i], results);
      } catch (const SqlError& error) {
        throw SqlError(std::string(error.what()) + " in statement \"" + std::string(read.sources[i]) + "\"");
      } catch (const StoreError& error) {
        throw SqlError(std::string(error.what()) + " in statement \"" + std::string(read.sources[i]) + "\"");
      }
    }
    db_->commit();
  } catch (...) {
    db_->rollback();
    throw;
  }
  identity_ = identity;
  return results;
}

}  // namespace omserver::db
