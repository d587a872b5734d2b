#include "Foundation/TemporaryDirectory.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Foundation/RuntimeDirectory.h"

namespace fnd {

namespace {

// $TMPDIR when it names an existing directory by an absolute path, without trailing slashes.
std::optional<std::string> directoryFromTMPDIR() {
  const char* value = std::getenv("TMPDIR");
  if (value == nullptr || value[0] != '/') return std::nullopt;
  std::string path(value);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<URL> privateTemporaryDirectory(const std::string& parent) {
  std::string path = parent;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return std::nullopt;
  if (path.back() != '/') path.push_back('/');
  path += FOUNDATION_TEMPORARY_FOLDER_PREFIX "-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Whatever is there now must be ours alone, made by us or left from an earlier run.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) return std::nullopt;
  return URL::fileURL(path);
}

std::optional<URL> temporaryDirectory() {
  if (std::optional<std::string> path = directoryFromTMPDIR()) return URL::fileURL(*path);
  if (std::optional<std::string> path = userRuntimeDirectory()) return URL::fileURL(*path);
  return privateTemporaryDirectory("/tmp");
}

}  // namespace fnd
