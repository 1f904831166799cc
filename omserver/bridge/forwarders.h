// The bridge program's side of the slots: the record it hands the plug-in's Body, in which
// every slot the host offers sends the call to the host and takes its answer back. The
// forwarders are made from the record's list, one handler per argument shape (protocol.h),
// so they follow the host's decoders (slot_server.cpp) shape for shape.
//
// Link carries one call to the host and brings back its answer: a type with
//   static Reader call(Writer& slotCall);  // the Reader stands after the answer's kind
// (the bridge program's standard output and input; a test's own host in the tests). One
// Body at a time per Link: the handles the host lent live until EndForwardedBody.
#ifndef OM_BRIDGE_FORWARDERS_H
#define OM_BRIDGE_FORWARDERS_H

#include <stdint.h>
#include <string.h>

#include <array>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "host_api.h"
#include "protocol.h"

namespace ombridge {

// ---- The handles the host lent during one Body, as the plug-in holds them ----

struct SessionProxy {
  uint8_t head[16];  // head[SessionIsNewOffset]: the host's IsNew
  uint32_t id;
};

struct BoundColumn {
  int32_t type;
  int32_t size;
  void* target;
};

struct DbProxy {
  uint32_t id;
  std::vector<BoundColumn> bindings;  // the columns bound to the current result
};

struct ForwardedHandles {
  std::vector<std::unique_ptr<SessionProxy>> sessions;
  std::vector<std::unique_ptr<DbProxy>> databases;

  uint32_t sessionId(SessionHandle* handle) const {
    for (const auto& session : sessions) {
      if (reinterpret_cast<SessionHandle*>(session.get()) == handle) return session->id;
    }
    return 0;  // not one the host lent: it travels as null
  }
  DbProxy* database(DbHandle* handle) const {
    for (const auto& db : databases) {
      if (reinterpret_cast<DbHandle*>(db.get()) == handle) return db.get();
    }
    return nullptr;
  }
  // A session opening's answer: the id (0 for none) and IsNew.
  SessionHandle* openedSession(Reader& answer) {
    uint32_t id = answer.u32();
    uint32_t isNew = answer.u32();
    if (id == 0) return nullptr;
    auto session = std::make_unique<SessionProxy>();
    memset(session->head, 0, sizeof session->head);
    session->head[SessionIsNewOffset] = static_cast<uint8_t>(isNew);
    session->id = id;
    sessions.push_back(std::move(session));
    return reinterpret_cast<SessionHandle*>(sessions.back().get());
  }
  // DbOpen's answer: the connection's id (0 for none).
  DbHandle* openedDatabase(Reader& answer) {
    uint32_t id = answer.u32();
    if (id == 0) return nullptr;
    auto db = std::make_unique<DbProxy>();
    db->id = id;
    databases.push_back(std::move(db));
    return reinterpret_cast<DbHandle*>(databases.back().get());
  }
};

template <typename Link>
inline ForwardedHandles gForwarded;

namespace forwarding {

// ---- One handler per argument shape ----
// Each takes its C argument(s), puts them into the call and, when the host may change
// them, takes them back from the answer in the same order.

template <typename Shape>
struct Param;

template <>
struct Param<shape::Host> {
  Param(ForwardedHandles&, HostApi*) {}
  void put(Writer&) {}
  void take(Reader&) {}
};

template <>
struct Param<shape::Int> {
  Param(ForwardedHandles&, int32_t value) : value(value) {}
  void put(Writer& call) { call.i32(value); }
  void take(Reader&) {}
  int32_t value;
};

template <>
struct Param<shape::Text> {
  Param(ForwardedHandles&, const char* value) : value(value) {}
  void put(Writer& call) { call.text(value); }
  void take(Reader&) {}
  const char* value;
};

// An in-out text buffer and its size.
template <>
struct Param<shape::SizedBuffer> {
  Param(ForwardedHandles&, char* text, int32_t size) : text(text), size(size) {}
  void put(Writer& call) {
    call.i32(size);
    call.buffer(text, size);
  }
  void take(Reader& answer) { answer.buffer(text, size); }
  char* text;
  int32_t size;
};

// An in-out text with no size of its own (deciphering in place never lengthens it): the
// buffer is the text and its NUL.
template <>
struct Param<shape::OwnBuffer> : Param<shape::SizedBuffer> {
  Param(ForwardedHandles& handles, char* text)
      : Param<shape::SizedBuffer>(handles, text, text == nullptr ? 0 : static_cast<int32_t>(strlen(text)) + 1) {}
};

template <>
struct Param<shape::OutInt> {
  Param(ForwardedHandles&, int32_t* value) : value(value) {}
  void put(Writer& call) { call.intOut(value); }
  void take(Reader& answer) { answer.intOut(value); }
  int32_t* value;
};

template <>
struct Param<shape::Session> {
  Param(ForwardedHandles& handles, SessionHandle* session) : id(handles.sessionId(session)) {}
  void put(Writer& call) { call.u32(id); }
  void take(Reader&) {}
  uint32_t id;
};

template <>
struct Param<shape::Db> {
  Param(ForwardedHandles& handles, DbHandle* handle) : db(handles.database(handle)) {}
  void put(Writer& call) { call.u32(db == nullptr ? 0 : db->id); }
  void take(Reader&) {}
  // The columns bound to a result belong to it: the calls that leave the result forget
  // them, on the host's side as on this one.
  void leaveResult() {
    if (db != nullptr) db->bindings.clear();
  }
  DbProxy* db;
};

template <typename R>
struct Param<shape::Record<R>> {
  Param(ForwardedHandles&, R* value) : value(value) {}
  void put(Writer& call) { call.record(value, sizeof(R)); }
  void take(Reader& answer) { answer.record(value, sizeof(R)); }
  R* value;
};

// What an answer starts with: the slot's result, or the handle the host opened.
template <typename R>
R TakeResult(Reader& answer, ForwardedHandles& handles);
template <>
inline int32_t TakeResult<int32_t>(Reader& answer, ForwardedHandles&) {
  return answer.i32();
}
template <>
inline SessionHandle* TakeResult<SessionHandle*>(Reader& answer, ForwardedHandles& handles) {
  return handles.openedSession(answer);
}
template <>
inline DbHandle* TakeResult<DbHandle*>(Reader& answer, ForwardedHandles& handles) {
  return handles.openedDatabase(answer);
}

// Where each shape's C parameters start in the slot's parameter list.
template <typename... S>
constexpr std::array<size_t, sizeof...(S)> FirstParameters() {
  std::array<size_t, sizeof...(S)> first{};
  constexpr int counts[] = {S::kParameters..., 0};
  size_t at = 0;
  for (size_t i = 0; i < sizeof...(S); ++i) {
    first[i] = at;
    at += static_cast<size_t>(counts[i]);
  }
  return first;
}

template <typename S, size_t First, typename Values>
Param<S> MakeParam(ForwardedHandles& handles, Values& values) {
  if constexpr (S::kParameters == 2) {
    return Param<S>(handles, std::get<First>(values), std::get<First + 1>(values));
  } else {
    return Param<S>(handles, std::get<First>(values));
  }
}

// ---- The forwarder of a slot: its row of shapes, put in order, then the answer ----

template <typename Link, uint32_t Word, auto Slot>
struct ShapedForwarder;

template <typename Link, uint32_t Word, typename R, typename... P, R (*HostApi::*Slot)(P...)>
struct ShapedForwarder<Link, Word, Slot> {
  static R call(P... parameters) {
    std::tuple<P...> values(parameters...);
    using Row = typename ShapeRow<P...>::type;
    return run(values, std::type_identity<Row>(), std::make_index_sequence<std::tuple_size_v<Row>>());
  }

  template <typename... S, size_t... K>
  static R run(std::tuple<P...>& values, std::type_identity<std::tuple<S...>>, std::index_sequence<K...>) {
    ForwardedHandles& handles = gForwarded<Link>;
    constexpr std::array<size_t, sizeof...(S)> first = FirstParameters<S...>();
    std::tuple<Param<S>...> params{MakeParam<S, first[K]>(handles, values)...};
    if constexpr (LeavesResult(Word)) std::get<0>(params).leaveResult();
    Writer call(kSlotCall);
    call.u32(Word);
    std::apply([&](auto&... param) { (param.put(call), ...); }, params);
    Reader answer = Link::call(call);
    R result = TakeResult<R>(answer, handles);
    std::apply([&](auto&... param) { (param.take(answer), ...); }, params);
    return result;
  }
};

// Every slot is forwarded by its shapes, but for the two that carry bound columns.
template <typename Link, uint32_t Word, auto Slot>
struct Forwarder : ShapedForwarder<Link, Word, Slot> {};

// DbBindColumn: the host is told whether there is a target; the binding is kept here, so
// each fetch carries the column's value both ways.
template <typename Link>
struct Forwarder<Link, kDbBindColumn, &HostApi::DbBindColumn> {
  static int32_t call(DbHandle* handle, int32_t type, int32_t size, void* target) {
    DbProxy* db = gForwarded<Link>.database(handle);
    Writer call(kSlotCall);
    call.u32(kDbBindColumn);
    call.u32(db == nullptr ? 0 : db->id);
    call.i32(type);
    call.i32(size);
    call.u32(target != nullptr ? 1 : 0);
    Reader answer = Link::call(call);
    int32_t result = answer.i32();
    if (result >= 0 && db != nullptr && target != nullptr) db->bindings.push_back({type, size, target});
    return result;
  }
};

// DbFetch: the bound targets travel both ways, so a fetch without a row leaves them as
// they were.
template <typename Link>
struct Forwarder<Link, kDbFetch, &HostApi::DbFetch> {
  static int32_t call(DbHandle* handle) {
    DbProxy* db = gForwarded<Link>.database(handle);
    Writer call(kSlotCall);
    call.u32(kDbFetch);
    call.u32(db == nullptr ? 0 : db->id);
    call.u32(db == nullptr ? 0 : static_cast<uint32_t>(db->bindings.size()));
    if (db != nullptr) {
      for (const BoundColumn& binding : db->bindings) call.column(binding.type, binding.size, binding.target);
    }
    Reader answer = Link::call(call);
    int32_t result = answer.i32();
    if (db != nullptr) {
      for (const BoundColumn& binding : db->bindings) answer.column(binding.type, binding.size, binding.target);
    }
    return result;
  }
};

}  // namespace forwarding

// The record a plug-in is handed: a forwarder in the word of every slot the host offers
// (one bit per word, as RunBody carries them), every other slot null.
template <typename Link>
void FillForwardingRecord(HostApi& api, const uint32_t (&offered)[kSlotMaskWords]) {
  auto offers = [&](uint32_t word) { return (offered[word / 32] >> (word % 32) & 1u) != 0; };
#define OM_FORWARDER(word, name, result, parameters) \
  if (offers(k##name)) api.name = &forwarding::Forwarder<Link, k##name, &HostApi::name>::call;
  OM_HOST_SLOTS(OM_FORWARDER)
#undef OM_FORWARDER
}

// Body has returned: the handles the host lent it are gone.
template <typename Link>
void EndForwardedBody() {
  gForwarded<Link>.sessions.clear();
  gForwarded<Link>.databases.clear();
}

}  // namespace ombridge

#endif  // OM_BRIDGE_FORWARDERS_H
