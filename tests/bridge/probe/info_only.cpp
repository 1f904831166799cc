// OMInfoOnly.dll: exports GetPluginInfo but no Body, so every host must refuse it.
#include "plugin_entry.h"

OM_DEFINE_GET_PLUGIN_INFO("9.9.9%s(info only)")
