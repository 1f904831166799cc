// The two exports of every plug-in. A plug-in defines its GetPluginInfo with
// OM_DEFINE_GET_PLUGIN_INFO and its Body with OM_EXPORT; nothing else leaves the library.
#ifndef OM_FRAMEWORK_PLUGIN_ENTRY_H
#define OM_FRAMEWORK_PLUGIN_ENTRY_H

#include <stdio.h>
#include <string.h>

#include "host_api.h"
#include "plugin_versions.h"
#include "text.h"

#ifdef _WIN32
// A DLL exports what its module-definition file names (cmake/plugin_exports.def): Body at
// ordinal 1 and GetPluginInfo at ordinal 2, undecorated; both use the C calling convention.
#define OM_EXPORT extern "C"
#else
#define OM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Defines GetPluginInfo. versionFormat is the plug-in's version format with one %s for the
// build letter (OM_VERSION_FORMAT of plugin_versions.h for the five). The built text is
// __DATE__ and __TIME__: the build gives the compiler the time of the commit being built
// (SOURCE_DATE_EPOCH, cmake/OmPlugin.cmake), so two builds of one commit report the same.
#define OM_DEFINE_GET_PLUGIN_INFO(versionFormat)                        \
  OM_EXPORT int32_t GetPluginInfo(PluginInfo* info) {                   \
    if (info == nullptr) return -1;                                     \
    memset(info, 0, sizeof(PluginInfo));                                \
    info->interfaceId = PluginInterfaceId;                              \
    char scratch[512];                                                  \
    snprintf(scratch, sizeof scratch, "%s %s", __DATE__, __TIME__);     \
    om::TextCopy(info->built, scratch, sizeof info->built);             \
    snprintf(scratch, sizeof scratch, versionFormat, OM_BUILD_LETTER);  \
    om::TextCopy(info->version, scratch, sizeof info->version);         \
    return 0;                                                           \
  }

#endif  // OM_FRAMEWORK_PLUGIN_ENTRY_H
