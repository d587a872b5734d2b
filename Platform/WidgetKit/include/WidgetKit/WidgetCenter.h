// Asking running hosts to reload: `WidgetCenter` for widget timelines, `ControlCenter` for controls.
//
// A reload is a signal on the desktop's session bus that every host subscribes to: from the object
// `reloadObjectPath()`, interface `reloadInterface()` (the build setting WIDGETKIT_BUS_NAMESPACE followed
// by ".WidgetCenter1"), the signals
//
//   ReloadTimelines(s kind)    ReloadControls(s kind)    (an empty kind: every kind)
//
// A host takes requests from connections of its own user only. Without a session bus (an SSH login, a
// container) there is no desktop host to tell and nothing is sent; a host then follows its timelines'
// dates alone.
//
// Reloads never fail loudly: each operation gives whether the request went out on the bus.
//
// Thread safety: every operation may be called from any thread (each thread has its own connection); a
// receiver is used by one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bus {
class Connection;
}

namespace wk {

class WidgetCenter {
 public:
  static bool reloadAllTimelines();
  static bool reloadTimelines(std::string_view kind);
};

class ControlCenter {
 public:
  static bool reloadAllControls();
  static bool reloadControls(std::string_view kind);
};

struct ReloadRequest {
  enum class Target { timelines, controls };
  Target target = Target::timelines;
  std::optional<std::string> kind;  // none: every kind

  // Whether the request reloads `kind` of `target`.
  bool covers(Target t, std::string_view k) const { return t == target && (!kind || *kind == k); }
  friend bool operator==(const ReloadRequest&, const ReloadRequest&) = default;
};

// Where the signals come from and what they are called.
std::string reloadInterface();
std::string reloadObjectPath();
// The request a signal of `reloadInterface()` carries, from its member and its kind argument; none for
// another member or a kind longer than a kind can be.
std::optional<ReloadRequest> reloadRequestFrom(std::string_view member, std::string kind);

// A host's end: a connection of its own to the session bus, subscribed to the reload signals.
class ReloadReceiver {
 public:
  // None without a session bus. Listening when it returns: a request sent after is not missed.
  static std::unique_ptr<ReloadReceiver> open();
  ~ReloadReceiver();
  ReloadReceiver(const ReloadReceiver&) = delete;
  ReloadReceiver& operator=(const ReloadReceiver&) = delete;

  // The descriptor to wait on for reading (readable when a request may be pending).
  int descriptor() const;
  // The pending requests, in the order they came; empty when there are none.
  std::vector<ReloadRequest> receive();
  // Whether the bus is still there; once it has gone no request comes any more.
  bool connected() const;

 private:
  struct State;
  explicit ReloadReceiver(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace wk
