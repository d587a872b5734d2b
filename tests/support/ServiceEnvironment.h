// A private place for XPC services and the peer policy that says who may talk to them, for tests that
// run services in this process (or in programs they start): $XPC_SERVICE_DIR names a fresh temporary
// directory and $XPC_PEER_POLICY a policy file in it, for the object's life.
//
// Not thread-safe: it changes the process's environment, so make it before any thread that reads it.
#pragma once

#include <optional>
#include <string>

#include "support/TestSupport.h"

namespace wexl::testing {

class ServiceEnvironment {
 public:
  // The policy file starts as `policy`; empty, it admits nobody.
  explicit ServiceEnvironment(const std::string& policy = "");

  // Where the service sockets are (and room for a test's other files).
  const std::string& directory() const { return directory_.path(); }
  std::string policyPath() const { return directory_.path() + "/peers.conf"; }
  // Replaces the policy file with `text`, mode 0644. Replaced, not rewritten in place: a check may be
  // reading the old one.
  void writePolicy(const std::string& text) const;

 private:
  TemporaryDirectory directory_;
  ScopedEnv serviceDir_;
  ScopedEnv policy_;
};

// A policy rule that admits the program `executable` run by this process's user under a requirement
// naming `identifier` (and `team`, when given).
std::string admittingRule(const std::string& identifier, const std::string& executable,
                          const std::optional<std::string>& team = std::nullopt);

// The same for the running test program.
std::string admittingThisProgram(const std::string& identifier, const std::optional<std::string>& team = std::nullopt);

}  // namespace wexl::testing
