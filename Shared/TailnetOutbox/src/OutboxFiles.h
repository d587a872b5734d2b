// The outbox's own file operations, apart from its public surface so that its tests can steer them.
//
// Thread safety: no state besides the file system; every operation may run on any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <Foundation/URL.h>

namespace wexl::detail {

// A name in `folder` that nothing has yet: "/" and NUL become "_", an empty name, "." and ".." become
// "file", a taken name gets " 2", " 3", ... before its extension; a name is shortened (keeping its
// extension and whole UTF-8 characters) to fit the file system's 255 bytes.
fnd::URL freeName(std::string_view name, const fnd::URL& folder);

// Writes `text` as a new file named after `name` (see `freeName`). The file's path, or none on any error.
std::optional<std::string> writeText(std::string_view text, std::string_view name, const fnd::URL& folder);

// The calls that move a file's bytes, behind one seam so that tests can refuse a path or fail part-way.
// Each behaves like the kernel call it is named after, returning its result with the error in errno.
class CopyCalls {
 public:
  virtual ~CopyCalls() = default;
  static CopyCalls& real();

  virtual int cloneFile(int destination, int source);                            // ioctl(destination, FICLONE, source)
  virtual ssize_t copyFileRange(int source, int destination, std::size_t size);  // at both files' offsets
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* bytes, std::size_t size);
};

// Copies the file or folder at `source` to the new path `target`, as the outbox copies (see
// TailnetOutbox.h). A folder copied into itself leaves its own copy out. Throws fnd::ErrorException with
// the file system's error: EEXIST when anything is at `target`, ENOTSUP when `source` is neither a file
// nor a folder, ELOOP for folders nested more than 128 deep, EAGAIN when a file's size or modification
// time changed while it was copied. On failure nothing made by the copy remains.
void copyItem(const std::string& source, const std::string& target, CopyCalls& calls = CopyCalls::real());

// Writes `bytes` to the new file `path` (mode 0666 less the umask), as the text writer does. False when
// anything is at `path` already, a link included, or on any error; a file it began is removed then.
bool writeNewFile(const std::string& path, std::string_view bytes);

}  // namespace wexl::detail
