// The host's side of the bridge: runs a 32-bit Windows plug-in DLL through bridge processes
// (ombridge.exe under Wine) as if it were loaded in this process. Body takes an idle bridge
// process of the plug-in (or starts one when none is idle), runs the plug-in's Body there,
// and serves every slot call the plug-in makes by calling the real HostApi's slot on the
// calling thread. Several requests of one DLL run at once in as many bridge processes.
//
// Depends on the host contract (host_api.h), the C++ standard library and POSIX only.
#ifndef OM_BRIDGE_BRIDGE_HOST_H
#define OM_BRIDGE_BRIDGE_HOST_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_api.h"

namespace ombridge {

struct BridgeOptions {
  std::string bridgeProgram;  // ombridge.exe
  std::string winePrefix;     // the Wine prefix the bridges run in
  std::string wine = "wine";  // the Wine loader
  int32_t startMilliseconds = 120000;  // longest wait for a new bridge to load the DLL
  int32_t answerMilliseconds = 30000;  // longest wait for the bridge's next message
  size_t mostIdle = 8;                 // idle bridges kept for later requests
};

// The options for a DLL at path: the bridge program from OM_BRIDGE_PROGRAM, else
// ombridge.exe beside the DLL or in bin/ of the nearest folder above it that has one (the
// Windows build's layout); the prefix from OM_WINEPREFIX, else wine-prefix beside the
// bridge program's folder; the time limit of an answer from OM_BRIDGE_TIMEOUT_MS. An empty
// bridgeProgram: none was found.
BridgeOptions DefaultOptions(const std::string& dllPath);

// What Body returns when the bridge failed the request (the plug-in faulted, stopped
// answering, or broke the protocol); the failure's description goes to the caller.
constexpr int32_t kBodyFailed = INT32_MIN;

class BridgeProcess;

class DllPlugin {
 public:
  // Checks that path is a 32-bit Windows DLL, starts a first bridge and waits for it to load
  // the DLL and find both exports. Null with the reason in error (naming the file) when any
  // step fails.
  static std::unique_ptr<DllPlugin> open(const std::string& path, const BridgeOptions& options, std::string& error);
  ~DllPlugin();  // ends every bridge process of the plug-in; their DLLs are unloaded
  DllPlugin(const DllPlugin&) = delete;
  DllPlugin& operator=(const DllPlugin&) = delete;

  // The plug-in's GetPluginInfo (info may be null), or kBodyFailed when no bridge answered.
  int32_t getPluginInfo(PluginInfo* info, std::string* failure = nullptr);
  // The plug-in's Body for one request. kBodyFailed with the reason in failure when the
  // bridge process failed; that process is ended and the next request gets a fresh one.
  int32_t body(HostApi* api, std::string* failure = nullptr);

  // Bridge processes alive now, idle or busy (for tests and the host's notes).
  size_t processCount() const;
  // Of those, the ones running a request (or starting to) now.
  size_t busyCount() const;

 private:
  DllPlugin(std::string path, BridgeOptions options);
  // An idle bridge, or a new one (wasIdle tells which); null with the reason in error.
  std::unique_ptr<BridgeProcess> take(std::string& error, bool* wasIdle = nullptr);
  void giveBack(std::unique_ptr<BridgeProcess> process);

  std::string path_;
  std::string windowsPath_;
  BridgeOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<BridgeProcess>> idle_;
  size_t alive_ = 0;
};

}  // namespace ombridge

#endif  // OM_BRIDGE_BRIDGE_HOST_H
