/*
 * Parses the host's command line and runs the chosen subcommand. Render and click share one path:
 * the typed options become settings, the plug-in is loaded, the widget is asked for an answer and
 * an entry of it is drawn; render then reports the drawing and click looks up what lies under the
 * point. Both try the kind as a control first. Watch repeats the asking and drawing in a loop that
 * sleeps in poll between dates, reload requests and signals. Failures thrown on the way are turned
 * into a message and an exit status in runCommand, while board replaces the process before any
 * parsing.
 */
#include "Commands.h"

#include <cstdio>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>

#include "AppIntents/InApp.h"
#include "AppKit/Workspace.h"
#include "CommandLine/CommandLine.h"
#include "ConfigureCommand.h"
#include "ControlCommands.h"
#include "GalleryCommand.h"
#include "PerformIntent.h"
#include "ServeCommand.h"
#include "TrayCommand.h"
#include "WidgetHost.h"
#include "WidgetKit/WidgetCenter.h"

#ifndef WIDGET_HOST_VERSION
#define WIDGET_HOST_VERSION "0"
#endif
#ifndef WIDGET_HOST_LIBEXECDIR
// With this fallback boardProgram() looks in the same directory twice, which costs one more lookup
// and changes nothing.
#define WIDGET_HOST_LIBEXECDIR "libexec"
#endif

namespace wk::host {
namespace {

// What render, click and watch share: the options as typed, checked into settings by `settings()`.
struct Options {
  std::string plugin;
  std::string kind;
  std::string family = "small";
  std::string appearance = "light";
  std::string rendering = "full";
  std::string textSize = "regular";
  // Watch offers no --request, so there this default stands.
  std::string request = "timeline";
  bool preview = false;
  std::vector<std::string> config;
  // Device pixels per point: at 2, a length of 100 points covers 200 pixels.
  double scale = 2;
  // Kept as typed; empty means no moment was given, and the settings' own default stays.
  std::string at;
  std::string png;
  // Bound to an option by render alone, so it stays empty for click and watch and writeImages()
  // skips it.
  std::string svg;
  bool json = false;

  // Call it after parsing: the lookups are dereferenced untested and rely on the checks set in
  // addRenderOptions(). The --config pairs have no such check, so a malformed one throws here.
  RenderSettings settings() const {
    RenderSettings s;
    s.family = *familyNamed(family);
    s.appearance = appearance == "dark" ? ui::ColorScheme::dark : ui::ColorScheme::light;
    s.rendering = *renderingModeNamed(rendering);
    s.textSize = *textSizeNamed(textSize);
    s.request = *requestNamed(request);
    s.preview = preview;
    for (const std::string& pair : config) {
      // Splits at the first equals sign, so “title=a=b” sets title to “a=b” and “title=” sets it
      // to empty text, while “=x” is refused for having no name. A name given twice is passed on
      // twice, in the order typed.
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos || eq == 0) throw UsageError("--config wants NAME=VALUE, not “" + pair + "”");
      s.configuration.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    s.scale = scale;
    if (!at.empty()) s.at = *parseDate(at);
    return s;
  }
};

// The options are bound by reference, so the Options object must outlive the parsing and stay
// where it is. A name added to a choice list here must also be known to the lookup in settings().
void addRenderOptions(CLI::App& c, Options& o, bool withRequest) {
  c.add_option("KIND", o.kind, "The widget's kind")->required();
  c.add_option("--plugin", o.plugin, "The plug-in to load (default: $WIDGET_PLUGIN, else the installed one)");
  c.add_option("--family", o.family, "small, medium or large (default small)")->check(cmd::oneOf({"small", "medium", "large"}));
  c.add_option("--appearance", o.appearance, "light or dark (default light)")->check(cmd::oneOf({"light", "dark"}));
  c.add_option("--rendering", o.rendering, "full, accented or vibrant (default full)")
      ->check(cmd::oneOf({"full", "accented", "vibrant"}));
  c.add_option("--text-size", o.textSize, "regular or accessibility1 … accessibility5 (default regular)")
      ->check(cmd::oneOf(textSizeNames()));
  if (withRequest) {
    c.add_option("--request", o.request, "placeholder, snapshot or timeline (default timeline)")
        ->check(cmd::oneOf({"placeholder", "snapshot", "timeline"}));
  }
  c.add_flag("--preview", o.preview, "Ask as the widget gallery does");
  c.add_option("--config", o.config, "Set a configuration parameter, NAME=VALUE (repeatable)");
  c.add_option("--scale", o.scale, "Device pixels per point (default 2)")->check(cmd::number(0.25, 8));
  // An empty string from the validator means the value is accepted; other text is the complaint.
  // It tests with the same parseDate() that settings() dereferences later.
  c.add_option("--at", o.at, "The moment to show: seconds since 2001-01-01T00:00:00Z, or YYYY-MM-DDTHH:MM:SSZ")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string { return parseDate(v) ? std::string() : "“" + v + "” is no date"; },
          "DATE"));
  c.add_option("--png", o.png, "Draw the widget to this PNG file");
  cmd::addJSONFlag(c, o.json);
}

// The plug-in's intents run in the app it belongs to; a plug-in that names no app leaves the choice to
// $APP_INTENTS_MAIN_APP.
WidgetPlugin loadPlugin(const std::string& given) {
  // An empty path stands for “not given” and selects the default plug-in.
  WidgetPlugin plugin = WidgetPlugin::load(given.empty() ? defaultPluginPath() : given);
  // Done as part of loading, so the identifier is in place before a command can run one of the
  // plug-in's intents.
  ai::setMainAppIdentifier(plugin.bundle().containingAppIdentifier());
  return plugin;
}

std::string familiesText(const std::vector<WidgetFamily>& families) {
  std::string out;
  // The separator goes in front of each name but the first, so an empty list gives empty text.
  for (WidgetFamily f : families) out += std::string(out.empty() ? "" : ", ") + std::string(shortName(f));
  return out;
}

int list(const std::string& pluginPath, bool json, std::ostream& out) {
  const WidgetPlugin plugin = loadPlugin(pluginPath);
  const std::vector<WidgetConfiguration> widgets = plugin.bundle().widgets();
  const std::vector<ControlConfiguration> controls = plugin.bundle().controls();
  // The JSON form is one object on one line and returns before the text form, so the two never mix
  // on the output.
  if (json) {
    out << "{\"plugin\":" << jsonString(plugin.path()) << ",\"widgets\":[";
    for (std::size_t i = 0; i < widgets.size(); ++i) {
      const WidgetInfo& w = widgets[i].info();
      // The comma comes before each element except the first, which keeps an empty list valid as
      // “[]”.
      out << (i ? "," : "") << "{\"kind\":" << jsonString(w.kind) << ",\"displayName\":" << jsonString(w.displayName)
          << ",\"description\":" << jsonString(w.description) << ",\"families\":[";
      for (std::size_t j = 0; j < w.supportedFamilies.size(); ++j) {
        out << (j ? "," : "") << jsonString(shortName(w.supportedFamilies[j]));
      }
      out << "],\"configurable\":" << (widgets[i].isConfigurable() ? "true" : "false") << "}";
    }
    out << "],\"controls\":[";
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const ControlConfiguration& c = controls[i];
      out << (i ? "," : "") << "{\"kind\":" << jsonString(c.kind()) << ",\"displayName\":" << jsonString(c.displayName())
          << ",\"description\":" << jsonString(c.description())
          << ",\"configurable\":" << (c.isConfigurable() ? "true" : "false") << "}";
    }
    out << "]}\n";
    return cmd::kSuccess;
  }
  out << "Widgets:\n";
  if (widgets.empty()) out << "  none\n";
  for (const WidgetConfiguration& w : widgets) {
    out << "  " << w.kind() << ": " << w.info().displayName << " (" << familiesText(w.info().supportedFamilies)
        << (w.isConfigurable() ? "; configurable" : "") << ")\n    " << w.info().description << "\n";
  }
  out << "Controls:\n";
  if (controls.empty()) out << "  none\n";
  for (const ControlConfiguration& c : controls) {
    out << "  " << c.kind() << ": " << c.displayName() << (c.isConfigurable() ? " (configurable)" : "") << "\n    "
        << c.description() << "\n";
  }
  return cmd::kSuccess;
}

// What render and click share: the plug-in loaded, the widget asked and drawn.
struct Prepared {
  // Filled by position in prepare(), so the order of these fields must match its return statement.
  WidgetConfiguration widget;
  RenderSettings settings;
  std::unique_ptr<ai::AnyIntent> configuration;
  Answer answer;
  DrawnWidget drawn;
};

// The metrics and the text system belong to the caller, which goes on using the same ones to
// measure the widget and write the images, so that those agree with the drawing.
Prepared prepare(const Options& o, const WidgetMetrics& metrics, ui::TextSystem& text) {
  const WidgetPlugin plugin = loadPlugin(o.plugin);
  WidgetConfiguration widget = widgetOf(plugin.bundle(), o.kind);
  RenderSettings settings = o.settings();
  // Checked before the configuration is built and the provider asked, so that no work is done for
  // a family the widget does not offer.
  checkFamily(widget, settings.family);
  std::unique_ptr<ai::AnyIntent> configuration =
      configurationFor(widget.configurationInfo(), widget.makeConfiguration(), settings.configuration);
  Answer answer = ask(widget, settings, configuration.get(), metrics);
  DrawnWidget drawn = draw(widget, answer, settings, metrics, text);
  // The moves come last because asking and drawing still read these values.
  return {std::move(widget), std::move(settings), std::move(configuration), std::move(answer), std::move(drawn)};
}

void writeImages(const Options& o, const DrawnWidget& drawn, ui::TextSystem& text) {
  // The two paths are independent: both, one or neither may be set. Watch calls this at each
  // redraw with the same path, so the PNG there shows the latest entry.
  if (!o.png.empty()) ui::render(drawn.root, text, drawn.renderOptions).writePNG(o.png);
  if (!o.svg.empty()) ui::writeSVG(drawn.root, text, o.svg, drawn.renderOptions);
}

std::string entryText(const Answer& a, std::size_t index) {
  // The index counts from 0 and the text from 1: index 0 of three entries reads “entry 1 of 3”.
  // The index must lie within the entries, since it is not checked here.
  std::string text = std::string(nameOf(a.request)) + " entry " + std::to_string(index + 1) + " of " +
                     std::to_string(a.timeline.entries.size()) + " dated " + isoDate(a.timeline.entries[index].date);
  // The reload date is mentioned for a timeline alone; a placeholder or snapshot ends after its
  // date.
  if (a.request == Request::timeline) {
    text += a.reloadAt ? "; next timeline at " + isoDate(*a.reloadAt) : std::string("; reloads only when asked");
  }
  return text;
}

// A control as the host shows it: its toggle for the preview value (--preview) or the current value.
struct PreparedControl {
  // Held together because the JSON and text forms take the kind from the control and the state
  // from the toggle.
  ControlConfiguration control;
  ControlToggle toggle;
};

// An empty result means that no control has this kind, and the caller goes on to treat it as a
// widget. A kind borne by both is therefore taken as the control.
std::optional<PreparedControl> prepareControl(const Options& o) {
  const WidgetPlugin plugin = loadPlugin(o.plugin);
  std::optional<ControlConfiguration> control = plugin.bundle().control(o.kind);
  if (!control) return std::nullopt;
  // Refused before the control is asked for its value, so a wrong option does not set off that
  // work.
  if (!o.png.empty() || !o.svg.empty()) {
    throw UsageError("the control " + o.kind + " is not drawn by render; widget-host control draws its tile");
  }
  const RenderSettings settings = o.settings();
  const std::unique_ptr<ai::AnyIntent> configuration =
      configurationFor(control->configurationInfo(), control->makeConfiguration(), settings.configuration);
  // The preview comes back directly, but the current value arrives through a callback;
  // awaitValue() turns that into a plain return value, so both cases end with a toggle in hand.
  ControlToggle toggle = settings.preview ? control->preview(configuration.get())
                                          : awaitValue<ControlToggle>(
                                                [&](std::function<void(ControlToggle)> done) {
                                                  control->current(configuration.get(), std::move(done));
                                                },
                                                "current value");
  return PreparedControl{std::move(*control), std::move(toggle)};
}

// Absent symbols, tint and click are left out of the object rather than written as null, so a
// reader must test for the member.
std::string controlJSON(const PreparedControl& p, bool preview) {
  const ControlToggle& t = p.toggle;
  const ControlValueLabel label = t.valueLabelFor(t.isOn);
  std::string out = "{\"kind\":" + jsonString(p.control.kind()) + ",\"control\":true,\"value\":" +
                    jsonString(preview ? "preview" : "current") + ",\"toggle\":{\"title\":" + jsonString(t.title);
  if (t.symbol) out += ",\"symbol\":" + jsonString(*t.symbol);
  out += std::string(",\"isOn\":") + (t.isOn ? "true" : "false") + ",\"valueLabel\":{\"text\":" + jsonString(label.text);
  if (label.symbol) out += ",\"symbol\":" + jsonString(*label.symbol);
  out += "}";
  if (t.tint) {
    // The tint is resolved for the light scheme whatever --appearance says.
    const ui::ColorValue c = t.tint->resolved(ui::ColorScheme::light);
    char hex[16];
    // Each channel runs from 0 to 1 and is scaled and rounded to a byte: 0.5 becomes 127.5, then
    // 128, printed as 80.
    std::snprintf(hex, sizeof(hex), "#%02X%02X%02X", int(std::lround(c.r * 255)), int(std::lround(c.g * 255)),
                  int(std::lround(c.b * 255)));
    out += ",\"tint\":" + jsonString(hex);
  }
  // Describes what a click would run without running it. The test matters because a toggle's
  // action need not hold an intent.
  if (ai::intentCallOf(t.action)) out += ",\"click\":" + jsonString(t.clickCall().description());
  // The first brace closes the toggle and the second the whole object.
  return out + "}}";
}

int render(const Options& o, std::ostream& out) {
  if (const std::optional<PreparedControl> c = prepareControl(o)) {
    if (o.json) {
      out << controlJSON(*c, o.preview) << "\n";
    } else {
      const ControlValueLabel label = c->toggle.valueLabelFor(c->toggle.isOn);
      out << c->control.kind() << ": " << c->toggle.title << ", " << label.text
          << (label.symbol ? " (" + *label.symbol + ")" : std::string()) << "\n";
    }
    return cmd::kSuccess;
  }
  const WidgetMetrics metrics;
  ui::TextSystem text;
  const Prepared p = prepare(o, metrics, text);
  // Written before anything is printed, so a failed write that throws leaves no “Drew” line
  // behind.
  writeImages(o, p.drawn, text);
  if (o.json) {
    out << renderJSON(p.widget, p.answer, p.drawn, p.settings, metrics) << "\n";
  } else {
    const ui::Size size = metrics.size(p.settings.family);
    out << p.widget.kind() << " (" << shortName(p.settings.family) << ", " << size.width << "×" << size.height
        << " points): " << entryText(p.answer, p.drawn.entryIndex) << "\n";
    if (!o.png.empty()) out << "Drew " << o.png << "\n";
    if (!o.svg.empty()) out << "Drew " << o.svg << "\n";
  }
  return cmd::kSuccess;
}

// Runs a clicked intent and says what became of it; the one place a click hands an intent on.
int runClickedIntent(const std::string& hit, const ai::IntentCall& call, bool json, std::ostream& out,
                     std::ostream& err) {
  const IntentOutcome outcome = performIntent(call);
  // The JSON line is written for success and failure alike. A failure also goes to the error
  // stream and the exit status, so a program can rely on either.
  if (json) {
    out << "{\"hit\":" << jsonString(hit) << ",\"intent\":" << jsonString(call.description())
        << ",\"performed\":" << (outcome.performed ? "true" : "false") << ",\"message\":" << jsonString(outcome.message)
        << "}\n";
  }
  if (!outcome.performed) {
    cmd::printError(err, "widget-host click", call.description() + ": " + outcome.message);
    return cmd::kFailure;
  }
  if (!json) out << "Ran " << call.description() << ": " << outcome.message << "\n";
  return cmd::kSuccess;
}

// The coordinates are optional because a control needs none; any given for a control are ignored.
int click(const Options& o, std::optional<double> px, std::optional<double> py, std::ostream& out, std::ostream& err) {
  if (const std::optional<PreparedControl> c = prepareControl(o)) {
    // A control is one toggle: a click anywhere asks for the state it does not show.
    if (!ai::intentCallOf(c->toggle.action)) {
      cmd::printError(err, "widget-host click", "the control " + o.kind + " carries no intent");
      return cmd::kFailure;
    }
    return runClickedIntent("control", c->toggle.clickCall(), o.json, out, err);
  }
  if (!px || !py) throw UsageError("a widget is clicked at a point: give X and Y");
  const double x = *px, y = *py;
  const WidgetMetrics metrics;
  ui::TextSystem text;
  const Prepared p = prepare(o, metrics, text);
  const ui::Size size = metrics.size(p.settings.family);
  // The left and top edges belong to the widget and the right and bottom ones do not: at a width
  // of 100, 99.9 is inside and 100 is outside.
  if (x < 0 || y < 0 || x >= size.width || y >= size.height) {
    char point[96];
    std::snprintf(point, sizeof point, "(%g, %g)", x, y);
    throw UsageError(std::string("the point ") + point + " lies outside the " + std::string(shortName(p.settings.family)) +
                     " widget (" + std::to_string(static_cast<int>(size.width)) + "\u00D7" +
                     std::to_string(static_cast<int>(size.height)) + " points)");
  }
  const std::optional<ClickTarget> target = clickTarget(p.widget, p.drawn, {x, y});
  // The second argument must be a finished JSON member, name and quoted value, because it is
  // inserted as it stands. In text mode just the message is printed.
  auto report = [&](const std::string& what, const std::string& how, bool ok, const std::string& message) {
    if (o.json) {
      out << "{\"hit\":" << jsonString(what) << "," << how << ",\"performed\":" << (ok ? "true" : "false")
          << ",\"message\":" << jsonString(message) << "}\n";
    } else {
      out << message << "\n";
    }
  };
  if (!target) {
    cmd::printError(err, "widget-host click", "nothing in " + p.widget.kind() + " takes a click there");
    return cmd::kFailure;
  }
  // The intent is looked at first, so a target holding both an intent and a link runs the intent.
  if (target->intent) return runClickedIntent(target->what, *target->intent, o.json, out, err);
  if (target->url) {
    const std::optional<fnd::URL> url = fnd::URL::fromString(*target->url);
    const std::string how = "\"url\":" + jsonString(*target->url);
    // An empty result means the link opened. Text that does not parse as a URL gets a blank error
    // as a mark of failure, which the message below leaves undescribed.
    std::optional<fnd::Error> failure = url ? ak::Workspace::shared().openReportingError(*url)
                                            : std::optional<fnd::Error>(fnd::Error{});
    if (!url || failure) {
      const std::string message = "the link " + *target->url + " could not be opened" +
                                  (url && failure ? ": " + cmd::describe(*failure) : std::string());
      // Limited to JSON, because in text mode report() would print the same message on the output
      // that printError() puts on the error stream.
      if (o.json) report(target->what, how, false, message);
      cmd::printError(err, "widget-host click", message);
      return cmd::kFailure;
    }
    report(target->what, how, true, "Opened " + *target->url);
    return cmd::kSuccess;
  }
  cmd::printError(err, "widget-host click", "the " + target->what + " there has no action");
  return cmd::kFailure;
}

// Blocks SIGINT and SIGTERM and gives a descriptor that reads them.
int signalDescriptor() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocking has to come first: an unblocked SIGINT or SIGTERM would take its default action and
  // end the process instead of reaching the descriptor. The signals stay blocked after this
  // returns.
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) throw std::system_error(errno, std::generic_category(), "sigprocmask");
  // The caller owns the descriptor and closes it. Close-on-exec keeps it out of programs started
  // from here.
  const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  return fd;
}

int watch(const Options& o, std::ostream& out) {
  const WidgetMetrics metrics;
  ui::TextSystem text;
  const WidgetPlugin plugin = loadPlugin(o.plugin);
  const WidgetConfiguration widget = widgetOf(plugin.bundle(), o.kind);
  RenderSettings settings = o.settings();
  // The loop lives on the entries' dates and the reload date, so it asks for a timeline whatever
  // the settings held.
  settings.request = Request::timeline;
  settings.at.reset();  // a watch follows the clock
  checkFamily(widget, settings.family);
  const std::unique_ptr<ai::AnyIntent> configuration =
      configurationFor(widget.configurationInfo(), widget.makeConfiguration(), settings.configuration);
  // Listening before the first request, so that a reload asked for meanwhile is not lost. Without a
  // session bus nobody can ask: the timeline's dates alone say when.
  std::unique_ptr<ReloadReceiver> receiver = ReloadReceiver::open();
  // Set up before the first request, so a signal that comes while the provider is working is held
  // and found by the first poll.
  const int signals = signalDescriptor();

  Answer answer = ask(widget, settings, configuration.get(), metrics);
  std::optional<std::size_t> shown;
  // Text in here forces a redraw on the next pass, and it doubles as the cause that is reported.
  std::string reason = "first timeline";
  for (;;) {
    const fnd::Date now = fnd::Date::now();
    const std::optional<std::size_t> index = entryIndexAt(answer.timeline.dates(), now);
    // The index alone is not enough: after a reload the new timeline may again be at entry 0,
    // though its content differs. The reason set with the reload makes it draw.
    if (index != shown || !reason.empty()) {
      if (reason.empty()) reason = "entry date";
      shown = index;
      const DrawnWidget drawn = draw(widget, answer, settings, metrics, text);
      writeImages(o, drawn, text);
      if (o.json) {
        out << "{\"event\":\"redraw\",\"reason\":" << jsonString(reason)
            << ",\"at\":" << jsonNumber(now.timeIntervalSinceReferenceDate) << ",\"entry\":" << drawn.entryIndex
            << ",\"count\":" << answer.timeline.entries.size() << ",\"reloadAt\":"
            << (answer.reloadAt ? jsonNumber(answer.reloadAt->timeIntervalSinceReferenceDate) : "null") << "}\n";
      } else {
        out << isoDate(now) << " redrew " << widget.kind() << " (" << reason << "): " << entryText(answer, drawn.entryIndex)
            << (o.png.empty() ? "" : "; drew " + o.png) << "\n";
      }
      // The loop may now sleep for hours, and without this a reader on a pipe would not see the
      // event until much later.
      out.flush();
      // Emptied so that a wake-up that changes nothing, such as a request for another kind, does
      // not draw again.
      reason.clear();
    }
    // Sleep until the next entry, the reload date, a reload request or a signal.
    std::optional<fnd::Date> wake = nextEntryDate(answer.timeline.dates(), now);
    // The earlier date wins: with the next entry at 12:00 and the reload at 11:30, it wakes at
    // 11:30.
    if (answer.reloadAt && (!wake || *answer.reloadAt < *wake)) wake = answer.reloadAt;
    // Poll takes a negative timeout as no limit, so a timeline with no date ahead waits for a
    // request or a signal.
    int timeout = -1;
    if (wake) {
      // Rounded up so as not to wake just short of the date: 1500.2 ms becomes 1501. Rounding down
      // could wake too early and go round again with nothing due.
      const double ms = std::ceil(wake->timeIntervalSince(now) * 1000);
      // A date already past gives 0 and returns at once. One beyond the range of int, about 24.8
      // days, is cut to the maximum; the loop then wakes, finds nothing due and sleeps again.
      timeout = static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(std::numeric_limits<int>::max())));
    }
    // Poll skips an entry whose descriptor is negative, so the array keeps its shape without a
    // receiver.
    pollfd fds[2] = {{signals, POLLIN, 0}, {receiver ? receiver->descriptor() : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    // Looked at before the reload requests, so stopping does not wait for another timeline.
    if (fds[0].revents & POLLIN) break;
    bool reload = false;
    // Hang-up and error count too: poll reports them unasked, and if they were passed over, a
    // closed connection would make it return at once on each pass.
    if (receiver && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      for (const ReloadRequest& r : receiver->receive()) {
        // Every waiting request is looked at, and however many cover this widget, they lead to a
        // single new timeline.
        reload = reload || r.covers(ReloadRequest::Target::timelines, widget.kind());
      }
      if (reload) reason = "reload requested";
      if (!receiver->connected()) receiver.reset();  // the bus has gone: dates alone from now on
    }
    // The clock is read afresh, since the time taken at the top of the pass is from before the
    // sleep. If a request has already called for a reload, its reason is kept and the provider is
    // asked once.
    if (!reload && answer.reloadAt && fnd::Date::now() >= *answer.reloadAt) {
      reload = true;
      reason = "reload date";
    }
    if (reload) answer = ask(widget, settings, configuration.get(), metrics);
  }
  close(signals);
  if (!o.json) out << "Stopped watching " << widget.kind() << "\n";
  return cmd::kSuccess;
}

// The board is a program of its own (it links the toolkit; the host does not), installed under
// <prefix>/<libexecdir>/widget-host beside the host's <prefix>/bin.
std::filesystem::path boardProgram() {
  // The error code form does not throw. If the link cannot be read, the prefix becomes “..”, taken
  // from the working directory.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Two steps up from the executable: /usr/bin/widget-host gives /usr.
  const std::filesystem::path prefix = ec ? std::filesystem::path("..") : exe.parent_path().parent_path();
  // The configured directory is tried first. If it is an absolute path, joining it to the prefix
  // yields that path alone.
  for (const char* libexec : {WIDGET_HOST_LIBEXECDIR, "libexec"}) {
    const std::filesystem::path candidate = prefix / libexec / "widget-host" / "board";
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  // Nothing was found, so the configured place is returned; execv() then fails and the error names
  // the path that was expected.
  return prefix / WIDGET_HOST_LIBEXECDIR / "widget-host" / "board";
}

// Replaces this process with the board, handing it the arguments after "board".
int execBoard(int argc, const char* const* argv, std::ostream& err) {
  // Kept in a variable because the argument list points into it until execv() is called.
  const std::string program = boardProgram().string();
  std::vector<char*> args{const_cast<char*>(program.c_str())};
  // Starts at 2 to skip the host's name and the word “board”: “widget-host board --json” hands on
  // the board's path and “--json”.
  for (int i = 2; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
  // execv() finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  // Replacing the process discards text still in its buffers, so it is written out first.
  std::cout.flush();
  // Returns only if it fails, so what follows is the error path.
  execv(program.c_str(), args.data());
  cmd::printError(err, "widget-host board", fnd::errorFrom(std::system_error(errno, std::generic_category(), "execv " + program)));
  return cmd::kFailure;
}

}  // namespace

// The option targets below are locals that the parser writes into, so they are declared in this
// scope, which lasts through parsing and running.
int runCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app("Loads a widget plug-in and shows its widgets as the system's widget host does");
  cmd::configure(app, "widget-host", WIDGET_HOST_VERSION);
  app.require_subcommand(1);

  std::string listPlugin;
  bool listJSON = false;
  CLI::App* listCommand = app.add_subcommand("list", "List the widgets and controls the plug-in offers now");
  listCommand->add_option("PLUGIN", listPlugin, "The plug-in to load (default: $WIDGET_PLUGIN, else the installed one)");
  cmd::addJSONFlag(*listCommand, listJSON);

  ConfigureOptions configureOptions;
  CLI::App* configureCommand = addConfigureCommand(app, configureOptions);

  Options renderOptions;
  CLI::App* renderCommand = app.add_subcommand(
      "render", "Ask the widget's provider as the host would and draw the entry it gives; for a control, show its toggle");
  addRenderOptions(*renderCommand, renderOptions, true);
  renderCommand->add_option("--svg", renderOptions.svg, "Draw the widget to this SVG file");

  Options clickOptions;
  // Optional, so that a coordinate left out can be told from 0.
  std::optional<double> x, y;
  CLI::App* clickCommand = app.add_subcommand(
      "click", "Click the drawn widget at X Y (points from its top-left corner), or a control, and run what is there");
  addRenderOptions(*clickCommand, clickOptions, true);
  // Far wider than a widget on purpose of the check in click(), which knows the family's size and
  // names it in its message.
  clickCommand->add_option("X", x, "Points from the left edge (widgets)")->check(cmd::number(-1e6, 1e6));
  clickCommand->add_option("Y", y, "Points from the top edge (widgets)")->check(cmd::number(-1e6, 1e6));

  Options watchOptions;
  CLI::App* watchCommand = app.add_subcommand(
      "watch", "Keep the widget current: redraw at its entries' dates, reload at the reload date and when the app "
               "asks; until SIGINT or SIGTERM");
  // No --request here, because a watch follows a timeline.
  addRenderOptions(*watchCommand, watchOptions, false);
  const ControlCommands controlCommands(app);

  GalleryCommand gallery(app);
  const ServeCommand serve(app);
  const TrayCommand tray(app);

  // Listed here for --help; its arguments are the board program's own (`widget-host board --help`).
  app.add_subcommand("board", "Show the widgets on a desktop board: a window that keeps them current and takes "
                              "clicks, keys and screen readers")
      ->allow_extras();

  // Handled before parsing, so the board's own options reach it untouched and are not judged by
  // this parser.
  if (argc >= 2 && std::string_view(argv[1]) == "board") return execBoard(argc, argv, err);
  if (const std::optional<int> early = cmd::parse(app, argc, argv, out, err)) return *early;
  // Taken after parsing, because the path depends on which subcommand was chosen.
  const std::string who = cmd::commandPath(app);
  try {
    if (gallery.chosen()) return gallery.run(out);
    if (serve.chosen()) return serve.run(out, err);
    if (tray.chosen()) return tray.run(out, err);
    if (*listCommand) return list(listPlugin, listJSON, out);
    if (*configureCommand) return configure(configureOptions, out);
    if (*renderCommand) return render(renderOptions, out);
    if (*clickCommand) return click(clickOptions, x, y, out, err);
    if (*watchCommand) return watch(watchOptions, out);
    // Empty when none of the control commands was chosen.
    if (const std::optional<int> status = controlCommands.run(out, err)) return *status;
  } catch (const UsageError& e) {
    cmd::printError(err, who, e.what());
    // Wrong usage has a status of its own; the other failures caught below fall through to the
    // general one at the end.
    return cmd::kUsageError;
  } catch (const PluginError& e) {
    cmd::printError(err, who, e.what());
  } catch (const std::system_error& e) {
    cmd::printError(err, who, fnd::errorFrom(e));
  } catch (const std::exception& e) {
    cmd::printError(err, who, e.what());
  }
  return cmd::kFailure;
}

}  // namespace wk::host
