/*
 * Loads a page plug-in and dispatches its two entry points to whichever kind was loaded. A path
 * ending in ".dll" goes through the bridge, and any other path goes through dlopen. A loaded
 * plug-in has either dll_ set or the two function pointers set, and body and getPluginInfo test
 * dll_ to choose. A failed load destroys the half-built object, whose destructor closes a library
 * already opened.
 */
#include "core/plugin.h"

#include <dlfcn.h>

#include <filesystem>

namespace omserver {

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string& error) {
  std::unique_ptr<Plugin> plugin(new Plugin());
  plugin->path_ = path;
  // stem drops the directory and the last extension only.
  plugin->name_ = std::filesystem::path(path).stem().string();
  if (std::filesystem::path(path).extension() == ".dll") {
    plugin->dll_ = ombridge::DllPlugin::open(path, ombridge::DefaultOptions(path), error);
    if (!plugin->dll_) return nullptr;
    if (plugin->dll_->getPluginInfo(&plugin->info_) < 0) {
      error = "plug-in " + path + " refused GetPluginInfo";
      return nullptr;
    }
    // The record's texts are forced to end within their arrays, even when the plug-in filled them
    // completely.
    plugin->info_.version[sizeof plugin->info_.version - 1] = '\0';
    plugin->info_.built[sizeof plugin->info_.built - 1] = '\0';
    return plugin;
  }
  // A bare file name would make dlopen search the system's library path instead.
  std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than on a
  // later call.
  plugin->library_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin->library_ == nullptr) {
    const char* reason = dlerror();
    error = "cannot load plug-in " + path + ": " + (reason ? reason : "unknown reason");
    return nullptr;
  }
  plugin->body_ = reinterpret_cast<BodyFn>(dlsym(plugin->library_, "Body"));
  plugin->getPluginInfo_ = reinterpret_cast<GetPluginInfoFn>(dlsym(plugin->library_, "GetPluginInfo"));
  if (plugin->body_ == nullptr || plugin->getPluginInfo_ == nullptr) {
    error = "not a page plug-in: " + path + " does not export " +
            (plugin->body_ == nullptr ? "Body" : "GetPluginInfo");
    return nullptr;
  }
  if (plugin->getPluginInfo_(&plugin->info_) < 0) {
    error = "plug-in " + path + " refused GetPluginInfo";
    return nullptr;
  }
  plugin->info_.version[sizeof plugin->info_.version - 1] = '\0';
  plugin->info_.built[sizeof plugin->info_.built - 1] = '\0';
  return plugin;
}

// Only the bridge fills failure; a shared object's Body leaves it untouched.
int32_t Plugin::body(HostApi* api, std::string* failure) const {
  if (dll_) return dll_->body(api, failure);
  return body_(api);
}

int32_t Plugin::getPluginInfo(PluginInfo* info) const {
  if (dll_) return dll_->getPluginInfo(info);
  return getPluginInfo_(info);
}

Plugin::~Plugin() {
  if (library_ != nullptr) dlclose(library_);
}

}  // namespace omserver
