// The user's runtime directory: where a user's sockets and other files that live no longer than the
// login session belong.
//
// It is `$XDG_RUNTIME_DIR` when that names, by an absolute path, an existing directory (a symbolic link to
// one is followed) that is owned by the effective user and that neither its group nor others may use in
// any way (none of the mode bits 077): a directory someone else could read, enter or replace files in is
// no place for a private socket, so it is passed over as if the variable were unset, never repaired.
// The value is given without trailing slashes. This is the freedesktop base-directory rule, which
// session managers meet (/run/user/<uid>, 0700) and `mktemp -d` meets too.
//
// Thread safety: may be called from any thread; the environment and the directory are read on every call.
#pragma once

#include <optional>
#include <string>

namespace fnd {

// The directory described above; none when the variable is unset or names no directory that can be
// trusted.
std::optional<std::string> userRuntimeDirectory();

}  // namespace fnd
