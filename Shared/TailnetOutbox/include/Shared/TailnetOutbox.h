// The Taildrop outbox: where the share target keeps what the user shares until the Wexl app sends it.
//
// Layout: `<app group container>/tailscale/outbox/<UUID>/`, one folder per share, named by a fresh UUID in
// upper case. Without an app group container the user's private temporary directory takes the
// container's place. Inside a share folder: a copy of each shared file or folder under its own name, the
// shared text as "Shared Text.txt" (localized), each web link as "<host>.url", an internet shortcut.
//
// Names: a wanted name that is taken gets a number ("photo.jpg", "photo 2.jpg", "notes 2"). A copy or a
// text never replaces anything: every file, folder and link is created exclusively, so a name that was
// taken after it was chosen makes that one copy or write fail. A copy that fails removes what it made.
//
// Copies: a file by reflink where the file system can, else with copy_file_range, else by reading and
// writing. A folder is copied with its contents; links inside it are copied as links and never followed,
// and other special files inside it (fifos, sockets, devices) are skipped. The shared item itself is what
// its path names: a link given as the item is followed to the file or folder it names. Files keep their
// permission bits (at most 0777, less what the umask removes); folders are made 0700.
//
// Thread safety: no state of its own besides the file system; every operation may run on any thread.
// `keepWords` blocks its caller until the item provider has answered and the file is on disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <AppKit/ItemProvider.h>
#include <Foundation/URL.h>

namespace wexl {

struct TailnetAPI {
  TailnetAPI() = delete;

  // The outbox root, "tailscale/outbox" in the app group container, or in the user's private temporary
  // directory when there is no container. Looked up on every call; creates nothing below the container.
  // Throws fnd::ErrorException when there is neither a container nor a temporary directory.
  static fnd::URL outbox();
};

namespace detail {
struct TailnetOutboxAccess;
}

struct TailnetOutbox {
  TailnetOutbox() = delete;

  // A new, empty share folder under the outbox root (missing parents made 0700), marked excluded from
  // backup (a failed marking is ignored). Throws fnd::ErrorException with the file system's error.
  static fnd::URL makeFolder();

  // Copies the shared file or folder at `url` into `folder` under the last component of its path, or
  // the first free numbered variant of it. Gives the copy's path. Throws fnd::ErrorException with the
  // file system's error; nothing of the copy is left behind then.
  static std::string copy(const fnd::URL& url, const fnd::URL& folder);

  // Keeps a shared link or text in `folder`: a link that is not a file URL as "<host>.url" ("Link.url"
  // when it names no host), else the text the item offers, or `preview` in its place, as
  // "Shared Text.txt". Gives the path of the file written; none for an item offering a file URL, nothing
  // textual, or when loading or writing failed.
  static std::optional<std::string> keepWords(const std::shared_ptr<ak::ItemProvider>& provider, const fnd::URL& folder,
                                              std::optional<std::string> preview);

 private:
  friend struct detail::TailnetOutboxAccess;

  // A name in `folder` that nothing has yet: "/" and NUL become "_", an empty name, "." and ".." become
  // "file", a taken name gets " 2", " 3", ... before its extension; a name is shortened (keeping its
  // extension and whole UTF-8 characters) to fit the file system's 255 bytes.
  static fnd::URL free(std::string_view name, const fnd::URL& folder);
  // Writes `text` as a new file named after `name` (see `free`). The file's path, or none on any error.
  static std::optional<std::string> write(std::string_view text, std::string_view name, const fnd::URL& folder);
};

// The type identifier under which `provider` offers plain text: "public.utf8-plain-text" when it
// conforms to that, else the first of its registered identifiers that names a known plain-text type.
std::optional<std::string> plainTextType(const ak::ItemProvider& provider);

// The URL `provider` offers, once it has loaded; none when loading failed. Blocks until then.
std::optional<fnd::URL> loadedURL(const ak::ItemProvider& provider);

namespace detail {

// The outbox's private operations, for its tests.
struct TailnetOutboxAccess {
  static fnd::URL free(std::string_view name, const fnd::URL& folder) { return TailnetOutbox::free(name, folder); }
  static std::optional<std::string> write(std::string_view text, std::string_view name, const fnd::URL& folder) {
    return TailnetOutbox::write(text, name, folder);
  }
};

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

// Copies the file or folder at `source` to the new path `target`, as the outbox copies (see above). A
// folder copied into itself leaves its own copy out. Throws fnd::ErrorException with the file system's
// error: EEXIST when anything is at `target`, ENOTSUP when `source` is neither a file nor a folder, ELOOP
// for folders nested more than 128 deep. On failure nothing made by the copy remains.
void copyItem(const std::string& source, const std::string& target, CopyCalls& calls = CopyCalls::real());

// Writes `bytes` to the new file `path` (mode 0666 less the umask), as the text writer does. False when
// anything is at `path` already, a link included, or on any error; a file it began is removed then.
bool writeNewFile(const std::string& path, std::string_view bytes);

}  // namespace detail

}  // namespace wexl
