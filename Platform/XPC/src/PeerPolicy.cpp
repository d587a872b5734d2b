#include "XPC/PeerPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include <Foundation/FileDescriptor.h>

#include "Log.h"

// Both come from the build's configuration: where the policy file is, and the policy that applies
// without one (policy text, as in the file).
#ifndef XPC_PEER_POLICY_PATH
#error "XPC_PEER_POLICY_PATH must name the peer policy file"
#endif
#ifndef XPC_BUILTIN_PEER_POLICY
#define XPC_BUILTIN_PEER_POLICY ""
#endif

namespace xpc {

namespace {

constexpr std::size_t kMaxPolicySize = 64 * 1024;

// ---- requirement text ----

struct Token {
  std::string text;
  bool quoted = false;
};

bool isPunctuation(char c) {
  return c == '=' || c == '[' || c == ']' || c == '(' || c == ')' || c == '!';
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '"') {
      std::string value;
      ++i;
      for (;;) {
        if (i >= text.size()) throw std::invalid_argument("xpc: unterminated string in requirement");
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i++];
      }
      ++i;
      tokens.push_back({std::move(value), true});
    } else if (isPunctuation(c)) {
      tokens.push_back({std::string(1, c), false});
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r' &&
             text[i] != '"' && !isPunctuation(text[i])) {
        ++i;
      }
      tokens.push_back({std::string(text.substr(start, i - start)), false});
    }
  }
  return tokens;
}

// ---- policy text ----

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

[[noreturn]] void lineError(std::size_t number, const std::string& what) {
  throw std::invalid_argument("line " + std::to_string(number) + ": " + what);
}

constexpr std::string_view kOrigin = "$ORIGIN";

// Why `st` may be changed by someone other than root or us, or empty. A directory with the sticky bit
// (such as /tmp) keeps others from renaming what root or we put in it, so it may be writable by all.
std::string changeableByOthers(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "is owned by user " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0)) {
    return "is writable by others";
  }
  return {};
}

// Resolves "$ORIGIN/..." in an executable path against `origin()`, the running program's directory.
std::string resolveOrigin(const std::string& value, const std::function<std::string()>& origin, std::size_t number) {
  if (value.compare(0, kOrigin.size(), kOrigin) != 0) return value;
  if (value.size() == kOrigin.size() || value[kOrigin.size()] != '/') {
    lineError(number, "$ORIGIN must be followed by /");
  }
  std::string directory;
  try {
    directory = origin();
  } catch (const std::runtime_error& e) {
    lineError(number, std::string("$ORIGIN: ") + e.what());
  }
  std::string path = directory + value.substr(kOrigin.size());
  // The program it names must be beyond other users' reach too (one that is not there yet matches no
  // peer until it is).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (const std::string why = changeableByOthers(st); !why.empty()) lineError(number, path + " " + why);
  }
  return path;
}

void appendList(std::vector<std::string>& to, const std::string& list, std::size_t number) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) lineError(number, "empty name in \"" + list + "\"");
    to.push_back(item);
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

PeerRule parseRule(const std::vector<std::string>& w, std::size_t number, const std::function<std::string()>& origin) {
  PeerRule rule;
  bool sawTeam = false;
  for (std::size_t i = 0; i < w.size(); i += 2) {
    const std::string& key = w[i];
    if (i + 1 >= w.size()) lineError(number, "\"" + key + "\" needs a value");
    const std::string& value = w[i + 1];
    if (key == "identifier" && i == 0) {
      rule.identifier = value;
    } else if (key == "team" && !sawTeam) {
      rule.team = value;
      sawTeam = true;
    } else if (key == "executable" && rule.executable.empty()) {
      rule.executable = resolveOrigin(value, origin, number);
      if (rule.executable.front() != '/') lineError(number, "executable must be an absolute path");
    } else if (key == "user" || key == "users") {
      appendList(rule.users, value, number);
    } else if (key == "group" || key == "groups") {
      appendList(rule.groups, value, number);
    } else {
      lineError(number, "unexpected \"" + key + "\"");
    }
  }
  if (rule.executable.empty()) lineError(number, "identifier " + rule.identifier + " has no executable");
  if (rule.users.empty() && rule.groups.empty()) lineError(number, "identifier " + rule.identifier + " allows nobody");
  return rule;
}

ServiceRule parseService(const std::vector<std::string>& w, std::size_t number) {
  ServiceRule rule;
  bool sawMode = false;
  for (std::size_t i = 0; i < w.size(); i += 2) {
    const std::string& key = w[i];
    if (i + 1 >= w.size()) lineError(number, "\"" + key + "\" needs a value");
    const std::string& value = w[i + 1];
    if (key == "service" && i == 0) {
      rule.service = value;
    } else if (key == "mode" && !sawMode) {
      if (value == "0600" || value == "600") {
        rule.mode = 0600;
      } else if (value == "0660" || value == "660") {
        rule.mode = 0660;
      } else if (value == "0666" || value == "666") {
        rule.mode = 0666;
      } else {
        lineError(number, "mode must be 0600, 0660 or 0666");
      }
      sawMode = true;
    } else if (key == "group" && !rule.group) {
      rule.group = value;
    } else {
      lineError(number, "unexpected \"" + key + "\"");
    }
  }
  if (!sawMode) lineError(number, "service " + rule.service + " has no mode");
  return rule;
}

}  // namespace

PeerRequirement PeerRequirement::parse(std::string_view text) {
  const std::vector<Token> t = tokenize(text);
  PeerRequirement requirement;
  bool sawIdentifier = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!t[i].quoted && (t[i].text == "or" || t[i].text == "not" || t[i].text == "!")) {
      throw std::invalid_argument("xpc: only requirements joined by \"and\" are supported");
    }
    if (!t[i].quoted && t[i].text == "identifier") {
      std::size_t v = i + 1;
      if (v < t.size() && !t[v].quoted && t[v].text == "=") ++v;
      if (v >= t.size() || t[v].text.empty() || (!t[v].quoted && isPunctuation(t[v].text[0]))) {
        throw std::invalid_argument("xpc: requirement has \"identifier\" without a value");
      }
      if (sawIdentifier) throw std::invalid_argument("xpc: requirement names two identifiers");
      requirement.identifier = t[v].text;
      sawIdentifier = true;
      i = v;
    } else if (!t[i].quoted && t[i].text == "[" && i + 4 < t.size() && t[i + 1].text == "subject.OU" &&
               t[i + 2].text == "]" && t[i + 3].text == "=" && (t[i + 4].quoted || !isPunctuation(t[i + 4].text[0]))) {
      if (requirement.team) throw std::invalid_argument("xpc: requirement names two teams");
      requirement.team = t[i + 4].text;
      i += 4;
    }
  }
  if (!sawIdentifier) throw std::invalid_argument("xpc: requirement names no identifier");
  return requirement;
}

std::string PeerPolicy::programDirectory() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    throw std::runtime_error(std::string("cannot read /proc/self/exe: ") + std::strerror(n < 0 ? errno : ENAMETOOLONG));
  }
  path.resize(static_cast<std::size_t>(n));
  // A program replaced while it runs (an upgrade) reads as "<path> (deleted)"; its directory is the same.
  const std::size_t last = path.rfind('/');
  if (last == std::string::npos) throw std::runtime_error("/proc/self/exe is not a path: " + path);
  std::string directory = std::move(path);
  directory.resize(last == 0 ? 1 : last);
  // Every directory from the program's up to the root must be beyond the reach of other users, or one
  // of them could put their own program where this policy points.
  for (std::string d = directory;;) {
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) throw std::runtime_error(d + ": " + std::strerror(errno));
    if (const std::string why = changeableByOthers(st); !why.empty()) throw std::runtime_error(d + " " + why);
    if (d == "/") break;
    const std::size_t slash = d.rfind('/');
    d.resize(slash == 0 ? 1 : slash);
  }
  return directory;
}

PeerPolicy PeerPolicy::builtIn() {
  // Parsed each time, as a file would be read: `$ORIGIN` is checked as things are now.
  return parse(XPC_BUILTIN_PEER_POLICY);
}

PeerPolicy PeerPolicy::parse(std::string_view text) {
  std::optional<std::string> directory;
  return parse(text, [&directory] {
    if (!directory) directory = programDirectory();
    return *directory;
  });
}

PeerPolicy PeerPolicy::parse(std::string_view text, const std::function<std::string()>& origin) {
  PeerPolicy policy;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (w[0] == "identifier") {
      PeerRule rule = parseRule(w, number, origin);
      for (const PeerRule& other : policy.rules) {
        if (other.identifier == rule.identifier) lineError(number, "identifier " + rule.identifier + " twice");
      }
      policy.rules.push_back(std::move(rule));
    } else if (w[0] == "service") {
      ServiceRule rule = parseService(w, number);
      for (const ServiceRule& other : policy.services) {
        if (other.service == rule.service) lineError(number, "service " + rule.service + " twice");
      }
      policy.services.push_back(std::move(rule));
    } else {
      lineError(number, "unknown rule \"" + w[0] + "\"");
    }
  }
  return policy;
}

std::string PeerPolicy::path() {
  if (const char* p = std::getenv("XPC_PEER_POLICY"); p != nullptr && *p != '\0') return p;
  return XPC_PEER_POLICY_PATH;
}

PeerPolicy PeerPolicy::load() {
  const char* configured = std::getenv("XPC_PEER_POLICY");
  const bool explicitPath = configured != nullptr && *configured != '\0';
  const std::string file = path();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT && !explicitPath) {
      try {
        return builtIn();
      } catch (const std::invalid_argument& e) {
        detail::log(std::string("the built-in peer policy, ") + e.what() + "; allowing nobody");
        return {};
      }
    }
    detail::log("peer policy " + file + ": " + std::strerror(errno) + "; allowing nobody");
    return {};
  }
  fnd::FileDescriptor owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    detail::log("peer policy " + file + " is not a regular file; allowing nobody");
    return {};
  }
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    detail::log("peer policy " + file + " may be changed by others; allowing nobody");
    return {};
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxPolicySize) {
    detail::log("peer policy " + file + " is too large; allowing nobody");
    return {};
  }
  std::string text(kMaxPolicySize + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      detail::log("peer policy " + file + ": " + std::strerror(errno) + "; allowing nobody");
      return {};
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
    if (size > kMaxPolicySize) {
      detail::log("peer policy " + file + " is too large; allowing nobody");
      return {};
    }
  }
  text.resize(size);
  try {
    return parse(text);
  } catch (const std::invalid_argument& e) {
    detail::log("peer policy " + file + ", " + e.what() + "; allowing nobody");
    return {};
  }
}

const PeerRule* PeerPolicy::ruleFor(const PeerRequirement& requirement) const {
  for (const PeerRule& rule : rules) {
    if (rule.identifier != requirement.identifier) continue;
    if (rule.team && requirement.team && *rule.team != *requirement.team) return nullptr;
    return &rule;
  }
  return nullptr;
}

ServiceRule PeerPolicy::serviceRule(std::string_view service) const {
  for (const ServiceRule& rule : services) {
    if (rule.service == service) return rule;
  }
  return ServiceRule{.service = std::string(service), .mode = 0666, .group = {}};
}

}  // namespace xpc
