// The messages between a host and the bridge program that runs a plug-in DLL for it
// (docs/bridge.md has the table of every message and slot). Both sides include this header:
// the host on Linux (bridge_process.cpp, slot_server.cpp, dll_pool.cpp), the bridge as a
// 32-bit Windows program (win32/bridge_main.cpp with forwarders.h). It holds the framing,
// the encoding of every kind of argument and the shape each slot parameter travels as, so
// each argument is written and read the same way on both sides.
//
// A message is a frame: its length in bytes (32-bit, little-endian) and that many bytes,
// the first four of which are the message kind. All integers are 32-bit little-endian.
#ifndef OM_BRIDGE_PROTOCOL_H
#define OM_BRIDGE_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <tuple>
#include <type_traits>

#include "host_api.h"

namespace ombridge {

constexpr uint32_t kProtocolVersion = 1;
// The largest frame either side accepts; a ServerRecord both ways fits many times over.
constexpr uint32_t kMostFrameBytes = 16u << 20;
// The largest text buffer the host side lends a slot; a larger buffer of the plug-in is
// served as if it were this large, so the host never writes past it.
constexpr int32_t kMostBufferBytes = 1 << 20;

enum MessageKind : uint32_t {
  // Host to bridge
  kRunBody = 1,        // run Body once: the slots the host offers and the data words
  kAnswer = 2,         // the host's answer to the bridge's last kSlotCall
  kGetInfo = 3,        // call GetPluginInfo (with a record, or with a null pointer)
  // Bridge to host
  kLoaded = 10,        // the DLL is loaded and has both exports, or why not
  kInfo = 11,          // GetPluginInfo's result and the record it filled
  kSlotCall = 12,      // the plug-in called a slot: its word, then its arguments
  kBodyDone = 13,      // Body returned: its result
  kFault = 14,         // the plug-in faulted: the exception code and address; the bridge ends
};

// The load outcome of kLoaded.
enum LoadOutcome : int32_t {
  kLoadOk = 0,
  kLoadNotADll = 1,       // LoadLibrary refused the file (the Windows error code follows)
  kLoadNoBody = 2,        // no export named Body
  kLoadNoInfo = 3,        // no export named GetPluginInfo
};

// The words of the slots that travel: kName is the word of slot Name in HostApi, taken
// from the record's own list, so the numbers on the wire are the record's words.
enum SlotWord : uint32_t {
#define OM_SLOT_WORD(word, name, result, parameters) k##name = word,
  OM_HOST_SLOTS(OM_SLOT_WORD)
#undef OM_SLOT_WORD
};

#define OM_SLOT_WORD_PROOF(word, name, result, parameters) \
  static_assert(offsetof(HostApi, name) == k##name * sizeof(void*), "the wire number of " #name " is its word in HostApi");
OM_HOST_SLOTS(OM_SLOT_WORD_PROOF)
#undef OM_SLOT_WORD_PROOF

// The slots after which a connection has left its current result: both sides forget the
// columns bound to it then.
constexpr bool LeavesResult(uint32_t word) {
  return word == kDbRelease || word == kDbSetTag || word == kDbNextResult || word == kDbCloseCursor;
}

// ---- The shape each slot parameter travels as ----
// Both sides take a slot's row of shapes from its C signature in the record's list, and
// each side has one handler per shape (slot_server.cpp, forwarders.h): a slot whose
// parameters are all of these kinds needs no code of its own in the bridge.
namespace shape {
struct Host { static constexpr int kParameters = 1; };         // HostApi*: not sent, the host uses its own
struct Int { static constexpr int kParameters = 1; };          // int32_t
struct Text { static constexpr int kParameters = 1; };         // const char*: a text or null
struct SizedBuffer { static constexpr int kParameters = 2; };  // char* and the int32_t size after it: a buffer
struct OwnBuffer { static constexpr int kParameters = 1; };    // char* alone: a buffer of its text and NUL
struct OutInt { static constexpr int kParameters = 1; };       // int32_t*: an out int
struct Session { static constexpr int kParameters = 1; };      // SessionHandle*: a handle
struct Db { static constexpr int kParameters = 1; };           // DbHandle*: a handle
template <typename R>
struct Record { static constexpr int kParameters = 1; };       // R*: a record of sizeof(R) bytes
}  // namespace shape

template <typename T>
struct ShapeOf {
  static_assert(!std::is_same_v<T, T>, "a slot parameter of a type that no shape carries: give the slot its own code");
};
template <> struct ShapeOf<HostApi*> { using type = shape::Host; };
template <> struct ShapeOf<int32_t> { using type = shape::Int; };
template <> struct ShapeOf<const char*> { using type = shape::Text; };
template <> struct ShapeOf<char*> { using type = shape::OwnBuffer; };
template <> struct ShapeOf<int32_t*> { using type = shape::OutInt; };
template <> struct ShapeOf<SessionHandle*> { using type = shape::Session; };
template <> struct ShapeOf<DbHandle*> { using type = shape::Db; };
template <typename R>
  requires std::is_class_v<R> && std::is_trivially_copyable_v<R>
struct ShapeOf<R*> { using type = shape::Record<R>; };

// The row of shapes of a parameter list, as a std::tuple of shapes: a char* followed by an
// int32_t is one buffer and its size.
template <typename... P>
struct ShapeRow { using type = std::tuple<>; };
template <typename... Rest>
struct ShapeRow<char*, int32_t, Rest...> {
  using type = decltype(std::tuple_cat(std::tuple<shape::SizedBuffer>(), typename ShapeRow<Rest...>::type()));
};
template <typename First, typename... Rest>
struct ShapeRow<First, Rest...> {
  using type = decltype(std::tuple_cat(std::tuple<typename ShapeOf<First>::type>(), typename ShapeRow<Rest...>::type()));
};

// Which slots the host offers: one bit per word of HostApi.
constexpr uint32_t kSlotMaskWords = (HostApiWordCount + 31) / 32;

// A text argument: its length, or kNullText for a null pointer, then its bytes (no NUL).
constexpr uint32_t kNullText = 0xFFFFFFFFu;

// Builds one frame. The length word is filled in by finish().
class Writer {
 public:
  explicit Writer(uint32_t kind) {
    bytes_.assign(4, '\0');
    u32(kind);
  }
  void u32(uint32_t value) {
    unsigned char le[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                           static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    bytes_.append(reinterpret_cast<const char*>(le), 4);
  }
  void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
  void raw(const void* data, size_t length) { bytes_.append(static_cast<const char*>(data), length); }
  void text(const char* value) {
    if (value == nullptr) return u32(kNullText);
    size_t length = strlen(value);
    u32(static_cast<uint32_t>(length));
    raw(value, length);
  }
  void text(const char* value, size_t length) {
    u32(static_cast<uint32_t>(length));
    raw(value, length);
  }
  // An in-out text buffer of size bytes: its text up to the first NUL, at most size - 1
  // bytes. A null buffer travels as a null text, a buffer with no room as an empty one.
  void buffer(const char* value, int32_t size) {
    if (value == nullptr) return u32(kNullText);
    if (size < 1) return text("", 0);
    const void* end = memchr(value, '\0', static_cast<size_t>(size - 1));
    text(value, end == nullptr ? static_cast<size_t>(size - 1) : static_cast<size_t>(static_cast<const char*>(end) - value));
  }
  // An in-out integer: whether the pointer is set, then the value (0 for a null pointer).
  void intOut(const int32_t* value) {
    u32(value != nullptr ? 1 : 0);
    int32_t copy = 0;
    if (value != nullptr) memcpy(&copy, value, sizeof copy);
    i32(copy);
  }
  // An in-out record of a fixed size: whether the pointer is set, then its bytes.
  void record(const void* value, size_t size) {
    u32(value != nullptr ? 1 : 0);
    if (value != nullptr) raw(value, size);
  }
  // The value of a bound column as its target holds it: a text (type 1), one byte (2), four
  // bytes (4); other types carry nothing.
  void column(int32_t type, int32_t size, const void* target) {
    if (type == DbColumnText) {
      buffer(static_cast<const char*>(target), size);
    } else if (type == DbColumnChar) {
      raw(target, 1);
    } else if (type == DbColumnInt) {
      raw(target, 4);
    }
  }
  const std::string& finish() {
    uint32_t length = static_cast<uint32_t>(bytes_.size() - 4);
    for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<char>(length >> (8 * i));
    return bytes_;
  }

 private:
  std::string bytes_;
};

// Reads one frame's body. A read past the end yields zeros and marks the reader failed, so
// a short or damaged message is noticed once, at the end, instead of at every field.
class Reader {
 public:
  Reader(const char* data, size_t length) : data_(data), length_(length) {}
  explicit Reader(const std::string& frame) : Reader(frame.data(), frame.size()) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return offset_ == length_; }
  uint32_t u32() {
    if (!need(4)) return 0;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(data_ + offset_);
    offset_ += 4;
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  bool raw(void* out, size_t length) {
    if (!need(length)) {
      if (out != nullptr) memset(out, 0, length);
      return false;
    }
    if (out != nullptr) memcpy(out, data_ + offset_, length);
    offset_ += length;
    return true;
  }
  // A text: false for a null text. The bytes land in value.
  bool text(std::string& value) {
    value.clear();
    uint32_t length = u32();
    if (length == kNullText || !ok_) return false;
    if (!need(length)) return false;
    value.assign(data_ + offset_, length);
    offset_ += length;
    return true;
  }
  // Writes an in-out text into a buffer of size bytes, cut at size - 1 and terminated. A
  // null text leaves the buffer as it is.
  void buffer(char* out, int32_t size) {
    std::string value;
    if (!text(value) || out == nullptr || size < 1) return;
    size_t length = value.size() < static_cast<size_t>(size - 1) ? value.size() : static_cast<size_t>(size - 1);
    memcpy(out, value.data(), length);
    out[length] = '\0';
  }
  // Reads an in-out integer; writes it through value when both the message and value have
  // one. Returns whether the message had one.
  bool intOut(int32_t* value) {
    bool present = u32() != 0;
    int32_t number = i32();
    if (present && value != nullptr) memcpy(value, &number, sizeof number);
    return present;
  }
  bool record(void* out, size_t size) {
    if (u32() == 0) return false;
    return raw(out, size);
  }
  void column(int32_t type, int32_t size, void* target) {
    if (type == DbColumnText) {
      buffer(static_cast<char*>(target), size);
    } else if (type == DbColumnChar) {
      raw(target, 1);
    } else if (type == DbColumnInt) {
      raw(target, 4);
    }
  }

 private:
  bool need(size_t length) {
    if (!ok_ || length > length_ - offset_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const char* data_;
  size_t length_;
  size_t offset_ = 0;
  bool ok_ = true;
};

// The size a host passes on for a plug-in's buffer or bound column of size bytes, and the
// bytes it lends for it: never more than kMostBufferBytes, never fewer than four (an int).
inline int32_t LentSize(int32_t size) { return size > kMostBufferBytes ? kMostBufferBytes : size; }
inline size_t LentBytes(int32_t size) { return size < 4 ? 4u : static_cast<size_t>(LentSize(size)); }

}  // namespace ombridge

#endif  // OM_BRIDGE_PROTOCOL_H
