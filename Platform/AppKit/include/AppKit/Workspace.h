// The workspace: opens URLs the way the desktop reaches the app that handles them.
//
// The default opener (`DesktopURLOpener`) hands a URL to the app that declares its scheme
// (`findAppDeclarationForScheme`, AppKit/AppDeclaration.h), the way a desktop launcher reaches an app:
//   1. on the session bus, `org.freedesktop.Application.Open([url], {})` on the bus name <app-id> at the
//      object `bus::objectPathFor(app-id)` (the bus starts the app when it is not running), once the
//      name's owner is seen to be a connection of this user (or root) whose process runs the declared
//      program; the call goes to that connection's unique name and is waited for (at most 120 s);
//   2. without a session bus, or when the bus cannot start the app, its declared program started with
//      its `openArguments` and the URL, waited for;
//   3. only when no app declares the scheme, or the app declares no way to be reached without the bus,
//      the desktop's opener program, `xdg-open`.
// `$URL_OPENER`, when set and not empty, names the one program that opens URLs, in place of all of that
// (a program path, or a name looked up on PATH; it takes no arguments of its own).
//
// An opener program or the app's program is started directly with posix_spawn, never through a shell,
// with the URL's absolute text as one argument, so nothing in the URL is interpreted; its standard input
// is /dev/null, its output and error are this process's, and no other descriptor of this process reaches
// it. `open` waits for it to exit. A URL without a scheme is not handed to anything. Nothing is printed:
// why a URL was not opened is the caller's to tell, from `openReportingError`, whose error says in words
// what was tried and what went wrong.
//
// Tests and embedders may put another opener in its place (`setOpener`).
//
// Thread safety: every operation may be called from any thread; opens may run at the same time (each
// thread uses its own bus connection).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Foundation/Error.h>
#include <Foundation/Mutex.h>
#include <Foundation/URL.h>

namespace ak {

// Opens one URL; true when it was opened.
class URLOpener {
 public:
  virtual ~URLOpener() = default;
  virtual bool open(const fnd::URL& url) = 0;
  // The same, saying why not: none when the URL was opened. By default `open`'s answer, a refusal
  // given as `notOpenedError(url)`.
  virtual std::optional<fnd::Error> openReportingError(const fnd::URL& url);
};

// A URL that was not opened, for no reason known: LaunchServices' unknown error (NSOSStatusErrorDomain
// -10810), "The link <url> could not be opened."
fnd::Error notOpenedError(const fnd::URL& url);

// The opener program alone ($URL_OPENER, else xdg-open): true when it was started and exited with status 0.
// Otherwise the error says why: a URL without a scheme is `notOpenedError`; a program that could not
// be started, the POSIX error of starting it ("start xdg-open: No such file or directory"); one that
// exited with another status or was ended by a signal, NSOSStatusErrorDomain -10810 with what it did
// ("xdg-open could not open wexl://home: it exited with status 4.").
class ProgramURLOpener final : public URLOpener {
 public:
  bool open(const fnd::URL& url) override;
  std::optional<fnd::Error> openReportingError(const fnd::URL& url) override;
};

// LaunchServices' kLSApplicationNotFoundErr: no app could be reached to open a URL.
inline constexpr long kApplicationNotFoundError = -10814;

// The default opener described above. Its errors:
// - the app was reached and did not open the URL (its error reply, no answer in time, its program exited
//   with another status than 0), or the owner of its bus name is not the declared program:
//   NSOSStatusErrorDomain -10810, saying so ("Wexl could not open wexl://x: /usr/bin/wexl open exited
//   with status 1.");
// - its program could not be started: the POSIX error, naming the app and the program;
// - no app could be reached and the opener program failed too: NSOSStatusErrorDomain -10814, saying why
//   the app was not reached and what became of the opener ("No app could be reached to open wexl://x.
//   There is no session bus, and no app declares that it opens wexl: links (looked in …). xdg-open, the
//   last resort, exited with status 3.");
// - with $URL_OPENER set, `ProgramURLOpener`'s.
class DesktopURLOpener final : public URLOpener {
 public:
  bool open(const fnd::URL& url) override;
  std::optional<fnd::Error> openReportingError(const fnd::URL& url) override;
};

class Workspace {
 public:
  // The process's workspace; made on first use and never destroyed.
  static Workspace& shared();

  // Opens `url` with the current opener; true when it was opened. Blocks until the opener is done.
  bool open(const fnd::URL& url);
  // The same, saying why not: none when it was opened.
  std::optional<fnd::Error> openReportingError(const fnd::URL& url);

  // Every URL `open` was given in this process, in order, whether or not it could be opened.
  std::vector<fnd::URL> opened() const;

  // Replaces the opener; none puts the default back.
  void setOpener(std::shared_ptr<URLOpener> opener);

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

 private:
  Workspace();

  mutable fnd::Mutex mutex_;
  std::shared_ptr<URLOpener> opener_ GUARDED_BY(mutex_);
  std::vector<fnd::URL> opened_ GUARDED_BY(mutex_);
};

}  // namespace ak
