// How a service slot is written. It finds its request through the record, lets no host
// failure reach the plug-in (Guarded), and names itself once: for the notes of a plug-in's
// misuse, its line among the request's service calls and its failure switch. The plug-in's
// texts and record fields are read and written within their sizes.
#ifndef OM_OMSERVER_SERVICES_SERVICE_SLOT_H
#define OM_OMSERVER_SERVICES_SERVICE_SLOT_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/slot_guard.h"

namespace omserver::services {

// One call of a service slot, as the slot's code sees it.
class SlotCall {
 public:
  SlotCall(RequestState& state, const char* name) : state(state), name_(name) {}

  RequestState& state;
  Host& host() const { return state.host; }
  // Notes a plug-in's misuse of the slot in the request's host log ("NAME: what").
  void misuse(const std::string& what) const;
  // Adds the call and its answer to the request's service calls ("NAME what").
  void trace(const std::string& what) const;
  // True, and traced, when a test has made the slot answer as a failing host; always false
  // for a slot without a failure switch.
  bool refused() const;

 private:
  const char* name_;
};

// Runs a service slot's work for the request of api; failure is its answer when the host
// itself fails.
template <typename Result, typename Work>
Result ServiceSlot(HostApi* api, const char* name, Result failure, Work&& work) noexcept {
  RequestState& state = StateOf(api);
  return Guarded(state, name, failure, [&]() -> Result {
    SlotCall call(state, name);
    return work(call);
  });
}

// The same for a slot that takes a plug-in's record and answers -1 when it fails: a null
// record is misuse, then the slot's failure switch is looked at, then the work has the record.
template <typename Record, typename Work>
int32_t ServiceSlot(HostApi* api, const char* name, Record* record, Work&& work) noexcept {
  return ServiceSlot(api, name, int32_t{-1}, [&](SlotCall& call) -> int32_t {
    if (record == nullptr) {
      call.misuse("null record");
      return -1;
    }
    if (call.refused()) return -1;
    return work(call, *record);
  });
}

// Reads a text field of a plug-in record: at most size bytes, up to its terminating zero.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
// Writes text into a record's text field, cut to N - 1 and terminated.
template <size_t N>
void PutField(char (&field)[N], const std::string& text) {
  size_t length = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// The longest text the services read from a plug-in pointer without a size.
constexpr size_t kLongestText = 65536;
// Reads a plug-in's NUL-terminated text; nothing when it is longer than kLongestText.
std::optional<std::string> PluginText(const char* text);

}  // namespace omserver::services

#endif
