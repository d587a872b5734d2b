#include "WidgetKit/Plugin.h"

#include <dlfcn.h>

namespace wk {

WidgetPlugin WidgetPlugin::load(const std::string& path) {
  // RTLD_LOCAL: two plug-ins' symbols never bind to each other; RTLD_NOW: a missing symbol is an error
  // here, not a crash in the middle of a draw.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw PluginError("the plug-in " + path + " could not be loaded: " + (why ? why : "unknown error"));
  }
  dlerror();
  void* symbol = dlsym(handle, kPluginEntryPoint);
  if (!symbol) {
    dlclose(handle);
    throw PluginError("the plug-in " + path + " has no entry point " + kPluginEntryPoint);
  }
  using EntryPoint = const PluginEntry* (*)();
  const PluginEntry* entry = reinterpret_cast<EntryPoint>(symbol)();
  if (!entry) {
    dlclose(handle);
    throw PluginError("the plug-in " + path + " gave no entry record");
  }
  // Only the first field is read before the version is known to match.
  const std::uint32_t version = entry->interfaceVersion;
  if (version != kPluginInterfaceVersion) {
    dlclose(handle);
    throw PluginError("the plug-in " + path + " was built for widget interface version " + std::to_string(version) +
                      ", this host has version " + std::to_string(kPluginInterfaceVersion));
  }
  const WidgetBundle* bundle = entry->bundle ? entry->bundle() : nullptr;
  if (!bundle) {
    dlclose(handle);
    throw PluginError("the plug-in " + path + " gave no widget bundle");
  }
  // Kept mapped for the life of the process (see the header).
  return WidgetPlugin(path, version, bundle);
}

}  // namespace wk
