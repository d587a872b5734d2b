#include "Foundation/UserDefaults.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/AtomicReplace.h"
#include "Foundation/FileDescriptor.h"
#include "Foundation/FileManager.h"

namespace fnd {

namespace {

// Keys become file names: '%' and '/' and NUL are percent-encoded, and so is a leading '.', which keeps
// "." and ".." out and leaves dot names to the temporary files of writes in progress.
std::string fileNameForKey(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  name.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c == '%' || c == '/' || c == '\0' || (i == 0 && c == '.')) {
      name.push_back('%');
      name.push_back(kHex[c >> 4]);
      name.push_back(kHex[c & 0xF]);
    } else {
      name.push_back(static_cast<char>(c));
    }
  }
  return name;
}

bool makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

}  // namespace

std::optional<UserDefaults> UserDefaults::suite(std::string_view suiteName) {
  std::optional<URL> container = FileManager::defaultManager().containerURL(suiteName);
  if (!container) return std::nullopt;
  return suite(suiteName, *container);
}

UserDefaults UserDefaults::suite(std::string_view suiteName, const URL& container) {
  return UserDefaults(container.path(), suiteName);
}

std::string UserDefaults::pathForKey(std::string_view key) const {
  return directory_ + "/" + fileNameForKey(key);
}

std::optional<Data> UserDefaults::data(std::string_view key) const {
  if (key.empty()) return std::nullopt;
  const std::string path = pathForKey(key);
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxValueSize) {
    return std::nullopt;
  }
  // Values are replaced by rename, never rewritten in place, so the size read here holds.
  Data bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

bool UserDefaults::set(const Data& value, std::string_view key) const {
  if (key.empty() || value.size() > kMaxValueSize) return false;
  if (!makeDirectory(library_) || !makeDirectory(library_ + "/Preferences") || !makeDirectory(directory_)) {
    return false;
  }
  // Keys never begin with '.', so no key's file is of the temporary pattern.
  return !tryReplaceFile(directory_, fileNameForKey(key), value,
                         ReplaceOptions{.mode = 0600, .temporaryPrefix = ".write."});
}

bool UserDefaults::removeObject(std::string_view key) const {
  if (key.empty()) return true;
  return ::unlink(pathForKey(key).c_str()) == 0 || errno == ENOENT;
}

}  // namespace fnd
