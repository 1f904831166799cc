// The pool of one plug-in DLL's bridge processes (DllPlugin of bridge_host.h): each request
// takes an idle bridge or starts one, runs Body there with a SlotServer answering its slot
// calls, and gives the bridge back, or ends it when it failed.
#include "bridge_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <filesystem>

#include "bridge_process.h"
#include "protocol.h"
#include "slot_server.h"

namespace ombridge {

namespace {

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The slots the host offers, one bit per word (RunBody's first ints): the slots of the
// record's list whose word the host set. Data words are no slots.
std::array<uint32_t, kSlotMaskWords> OfferedSlots(const HostApi& api) {
  std::array<uint32_t, kSlotMaskWords> bits{};
#define OM_OFFERED(word, name, result, parameters) \
  if (api.name != nullptr) bits[k##name / 32] |= 1u << (k##name % 32);
  OM_HOST_SLOTS(OM_OFFERED)
#undef OM_OFFERED
  return bits;
}

}  // namespace

// ---- Options ----

BridgeOptions DefaultOptions(const std::string& dllPath) {
  namespace fs = std::filesystem;
  BridgeOptions options;
  fs::path folder = fs::absolute(dllPath).parent_path();
  if (const char* program = getenv("OM_BRIDGE_PROGRAM"); program != nullptr && program[0] != '\0') {
    options.bridgeProgram = program;
  } else if (fs::is_regular_file(folder / "ombridge.exe")) {
    options.bridgeProgram = (folder / "ombridge.exe").lexically_normal().string();
  } else {
    // The Windows build keeps it in bin/ at its top, above plugins/ and the test folders.
    for (fs::path above = folder; !above.empty(); above = above.parent_path()) {
      if (fs::is_regular_file(above / "bin" / "ombridge.exe")) {
        options.bridgeProgram = (above / "bin" / "ombridge.exe").lexically_normal().string();
        break;
      }
      if (above == above.root_path()) break;
    }
  }
  if (const char* prefix = getenv("OM_WINEPREFIX"); prefix != nullptr && prefix[0] != '\0') {
    options.winePrefix = prefix;
  } else if (!options.bridgeProgram.empty()) {
    options.winePrefix = (fs::path(options.bridgeProgram).parent_path().parent_path() / "wine-prefix").string();
  }
  if (const char* wine = getenv("OM_WINE"); wine != nullptr && wine[0] != '\0') options.wine = wine;
  if (const char* limit = getenv("OM_BRIDGE_TIMEOUT_MS"); limit != nullptr && atoi(limit) > 0) {
    options.answerMilliseconds = atoi(limit);
  }
  return options;
}

// ---- The plug-in ----

DllPlugin::DllPlugin(std::string path, BridgeOptions options)
    : path_(std::move(path)), windowsPath_(WindowsPath(path_)), options_(std::move(options)) {}

DllPlugin::~DllPlugin() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every bridge is told at once, so they unload and end side by side.
  for (auto& process : idle_) process->closeInput();
  idle_.clear();
}

std::unique_ptr<DllPlugin> DllPlugin::open(const std::string& path, const BridgeOptions& options, std::string& error) {
  error = CheckPortableExecutable(path);
  if (!error.empty()) return nullptr;
  if (options.bridgeProgram.empty()) {
    error = "cannot load plug-in " + path +
            ": no bridge program (ombridge.exe beside it or in ../bin; build the win32 preset or set OM_BRIDGE_PROGRAM)";
    return nullptr;
  }
  std::unique_ptr<DllPlugin> plugin(new DllPlugin(path, options));
  std::unique_ptr<BridgeProcess> first = BridgeProcess::start(plugin->options_, path, plugin->windowsPath_, error);
  if (!first) return nullptr;
  plugin->alive_ = 1;
  plugin->giveBack(std::move(first));
  return plugin;
}

size_t DllPlugin::processCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_;
}

size_t DllPlugin::busyCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_ - idle_.size();
}

std::unique_ptr<BridgeProcess> DllPlugin::take(std::string& error, bool* wasIdle) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (wasIdle != nullptr) *wasIdle = !idle_.empty();
    if (!idle_.empty()) {
      std::unique_ptr<BridgeProcess> process = std::move(idle_.back());
      idle_.pop_back();
      return process;
    }
    alive_ += 1;
  }
  std::unique_ptr<BridgeProcess> process = BridgeProcess::start(options_, path_, windowsPath_, error);
  if (!process) {
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ -= 1;
  }
  return process;
}

void DllPlugin::giveBack(std::unique_ptr<BridgeProcess> process) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < options_.mostIdle) {
    idle_.push_back(std::move(process));
    return;
  }
  alive_ -= 1;
  process->closeInput();
}

int32_t DllPlugin::getPluginInfo(PluginInfo* info, std::string* failure) {
  std::string why;
  std::unique_ptr<BridgeProcess> process = take(why);
  if (process) {
    Writer request(kGetInfo);
    request.u32(info != nullptr ? 1 : 0);
    std::string frame;
    if (process->send(request) && process->receive(frame, options_.answerMilliseconds, why)) {
      Reader answer(frame);
      PluginInfo filled;
      bool isInfo = answer.u32() == kInfo;
      int32_t result = answer.i32();
      answer.raw(&filled, sizeof filled);
      if (isInfo && answer.ok()) {
        if (info != nullptr) *info = filled;
        giveBack(std::move(process));
        return result;
      }
      why = "the bridge sent a damaged answer";
    }
    process->kill();
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ -= 1;
  }
  if (failure != nullptr) *failure = "GetPluginInfo of " + path_ + " failed: " + why;
  return kBodyFailed;
}

int32_t DllPlugin::body(HostApi* api, std::string* failure) {
  Writer request(kRunBody);
  for (uint32_t bits : OfferedSlots(*api)) request.u32(bits);
  request.i32(api->RequestKind.value);
  request.text(api->PageUrl);
  request.i32(api->ClientAddress.value);
  request.i32(api->ClientPort.value);

  for (;;) {
    std::string why;
    bool wasIdle = false;
    std::unique_ptr<BridgeProcess> process = take(why, &wasIdle);
    if (!process) {
      if (failure != nullptr) *failure = why;
      return kBodyFailed;
    }
    SlotServer run(api);
    std::string frame;
    bool heard = false;  // the bridge has said something in this request
    bool alive = process->send(request);
    if (!alive) why = kBridgeEnded;
    while (alive && process->receive(frame, options_.answerMilliseconds, why)) {
      heard = true;
      Reader message(frame);
      uint32_t kind = message.u32();
      if (kind == kBodyDone) {
        int32_t result = message.i32();
        if (message.ok()) {
          giveBack(std::move(process));
          return result;
        }
        why = "the bridge sent a damaged message";
        break;
      }
      if (kind == kFault) {
        uint32_t code = message.u32();
        uint32_t address = message.u32();
        why = "the plug-in faulted in Body (exception " + Hex(code) + " at " + Hex(address) + ")";
        break;
      }
      Writer answer(kAnswer);
      if (kind != kSlotCall || !run.serve(message, answer)) {
        why = "the bridge sent a damaged message";
        break;
      }
      alive = process->send(answer);
      if (!alive) why = kBridgeEnded;
    }
    process->kill();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      alive_ -= 1;
    }
    // An idle bridge that had ended meanwhile (killed from outside, say) never saw this
    // request: the request goes to another bridge, at last to a fresh one.
    if (wasIdle && !heard && why == kBridgeEnded) continue;
    if (failure != nullptr) *failure = "Body of " + path_ + " failed: " + why + "; its bridge process was ended";
    return kBodyFailed;
  }
}

}  // namespace ombridge
