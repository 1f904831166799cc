#include "slot_server.h"

#include <string.h>

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ombridge {

// ---- What the host lent during one Body ----

// The handles the host lent, under the ids the bridge knows them by: 1 and up in the order
// the host lent them, 0 for null; an id the bridge was never given reads as null. Each
// connection keeps the buffers lent to its bound columns.
class LentHandles {
 public:
  struct Binding {
    int32_t type;
    int32_t size;
    std::unique_ptr<char[]> target;
  };

  struct Database {
    DbHandle* handle;
    std::vector<Binding> bindings;  // the columns bound to the current result, in order
    // Buffers the host was once given: kept until the request ends, so a host never writes
    // into freed memory whatever it does with a binding it has been given.
    std::vector<std::unique_ptr<char[]>> retired;

    void bind(bool bound, int32_t type, int32_t size, std::unique_ptr<char[]> target) {
      if (bound) {
        bindings.push_back({type, size, std::move(target)});
      } else {
        retired.push_back(std::move(target));
      }
    }
    void forgetBindings() {
      for (Binding& binding : bindings) retired.push_back(std::move(binding.target));
      bindings.clear();
    }
  };

  uint32_t idOf(SessionHandle* session) {
    for (size_t i = 0; i < sessions_.size(); ++i) {
      if (sessions_[i] == session) return static_cast<uint32_t>(i + 1);
    }
    sessions_.push_back(session);
    return static_cast<uint32_t>(sessions_.size());
  }
  SessionHandle* sessionOf(uint32_t id) const { return id >= 1 && id <= sessions_.size() ? sessions_[id - 1] : nullptr; }

  uint32_t idOf(DbHandle* db) {
    for (size_t i = 0; i < databases_.size(); ++i) {
      if (databases_[i]->handle == db) return static_cast<uint32_t>(i + 1);
    }
    databases_.push_back(std::make_unique<Database>());
    databases_.back()->handle = db;
    return static_cast<uint32_t>(databases_.size());
  }
  Database* databaseOf(uint32_t id) const {
    return id >= 1 && id <= databases_.size() ? databases_[id - 1].get() : nullptr;
  }
  static DbHandle* handleOf(Database* db) { return db == nullptr ? nullptr : db->handle; }

 private:
  std::vector<SessionHandle*> sessions_;
  std::vector<std::unique_ptr<Database>> databases_;
};

namespace {

using Database = LentHandles::Database;
using Binding = LentHandles::Binding;

// The host's side of one call: its record and what it lent.
struct Served {
  HostApi* api;
  LentHandles& lent;
};

// ---- One handler per argument shape ----
// Each reads its part of the call, hands the slot its C arguments (args) and writes into
// the answer what the host may have changed (answer).

template <typename Shape>
struct Arg;

template <>
struct Arg<shape::Host> {
  Arg(Reader&, Served& served) : api(served.api) {}
  std::tuple<HostApi*> args() { return {api}; }
  void answer(Writer&) {}
  HostApi* api;
};

template <>
struct Arg<shape::Int> {
  Arg(Reader& call, Served&) : value(call.i32()) {}
  std::tuple<int32_t> args() { return {value}; }
  void answer(Writer&) {}
  int32_t value;
};

// A text as the slot receives it: null, or the text with its NUL.
template <>
struct Arg<shape::Text> {
  Arg(Reader& call, Served&) : present(call.text(value)) {}
  std::tuple<const char*> args() { return {present ? value.c_str() : nullptr}; }
  void answer(Writer&) {}
  std::string value;
  bool present;
};

// An in-out text buffer: its size, then its text. The host writes into a buffer of the
// same size (at most kMostBufferBytes) that starts with the plug-in's text.
struct LentBuffer {
  explicit LentBuffer(Reader& call) : size(LentSize(call.i32())) {
    std::string text;
    if (!call.text(text)) return;
    bytes.reset(new char[LentBytes(size) + 1]());
    memcpy(bytes.get(), text.data(), text.size() < LentBytes(size) ? text.size() : LentBytes(size));
  }
  void answer(Writer& answer) { answer.buffer(bytes.get(), size); }
  int32_t size;
  std::unique_ptr<char[]> bytes;  // null for a null buffer
};

template <>
struct Arg<shape::SizedBuffer> : LentBuffer {
  Arg(Reader& call, Served&) : LentBuffer(call) {}
  std::tuple<char*, int32_t> args() { return {bytes.get(), size}; }
};

template <>
struct Arg<shape::OwnBuffer> : LentBuffer {
  Arg(Reader& call, Served&) : LentBuffer(call) {}
  std::tuple<char*> args() { return {bytes.get()}; }
};

// An in-out integer: null when the plug-in passed none.
template <>
struct Arg<shape::OutInt> {
  Arg(Reader& call, Served&) : present(call.u32() != 0), value(call.i32()) {}
  std::tuple<int32_t*> args() { return {present ? &value : nullptr}; }
  void answer(Writer& answer) { answer.intOut(present ? &value : nullptr); }
  bool present;
  int32_t value;
};

template <>
struct Arg<shape::Session> {
  Arg(Reader& call, Served& served) : session(served.lent.sessionOf(call.u32())) {}
  std::tuple<SessionHandle*> args() { return {session}; }
  void answer(Writer&) {}
  SessionHandle* session;
};

template <>
struct Arg<shape::Db> {
  Arg(Reader& call, Served& served) : db(served.lent.databaseOf(call.u32())) {}
  std::tuple<DbHandle*> args() { return {LentHandles::handleOf(db)}; }
  void answer(Writer&) {}
  void leaveResult() {
    if (db != nullptr) db->forgetBindings();
  }
  Database* db;
};

// A record the host reads and may fill: null when the plug-in passed none.
template <typename R>
struct Arg<shape::Record<R>> {
  Arg(Reader& call, Served&) : filled(std::make_unique<R>()) { present = call.record(filled.get(), sizeof(R)); }
  std::tuple<R*> args() { return {present ? filled.get() : nullptr}; }
  void answer(Writer& answer) { answer.record(present ? filled.get() : nullptr, sizeof(R)); }
  std::unique_ptr<R> filled;
  bool present = false;
};

// What an answer starts with: the slot's result, or the handle it opened.
void AnswerResult(Writer& answer, Served&, int32_t result) { answer.i32(result); }

void AnswerResult(Writer& answer, Served& served, SessionHandle* session) {
  if (session == nullptr) {
    answer.u32(0);
    answer.u32(0);
    return;
  }
  uint8_t isNew = 0;
  memcpy(&isNew, reinterpret_cast<const char*>(session) + SessionIsNewOffset, 1);
  answer.u32(served.lent.idOf(session));
  answer.u32(isNew);
}

void AnswerResult(Writer& answer, Served& served, DbHandle* db) { answer.u32(db == nullptr ? 0 : served.lent.idOf(db)); }

// ---- The decoder of a slot: its row of shapes, read in order, then the slot ----

template <uint32_t Word, auto Slot>
struct ShapedDecoder;

template <uint32_t Word, typename R, typename... P, R (*HostApi::*Slot)(P...)>
struct ShapedDecoder<Word, Slot> {
  static bool serve(Served& served, Reader& call, Writer& answer) {
    return run(served, call, answer, std::type_identity<typename ShapeRow<P...>::type>());
  }

  template <typename... S>
  static bool run(Served& served, Reader& call, Writer& answer, std::type_identity<std::tuple<S...>>) {
    // A braced list reads the arguments in their order.
    std::tuple<Arg<S>...> args{Arg<S>(call, served)...};
    if (!call.ok() || !call.atEnd()) return false;
    if constexpr (LeavesResult(Word)) std::get<0>(args).leaveResult();
    R (*slot)(P...) = served.api->*Slot;
    R result = std::apply([&](auto&... arg) { return std::apply(slot, std::tuple_cat(arg.args()...)); }, args);
    AnswerResult(answer, served, result);
    std::apply([&](auto&... arg) { (arg.answer(answer), ...); }, args);
    return true;
  }
};

// Every slot is decoded by its shapes, but for the two that carry bound columns.
template <uint32_t Word, auto Slot>
struct Decoder : ShapedDecoder<Word, Slot> {};

// DbBindColumn: the bridge says whether the plug-in passed a target; the host binds a
// buffer of its own of the column's size and keeps it with the connection.
template <>
struct Decoder<kDbBindColumn, &HostApi::DbBindColumn> {
  static bool serve(Served& served, Reader& call, Writer& answer) {
    Database* db = served.lent.databaseOf(call.u32());
    int32_t type = call.i32(), size = call.i32();
    bool hasTarget = call.u32() != 0;
    if (!call.ok() || !call.atEnd()) return false;
    std::unique_ptr<char[]> target;
    if (hasTarget) target.reset(new char[LentBytes(size) + 1]());
    int32_t result = served.api->DbBindColumn(LentHandles::handleOf(db), type, LentSize(size), target.get());
    if (db != nullptr && target) db->bind(result >= 0, type, size, std::move(target));
    answer.i32(result);
    return true;
  }
};

// DbFetch: the bound columns' values travel both ways, so a fetch without a row leaves
// the plug-in's targets as they were.
template <>
struct Decoder<kDbFetch, &HostApi::DbFetch> {
  static bool serve(Served& served, Reader& call, Writer& answer) {
    Database* db = served.lent.databaseOf(call.u32());
    uint32_t count = call.u32();
    if (count != (db == nullptr ? 0 : db->bindings.size())) return false;
    if (db != nullptr) {
      for (Binding& binding : db->bindings) call.column(binding.type, LentSize(binding.size), binding.target.get());
    }
    if (!call.ok() || !call.atEnd()) return false;
    answer.i32(served.api->DbFetch(LentHandles::handleOf(db)));
    if (db != nullptr) {
      for (Binding& binding : db->bindings) answer.column(binding.type, LentSize(binding.size), binding.target.get());
    }
    return true;
  }
};

// The decoders, indexed by slot word: a row for every slot of the record's list.
using DecodeFn = bool (*)(Served&, Reader&, Writer&);
constexpr std::array<DecodeFn, HostApiWordCount> kDecoders = [] {
  std::array<DecodeFn, HostApiWordCount> table{};
#define OM_DECODER(word, name, result, parameters) table[k##name] = &Decoder<k##name, &HostApi::name>::serve;
  OM_HOST_SLOTS(OM_DECODER)
#undef OM_DECODER
  return table;
}();

}  // namespace

SlotServer::SlotServer(HostApi* api) : api_(api), lent_(std::make_unique<LentHandles>()) {}

SlotServer::~SlotServer() = default;

bool SlotServer::decodes(uint32_t word) { return word < kDecoders.size() && kDecoders[word] != nullptr; }

bool SlotServer::serve(Reader& call, Writer& answer) {
  uint32_t word = call.u32();
  if (!call.ok() || !decodes(word)) return false;
  // The host offers a slot by setting its word.
  void* slot = nullptr;
  memcpy(&slot, reinterpret_cast<const char*>(api_) + word * sizeof(void*), sizeof slot);
  if (slot == nullptr) return false;
  Served served{api_, *lent_};
  return kDecoders[word](served, call, answer);
}

}  // namespace ombridge
