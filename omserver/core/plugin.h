// A plug-in library: a shared object loaded with dlopen, or a 32-bit Windows DLL run
// through the bridge (a path ending in ".dll"); its two entry points and its information
// record. Both kinds behave alike to the rest of the host.
#ifndef OM_OMSERVER_PLUGIN_H
#define OM_OMSERVER_PLUGIN_H

#include <memory>
#include <string>

#include "bridge/bridge_host.h"
#include "host_api.h"

namespace omserver {

class Plugin {
 public:
  using BodyFn = int32_t (*)(HostApi*);
  using GetPluginInfoFn = int32_t (*)(PluginInfo*);

  // Loads the library and asks it for its information record. On failure returns null and
  // says why in error (an unreadable file, a missing export, a failing GetPluginInfo).
  static std::unique_ptr<Plugin> load(const std::string& path, std::string& error);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& path() const { return path_; }
  // The file name without directory and ".so" or ".dll", e.g. "OMPrepare".
  const std::string& name() const { return name_; }
  const PluginInfo& info() const { return info_; }
  // Runs Body. A DLL whose bridge failed the request (a fault, no answer in time) gives
  // ombridge::kBodyFailed and says why in failure.
  int32_t body(HostApi* api, std::string* failure = nullptr) const;
  int32_t getPluginInfo(PluginInfo* info) const;
  // A DLL's bridge processes: alive, and busy with a request now (0 and 0 for a shared object).
  size_t bridgesAlive() const { return dll_ ? dll_->processCount() : 0; }
  size_t bridgesBusy() const { return dll_ ? dll_->busyCount() : 0; }

 private:
  Plugin() = default;
  void* library_ = nullptr;
  BodyFn body_ = nullptr;
  GetPluginInfoFn getPluginInfo_ = nullptr;
  std::unique_ptr<ombridge::DllPlugin> dll_;
  PluginInfo info_{};
  std::string path_;
  std::string name_;
};

}  // namespace omserver

#endif
