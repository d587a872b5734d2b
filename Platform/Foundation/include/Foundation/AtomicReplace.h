// Replacing a file's contents atomically: a reader sees the old bytes or the new ones, never a mix, and
// a writer that fails or is killed leaves the old file as it was.
//
// The new bytes go to a temporary file in the target's directory, written whole and flushed with fsync,
// which is then renamed over the target. Every temporary is held under an exclusive flock by its writer
// from before it has a name until it is renamed: it is made unnamed (O_TMPFILE), locked, written and
// flushed, and only then linked under a name of the temporary pattern, `<prefix>` and six letters or
// digits. A flock dies with its process, so a named temporary that can be locked by someone else has
// lost its writer. Every replace first removes those from the directory: it locks each name of the
// pattern without waiting and unlinks it only when it got the lock and the name still names the file it
// locked. A live writer's temporary is never touched, and no other name ever is.
//
// Where the file system refuses unnamed files, the temporary is created under its name (O_EXCL) and
// locked at once. Between those two calls it is empty and unlocked, so an empty unlocked temporary is
// taken for a live one until it is `kStaleEmptyAge` old.
//
// Thread safety: the functions may run on any thread and in any number of processes at once. Concurrent
// replaces of one target each land whole, and the last rename wins; callers that need an order take a
// lock of their own around the replace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "Foundation/SystemCalls.h"

namespace fnd {

inline constexpr std::chrono::seconds kStaleEmptyAge{5};

struct ReplaceOptions {
  mode_t mode = 0600;                // of the new file, before the umask
  std::string temporaryPrefix = {};  // empty: "." + the target's name + "."
  bool syncDirectory = false;        // also flush the directory, so that the rename itself is durable
};

// Replaces the file `name` in the existing directory `directory` with `bytes`. None when it was
// replaced; otherwise the failure, a std::system_error naming the step ("create a temporary file in
// <directory>", "write <temporary>", "fsync <temporary>", "rename <temporary> to <target>", ...), and the
// target is unchanged and no temporary of this call is left. Does not throw (beyond running out of
// memory).
std::optional<std::system_error> tryReplaceFile(const std::string& directory, std::string_view name,
                                                std::span<const std::uint8_t> bytes, const ReplaceOptions& options = {},
                                                SystemCalls& calls = SystemCalls::real());
// As `tryReplaceFile`, throwing the failure.
void replaceFile(const std::string& directory, std::string_view name, std::span<const std::uint8_t> bytes,
                 const ReplaceOptions& options = {}, SystemCalls& calls = SystemCalls::real());

// Removes the temporaries of the pattern `prefix` in the open directory `directory` whose writers are
// gone (see above). Gives how many it removed; a name it cannot open, lock or check is left alone.
std::size_t removeStaleTemporaries(int directory, std::string_view prefix, SystemCalls& calls = SystemCalls::real());

// Whether `name` is of the temporary pattern `prefix`.
bool isTemporaryName(std::string_view name, std::string_view prefix);

}  // namespace fnd
