// Which app the process belongs to, and how that app declares it performs intents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <Foundation/FileDescriptor.h>
#include <Foundation/JSON.h>

#include "AppIntents/InApp.h"
#include "InAppCommon.h"

namespace ai {

namespace {

using Reason = InAppError::Reason;
using detail::quoted;

// The largest declaration read; a real one is a few lines.
constexpr std::size_t kMaxDeclaration = 64 * 1024;

std::mutex& mainAppMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::string>& mainAppSlot() {
  static std::optional<std::string> identifier;
  return identifier;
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
};

}  // namespace
}  // namespace ai

template <>
struct fnd::Codable<ai::DeclarationJSON> {
  static ai::DeclarationJSON decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::string>("program"),
            c.decodeIfPresent<std::vector<std::string>>("arguments").value_or(std::vector<std::string>{})};
  }
};

namespace ai {

bool detail::validAppIdentifier(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '.') return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> mainAppIdentifier() {
  {
    std::lock_guard lock(mainAppMutex());
    if (mainAppSlot()) return mainAppSlot();
  }
  if (const char* given = std::getenv("APP_INTENTS_MAIN_APP"); given != nullptr && given[0] != '\0') {
    return std::string(given);
  }
  return std::nullopt;
}

void setMainAppIdentifier(std::optional<std::string> identifier) {
  std::lock_guard lock(mainAppMutex());
  mainAppSlot() = std::move(identifier);
}

AppDeclaration findAppDeclaration(std::string_view appIdentifier) {
  if (!detail::validAppIdentifier(appIdentifier)) {
    throw InAppError(Reason::notDeclared, quoted(appIdentifier) + " is not an app identifier.");
  }
  const std::string relative = "/app-intents/apps/" + std::string(appIdentifier) + ".json";
  std::string searched;
  for (const std::string& dir : dataDirectories()) {
    const std::string path = dir + relative;
    searched += (searched.empty() ? "" : ", ") + path;
    const fnd::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      if (errno == ELOOP) throw InAppError(Reason::unsafe, "The app declaration " + path + " is a symbolic link.");
      throw InAppError(Reason::unsafe, "The app declaration " + path + " cannot be opened: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " is not a regular file.");
    }
    if (const std::string why = changeableByOthers(st); !why.empty()) {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " " + why + "; it is not used.");
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxDeclaration) {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " is larger than a declaration can be.");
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
      throw InAppError(Reason::unsafe, "The app declaration " + path + " cannot be read: " + e.what());
    }
    if (declared.program.empty() || declared.program[0] != '/') {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " names the program " +
                                           quoted(declared.program) + ", which is not an absolute path.");
    }
    struct stat program {};
    if (::stat(declared.program.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        ::access(declared.program.c_str(), X_OK) != 0) {
      throw InAppError(Reason::unsafe, "The app declaration " + path + " names " + declared.program +
                                           ", which is not an executable program.");
    }
    if (const std::string why = changeableByOthers(program); !why.empty()) {
      throw InAppError(Reason::unsafe, "The program " + declared.program + " of " + quoted(appIdentifier) + " " + why +
                                           "; it is not started.");
    }
    return AppDeclaration{
        .file = path, .program = std::move(declared.program), .arguments = std::move(declared.arguments)};
  }
  throw InAppError(Reason::notDeclared, "No app " + quoted(appIdentifier) +
                                            " is declared to perform intents (looked for " + searched + ").");
}

}  // namespace ai
