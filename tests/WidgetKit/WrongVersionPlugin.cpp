// A plug-in built for another interface version: its record says so, and nothing else of it may be read.
#include <cstdint>

#include "WidgetKit/WidgetBundle.h"

namespace {
struct FutureEntry {
  std::uint32_t interfaceVersion;
  const void* somethingElse;
};
const FutureEntry entry{9999, nullptr};
}  // namespace

extern "C" __attribute__((visibility("default"))) const wk::PluginEntry* wk_widget_plugin() {
  // Only the leading version field is common to every version's record.
  return reinterpret_cast<const wk::PluginEntry*>(&entry);
}
