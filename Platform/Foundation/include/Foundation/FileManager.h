// File system places and attributes the platform provides.
//
// App group containers: `<root>/<group-id>`, created with mode 0700 on first lookup. The root is
// `$APP_GROUP_CONTAINERS` when set (set to the empty string: no group is available), otherwise
// `$XDG_DATA_HOME/group-containers`, otherwise `~/.local/share/group-containers`. A container is only
// trusted when it is a real directory (not a symbolic link) owned by the current user that no group or
// other user can write; every directory the lookup creates on the way is held to the same rule, so one
// made first by someone else in a shared root is refused rather than used.
//
// Excluded from backup: the freedesktop extended attribute `user.xdg.robots.backup` set to "false". A
// file system that keeps no user attributes is not an error.
//
// Thread safety: every operation may be called from any thread; the environment is read on every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Foundation/SystemCalls.h"
#include "Foundation/URL.h"

namespace fnd {

// What a container lookup found: the container, or why there is none.
struct ContainerLookup {
  std::optional<URL> url;
  std::string problem;  // one sentence naming the place, empty when `url` is set
};

class FileManager {
 public:
  static FileManager& defaultManager();

  // The container directory of the app group, created if missing. None when no group container is
  // available: the root is switched off, the identifier is not a single path component, the directory
  // cannot be created, or it (or a directory created on the way) is not one the current user alone
  // controls.
  std::optional<URL> containerURL(std::string_view groupIdentifier) const;

  // As `containerURL`, and when there is no container, why not, for messages to the user.
  ContainerLookup lookUpContainer(std::string_view groupIdentifier) const;
};

// Marks the open file `fd` as excluded from (or included in) backups. False with `errno` set on failure.
bool setExcludedFromBackup(int fd, bool excluded, SystemCalls& calls = SystemCalls::real());

// Whether the file at `url` is marked excluded from backups; none when it cannot be told.
std::optional<bool> isExcludedFromBackup(const URL& url);

}  // namespace fnd
