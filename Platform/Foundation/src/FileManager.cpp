#include "Foundation/FileManager.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fnd {

namespace {

constexpr char kBackupAttribute[] = "user.xdg.robots.backup";

bool isSingleComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::string(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> containersRoot() {
  if (const char* root = std::getenv("APP_GROUP_CONTAINERS"); root != nullptr) {
    if (root[0] == '\0') return std::nullopt;
    return std::string(root);
  }
  // Relative XDG paths are invalid and ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::string(data) + "/group-containers";
  }
  std::optional<std::string> home = homeDirectory();
  if (!home) return std::nullopt;
  return *home + "/.local/share/group-containers";
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with mode 0700 for every directory it creates.
bool makeDirectories(const std::string& path) {
  if (isDirectory(path)) return true;
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return isDirectory(path);
}

}  // namespace

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

std::optional<URL> FileManager::containerURL(std::string_view groupIdentifier) const {
  if (!isSingleComponent(groupIdentifier)) return std::nullopt;
  std::optional<std::string> root = containersRoot();
  if (!root) return std::nullopt;
  std::string path = *root;
  if (path.back() != '/') path.push_back('/');
  path.append(groupIdentifier);
  if (!makeDirectories(path)) return std::nullopt;
  return URL::fileURL(path);
}

bool setExcludedFromBackup(int fd, bool excluded, SystemCalls& calls) {
  if (!excluded) {
    if (::fremovexattr(fd, kBackupAttribute) == 0 || errno == ENODATA || errno == ENOTSUP) return true;
    return false;
  }
  static constexpr char kValue[] = "false";
  if (calls.fsetxattr(fd, kBackupAttribute, kValue, sizeof kValue - 1, 0) == 0) return true;
  return errno == ENOTSUP;
}

std::optional<bool> isExcludedFromBackup(const URL& url) {
  char value[16];
  const ssize_t n = ::getxattr(url.path().c_str(), kBackupAttribute, value, sizeof value);
  if (n < 0) {
    if (errno == ENODATA) return false;
    return std::nullopt;
  }
  return std::string_view(value, static_cast<std::size_t>(n)) == "false";
}

}  // namespace fnd
