/*
 * Points the XPC environment variables at a temporary directory and keeps the peer policy there,
 * written once at construction and again on each replacement. The rule builders give lines for
 * that policy, each ending in a newline so that several can be joined.
 */
#include "support/ServiceEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace wexl::testing {

ServiceEnvironment::ServiceEnvironment(const std::string& policy)
    : serviceDir_("XPC_SERVICE_DIR", directory_.path()), policy_("XPC_PEER_POLICY", policyPath()) {
  writePolicy(policy);
}

void ServiceEnvironment::writePolicy(const std::string& text) const {
  const std::string temporary = policyPath() + ".new";
  writeFile(temporary, text);
  ::chmod(temporary.c_str(), 0644);
  // Both names are in one directory, so the rename is atomic: a reader opens either the old text
  // or the whole new one.
  std::filesystem::rename(temporary, policyPath());
}

std::string admittingRule(const std::string& identifier, const std::string& executable,
                          const std::optional<std::string>& team) {
  return "identifier " + identifier + (team ? " team " + *team : "") + " executable " + executable + " users " +
         std::to_string(::getuid()) + "\n";
}

std::string admittingThisProgram(const std::string& identifier, const std::optional<std::string>& team) {
  return admittingRule(identifier, ownExecutable(), team);
}

}  // namespace wexl::testing
