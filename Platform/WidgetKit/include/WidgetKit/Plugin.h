// Loading a widget plug-in in a host: dlopen, the entry point, the interface version check.
//
// A loaded plug-in stays mapped for the rest of the process: views, providers and the bundle hold code
// of the plug-in, and copies of them may outlive any owner a host could name.
//
// Thread safety: `load` may be called from any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "WidgetKit/WidgetBundle.h"

namespace wk {

// Why a plug-in was refused: not loadable, no entry point, another interface version, no bundle.
class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WidgetPlugin {
 public:
  // Loads the shared object at `path`. Throws PluginError saying which step failed and why.
  static WidgetPlugin load(const std::string& path);

  const std::string& path() const { return path_; }
  std::uint32_t interfaceVersion() const { return version_; }
  const WidgetBundle& bundle() const { return *bundle_; }

 private:
  WidgetPlugin(std::string path, std::uint32_t version, const WidgetBundle* bundle)
      : path_(std::move(path)), version_(version), bundle_(bundle) {}
  std::string path_;
  std::uint32_t version_;
  const WidgetBundle* bundle_;
};

}  // namespace wk
