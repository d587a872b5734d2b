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

#include <CommandLine/CommandLine.h>
#include <Foundation/Error.h>
#include <Foundation/FileDescriptor.h>
#include <Foundation/LocalizedString.h>
#include <Foundation/URL.h>
#include <Foundation/URLComponents.h>
#include <Foundation/Unicode.h>

#include "App/SampleWexl.h"
#include "Shared/TailnetOutbox.h"
#include "UserNotifications/Notifications.h"
#include "WexlIntents/WexlSystem.h"

namespace wexl::app {

namespace {

// A link the app does not handle, or one that names no share folder: the command line is wrong.
class Unhandled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A share that cannot be sent as it stands: nothing in it, or no device to take it.
class NotSent : public std::runtime_error {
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

// The folder that holds `entry`, reached from the share folder's descriptor without following a link.
fnd::FileDescriptor openParent(int share, const Entry& entry) {
  fnd::FileDescriptor dir(::fcntl(share, F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) fnd::throwErrno("open", entry.shown);
  for (std::size_t i = 0; i + 1 < entry.steps.size(); ++i) dir = openDirectory(dir.get(), entry.steps[i], entry.shown);
  return dir;
}

// Opens the file `entry` from the share folder's descriptor, following no link on the way or at the end,
// and only when it is still a regular file: a path swapped after the listing is never read through.
fnd::FileDescriptor openEntry(int share, const Entry& entry) {
  const fnd::FileDescriptor dir = openParent(share, entry);
  fnd::FileDescriptor file(
      ::openat(dir.get(), entry.steps.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) fnd::throwErrno("open", entry.shown);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fnd::throwErrno("fstat", entry.shown);
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(entry.shown + " is no longer a regular file");
  return file;
}

// Removes the file `entry` from the share folder, reached as `openEntry` reaches it.
void removeEntry(int share, const Entry& entry) {
  const fnd::FileDescriptor dir = openParent(share, entry);
  if (::unlinkat(dir.get(), entry.steps.back().c_str(), 0) != 0) fnd::throwErrno("remove", entry.shown);
}

// The file's path below the share folder.
std::string relative(const Entry& entry) {
  std::string path;
  for (const std::string& step : entry.steps) path += (path.empty() ? "" : "/") + step;
  return path;
}

// `text` fit for one line of a message: control characters and bytes that are not UTF-8 are escaped.
std::string shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length > 1 && (i + length > text.size() || !fnd::isValidUTF8(text.substr(i, length)))) length = 0;
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

// Tells the person what became of a share, as the app does on the desktop; nothing shows where no
// notification server runs, and the command's own output says it all anyway.
void notify(const std::string& summary, const std::string& body, un::Urgency urgency) {
  const std::string app(WexlSystem::appIdentifier);
  un::post({.appName = "Wexl", .icon = app, .desktopEntry = app}, {.summary = summary, .body = body, .urgency = urgency});
}

// The notice of a share that went: every file, or only some, and why the others did not.
void notifyDelivery(std::size_t sent, std::size_t total, const std::string& device, const std::string& reasons) {
  std::string summary;
  if (sent == total) {
    summary = total == 1 ? fnd::localizedFormat("Sent 1 file to %@", "A notification: a share was sent; the device", {device})
                         : fnd::localizedFormat("Sent %lld files to %@", "A notification: a share was sent; the count, the device",
                                                {static_cast<long long>(total), device});
  } else if (total == 1) {
    summary = fnd::localizedFormat("Could not send the file to %@", "A notification: a share of one file was not sent; the device",
                                   {device});
  } else {
    summary = fnd::localizedFormat("Could not send %lld of %lld files to %@",
                                   "A notification: some files of a share were not sent; not sent, all, the device",
                                   {static_cast<long long>(total - sent), static_cast<long long>(total), device});
  }
  notify(summary, reasons, sent == total ? un::Urgency::normal : un::Urgency::critical);
}

// The device named `wanted` among the file targets, or else the first file target.
TailnetDeviceEntity targetDevice(SampleWexl& wexl, const std::optional<std::string>& wanted) {
  const std::vector<TailnetDeviceEntity> targets = wexl.fileTargets();
  if (targets.empty()) throw NotSent("no tailnet device can receive files now");
  if (!wanted) return targets.front();
  for (const TailnetDeviceEntity& device : targets) {
    if (device.name() == *wanted) return device;
  }
  std::string names;
  for (const TailnetDeviceEntity& device : targets) names += (names.empty() ? "" : ", ") + device.name();
  throw NotSent("\u201C" + *wanted + "\u201D is not a device that can receive files now; those are: " + names);
}

int sendShare(const std::string& folder, const OpenOptions& options, SampleWexl& wexl, std::ostream& out,
              std::ostream& err) {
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
  if (contents.files.empty()) throw NotSent("the share folder " + folder + " holds no files to send");
  std::vector<SampleWexl::OutgoingFile> files;
  files.reserve(contents.files.size());
  for (const Entry& entry : contents.files) {
    files.push_back({entry.steps.back(), [&share, &entry] { return openEntry(share.get(), entry); }});
  }
  const TailnetDeviceEntity device = targetDevice(wexl, options.device);
  // A file that arrived leaves the share at once, so that a later try never sends it again.
  std::vector<std::string> kept(files.size());
  const SampleWexl::Delivery delivery = wexl.sendOpened(files, device, [&](std::size_t i) {
    try {
      removeEntry(share.get(), contents.files[i]);
    } catch (const std::exception& e) {
      kept[i] = e.what();
    }
  });
  if (!delivery.words.empty()) out << delivery.words << '\n';
  if (contents.skipped > 0) {
    out << "Skipped " << contents.skipped << (contents.skipped == 1 ? " item" : " items")
        << " that Taildrop does not send (links, special files)\n";
  }
  std::size_t left = 0, failed = 0;
  std::string reasons;  // for the notification: one line per file left behind
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = shown(relative(contents.files[i]));
    if (!delivery.failures[i].empty()) {
      err << "wexl open: " << name << " was not sent: " << shown(delivery.failures[i]) << '\n';
      reasons += (reasons.empty() ? "" : "\n") + name + ": " + shown(delivery.failures[i]);
      ++failed;
    } else if (!kept[i].empty()) {
      err << "wexl open: " << name << " was sent but stays in the share folder: " << shown(kept[i]) << '\n';
      reasons += (reasons.empty() ? "" : "\n") +
                 fnd::localizedFormat("%@ was sent but stays in the share folder: %@",
                                      "A file that was sent but could not be removed from its share folder, and why",
                                      {name, shown(kept[i])});
    } else {
      continue;
    }
    ++left;
  }
  notifyDelivery(files.size() - failed, files.size(), device.name(), reasons);
  if (left > 0) {
    err << "wexl open: kept the share folder " << folder << " with " << left << (left == 1 ? " file" : " files")
        << " still in it\n";
    return 1;
  }
  // Everything was sent: the folder has done its job. Removal never follows a link out of it.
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
      try {
        return sendShare(*folder, options, wexl, out, err);
      } catch (const fnd::ErrorException& e) {
        notify(fnd::localized("Could not send the shared files", "A notification: nothing of a share was sent"),
               cmd::describe(e.error()), un::Urgency::critical);
        throw;
      } catch (const std::exception& e) {
        notify(fnd::localized("Could not send the shared files", "A notification: nothing of a share was sent"),
               e.what(), un::Urgency::critical);
        throw;
      }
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
    cmd::printError(err, "wexl open", e.what());
    return cmd::kUsageError;
  } catch (const fnd::ErrorException& e) {
    cmd::printError(err, "wexl open", e.error());
    return cmd::kFailure;
  } catch (const std::exception& e) {
    cmd::printError(err, "wexl open", e.what());
    return cmd::kFailure;
  }
}

}  // namespace wexl::app
