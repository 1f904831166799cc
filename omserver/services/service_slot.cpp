/*
 * Carries out SlotCall's notes, its trace lines and its test failure switches, and reads plug-in
 * text within a bound. A slot's refused() checks the setting "fail.<slot>" only for the names in
 * kFailableSlots. SetSlotFailing sets or clears that setting and throws for any other name.
 */
#include "services/service_slot.h"

#include <stdexcept>

#include "services/admin.h"

namespace omserver::services {

// The null entry ends the list for the loop in HasFailureSwitch.
const char* const kFailableSlots[] = {
    "GetServerRecord", "QueryServerAccess", "QueryAccountRecord", "QueryProductRecord", "QueueEnter",
    "QueuePoll",       "QueueCancel",       "RegisterHost",       "EncodeText",         "DecodeText",
    nullptr,
};

namespace {

bool HasFailureSwitch(const std::string& slot) {
  for (const char* const* name = kFailableSlots; *name != nullptr; ++name) {
    if (slot == *name) return true;
  }
  return false;
}

// The setting that makes a slot fail.
std::string FailureSwitch(const std::string& slot) { return "fail." + slot; }

}  // namespace

void SlotCall::misuse(const std::string& what) const { state.log(std::string(name_) + ": " + what); }

void SlotCall::trace(const std::string& what) const { state.result.serviceCalls.push_back(std::string(name_) + " " + what); }

bool SlotCall::refused() const {
  // Any nonzero value of the setting makes the slot fail.
  if (!HasFailureSwitch(name_) || host().configNumber(FailureSwitch(name_), 0) == 0) return false;
  trace("-> -1 (made to fail)");
  return true;
}

void SetSlotFailing(Host& host, const std::string& slot, bool failing) {
  if (!HasFailureSwitch(slot)) throw std::invalid_argument("no failure switch for the slot \"" + slot + "\"");
  host.setConfig(FailureSwitch(slot), failing ? std::optional<std::string>("1") : std::nullopt);
}

std::optional<std::string> PluginText(const char* text) {
  if (text == nullptr) return std::nullopt;
  // strnlen reads at most one byte past the limit, so text of exactly kLongestText bytes is
  // accepted and anything longer gives nothing.
  size_t length = strnlen(text, kLongestText + 1);
  if (length > kLongestText) return std::nullopt;
  return std::string(text, length);
}

}  // namespace omserver::services
