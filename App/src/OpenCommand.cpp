#include "App/OpenCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <vector>

#include <Foundation/Error.h>
#include <Foundation/FileDescriptor.h>
#include <Foundation/URL.h>
#include <Foundation/URLComponents.h>

#include "App/SampleWexl.h"
#include "Shared/TailnetOutbox.h"
#include "WexlIntents/WexlSystem.h"

namespace wexl::app {

namespace {

// A link the app does not handle, or a share folder it will not open.
class Unhandled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the directory `name` inside the open directory `parent`, never through a symbolic link.
fnd::FileDescriptor openDirectory(int parent, const std::string& name, const std::string& shown) {
  fnd::FileDescriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fnd::throwErrno("open", shown);
  return fd;
}

// A regular file of the share, by its place below the share folder.
struct Entry {
  std::vector<std::string> steps;  // the subfolders down to it, then its name
  std::string shown;               // its path, for messages
};

struct Contents {
  std::vector<Entry> files;
  int skipped = 0;  // links and special files
};

// The regular files under the open directory `dir` (whose path is `path`), subfolders included, in name
// order; nothing is followed through a symbolic link.
void gather(int dir, const std::string& path, const std::vector<std::string>& steps, Contents& contents) {
  fnd::FileDescriptor listed(::dup(dir));
  if (!listed.valid()) fnd::throwErrno("read", path);
  DIR* stream = ::fdopendir(listed.get());
  if (stream == nullptr) fnd::throwErrno("read", path);
  listed.release();  // the stream owns it now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int readError = errno;
  ::closedir(stream);
  if (readError != 0) fnd::throwSystemError(readError, "read", path);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fnd::throwErrno("stat", path + "/" + name);
    std::vector<std::string> below = steps;
    below.push_back(name);
    if (S_ISREG(info.st_mode)) {
      contents.files.push_back(Entry{std::move(below), path + "/" + name});
    } else if (S_ISDIR(info.st_mode)) {
      const fnd::FileDescriptor sub = openDirectory(dir, name, path + "/" + name);
      gather(sub.get(), path + "/" + name, below, contents);
    } else {
      ++contents.skipped;
    }
  }
}

// Opens the file `entry` from the share folder's descriptor, following no link on the way or at the end,
// and only when it is still a regular file: a path swapped after the listing is never read through.
fnd::FileDescriptor openEntry(int share, const Entry& entry) {
  fnd::FileDescriptor dir;
  int at = share;
  for (std::size_t i = 0; i + 1 < entry.steps.size(); ++i) {
    dir = openDirectory(at, entry.steps[i], entry.shown);
    at = dir.get();
  }
  fnd::FileDescriptor file(
      ::openat(at, entry.steps.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) fnd::throwErrno("open", entry.shown);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fnd::throwErrno("fstat", entry.shown);
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(entry.shown + " is no longer a regular file");
  return file;
}

// The device named `wanted` among the file targets, or else the first file target.
TailnetDeviceEntity targetDevice(SampleWexl& wexl, const std::optional<std::string>& wanted) {
  const std::vector<TailnetDeviceEntity> targets = wexl.fileTargets();
  if (targets.empty()) throw Unhandled("no tailnet device can receive files now");
  if (!wanted) return targets.front();
  for (const TailnetDeviceEntity& device : targets) {
    if (device.name() == *wanted) return device;
  }
  std::string names;
  for (const TailnetDeviceEntity& device : targets) names += (names.empty() ? "" : ", ") + device.name();
  throw Unhandled("\u201C" + *wanted + "\u201D is not a device that can receive files now; those are: " + names);
}

int sendShare(const std::string& folder, const OpenOptions& options, SampleWexl& wexl, std::ostream& out) {
  // Only a share folder the share target made: a UUID's canonical text, directly under the outbox.
  if (!TailnetOutbox::isFolderName(folder)) throw Unhandled("\u201C" + folder + "\u201D does not name a share folder");
  fnd::FileDescriptor box(::open(wexl.container().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!box.valid()) fnd::throwErrno("open", wexl.container());
  std::string outbox = wexl.container();
  for (const std::string_view step : TailnetAPI::kOutboxPath) {
    outbox += "/" + std::string(step);
    box = openDirectory(box.get(), std::string(step), outbox);
  }
  const std::string path = outbox + "/" + folder;
  const fnd::FileDescriptor share = openDirectory(box.get(), folder, path);

  Contents contents;
  gather(share.get(), path, {}, contents);
  if (contents.files.empty()) throw Unhandled("the share folder " + folder + " holds no files to send");
  std::vector<SampleWexl::OutgoingFile> files;
  files.reserve(contents.files.size());
  for (const Entry& entry : contents.files) {
    files.push_back({entry.steps.back(), [&share, &entry] { return openEntry(share.get(), entry); }});
  }
  const TailnetDeviceEntity device = targetDevice(wexl, options.device);
  out << wexl.sendOpened(files, device) << '\n';
  if (contents.skipped > 0) {
    out << "Skipped " << contents.skipped << (contents.skipped == 1 ? " item" : " items")
        << " that Taildrop does not send (links, special files)\n";
  }
  // Sent: the folder has done its job. Removal never follows a link out of it.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) throw std::system_error(error, "remove " + path);
  out << "Removed the share folder " << folder << '\n';
  return 0;
}

}  // namespace

CLI::App* addOpenCommand(CLI::App& app, OpenOptions& options) {
  CLI::App* open = app.add_subcommand(
      "open", "Handle a wexl:// link: send a share folder (wexl://send?folder=...), or say where the app would go");
  open->add_option("URL", options.url, "The link, as the desktop hands it over")->required();
  open->add_option("--device", options.device, "The device a share goes to (default: the first that takes files)");
  open->fallthrough(false);
  return open;
}

int runOpenCommand(const OpenOptions& options, SampleWexl& wexl, std::ostream& out, std::ostream& err) {
  try {
    const std::optional<fnd::URL> url = fnd::URL::fromString(options.url);
    if (!url || url->scheme() != "wexl") throw Unhandled("\u201C" + options.url + "\u201D is not a wexl:// link");
    if (url->host() == "send" && (url->path().empty() || url->path() == "/")) {
      std::optional<std::string> folder;
      for (const fnd::URLQueryItem& item :
           fnd::URLComponents(*url).queryItems().value_or(std::vector<fnd::URLQueryItem>{})) {
        if (item.name == "folder") {
          folder = item.value.value_or("");
          break;
        }
      }
      if (!folder) throw Unhandled("the send link names no folder");
      return sendShare(*folder, options, wexl, out);
    }
    const std::optional<WexlSystem::Link> link = WexlSystem::link(*url);
    if (!link) throw Unhandled("\u201C" + options.url + "\u201D is not a link Wexl handles");
    switch (*link) {
      case WexlSystem::Link::home: out << "Wexl opens its home screen.\n"; break;
      case WexlSystem::Link::proxies:
        if (const std::optional<std::string> group = WexlSystem::group(*url)) {
          out << "Wexl opens its proxies, at the group " << *group << ".\n";
        } else {
          out << "Wexl opens its proxies.\n";
        }
        break;
      case WexlSystem::Link::tailscale: out << "Wexl opens its Tailscale screen.\n"; break;
    }
    return 0;
  } catch (const Unhandled& e) {
    err << "wexl open: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    err << "wexl open: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace wexl::app
