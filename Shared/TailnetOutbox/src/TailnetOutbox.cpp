#include "Shared/TailnetOutbox.h"

#include "OutboxFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include <AppKit/UTType.h>
#include <Foundation/Error.h>
#include <Foundation/Executor.h>
#include <Foundation/FileDescriptor.h>
#include <Foundation/FileManager.h>
#include <Foundation/LocalizedString.h>
#include <Foundation/TemporaryDirectory.h>
#include <Foundation/UUID.h>

#include "Shared/AppGroup.h"

namespace wexl {

namespace {

// The longest file name Linux file systems take, in bytes.
constexpr std::size_t kNameMax = 255;
// Folders nested deeper than this are not copied: every level holds two descriptors open.
constexpr int kMaxDepth = 128;
// Bytes asked of one copy_file_range call, and the buffer of the read and write fallback.
constexpr std::size_t kRangeChunk = std::size_t{1} << 30;
constexpr std::size_t kBufferSize = std::size_t{256} << 10;

// The errors with which a kernel or file system declines copy_file_range for these two files (across
// file systems, not supported by either, no such call); the bytes are then moved by reading and writing.
// On Linux ENOTSUP is EOPNOTSUPP.
bool declined(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The last component of a path, as a URL names its file: trailing slashes do not count, and the root
// is "/".
std::string lastPathComponent(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 1 && path[0] == '/') return "/";
  const std::size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

// Splits a file name at the dot before its extension; no extension when the only dot starts the name
// (".hidden") or the name ends with a dot.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// At most `size` bytes of `text`, not cutting a UTF-8 character.
std::string_view utf8Prefix(std::string_view text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

// `base`, " <number>" when number > 1, and ".<extension>" when there is one, shortened in its base to
// fit kNameMax bytes. An extension too long to leave room is kept as part of the base.
std::string numberedName(std::string_view name, unsigned long long number) {
  auto [base, extension] = splitExtension(name);
  // Appended rather than " " + to_string(...), which g++ 12 misreads as an overlapping copy (-Wrestrict).
  std::string suffix;
  if (number > 1) suffix.append(" ").append(std::to_string(number));
  std::string tail = suffix;
  if (!extension.empty()) {
    tail += '.';
    tail += extension;
  }
  if (tail.size() >= kNameMax) {
    base = name;
    tail = suffix;
  }
  std::string out(utf8Prefix(base, kNameMax - tail.size()));
  out += tail;
  return out;
}

bool exists(const std::string& path) {
  struct stat status {};
  // A link counts, even one that names nothing: creating the file there would fail.
  return ::lstat(path.c_str(), &status) == 0;
}

// Opens the directory at `path`; throws the file system's error.
fnd::FileDescriptor openDirectory(const std::string& path) {
  fnd::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) fnd::throwPOSIXError(errno, "open", path);
  return fd;
}

// Creates the directory `name` in `parent` if missing, and opens it; a link in its place is refused.
fnd::FileDescriptor makeDirectory(int parent, const std::string& name, bool mustBeNew, const std::string& path) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && (mustBeNew || errno != EEXIST)) {
    fnd::throwPOSIXError(errno, "mkdir", path);
  }
  fnd::FileDescriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fnd::throwPOSIXError(errno, "open", path);
  return fd;
}

// Opens `path`, a directory, creating it and the missing directories above it (each 0700).
fnd::FileDescriptor openMakingParents(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  fnd::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid() || errno != ENOENT) {
    if (!fd.valid()) fnd::throwPOSIXError(errno, "open", path);
    return fd;
  }
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) fnd::throwPOSIXError(ENOENT, "open", path);
  fnd::FileDescriptor parent = openMakingParents(path.substr(0, slash));
  return makeDirectory(parent.get(), path.substr(slash + 1), false, path);
}

// Removes `name` in `parent` with everything below it, never following a link. Best effort: what cannot
// be removed stays.
void removeTree(int parent, const char* name, int depth = 0) {
  struct stat status {};
  if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  if (depth <= kMaxDepth) {
    fnd::FileDescriptor fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) {
      if (DIR* dir = ::fdopendir(fd.get())) {
        fd.release();  // the stream owns it now
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
          if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
          }
        }
        for (const std::string& child : names) removeTree(::dirfd(dir), child.c_str(), depth + 1);
        ::closedir(dir);
      }
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

using DirectoryStream = std::unique_ptr<DIR, int (*)(DIR*)>;

// Where one item of a copy goes: a new name in an open folder, and its path for messages.
struct Target {
  int folder = -1;
  std::string name = {};
  std::string path = {};
};

// One copy of a file or folder tree into a new place. Every target is created exclusively.
class Copier {
 public:
  explicit Copier(detail::CopyCalls& calls) : calls_(calls) {}

  // Copies the open file or directory `source` at `from` (its status in `status`) to `to`.
  void item(fnd::FileDescriptor source, const struct stat& status, const std::string& from, const Target& to,
            int depth) {
    if (S_ISREG(status.st_mode)) {
      file(source.get(), status, from, to);
    } else if (S_ISDIR(status.st_mode)) {
      directory(std::move(source), from, to, depth);
    } else {
      fnd::throwPOSIXError(ENOTSUP, "copy", from);
    }
  }

 private:
  void file(int source, const struct stat& status, const std::string& from, const Target& to) {
    fnd::FileDescriptor out(::openat(to.folder, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     status.st_mode & 0777));
    if (!out.valid()) fnd::throwPOSIXError(errno, "create", to.path);
    try {
      bytes(source, out.get(), status.st_size, from, to.path);
      unchanged(source, status, from);
      if (out.close() != 0) fnd::throwPOSIXError(errno, "close", to.path);
    } catch (...) {
      out.close();
      ::unlinkat(to.folder, to.name.c_str(), 0);
      throw;
    }
  }

  // Throws EAGAIN when the file at `source` no longer has the size or modification time of `before`:
  // written to while it was copied, so the copy may hold parts of two versions or be cut short.
  static void unchanged(int source, const struct stat& before, const std::string& from) {
    struct stat after {};
    if (::fstat(source, &after) != 0) fnd::throwPOSIXError(errno, "stat", from);
    if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
      fnd::throwPOSIXError(EAGAIN, "copy", from + " (it changed while it was copied)");
    }
  }

  // Moves `source`'s bytes from its offset to `target`: a reflink when the file system shares extents,
  // else copy_file_range up to the `size` the file had when it was opened, and reading and writing to
  // the end for whatever that declines or leaves. A file that claims to be empty is read to be sure.
  void bytes(int source, int target, off_t size, const std::string& from, const std::string& to) {
    // A reflink that fails for any reason has changed nothing; the other ways report their own errors.
    if (calls_.cloneFile(target, source) == 0) return;
    off_t copied = 0;
    while (copied < size) {
      const ssize_t n = calls_.copyFileRange(source, target, kRangeChunk);
      if (n > 0) {
        copied += n;
        continue;
      }
      if (n == 0) break;  // shorter than it was, or a file system that copies nothing this way
      if (errno == EINTR) continue;
      if (declined(errno)) break;
      fnd::throwPOSIXError(errno, "copy", from + " to " + to);
    }
    if (size > 0 && copied >= size) return;
    if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
    for (;;) {
      const ssize_t n = calls_.read(source, buffer_.get(), kBufferSize);
      if (n == 0) return;
      if (n < 0) {
        if (errno == EINTR) continue;
        fnd::throwPOSIXError(errno, "read", from);
      }
      for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
        const ssize_t m = calls_.write(target, buffer_.get() + done, static_cast<std::size_t>(n) - done);
        if (m < 0) {
          if (errno == EINTR) continue;
          fnd::throwPOSIXError(errno, "write", to);
        }
        done += static_cast<std::size_t>(m);
      }
    }
  }

  void directory(fnd::FileDescriptor source, const std::string& from, const Target& to, int depth) {
    if (depth > kMaxDepth) fnd::throwPOSIXError(ELOOP, "copy", from + " (folders nested too deeply)");
    if (::mkdirat(to.folder, to.name.c_str(), 0700) != 0) fnd::throwPOSIXError(errno, "mkdir", to.path);
    try {
      fnd::FileDescriptor out(::openat(to.folder, to.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!out.valid()) fnd::throwPOSIXError(errno, "open", to.path);
      if (depth == 0) {
        // A folder copied into itself would otherwise meet its copy while reading itself.
        struct stat made {};
        if (::fstat(out.get(), &made) != 0) fnd::throwPOSIXError(errno, "stat", to.path);
        top_ = {made.st_dev, made.st_ino};
      }
      fnd::FileDescriptor copy(::fcntl(source.get(), F_DUPFD_CLOEXEC, 0));
      if (!copy.valid()) fnd::throwPOSIXError(errno, "open", from);
      DirectoryStream stream(::fdopendir(copy.get()), &::closedir);
      if (!stream) fnd::throwPOSIXError(errno, "open", from);
      copy.release();  // the stream owns it now
      source.close();  // the stream has its own descriptor; one per level is enough
      for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
          if (errno != 0) fnd::throwPOSIXError(errno, "read", from);
          break;
        }
        const std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        this->entry(::dirfd(stream.get()), child, from + "/" + child,
                    Target{.folder = out.get(), .name = child, .path = to.path + "/" + child}, depth + 1);
      }
    } catch (...) {
      removeTree(to.folder, to.name.c_str());
      throw;
    }
  }

  // One entry of a folder being copied: links as links, files and folders with their contents, anything
  // else skipped. An entry that is gone by the time it is looked at is skipped too.
  void entry(int parent, const std::string& name, const std::string& from, const Target& to, int depth) {
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return;
      fnd::throwPOSIXError(errno, "stat", from);
    }
    if (S_ISLNK(status.st_mode)) {
      link(parent, name, status, from, to);
      return;
    }
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return;
    if (S_ISDIR(status.st_mode) && std::pair(status.st_dev, status.st_ino) == top_) return;
    // Non-blocking and without a controlling terminal, in case the entry was replaced since the look.
    fnd::FileDescriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) return;
      fnd::throwPOSIXError(errno, "open", from);
    }
    if (::fstat(fd.get(), &status) != 0) fnd::throwPOSIXError(errno, "stat", from);
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return;
    item(std::move(fd), status, from, to, depth);
  }

  void link(int parent, const std::string& name, const struct stat& status, const std::string& from, const Target& to) {
    // The link's size is its length; read one byte more to see it did not grow in between.
    std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlinkat(parent, name.c_str(), text.data(), text.size());
      if (n < 0) {
        if (errno == ENOENT) return;
        fnd::throwPOSIXError(errno, "readlink", from);
      }
      if (static_cast<std::size_t>(n) < text.size()) {
        text.resize(static_cast<std::size_t>(n));
        break;
      }
      text.resize(text.size() * 2);
    }
    if (::symlinkat(text.c_str(), to.folder, to.name.c_str()) != 0) fnd::throwPOSIXError(errno, "symlink", to.path);
  }

  detail::CopyCalls& calls_;
  std::unique_ptr<char[]> buffer_;
  std::pair<dev_t, ino_t> top_{};  // the copy's own top folder
};

// Waits for one completion of an item provider: the first value given is kept, later ones are dropped.
template <class T>
class Answer {
 public:
  Answer() : state_(std::make_shared<State>()) {}

  std::function<void(T)> resolver() const {
    return [state = state_](T value) {
      if (state->given.exchange(true)) return;
      state->promise.set_value(std::move(value));
    };
  }
  T wait() { return fnd::Future<T>(state_->promise.get_future()).get(); }

 private:
  struct State {
    std::promise<T> promise;
    std::atomic<bool> given{false};
  };
  std::shared_ptr<State> state_;
};

// Where "tailscale/outbox" lives: the app group container, else the user's private temporary directory.
fnd::URL outboxHome() {
  std::optional<fnd::URL> home = fnd::FileManager::defaultManager().containerURL(kAppGroupID);
  if (!home) home = fnd::temporaryDirectory();
  if (!home) fnd::throwPOSIXError(ENOENT, "no app group container and no temporary directory for the outbox");
  return *home;
}

}  // namespace

fnd::URL TailnetAPI::outbox() {
  return outboxHome().appendingPathComponent(kOutboxPath[0]).appendingPathComponent(kOutboxPath[1]);
}

bool TailnetOutbox::isFolderName(std::string_view name) {
  const std::optional<fnd::UUID> id = fnd::UUID::fromString(name);
  return id && id->uuidString() == name;
}

fnd::URL TailnetOutbox::makeFolder() {
  const fnd::URL home = outboxHome();
  const fnd::URL tailscale = home.appendingPathComponent(TailnetAPI::kOutboxPath[0]);
  const fnd::URL outbox = tailscale.appendingPathComponent(TailnetAPI::kOutboxPath[1]);
  const std::string name = fnd::UUID().uuidString();
  const fnd::URL folder = outbox.appendingPathComponent(name);
  // Below the home no link is followed: the Wexl app, which reads the folder, follows none either.
  const fnd::FileDescriptor root = openMakingParents(home.path());
  const fnd::FileDescriptor middle =
      makeDirectory(root.get(), std::string(TailnetAPI::kOutboxPath[0]), false, tailscale.path());
  const fnd::FileDescriptor box = makeDirectory(middle.get(), std::string(TailnetAPI::kOutboxPath[1]), false, outbox.path());
  const fnd::FileDescriptor fd = makeDirectory(box.get(), name, true, folder.path());
  (void)fnd::setExcludedFromBackup(fd.get(), true);
  return folder;
}

std::string TailnetOutbox::copy(const fnd::URL& url, const fnd::URL& folder) {
  // Linux confines a process by other means than scoped access to single files; the shared URL is
  // read as it is.
  if (!url.isFileURL()) fnd::throwPOSIXError(EINVAL, "copy", url.absoluteString() + " (not a file URL)");
  const fnd::URL target = detail::freeName(lastPathComponent(url.path()), folder);
  detail::copyItem(url.path(), target.path());
  return target.path();
}

std::optional<std::string> TailnetOutbox::keepWords(const std::shared_ptr<ak::ItemProvider>& provider,
                                                    const fnd::URL& folder, std::optional<std::string> preview) {
  if (provider->hasItemConformingTo(ak::UTType::fileURL().identifier())) return std::nullopt;
  if (provider->hasItemConformingTo(ak::UTType::url().identifier())) {
    if (const std::optional<fnd::URL> url = loadedURL(*provider); url && !url->isFileURL()) {
      // Named after its host; a link without one (mailto:, news:) by the word for a link. A "/" in a
      // host becomes "_" with the rest of the name's cleaning.
      std::string base = url->host().value_or("");
      if (base.empty()) {
        base = fnd::localized("Link", "The file name of a link shared with Taildrop, when the link names no host");
      }
      std::string content = "[InternetShortcut]\nURL=" + url->absoluteString() + "\n";
      return fnd::Executor::shared().submit([&] { return detail::writeText(content, base + ".url", folder); }).get();
    }
  }
  const std::optional<std::string> type = plainTextType(*provider);
  if (!type) return std::nullopt;
  const std::string name = fnd::localized("Shared Text", "The file name of text shared with Taildrop") + ".txt";
  if (preview) return fnd::Executor::shared().submit([&] { return detail::writeText(*preview, name, folder); }).get();

  // The file handed over exists only while the completion runs: the copy is made in it.
  Answer<std::optional<std::string>> answer;
  provider->loadFileRepresentation(
      *type, [give = answer.resolver(), name, folder](std::optional<fnd::URL> file, std::optional<fnd::Error> error) {
        std::optional<std::string> kept;
        try {
          struct stat status {};
          if (file && !error && ::lstat(file->path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            const fnd::URL target = detail::freeName(name, folder);
            detail::copyItem(file->path(), target.path());
            kept = target.path();
          }
        } catch (const std::exception&) {
          kept.reset();
        }
        give(std::move(kept));
      });
  return answer.wait();
}

fnd::URL detail::freeName(std::string_view name, const fnd::URL& folder) {
  std::string clean(name);
  for (char& c : clean) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (clean.empty() || clean == "." || clean == "..") clean = "file";
  for (unsigned long long number = 1;; ++number) {
    const fnd::URL candidate = folder.appendingPathComponent(numberedName(clean, number));
    if (!exists(candidate.path())) return candidate;
  }
}

std::optional<std::string> detail::writeText(std::string_view text, std::string_view name, const fnd::URL& folder) {
  const fnd::URL target = freeName(name, folder);
  if (!detail::writeNewFile(target.path(), text)) return std::nullopt;
  return target.path();
}

std::optional<std::string> plainTextType(const ak::ItemProvider& provider) {
  const ak::UTType utf8 = ak::UTType::utf8PlainText();
  if (provider.hasItemConformingTo(utf8.identifier())) return std::string(utf8.identifier());
  const ak::UTType plainText = ak::UTType::plainText();
  for (const std::string& identifier : provider.registeredTypeIdentifiers()) {
    if (const std::optional<ak::UTType> type = ak::UTType::named(identifier); type && type->conforms(plainText)) {
      return identifier;
    }
  }
  return std::nullopt;
}

std::optional<fnd::URL> loadedURL(const ak::ItemProvider& provider) {
  Answer<std::optional<fnd::URL>> answer;
  provider.loadURL([give = answer.resolver()](std::optional<fnd::URL> url, std::optional<fnd::Error> error) {
    give(error ? std::nullopt : std::move(url));
  });
  return answer.wait();
}

namespace detail {

CopyCalls& CopyCalls::real() {
  static CopyCalls calls;
  return calls;
}

int CopyCalls::cloneFile(int destination, int source) {
  return ::ioctl(destination, FICLONE, source);
}

ssize_t CopyCalls::copyFileRange(int source, int destination, std::size_t size) {
  return ::copy_file_range(source, nullptr, destination, nullptr, size, 0);
}

ssize_t CopyCalls::read(int fd, void* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}

ssize_t CopyCalls::write(int fd, const void* bytes, std::size_t size) {
  return ::write(fd, bytes, size);
}

void copyItem(const std::string& source, const std::string& target, CopyCalls& calls) {
  const std::string name = lastPathComponent(target);
  if (name.empty() || name == "/" || name == "." || name == "..") fnd::throwPOSIXError(EINVAL, "copy to " + target);
  const std::size_t slash = target.find_last_of('/', target.size() - name.size());
  const fnd::FileDescriptor folder = openDirectory(slash == std::string::npos ? "."
                                                   : slash == 0               ? "/"
                                                                              : target.substr(0, slash));

  // The item itself is what its path names, through a link if it is one; inside a folder, links are
  // not followed.
  struct stat status {};
  if (::stat(source.c_str(), &status) != 0) fnd::throwPOSIXError(errno, "stat", source);
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) fnd::throwPOSIXError(ENOTSUP, "copy", source);
  fnd::FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) fnd::throwPOSIXError(errno, "open", source);
  if (::fstat(fd.get(), &status) != 0) fnd::throwPOSIXError(errno, "stat", source);
  Copier(calls).item(std::move(fd), status, source, Target{.folder = folder.get(), .name = name, .path = target}, 0);
}

bool writeNewFile(const std::string& path, std::string_view bytes) {
  fnd::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return false;
  if (!fnd::writeAll(fd.get(), bytes.data(), bytes.size()) || fd.close() != 0) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace detail

}  // namespace wexl
