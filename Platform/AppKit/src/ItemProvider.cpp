#include "AppKit/ItemProvider.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <Foundation/FileDescriptor.h>
#include <Foundation/TemporaryDirectory.h>

#include "AppKit/UTType.h"

namespace ak {

namespace detail {

// One registered representation.
struct ItemRepresentation {
  enum class Kind { url, bytes, file };
  std::string type = {};
  Kind kind = Kind::bytes;
  std::optional<fnd::URL> url = {};  // the URL, or the registered file
  std::vector<std::uint8_t> bytes = {};
};

}  // namespace detail

namespace {

using Representation = detail::ItemRepresentation;

fnd::Error itemProviderError(ItemProviderErrorCode code, std::string description) {
  return fnd::Error{
      .domain = kItemProviderErrorDomain, .code = static_cast<long>(code), .localizedDescription = description};
}

fnd::Error couldNotCoerceToURL() {
  return itemProviderError(ItemProviderErrorCode::unavailableCoercion, "Could not coerce an item to class NSURL");
}

// The URL the text is, when all of it is one absolute URL.
std::optional<fnd::URL> absoluteURL(const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::optional<fnd::URL> url = fnd::URL::fromString(text);
  if (!url || !url->scheme()) return std::nullopt;
  return url;
}

// Runs `body` on a thread of its own; the load's completion is called from there. When no thread can be
// started, a worker of the shared executor stands in, so that the completion still runs, off the caller.
void startLoad(std::function<void()> body) {
  auto shared = std::make_shared<std::function<void()>>(std::move(body));
  try {
    std::thread([shared] { (*shared)(); }).detach();
  } catch (const std::system_error&) {
    (void)fnd::Executor::shared().submit([shared] { (*shared)(); });
  }
}

// Calls a completion that belongs to the caller; what it throws is reported, not passed on, since
// nobody is there to catch it.
template <class Completion, class... Args>
void deliver(const Completion& completion, Args&&... args) {
  try {
    completion(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    std::cerr << "ak::ItemProvider: a load's completion threw: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "ak::ItemProvider: a load's completion threw\n";
  }
}

void writeNewFile(const std::string& path, const void* bytes, std::size_t size) {
  fnd::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) fnd::throwPOSIXError(errno, "create", path);
  if (!fnd::writeAll(fd.get(), bytes, size)) fnd::throwPOSIXError(errno, "write", path);
  if (fd.close() != 0) fnd::throwPOSIXError(errno, "close", path);
}

// Copies the regular file at `source` to the new file `target`.
void copyRegularFile(const std::string& source, const std::string& target) {
  fnd::FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    if (errno == ENOENT) throw fnd::ErrorException(fnd::cocoaError(fnd::CocoaErrorCode::fileReadNoSuchFile));
    fnd::throwPOSIXError(errno, "open", source);
  }
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) fnd::throwPOSIXError(errno, "stat", source);
  if (!S_ISREG(status.st_mode)) fnd::throwPOSIXError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "read", source);
  fnd::FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) fnd::throwPOSIXError(errno, "create", target);

  // The kernel moves the bytes where it can; otherwise they are read and written.
  bool inKernel = true;
  for (;;) {
    if (inKernel) {
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
        fnd::throwPOSIXError(errno, "copy", source);
      }
      inKernel = false;
    }
    char buffer[64 * 1024];
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fnd::throwPOSIXError(errno, "read", source);
    }
    if (!fnd::writeAll(out.get(), buffer, static_cast<std::size_t>(n))) fnd::throwPOSIXError(errno, "write", target);
  }
  if (out.close() != 0) fnd::throwPOSIXError(errno, "close", target);
}

std::string lastComponent(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash + 1));
  return name.empty() || name == "." || name == ".." ? std::string("item") : name;
}

// The name of the file written for a representation: a registered file keeps its own, anything else is
// "item" with the type's extension.
std::string fileNameFor(const Representation& representation, std::string_view requested) {
  if (representation.kind == Representation::Kind::file) return lastComponent(representation.url->path());
  std::optional<std::string> extension;
  if (std::optional<UTType> type = UTType::named(representation.type)) extension = type->preferredFilenameExtension();
  if (!extension) {
    if (std::optional<UTType> type = UTType::named(requested)) extension = type->preferredFilenameExtension();
  }
  return extension ? "item." + *extension : std::string("item");
}

// Writes the representation into a fresh folder of the private temporary directory; gives the folder
// and the file.
std::pair<std::string, std::string> writeTemporaryFile(const Representation& representation,
                                                       std::string_view requested) {
  const std::optional<fnd::URL> temporary = fnd::temporaryDirectory();
  if (!temporary) fnd::throwPOSIXError(ENOENT, "no private temporary directory");
  std::string folder = temporary->path();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  folder += "item-provider.XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) fnd::throwPOSIXError(errno, "mkdtemp", folder);
  const std::string file = folder + "/" + fileNameFor(representation, requested);
  try {
    switch (representation.kind) {
      case Representation::Kind::bytes:
        writeNewFile(file, representation.bytes.data(), representation.bytes.size());
        break;
      case Representation::Kind::url: {
        const std::string& text = representation.url->absoluteString();
        writeNewFile(file, text.data(), text.size());
        break;
      }
      case Representation::Kind::file: copyRegularFile(representation.url->path(), file); break;
    }
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    throw;
  }
  return {folder, file};
}

}  // namespace

ItemProvider::ItemProvider() = default;
ItemProvider::~ItemProvider() = default;

void ItemProvider::add(std::shared_ptr<const detail::ItemRepresentation> representation) {
  fnd::MutexLock lock(mutex_);
  for (const auto& existing : representations_) {
    if (existing->type == representation->type) return;
  }
  representations_.push_back(std::move(representation));
}

ItemProvider::Snapshot ItemProvider::snapshot() const {
  fnd::MutexLock lock(mutex_);
  return representations_;
}

void ItemProvider::registerURL(const fnd::URL& url) {
  if (url.isFileURL()) {
    add(std::make_shared<const Representation>(
        Representation{.type = UTType::fileURL().identifier(), .kind = Representation::Kind::url, .url = url}));
  }
  add(std::make_shared<const Representation>(
      Representation{.type = UTType::url().identifier(), .kind = Representation::Kind::url, .url = url}));
}

void ItemProvider::registerText(std::string text) {
  add(std::make_shared<const Representation>(
      Representation{.type = UTType::utf8PlainText().identifier(),
                     .kind = Representation::Kind::bytes,
                     .bytes = std::vector<std::uint8_t>(text.begin(), text.end())}));
}

void ItemProvider::registerData(std::string typeIdentifier, std::vector<std::uint8_t> bytes) {
  add(std::make_shared<const Representation>(Representation{
      .type = std::move(typeIdentifier), .kind = Representation::Kind::bytes, .bytes = std::move(bytes)}));
}

void ItemProvider::registerFile(std::string typeIdentifier, fnd::URL fileURL) {
  if (!fileURL.isFileURL()) throw std::invalid_argument("not a file URL: " + fileURL.absoluteString());
  add(std::make_shared<const Representation>(Representation{
      .type = std::move(typeIdentifier), .kind = Representation::Kind::file, .url = std::move(fileURL)}));
}

std::vector<std::string> ItemProvider::registeredTypeIdentifiers() const {
  std::vector<std::string> identifiers;
  for (const auto& representation : snapshot()) identifiers.push_back(representation->type);
  return identifiers;
}

bool ItemProvider::hasItemConformingTo(std::string_view typeIdentifier) const {
  for (const auto& representation : snapshot()) {
    if (conforms(representation->type, typeIdentifier)) return true;
  }
  return false;
}

void ItemProvider::loadURL(URLCompletion completion) const {
  startLoad([representations = snapshot(), completion = std::move(completion)] {
    const std::string& url = UTType::url().identifier();
    for (const auto& representation : representations) {
      if (!conforms(representation->type, url) || representation->kind == Representation::Kind::file) continue;
      if (representation->kind == Representation::Kind::url) {
        return deliver(completion, representation->url, std::nullopt);
      }
      if (std::optional<fnd::URL> parsed = absoluteURL(representation->bytes)) {
        return deliver(completion, std::move(parsed), std::nullopt);
      }
      return deliver(completion, std::nullopt,
                     itemProviderError(ItemProviderErrorCode::unexpectedValueClass,
                                       "The data registered as " + representation->type + " is not a URL"));
    }
    const std::string& text = UTType::utf8PlainText().identifier();
    for (const auto& representation : representations) {
      if (!conforms(representation->type, text) || representation->kind != Representation::Kind::bytes) continue;
      if (std::optional<fnd::URL> parsed = absoluteURL(representation->bytes)) {
        return deliver(completion, std::move(parsed), std::nullopt);
      }
      break;
    }
    deliver(completion, std::nullopt, couldNotCoerceToURL());
  });
}

fnd::Future<fnd::URL> ItemProvider::loadURL() const {
  auto promise = std::make_shared<std::promise<fnd::URL>>();
  fnd::Future<fnd::URL> result(promise->get_future());
  loadURL([promise](std::optional<fnd::URL> url, std::optional<fnd::Error> error) {
    if (url) {
      promise->set_value(std::move(*url));
    } else {
      promise->set_exception(std::make_exception_ptr(fnd::ErrorException(error.value_or(couldNotCoerceToURL()))));
    }
  });
  return result;
}

void ItemProvider::loadFileRepresentation(std::string typeIdentifier, FileCompletion completion) const {
  loadFile(std::move(typeIdentifier), std::move(completion), {});
}

void ItemProvider::loadFile(std::string typeIdentifier, FileCompletion completion,
                            std::function<void()> finished) const {
  startLoad([representations = snapshot(), typeIdentifier = std::move(typeIdentifier),
             completion = std::move(completion), finished = std::move(finished)] {
    std::shared_ptr<const Representation> chosen;
    for (const auto& representation : representations) {
      if (conforms(representation->type, typeIdentifier)) {
        chosen = representation;
        break;
      }
    }
    if (!chosen) {
      deliver(completion, std::nullopt,
              itemProviderError(ItemProviderErrorCode::itemUnavailable,
                                "Cannot load representation of type " + typeIdentifier));
    } else {
      std::optional<std::pair<std::string, std::string>> written;
      std::optional<fnd::Error> failure;
      try {
        written = writeTemporaryFile(*chosen, typeIdentifier);
      } catch (const std::exception& e) {
        failure = fnd::errorFrom(e);
      }
      if (written) {
        deliver(completion, fnd::URL::fileURL(written->second), std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(written->first, ignored);
      } else {
        deliver(completion, std::nullopt, std::move(failure));
      }
    }
    if (finished) finished();
  });
}

}  // namespace ak
