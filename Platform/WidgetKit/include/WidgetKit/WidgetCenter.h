// Asking running hosts to reload: `WidgetCenter` for widget timelines, `ControlCenter` for controls.
//
// How the request travels, without a desktop session bus: every running host binds a datagram socket in
// the user's widget directory, "<runtime>/widgetkit", where <runtime> is $XDG_RUNTIME_DIR (an absolute
// path to an existing directory), else the user's private temporary directory. The directory is made
// with mode 0700 and used only when it is a real directory owned by the user with no access for group or
// others, so no other user can reach a host's socket. A reload sends one short datagram to each socket
// there; a host waiting on its socket wakes at once. A receiver also checks the sender's credentials
// (SCM_CREDENTIALS) and drops a request from another user. Sockets of hosts that are gone are removed by
// the next sender.
//
// Reloads never fail loudly: each operation gives the number of hosts reached (0 when none runs or the
// directory cannot be trusted).
//
// Thread safety: every operation may be called from any thread; a receiver is used by one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wk {

class WidgetCenter {
 public:
  static std::size_t reloadAllTimelines();
  static std::size_t reloadTimelines(std::string_view kind);
};

class ControlCenter {
 public:
  static std::size_t reloadAllControls();
  static std::size_t reloadControls(std::string_view kind);
};

struct ReloadRequest {
  enum class Target { timelines, controls };
  Target target = Target::timelines;
  std::optional<std::string> kind;  // none: every kind

  // Whether the request reloads `kind` of `target`.
  bool covers(Target t, std::string_view k) const { return t == target && (!kind || *kind == k); }
  friend bool operator==(const ReloadRequest&, const ReloadRequest&) = default;
};

// The widget directory described above, made when missing; none when it cannot be trusted or made.
std::optional<std::string> widgetRuntimeDirectory();

// A host's end: its socket in the widget directory, removed again when the receiver is destroyed.
class ReloadReceiver {
 public:
  // Throws std::system_error (or std::runtime_error when there is no trusted directory).
  static std::unique_ptr<ReloadReceiver> open();
  ~ReloadReceiver();
  ReloadReceiver(const ReloadReceiver&) = delete;
  ReloadReceiver& operator=(const ReloadReceiver&) = delete;

  // The descriptor to wait on (readable when a request may be pending).
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }
  // The next pending request from this user; none when nothing more is pending. Datagrams from another
  // user and malformed ones are dropped and counted.
  std::optional<ReloadRequest> receive();
  std::size_t refused() const { return refused_; }

 private:
  ReloadReceiver(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  std::size_t refused_ = 0;
};

}  // namespace wk
