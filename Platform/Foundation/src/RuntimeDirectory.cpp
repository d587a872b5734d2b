/*
 * Takes the user's runtime directory from the environment, giving none rather than a fallback when
 * a check fails.
 */
#include "Foundation/RuntimeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace fnd {

std::optional<std::string> userRuntimeDirectory() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return std::nullopt;
  std::string path(value);
  struct stat status {};
  // stat follows a symbolic link, so these checks judge its target.
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  // Mode 0700 passes; 0750 leaves 050 and fails.
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace fnd
