#include "AppKit/AppDeclaration.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include <Foundation/FileDescriptor.h>
#include <Foundation/JSON.h>

namespace ak {

namespace {

using Reason = AppDeclarationError::Reason;

// The largest declaration read; a real one is a few lines.
constexpr std::size_t kMaxDeclaration = 64 * 1024;
// The most entries looked at in one directory when searching by scheme.
constexpr std::size_t kMaxListed = 512;
constexpr std::string_view kRelative = "/app-intents/apps";

std::string quoted(std::string_view text) {
  return "\u201C" + std::string(text) + "\u201D";
}

// Where declarations are looked for, in order.
std::vector<std::string> dataDirectories() {
  std::vector<std::string> dirs;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && home[0] == '/') {
    dirs.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
    dirs.push_back(std::string(user) + "/.local/share");
  }
  std::string list = "/usr/local/share:/usr/share";
  if (const char* given = std::getenv("XDG_DATA_DIRS"); given != nullptr && given[0] != '\0') list = given;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    // Relative entries are invalid and ignored.
    if (!dir.empty() && dir[0] == '/') dirs.push_back(std::move(dir));
    start = end + 1;
  }
  return dirs;
}

// Why a file with status `st` can be changed by someone other than this user or root; empty when it
// cannot.
std::string changeableByOthers(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return "is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be written by other users";
  return {};
}

struct DeclarationJSON {
  std::string program;
  std::vector<std::string> arguments;
  std::string name;
  std::vector<std::string> urlSchemes;
  std::vector<std::string> openArguments;
};

std::string lowercased(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace
}  // namespace ak

template <>
struct fnd::Codable<ak::DeclarationJSON> {
  static ak::DeclarationJSON decode(const KeyedDecodingContainer& c) {
    using Texts = std::vector<std::string>;
    return {c.decode<std::string>("program"), c.decodeIfPresent<Texts>("arguments").value_or(Texts{}),
            c.decodeIfPresent<std::string>("name").value_or(""),
            c.decodeIfPresent<Texts>("urlSchemes").value_or(Texts{}),
            c.decodeIfPresent<Texts>("openArguments").value_or(Texts{})};
  }
};

namespace ak {

namespace {

// The declaration at `path` for `identifier`, checked; none when there is no file there. Throws
// AppDeclarationError (unsafe) for one that cannot be used.
std::optional<AppDeclaration> readDeclaration(const std::string& path, std::string_view identifier) {
  const fnd::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    if (errno == ELOOP) throw AppDeclarationError(Reason::unsafe, "The app declaration " + path + " is a symbolic link.");
    throw AppDeclarationError(Reason::unsafe,
                              "The app declaration " + path + " cannot be opened: " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw AppDeclarationError(Reason::unsafe, "The app declaration " + path + " is not a regular file.");
  }
  if (const std::string why = changeableByOthers(st); !why.empty()) {
    throw AppDeclarationError(Reason::unsafe, "The app declaration " + path + " " + why + "; it is not used.");
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxDeclaration) {
    throw AppDeclarationError(Reason::unsafe, "The app declaration " + path + " is larger than a declaration can be.");
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  DeclarationJSON declared;
  try {
    declared = fnd::JSONDecoder().decode<DeclarationJSON>(text);
  } catch (const fnd::DecodingError& e) {
    throw AppDeclarationError(Reason::unsafe, "The app declaration " + path + " cannot be read: " + e.what());
  }
  if (declared.program.empty() || declared.program[0] != '/') {
    throw AppDeclarationError(Reason::unsafe, "The app declaration " + path + " names the program " +
                                                  quoted(declared.program) + ", which is not an absolute path.");
  }
  struct stat program {};
  if (::stat(declared.program.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      ::access(declared.program.c_str(), X_OK) != 0) {
    throw AppDeclarationError(Reason::unsafe, "The app declaration " + path + " names " + declared.program +
                                                  ", which is not an executable program.");
  }
  if (const std::string why = changeableByOthers(program); !why.empty()) {
    throw AppDeclarationError(Reason::unsafe, "The program " + declared.program + " of " + quoted(identifier) + " " +
                                                  why + "; it is not started.");
  }
  return AppDeclaration{.identifier = std::string(identifier),
                        .file = path,
                        .program = std::move(declared.program),
                        .arguments = std::move(declared.arguments),
                        .name = std::move(declared.name),
                        .urlSchemes = std::move(declared.urlSchemes),
                        .openArguments = std::move(declared.openArguments)};
}

// The identifiers declared in `directory` (files "<identifier>.json"), sorted; at most kMaxListed entries
// are looked at.
std::vector<std::string> declaredIdentifiers(const std::string& directory) {
  std::vector<std::string> identifiers;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return identifiers;
  std::size_t looked = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (++looked > kMaxListed) break;
    const std::string_view name = entry->d_name;
    if (name.size() <= 5 || !name.ends_with(".json")) continue;
    const std::string_view identifier = name.substr(0, name.size() - 5);
    if (validAppIdentifier(identifier)) identifiers.emplace_back(identifier);
  }
  ::closedir(dir);
  std::sort(identifiers.begin(), identifiers.end());
  return identifiers;
}

}  // namespace

bool validAppIdentifier(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '.') return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

AppDeclaration findAppDeclaration(std::string_view appIdentifier) {
  if (!validAppIdentifier(appIdentifier)) {
    throw AppDeclarationError(Reason::notDeclared, quoted(appIdentifier) + " is not an app identifier.");
  }
  const std::string relative = std::string(kRelative) + "/" + std::string(appIdentifier) + ".json";
  std::string searched;
  for (const std::string& dir : dataDirectories()) {
    const std::string path = dir + relative;
    searched += (searched.empty() ? "" : ", ") + path;
    if (std::optional<AppDeclaration> found = readDeclaration(path, appIdentifier)) return std::move(*found);
  }
  throw AppDeclarationError(Reason::notDeclared, "No app " + quoted(appIdentifier) +
                                                     " is declared to perform intents (looked for " + searched + ").");
}

AppDeclaration findAppDeclarationForScheme(std::string_view scheme) {
  const std::string wanted = lowercased(scheme);
  std::set<std::string> seen;
  std::string searched;
  std::string passedOver;
  for (const std::string& dir : dataDirectories()) {
    const std::string directory = dir + std::string(kRelative);
    searched += (searched.empty() ? "" : ", ") + directory;
    for (const std::string& identifier : declaredIdentifiers(directory)) {
      // The first file of an identifier is its declaration; later ones never count.
      if (!seen.insert(identifier).second) continue;
      try {
        std::optional<AppDeclaration> found = readDeclaration(directory + "/" + identifier + ".json", identifier);
        if (!found) continue;
        for (const std::string& declared : found->urlSchemes) {
          if (lowercased(declared) == wanted) return std::move(*found);
        }
      } catch (const AppDeclarationError& e) {
        passedOver += std::string(" ") + e.what();
      }
    }
  }
  throw AppDeclarationError(Reason::notDeclared, "No app declares that it opens " + std::string(scheme) +
                                                     ": links (looked in " + searched + ")." + passedOver);
}

bool processRunsProgram(pid_t pid, const std::string& program) {
  if (pid <= 0) return false;
  const fnd::FileDescriptor pinned(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pinned.valid()) return false;
  struct stat running {}, declared{};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  if (::stat(exe.c_str(), &running) != 0 || ::stat(program.c_str(), &declared) != 0) return false;
  if (running.st_dev != declared.st_dev || running.st_ino != declared.st_ino) return false;
  pollfd p{pinned.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;  // readable once the process has exited
}

}  // namespace ak
