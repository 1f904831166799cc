// One bridge process: ombridge.exe started under Wine for one plug-in DLL, the frames
// that go to it and come from it within a time limit, and its end (let go, or killed) with
// its exit reaped. Also the check that a file is a 32-bit Windows DLL before any bridge is
// started for it.
//
// Depends on the C++ standard library and POSIX only.
#ifndef OM_BRIDGE_BRIDGE_PROCESS_H
#define OM_BRIDGE_BRIDGE_PROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "bridge_host.h"
#include "protocol.h"

namespace ombridge {

// Why a receive or a send failed when the bridge process has gone.
inline constexpr char kBridgeEnded[] = "the bridge process has ended";

// Empty when path is a 32-bit (i386) Windows DLL; else why not, naming the file.
std::string CheckPortableExecutable(const std::string& path);

// The path under which the Windows side finds a file of this machine: drive Z: is the root.
std::string WindowsPath(const std::string& path);

class BridgeProcess {
 public:
  ~BridgeProcess() { end(); }
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  // Starts the bridge for the DLL and waits for its kLoaded message. Null with the reason
  // in error (naming the file at path) when it does not load the DLL.
  static std::unique_ptr<BridgeProcess> start(const BridgeOptions& options, const std::string& path,
                                              const std::string& windowsPath, std::string& error);

  bool send(Writer& message);

  // The next frame, within milliseconds. False with the reason when the bridge ended, sent
  // no frame, or took longer.
  bool receive(std::string& frame, int32_t milliseconds, std::string& why);

  // Lets the bridge go: it unloads the DLL and ends; one that lingers is killed. Its end
  // is its exit, not the end of its output, which a Wine process it started may hold.
  void end();

  // Ends a bridge that failed at once.
  void kill();

  // Tells the bridge to let go of the DLL and end, without waiting for it.
  void closeInput();

 private:
  BridgeProcess() = default;
  bool spawn(const BridgeOptions& options, const std::string& windowsPath, std::string& error);
  bool readAll(char* out, size_t length, int64_t deadline, std::string& why);
  void reap(bool patient);

  pid_t pid_ = -1;
  int toBridge_ = -1;
  int fromBridge_ = -1;
};

}  // namespace ombridge

#endif  // OM_BRIDGE_BRIDGE_PROCESS_H
