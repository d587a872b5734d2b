#include "Foundation/FileManager.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the directory at `path` (its status, not followed through a link) cannot be trusted as this
// user's own; empty when it can.
std::string distrust(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
  if (st.st_uid != ::geteuid()) return path + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return path + " can be written by other users (mode " + octal(st.st_mode) + ")";
  }
  return {};
}

// mkdir -p with mode 0700 for every directory it creates; each one created, and the last in any case,
// must be this user's own. Empty on success, else why not.
std::string makeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    const bool last = slash == std::string::npos;
    bool created = false;
    if (!prefix.empty()) {
      if (::mkdir(prefix.c_str(), 0700) == 0) {
        created = true;
      } else if (errno != EEXIST) {
        return prefix + " cannot be created: " + std::strerror(errno);
      }
    }
    if (created || last) {
      struct stat st {};
      if (::lstat(prefix.c_str(), &st) != 0) return prefix + " cannot be examined: " + std::strerror(errno);
      if (std::string problem = distrust(prefix, st); !problem.empty()) return problem;
    }
    if (last) return {};
  }
}

}  // namespace

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

std::optional<URL> FileManager::containerURL(std::string_view groupIdentifier) const {
  return lookUpContainer(groupIdentifier).url;
}

ContainerLookup FileManager::lookUpContainer(std::string_view groupIdentifier) const {
  if (!isSingleComponent(groupIdentifier)) {
    return {std::nullopt, "the app group identifier is not a single name"};
  }
  std::optional<std::string> root = containersRoot();
  if (!root) {
    return {std::nullopt, std::getenv("APP_GROUP_CONTAINERS") != nullptr
                              ? "app group containers are switched off ($APP_GROUP_CONTAINERS is empty)"
                              : "there is no home directory for the app group containers"};
  }
  std::string path = *root;
  if (path.back() != '/') path.push_back('/');
  path.append(groupIdentifier);
  // An existing container only needs its own check (as mkdir -p would give it), one system call; only a
  // missing one walks the path and makes what is missing.
  struct stat st {};
  std::string problem = ::lstat(path.c_str(), &st) == 0 ? distrust(path, st) : makeDirectories(path);
  if (!problem.empty()) return {std::nullopt, std::move(problem)};
  return {URL::fileURL(path), {}};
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
