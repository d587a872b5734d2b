// How an app tells the system where it is and what it opens: a small JSON file named after the app's
// identifier, `app-intents/apps/<app-id>.json`, looked for in $XDG_DATA_HOME (default ~/.local/share),
// then in each directory of $XDG_DATA_DIRS (default /usr/local/share:/usr/share); for one identifier the
// first file found counts:
//
//   {"program": "/usr/bin/wexl", "arguments": ["intents", "perform"],
//    "name": "Wexl", "urlSchemes": ["wexl"], "openArguments": ["open"]}
//
// `program` and `arguments` start the app to perform one intent (the App Intents runtime's use);
// `urlSchemes` are the schemes of the links the app opens, and `openArguments` how its program opens one
// without its session service: the program, these arguments, then the URL. `name` is what messages call
// the app (its identifier otherwise). Only `program` is required.
//
// The declaration must be a regular file, not a symbolic link, owned by this user or root and writable
// by nobody else; the program's path must be absolute and name a regular executable file with the same
// ownership and mode. Anything else is refused before anything is started or called.
//
// Thread safety: every function may be called from any thread; each reads the files afresh.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ak {

struct AppDeclaration {
  std::string identifier = {};  // the app's identifier: the file's name without ".json"
  std::string file = {};        // where it was declared
  std::string program;
  std::vector<std::string> arguments = {};
  std::string name = {};  // how messages name the app; empty: not declared
  std::vector<std::string> urlSchemes = {};
  std::vector<std::string> openArguments = {};

  // `name`, or the identifier when the app declares none.
  std::string displayName() const { return name.empty() ? identifier : name; }
};

// No declaration could be used. what() is the sentence for the user.
class AppDeclarationError : public std::runtime_error {
 public:
  enum class Reason {
    notDeclared,  // no declaration names the app
    unsafe,       // the declaration or its program is not safe to start
  };
  AppDeclarationError(Reason reason, const std::string& message) : std::runtime_error(message), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// A reverse-domain name: letters, digits, '.', '-', '_'; not starting with a dot; at most 255 bytes.
bool validAppIdentifier(std::string_view identifier);

// Finds and checks the declaration of `appIdentifier`. Throws AppDeclarationError when there is none or
// it is not safe to use.
AppDeclaration findAppDeclaration(std::string_view appIdentifier);

// The app that declares it opens links of `scheme` (compared without regard to case): among the apps
// declared, each by the file that counts for its identifier, the first in the order of the data
// directories (by name within one). A declaration that is not safe is passed over. Throws
// AppDeclarationError (notDeclared) when no app declares the scheme, saying where it looked and which
// declarations it passed over, and why.
AppDeclaration findAppDeclarationForScheme(std::string_view scheme);

// Whether the process `pid` runs the file `program` (the same device and inode), looked at while a pidfd
// holds the process: a pid whose process has ended by the time the answer is in could name another.
bool processRunsProgram(pid_t pid, const std::string& program);

}  // namespace ak
