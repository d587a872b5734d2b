// `widget-host serve`: the widget host as a session service. It loads the plug-in once and offers its
// widgets and controls to the desktop's surfaces (a board, a tray menu, a shell extension) on the session
// bus, under the name `wk::hostServiceName()` ("co.vek.wexl.WidgetHost"), at the one object
// `wk::hostServiceObjectPath()`, with the interface `wk::hostServiceInterface()`:
//
//   ListWidgets() -> (a(ssas) widgets)           each widget's kind, display name and families
//                                                ("small", "medium", "large")
//   ListControls() -> (a(ss) controls)           each control's kind and display name
//   Render(s kind, s family, a{ss} configuration, a{sv} options) -> (ay png, s json)
//   RenderControl(s kind, a{ss} configuration, a{sv} options) -> (ay png, s json)
//   Click(s kind, s family, a{ss} configuration, d x, d y, a{sv} options) -> (b performed, s message)
//   ClickControl(s kind, a{ss} configuration) -> (b performed, s message)
//   property AppIdentifier s                     the app the bundle belongs to ("" for none)
//   signal Changed(s kind, s reason)             reason: "entry date", "reload date", "reload requested"
//
// `configuration` is NAME=VALUE pairs of the configuration intent's parameters, as `--config` takes
// them (an entity by its identifier; a list parameter once per element). `options` are those of
// `render`, by their long names: "scale" (d, device pixels per point, 0.25 to 8; default 2), "appearance"
// (s: "light", "dark"), "rendering" (s: "full" or "fullColor", "accented", "vibrant"; widgets only) and
// "text-size" (s: "regular", "accessibility1" … "accessibility5"). Render gives the PNG and the JSON that
// `render --json` prints (the entry, the accessibility tree, the hit regions in points, the layout dump);
// RenderControl the tile that `control` draws and the JSON of `control --json`. Click draws the widget as
// Render would (the options matter: the text size changes the layout) and clicks the point (points from
// the top-left corner) as `click` does; ClickControl asks for the state the tile does not show, as
// `control-click` does. An intent is performed in the app's process, a link opened with the workspace's
// opener, each on a thread of its own: the answer comes when it has run, and other calls are answered
// meanwhile. A click that reaches nothing, or whose intent or link failed, answers `performed` false with
// the reason.
//
// Errors: a kind, family, configuration, option or point that is not one gives
// org.freedesktop.DBus.Error.InvalidArgs with the message the command line would print; a provider that
// does not answer gives org.freedesktop.DBus.Error.Failed; more clicks running than the host takes,
// org.freedesktop.DBus.Error.LimitsExceeded. The service goes on serving after any of them.
//
// Changes. The host keeps the timeline of each (kind, family, configuration) drawn and draws from it until
// its reload date, as the system's host does; it sends Changed when the entry shown changes (at the next
// entry's date) and at the reload date (the next Render asks the provider again), sleeping in between. The
// app's reload requests (the WidgetCenter1 signals) send Changed at once for each kind of the bundle they
// cover, widgets for ReloadTimelines and controls for ReloadControls; a control's value is asked afresh on
// every RenderControl. A performed click lets go of its widget's timelines, so that the next Render is fresh.
//
// Threads: the plug-in's providers, layout and drawing run on the main thread, which is the main actor's
// and the bus connection's; clicks run on worker threads and answer through `bus::Call`.
//
// Lifetime: until SIGINT or SIGTERM, or once nothing was asked for `--idle-exit` seconds and no click is
// running; the name is given up first and the clicks running are answered before the end. Without a
// session bus, or with the name taken, it fails (exit status 1).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace wk::host {

struct ServeOptions {
  std::string plugin;
  std::optional<double> idleExit;  // seconds
  bool json = false;
};

// Adds the `serve` command to `app`; `run` performs it once the command line is parsed.
class ServeCommand {
 public:
  explicit ServeCommand(CLI::App& app);
  ServeCommand(const ServeCommand&) = delete;
  ServeCommand& operator=(const ServeCommand&) = delete;

  bool chosen() const;
  // Serves until stopped (see above). Prints what happens on `out` (one JSON object a line with --json),
  // errors on `err`. Throws PluginError when the plug-in is refused.
  int run(std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* command_ = nullptr;
  ServeOptions options_;
};

}  // namespace wk::host
