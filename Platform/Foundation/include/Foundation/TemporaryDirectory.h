// The user's private temporary directory, for files that live no longer than the process needs them.
//
// `$TMPDIR` when it names an existing directory by an absolute path, else the user's runtime directory
// (`$XDG_RUNTIME_DIR` when it is the user's own and private; see RuntimeDirectory.h), else the folder
// "<prefix>-<uid>" of the user's own under /tmp (the prefix is the build setting
// FOUNDATION_TEMPORARY_FOLDER_PREFIX): made with mode 0700 when missing, and used only when it is a real
// directory (not a symbolic link) owned by the user with no access for group or others. Anything else
// there is refused rather than repaired, since someone else may have put it in the way.
//
// Thread safety: every operation may be called from any thread; the environment is read on every call.
#pragma once

#include <optional>
#include <string>

#include "Foundation/URL.h"

namespace fnd {

// The directory described above, as a file URL without a trailing slash; none when there is none that
// can be trusted.
std::optional<URL> temporaryDirectory();

// The folder "<prefix>-<uid>" under `parent`, checked and made as described above; none when it is refused
// or cannot be made.
std::optional<URL> privateTemporaryDirectory(const std::string& parent);

}  // namespace fnd
