// `widget-host tray`: the plug-in's controls in the desktop's tray, as a client of the widget host's
// session service (`widget-host serve`). It loads no plug-in and works out no value of its own: what it
// shows comes from the service's RenderControl and Render JSON, and every click goes back through
// ClickControl or Click.
//
// On the session bus it owns "org.kde.StatusNotifierItem-<pid>-1" and offers two objects:
// - /StatusNotifierItem, org.kde.StatusNotifierItem: the connection control's symbol as the icon (drawn at
//   16 … 64 pixels by the view layer, in the control's tint when on), its title and value as the tool tip,
//   the status Active (on), Passive (off) or NeedsAttention (the control's click does not know the
//   status), ItemIsMenu true and the menu at /MenuBar. It registers with org.kde.StatusNotifierWatcher,
//   now or once one appears, and again whenever the watcher is replaced.
// - /MenuBar, com.canonical.dbusmenu: the connection control as a check item; the connection widget's mode
//   bar (medium) as radio items, the one in use checked; the mode control and the exit node control as
//   check items; the group widget's rows (large) as radio items in a submenu, its footer a disabled item;
//   then the connection widget's link ("Open …") and the board ("Widgets…").
//
// The kinds are the app's (the service's AppIdentifier): <app>.control.connection, <app>.control.mode,
// <app>.control.exit, <app>.widget.connection and <app>.widget.group; a kind the plug-in does not offer
// is left out of the menu.
//
// Changes: the service's Changed signals, and a new owner of its name, have everything read again; what
// changed is announced (NewIcon, NewToolTip, NewStatus, NewTitle, LayoutUpdated with a new revision). It
// never polls. With --json it prints its events, one object a line: "registered", "waiting" (for a
// watcher), "changed", "clicked", "error", "stopped".
//
// Lifetime: until SIGINT or SIGTERM (exit 0). Without a session bus, or when the service cannot be read
// at the start, it fails (exit 1).
#pragma once

#include <iosfwd>

namespace CLI {
class App;
}

namespace wk::host {

class TrayCommand {
 public:
  explicit TrayCommand(CLI::App& app);
  TrayCommand(const TrayCommand&) = delete;
  TrayCommand& operator=(const TrayCommand&) = delete;

  bool chosen() const;
  int run(std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* command_ = nullptr;
  bool json_ = false;
};

}  // namespace wk::host
