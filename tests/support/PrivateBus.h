// A session bus of the test's own: a dbus-daemon started for the object's life, whose address is this
// process's $DBUS_SESSION_BUS_ADDRESS meanwhile. Services it activates are started with the environment
// this process had when the bus started, from the service directory given (the build tree's, for the
// programs built here).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/TestSupport.h"

namespace wexl::testing {

struct PrivateBusOptions {
  // Where activatable services are described (*.service files); none: nothing is activated.
  std::optional<std::string> serviceDirectory = std::nullopt;
  // Whether connections of other users are let onto the bus (so that a service's own check is what
  // refuses them); the bus's directory can then be passed through by anyone.
  bool otherUsers = false;
  // Where the daemon's output goes, and with it what the services it starts print; none: the test's.
  std::optional<std::string> output = std::nullopt;
};

class PrivateBus {
 public:
  explicit PrivateBus(PrivateBusOptions options = {});
  ~PrivateBus();  // stops the daemon and what it started
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // The daemon's process: the services it activated are its children.
  pid_t pid() const { return pid_; }

 private:
  TemporaryDirectory directory_;
  std::string address_;
  pid_t pid_ = -1;
  std::optional<ScopedEnv> env_;
};

// The build tree's service directory (share/dbus-1/services).
std::string buildServiceDirectory();

}  // namespace wexl::testing
