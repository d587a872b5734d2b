// The workspace: opens URLs with the program the desktop has for them.
//
// The default opener starts `$URL_OPENER` when it is set and not empty (a program path, or a name looked
// up on PATH; it takes no arguments of its own), else `xdg-open`, with the URL's absolute text as its one
// argument. The program is started directly with posix_spawnp, never through a shell, so nothing in the
// URL is interpreted; its standard input is /dev/null, its output and error are this process's, and no
// other descriptor of this process reaches it. `open` waits for it to exit. A URL without a scheme is not
// handed to any program. Nothing is printed: why a URL was not opened is the caller's to tell, from
// `openReportingError`.
//
// Tests and embedders may put another opener in its place (`setOpener`).
//
// Thread safety: every operation may be called from any thread; opens may run at the same time.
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

// The default opener described above: true when the program was started and exited with status 0.
// Otherwise the error says why: a URL without a scheme is `notOpenedError`; a program that could not
// be started, the POSIX error of starting it ("start xdg-open: No such file or directory"); one that
// exited with another status or was ended by a signal, NSOSStatusErrorDomain -10810 with what it did
// ("xdg-open could not open wexl://home: it exited with status 4.").
class ProgramURLOpener final : public URLOpener {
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
