// Peer requirements and the policy that says which process meets them.
//
// A connection's peer requirement is code-signing requirement text, for example
//   anchor apple generic and certificate leaf[subject.OU] = "TEAM123456" and identifier "com.example.app"
// Of it only the identifier and the team (`leaf[subject.OU]`) count; the other clauses must be joined
// by `and` (no `or`, no `!`). The policy maps the identifier to what it means here: an installed
// executable, and the users allowed to run it. An identifier the policy does not name matches nothing.
//
// The policy file is `$XPC_PEER_POLICY` when that is set, otherwise the file the build names
// (XPC_PEER_POLICY_PATH). One rule per line; `#` starts a comment; words are separated by blanks:
//
//   identifier com.example.app team TEAM123456 executable /usr/bin/example users root group example
//   service com.example.app.service mode 0660 group example
//
// An `identifier` rule needs an absolute `executable` (or one that starts with `$ORIGIN/`: the directory
// of the program reading the policy, so that an installed service names the app installed beside it
// under whatever prefix; that directory, every one above it and the program itself must be owned by
// root or us and not writable by others, or the policy does not parse) and at least one of `user`/`users` (names or
// numeric ids, comma-separated, the word may repeat) and `group`/`groups` (names, the same way);
// `team`, when given, must equal the requirement's team. A peer is allowed when it runs that executable
// (the same file: device and inode) and its user is listed, or is a member of a listed group (its
// primary group, its supplementary groups in the user database, or the group it runs with).
// A `service` rule sets the file mode (0600, 0660 or 0666) and optionally the group of that service's
// listening socket; without one a socket is 0666 and the peer requirement guards it.
//
// When the file does not exist and $XPC_PEER_POLICY is unset, the built-in policy applies: policy text
// the build configures (XPC_BUILTIN_PEER_POLICY; empty, it allows nobody).
// A file that cannot be read, is writable by anyone but its owner, is owned by neither root nor us,
// or does not parse allows nobody, and the reason goes to stderr. The policy is read afresh for every
// check, so an edit applies to the next connection. Thread safe: plain values and pure functions.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xpc {

struct PeerRequirement {
  std::string identifier = {};
  std::optional<std::string> team = {};

  // Reads requirement text. Throws std::invalid_argument when it names no identifier, names two, or
  // uses `or`, `!` or `not`.
  static PeerRequirement parse(std::string_view text);
  friend bool operator==(const PeerRequirement&, const PeerRequirement&) = default;
};

struct PeerRule {
  std::string identifier = {};
  std::optional<std::string> team = {};
  std::string executable = {};
  std::vector<std::string> users = {};
  std::vector<std::string> groups = {};
  friend bool operator==(const PeerRule&, const PeerRule&) = default;
};

struct ServiceRule {
  std::string service = {};
  mode_t mode = 0666;
  std::optional<std::string> group = {};
  friend bool operator==(const ServiceRule&, const ServiceRule&) = default;
};

struct PeerPolicy {
  std::vector<PeerRule> rules = {};
  std::vector<ServiceRule> services = {};

  // The policy that applies when there is no file, as the build configures it. Throws
  // std::invalid_argument when that text does not parse.
  static PeerPolicy builtIn();
  // Parses policy text. Throws std::invalid_argument naming the line for what does not parse.
  static PeerPolicy parse(std::string_view text);
  // The same, with `$ORIGIN` standing for what `origin` gives (called only when the text uses it; a
  // std::runtime_error it throws becomes the line's error).
  static PeerPolicy parse(std::string_view text, const std::function<std::string()>& origin);
  // The directory of the running program's executable, checked as `$ORIGIN` needs. Throws
  // std::runtime_error saying why it cannot be used.
  static std::string programDirectory();
  // Reads the policy file as described above; never throws.
  static PeerPolicy load();
  // The file `load` reads.
  static std::string path();

  // The rule that `requirement` maps to, or null: the identifier is unknown, or the teams differ.
  const PeerRule* ruleFor(const PeerRequirement& requirement) const;
  // How to bind `service`'s socket.
  ServiceRule serviceRule(std::string_view service) const;

  friend bool operator==(const PeerPolicy&, const PeerPolicy&) = default;
};

}  // namespace xpc
