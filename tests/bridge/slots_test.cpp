// The record's list of slots against what is made from it and what is written about it:
// the tables of docs/bridge.md and docs/platform.md, and every slot carried through the
// bridge program's forwarders and the host's decoders in one process (the bridge's link
// replaced by a direct call), so the two sides' shapes are checked without Wine.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "forwarders.h"
#include "protocol.h"
#include "slot_server.h"

namespace {

using ombridge::Reader;
using ombridge::SlotServer;
using ombridge::Writer;

// ---- The documentation's tables ----

struct Row {
  uint32_t word;
  std::string name;
  bool operator==(const Row&) const = default;
};

// The rows "| word | `Name` | ..." of a Markdown file's section (from its heading to the next one).
std::vector<Row> TableRows(const std::string& file, const std::string& heading) {
  std::ifstream in(std::filesystem::path(OM_SOURCE_DIR) / file);
  EXPECT_TRUE(in) << file;
  std::vector<Row> rows;
  const std::regex row(R"(^\| (\d+) \| `(\w+)` \|)");
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) inSection = line == heading;
    std::smatch match;
    if (inSection && std::regex_search(line, match, row)) {
      rows.push_back({static_cast<uint32_t>(std::stoul(match[1])), match[2]});
    }
  }
  return rows;
}

// The rows of the list a table lacks and the rows it has that the list does not, or
// empty when it lists the same rows in the same order.
std::string Difference(const std::vector<Row>& table, const std::vector<Row>& list) {
  std::string missing, extra;
  for (const Row& row : list) {
    if (std::find(table.begin(), table.end(), row) == table.end()) missing += " " + std::to_string(row.word) + " " + row.name;
  }
  for (const Row& row : table) {
    if (std::find(list.begin(), list.end(), row) == list.end()) extra += " " + std::to_string(row.word) + " " + row.name;
  }
  if (!missing.empty() || !extra.empty()) return "missing:" + missing + "; not in the list:" + extra;
  return table == list ? "" : "the same rows in another order";
}

TEST(SlotListTest, TheDocsListEverySlotAtItsWordInTheRecordsOrder) {
  std::vector<Row> slots, dataAndSlots;
#define OM_SLOT_ROW(word, name, result, parameters) slots.push_back({word, #name});
  OM_HOST_SLOTS(OM_SLOT_ROW)
#undef OM_SLOT_ROW
#define OM_SLOT_ROW(word, name, result, parameters) dataAndSlots.push_back({word, #name});
#define OM_DATA_ROW(word, type, name) dataAndSlots.push_back({word, #name});
  OM_HOST_RECORD(OM_SLOT_ROW, OM_DATA_ROW, OM_HOST_NO_NULLS)
#undef OM_SLOT_ROW
#undef OM_DATA_ROW

  // What travels: one row per slot, with the word a SlotCall carries.
  EXPECT_EQ(Difference(TableRows("docs/bridge.md", "## Slots"), slots), "")
      << "docs/bridge.md's table of slots must name every slot of framework/host_api.h's list at its word";
  // What a host implements: the data words and the slots.
  EXPECT_EQ(Difference(TableRows("docs/platform.md", "## The HostApi record"), dataAndSlots), "")
      << "docs/platform.md's tables of the record must name every data word and slot of the list at its word";
}

// ---- Every slot through the forwarders and the decoders ----

// A host of the test's making: every slot notes what it was given, changes what it may
// change in a way the caller can see, and answers a result of its own.
struct LoopHost {
  HostApi api{};
  std::vector<std::string> heard;
  uint8_t session[16] = {};
  int db = 0;
};

LoopHost* gHost = nullptr;

std::string Describe(HostApi* api) { return api != nullptr ? "api" : "null"; }
std::string Describe(int32_t value) { return std::to_string(value); }
std::string Describe(const char* text) { return text != nullptr ? '"' + std::string(text) + '"' : "null"; }
std::string Describe(char* text) { return text != nullptr ? '[' + std::string(text) + ']' : "null"; }
std::string Describe(int32_t* value) { return value != nullptr ? '&' + std::to_string(*value) : "null"; }
std::string Describe(void* target) { return target != nullptr ? "target" : "null"; }
std::string Describe(SessionHandle* session) {
  if (session == nullptr) return "null";
  return reinterpret_cast<uint8_t*>(session) == gHost->session ? "session" : "stray";
}
std::string Describe(DbHandle* db) {
  if (db == nullptr) return "null";
  return reinterpret_cast<int*>(db) == &gHost->db ? "db" : "stray";
}
template <typename R>
std::string Describe(R* record) {
  if (record == nullptr) return "null";
  int32_t first = 0;
  memcpy(&first, record, sizeof first);
  return "record:" + std::to_string(first);
}

// What the host leaves changed: texts upper-cased in place (never longer), integers
// v * 10 + 1, a record's first integer raised by 1000. Handles and inputs stay as they are.
void Change(char* text) {
  for (; text != nullptr && *text != '\0'; ++text) *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}
void Change(int32_t* value) {
  if (value != nullptr) *value = *value * 10 + 1;
}
void Change(HostApi*) {}
void Change(int32_t) {}
void Change(const char*) {}
void Change(void*) {}
void Change(SessionHandle*) {}
void Change(DbHandle*) {}
template <typename R>
void Change(R* record) {
  if (record == nullptr) return;
  int32_t first = 0;
  memcpy(&first, record, sizeof first);
  first += 1000;
  memcpy(record, &first, sizeof first);
}

constexpr int32_t ResultOf(uint32_t word) { return 3000 + static_cast<int32_t>(word); }

template <uint32_t Word, typename R>
R HostResult() {
  if constexpr (std::is_same_v<R, SessionHandle*>) {
    gHost->session[SessionIsNewOffset] = 1;
    return reinterpret_cast<SessionHandle*>(gHost->session);
  } else if constexpr (std::is_same_v<R, DbHandle*>) {
    return reinterpret_cast<DbHandle*>(&gHost->db);
  } else {
    return ResultOf(Word);
  }
}

template <uint32_t Word, typename Fn>
struct FakeSlot;
template <uint32_t Word, typename R, typename... P>
struct FakeSlot<Word, R (*)(P...)> {
  static R call(P... parameters) {
    std::string line = "(";
    ((line += Describe(parameters) + ","), ...);
    line.back() = ')';
    gHost->heard.push_back(line);
    (Change(parameters), ...);
    return HostResult<Word, R>();
  }
};

// The bridge's link replaced by a direct call of the host's slot server.
struct LoopLink {
  static inline SlotServer* server = nullptr;
  static inline std::string answerFrame;
  static inline int refused = 0;
  static Reader call(Writer& slotCall) {
    const std::string& frame = slotCall.finish();
    Reader call(frame.data() + 4, frame.size() - 4);
    EXPECT_EQ(call.u32(), ombridge::kSlotCall);
    Writer answer(ombridge::kAnswer);
    if (!server->serve(call, answer)) refused += 1;
    answerFrame = answer.finish();
    Reader reader(answerFrame.data() + 4, answerFrame.size() - 4);
    reader.u32();
    return reader;
  }
};

class SlotLoopTest : public ::testing::Test {
 public:
  void SetUp() override {
    gHost = &host;
#define OM_FAKE_SLOT(word, name, result, parameters) host.api.name = &FakeSlot<word, name##Fn>::call;
    OM_HOST_SLOTS(OM_FAKE_SLOT)
#undef OM_FAKE_SLOT
    server = std::make_unique<SlotServer>(&host.api);
    LoopLink::server = server.get();
    LoopLink::refused = 0;
    uint32_t everything[ombridge::kSlotMaskWords];
    for (uint32_t& bits : everything) bits = ~0u;
    ombridge::FillForwardingRecord<LoopLink>(plugin, everything);
  }
  void TearDown() override { ombridge::EndForwardedBody<LoopLink>(); }

  // The last thing the host heard, or "(nothing)".
  std::string heard() const { return host.heard.empty() ? "(nothing)" : host.heard.back(); }

  LoopHost host;
  std::unique_ptr<SlotServer> server;
  HostApi plugin{};  // the record the plug-in is handed
  SessionHandle* session = nullptr;  // the last session and connection the plug-in opened
  DbHandle* db = nullptr;
};

// One argument as a plug-in passes it: its value, what the host must hear, and a check of
// what came back. An integer after a char* is that buffer's size.
constexpr int kBufferSize = 24;

template <typename T>
struct Sample;
template <>
struct Sample<HostApi*> {
  Sample(SlotLoopTest&, HostApi* record, uint32_t, size_t) : record(record) {}
  HostApi* value() { return record; }
  std::string expected() const { return "api"; }
  void check() const {}
  HostApi* record;
};
template <>
struct Sample<int32_t> {
  Sample(SlotLoopTest&, HostApi*, uint32_t word, size_t index, bool isSize)
      : number(isSize ? kBufferSize : (index % 2 == 0 ? 1 : -1) * static_cast<int32_t>(word * 10 + index)) {}
  int32_t value() { return number; }
  std::string expected() const { return std::to_string(number); }
  void check() const {}
  int32_t number;
};
template <>
struct Sample<const char*> {
  Sample(SlotLoopTest&, HostApi*, uint32_t word, size_t index) : text("t" + std::to_string(word) + "." + std::to_string(index)) {}
  const char* value() { return text.c_str(); }
  std::string expected() const { return '"' + text + '"'; }
  void check() const {}
  std::string text;
};
template <>
struct Sample<char*> {
  Sample(SlotLoopTest&, HostApi*, uint32_t word, size_t) : buffer(std::make_unique<char[]>(kBufferSize)) {
    snprintf(buffer.get(), kBufferSize, "b%u", word);
    before = buffer.get();
  }
  char* value() { return buffer.get(); }
  std::string expected() const { return '[' + before + ']'; }
  void check() const {
    std::string after = before;
    Change(after.data());
    EXPECT_STREQ(buffer.get(), after.c_str()) << "the text the host left";
  }
  std::unique_ptr<char[]> buffer;
  std::string before;
};
template <>
struct Sample<int32_t*> {
  Sample(SlotLoopTest&, HostApi*, uint32_t word, size_t index)
      : number(std::make_unique<int32_t>(static_cast<int32_t>(word + index))), before(*number) {}
  int32_t* value() { return number.get(); }
  std::string expected() const { return '&' + std::to_string(before); }
  void check() const { EXPECT_EQ(*number, before * 10 + 1) << "the integer the host left"; }
  std::unique_ptr<int32_t> number;
  int32_t before;
};
template <>
struct Sample<void*> {
  Sample(SlotLoopTest&, HostApi*, uint32_t, size_t) : target(std::make_unique<int32_t>(0)) {}
  void* value() { return target.get(); }
  std::string expected() const { return "target"; }
  void check() const {}
  std::unique_ptr<int32_t> target;
};
template <>
struct Sample<SessionHandle*> {
  Sample(SlotLoopTest& test, HostApi*, uint32_t, size_t) : session(test.session) {}
  SessionHandle* value() { return session; }
  std::string expected() const { return session != nullptr ? "session" : "null"; }
  void check() const {}
  SessionHandle* session;
};
template <>
struct Sample<DbHandle*> {
  Sample(SlotLoopTest& test, HostApi*, uint32_t, size_t) : db(test.db) {}
  DbHandle* value() { return db; }
  std::string expected() const { return db != nullptr ? "db" : "null"; }
  void check() const {}
  DbHandle* db;
};
template <typename R>
struct Sample<R*> {
  Sample(SlotLoopTest&, HostApi*, uint32_t word, size_t) : record(std::make_unique<R>()), before(static_cast<int32_t>(word)) {
    memcpy(record.get(), &before, sizeof before);
  }
  R* value() { return record.get(); }
  std::string expected() const { return "record:" + std::to_string(before); }
  void check() const {
    int32_t first = 0;
    memcpy(&first, record.get(), sizeof first);
    EXPECT_EQ(first, before + 1000) << "the record the host left";
  }
  std::unique_ptr<R> record;
  int32_t before;
};

template <typename Parameters, size_t I>
auto MakeSample(SlotLoopTest& test, HostApi* record, uint32_t word) {
  using T = std::tuple_element_t<I, Parameters>;
  if constexpr (std::is_same_v<T, int32_t>) {
    constexpr bool isSize = I > 0 && std::is_same_v<std::tuple_element_t<I - (I > 0 ? 1 : 0), Parameters>, char*>;
    return Sample<T>(test, record, word, I, isSize);
  } else {
    return Sample<T>(test, record, word, I);
  }
}

// Calls the slot at Word of the plug-in's record with a sample of each parameter and checks
// that the host heard each as it was passed and that the caller sees what the host left.
template <uint32_t Word, typename R, typename... P, size_t... I>
void CallWithSamples(SlotLoopTest& test, HostApi& plugin, R (*slot)(P...), std::index_sequence<I...>) {
  using Parameters = std::tuple<P...>;
  std::tuple<Sample<P>...> samples{MakeSample<Parameters, I>(test, &plugin, Word)...};
  std::string expected = "(";
  ((expected += std::get<I>(samples).expected() + ","), ...);
  expected.back() = ')';
  size_t heardBefore = gHost->heard.size();
  ASSERT_NE(slot, nullptr) << "the slot is forwarded";
  R result = slot(std::get<I>(samples).value()...);
  ASSERT_EQ(gHost->heard.size(), heardBefore + 1) << "one call reaches the host";
  EXPECT_EQ(gHost->heard.back(), expected);
  (std::get<I>(samples).check(), ...);
  if constexpr (std::is_same_v<R, SessionHandle*>) {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(result)[SessionIsNewOffset], 1) << "IsNew travels with the session";
    test.session = result;
  } else if constexpr (std::is_same_v<R, DbHandle*>) {
    ASSERT_NE(result, nullptr);
    test.db = result;
  } else {
    EXPECT_EQ(result, ResultOf(Word));
  }
}

template <uint32_t Word, typename R, typename... P>
void CallThrough(SlotLoopTest& test, HostApi& plugin, R (*slot)(P...)) {
  CallWithSamples<Word>(test, plugin, slot, std::index_sequence_for<P...>());
}

TEST_F(SlotLoopTest, EverySlotOfTheListCarriesItsArgumentsAndAnswersBothWays) {
  // In the record's order, so the session and the connection are opened before they are used.
#define OM_CALL_THROUGH(word, name, result, parameters) \
  {                                                     \
    SCOPED_TRACE(#name);                                \
    CallThrough<word>(*this, plugin, plugin.name);      \
  }
  OM_HOST_SLOTS(OM_CALL_THROUGH)
#undef OM_CALL_THROUGH
  EXPECT_EQ(LoopLink::refused, 0);
}

TEST_F(SlotLoopTest, NullsAndHandlesTheHostNeverLentArriveAsNull) {
  int32_t status = 7;
  int stray = 0;
  SessionHandle* straySession = reinterpret_cast<SessionHandle*>(&stray);
  DbHandle* strayDb = reinterpret_cast<DbHandle*>(&stray);
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string heard;
  } const cases[] = {
      {"null text", [&] { plugin.SetVar(&plugin, 2, nullptr, "v"); }, R"((api,2,null,"v"))"},
      {"null buffer", [&] { plugin.GetVar(&plugin, 2, "n", nullptr, 16); }, R"((api,2,"n",null,16))"},
      {"null own-size buffer", [&] { plugin.DecodeText(&plugin, nullptr, "k"); }, R"((api,null,"k"))"},
      {"null out int", [&] { plugin.QueryServerAccess(&plugin, "x", &status, nullptr); }, R"((api,"x",&7,null))"},
      {"null record", [&] { plugin.GetServerRecord(&plugin, nullptr); }, "(api,null)"},
      {"session never lent", [&] { plugin.SetSessionVar(straySession, "n", "v"); }, R"((null,"n","v"))"},
      {"connection never lent", [&] { plugin.DbSetQuery(strayDb, "select 1"); }, R"((null,"select 1"))"},
      {"null connection", [&] { plugin.DbExecute(nullptr); }, "(null)"},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(heard(), c.heard) << c.what;
  }
  EXPECT_EQ(LoopLink::refused, 0);
}

TEST_F(SlotLoopTest, ABufferComesBackCutToItsSizeAndTheHostIsLentAtMostOneMebibyte) {
  static int32_t lentSize;
  host.api.GetVar = [](HostApi*, int32_t, const char*, char* buffer, int32_t size) -> int32_t {
    lentSize = size;
    snprintf(buffer, static_cast<size_t>(size), "%s", "abcdefghijkl");
    return 0;
  };
  char small[8] = "";
  EXPECT_EQ(plugin.GetVar(&plugin, 2, "n", small, sizeof small), 0);
  EXPECT_STREQ(small, "abcdefg");
  EXPECT_EQ(lentSize, 8);

  std::vector<char> huge(4 << 20, '\0');
  EXPECT_EQ(plugin.GetVar(&plugin, 2, "n", huge.data(), static_cast<int32_t>(huge.size())), 0);
  EXPECT_STREQ(huge.data(), "abcdefghijkl");
  EXPECT_EQ(lentSize, ombridge::kMostBufferBytes);

  // A buffer with no room is left as the plug-in had it.
  char none[4] = "zz";
  EXPECT_EQ(plugin.GetVar(&plugin, 2, "n", none, 0), 0);
  EXPECT_STREQ(none, "zz");
  EXPECT_EQ(LoopLink::refused, 0);
}

TEST_F(SlotLoopTest, BoundColumnsTravelBothWaysUntilTheResultIsLeft) {
  struct Bound {
    int32_t type;
    int32_t size;
    void* target;
  };
  static std::vector<Bound> bound;
  static int rowsLeft;
  static int32_t hostNumber;
  bound.clear();
  rowsLeft = 1;
  hostNumber = 42;
  host.api.DbBindColumn = [](DbHandle*, int32_t type, int32_t size, void* target) -> int32_t {
    if (type == 99) return -1;  // a column the host refuses
    bound.push_back({type, size, target});
    return 0;
  };
  host.api.DbFetch = [](DbHandle*) -> int32_t {
    if (rowsLeft-- <= 0) return -1;
    for (const Bound& column : bound) {
      if (column.type == DbColumnInt) memcpy(column.target, &hostNumber, 4);
      if (column.type == DbColumnText) snprintf(static_cast<char*>(column.target), static_cast<size_t>(column.size), "%s", "abcdefghij");
      if (column.type == DbColumnChar) *static_cast<char*>(column.target) = 'A';
    }
    return 0;
  };
  int32_t error = -1;
  DbHandle* db = plugin.DbOpen(&plugin, 1, &error);
  ASSERT_NE(db, nullptr);
  int32_t number = 0;
  char text[4] = "pre";
  char letter = 'x';
  int32_t refused = 5;
  ASSERT_EQ(plugin.DbBindColumn(db, DbColumnInt, 4, &number), 0);
  ASSERT_EQ(plugin.DbBindColumn(db, DbColumnText, sizeof text, text), 0);
  ASSERT_EQ(plugin.DbBindColumn(db, DbColumnChar, 1, &letter), 0);
  ASSERT_EQ(plugin.DbBindColumn(db, 99, 4, &refused), -1);

  EXPECT_EQ(plugin.DbFetch(db), 0);
  EXPECT_EQ(number, 42);
  EXPECT_STREQ(text, "abc") << "a text column comes back cut at its size";
  EXPECT_EQ(letter, 'A');
  EXPECT_EQ(refused, 5) << "a column the host refused is not bound";

  // A fetch without a row leaves the plug-in's values, including one it changed itself.
  number = 11;
  EXPECT_EQ(plugin.DbFetch(db), -1);
  EXPECT_EQ(number, 11);
  EXPECT_STREQ(text, "abc");

  // Leaving the result forgets its columns on both sides: the host may still write into
  // what it was lent, but nothing of it reaches the plug-in.
  int32_t columns = 0, rows = 0;
  plugin.DbNextResult(db, &columns, &rows, 0);
  rowsLeft = 1;
  hostNumber = 99;
  EXPECT_EQ(plugin.DbFetch(db), 0);
  EXPECT_EQ(number, 11);
  EXPECT_EQ(LoopLink::refused, 0);
}

// A call the host cannot serve is refused before any slot of the host runs.
TEST(SlotServerTest, RefusesACallItCannotServeWithoutCallingTheHost) {
  LoopHost host;
  gHost = &host;
#define OM_FAKE_SLOT(word, name, result, parameters) host.api.name = &FakeSlot<word, name##Fn>::call;
  OM_HOST_SLOTS(OM_FAKE_SLOT)
#undef OM_FAKE_SLOT
  host.api.SendMail = nullptr;  // a slot this host does not offer
  host.api.PageUrl = "/page";   // a data word that is set
  using Body = std::function<void(Writer&)>;
  auto setVar = [](Writer& call) {
    call.u32(ombridge::kSetVar);
    call.i32(2);
    call.text("name");
    call.text("value");
  };
  struct Case {
    const char* what;
    Body body;
  } const cases[] = {
      {"a data word", [](Writer& call) { call.u32(3); }},
      {"a null word", [](Writer& call) { call.u32(29); }},
      {"a word past the record", [](Writer& call) { call.u32(HostApiWordCount); }},
      {"the largest word", [](Writer& call) { call.u32(0xFFFFFFFFu); }},
      {"a slot the host does not offer",
       [](Writer& call) {
         call.u32(ombridge::kSendMail);
         call.text("to");
         call.text("subject");
         call.text("body");
       }},
      {"a call cut short",
       [](Writer& call) {
         call.u32(ombridge::kSetVar);
         call.i32(2);
       }},
      {"a byte after the last argument",
       [&](Writer& call) {
         setVar(call);
         call.raw("!", 1);
       }},
      {"a record cut short",
       [](Writer& call) {
         call.u32(ombridge::kGetServerRecord);
         call.u32(1);
         call.raw("0123456789", 10);
       }},
      {"a fetch of columns never bound",
       [](Writer& call) {
         call.u32(ombridge::kDbFetch);
         call.u32(0);
         call.u32(1);
         call.i32(42);
       }},
  };
  for (const Case& c : cases) {
    SlotServer server(&host.api);
    Writer call(ombridge::kSlotCall);
    c.body(call);
    const std::string& frame = call.finish();
    Reader reader(frame.data() + 8, frame.size() - 8);
    Writer answer(ombridge::kAnswer);
    EXPECT_FALSE(server.serve(reader, answer)) << c.what;
    EXPECT_TRUE(host.heard.empty()) << c.what << ": the host heard " << host.heard.front();
    host.heard.clear();
  }

  // The same call whole is served.
  SlotServer server(&host.api);
  Writer call(ombridge::kSlotCall);
  setVar(call);
  const std::string& frame = call.finish();
  Reader reader(frame.data() + 8, frame.size() - 8);
  Writer answer(ombridge::kAnswer);
  EXPECT_TRUE(server.serve(reader, answer));
  EXPECT_EQ(host.heard, std::vector<std::string>{R"((api,2,"name","value"))"});
}

}  // namespace
