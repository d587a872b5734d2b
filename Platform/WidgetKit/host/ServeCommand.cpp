/*
 * Loads one widget plug-in and answers for it on the session bus: lists, pictures, clicks and
 * change signals. A single thread runs the loop in serve, which looks at the timelines, handles
 * bus traffic and sleeps until the next date, call or stop signal. Render, Click and Surface draw
 * widgets from timelines kept in followed_, and letting one go is what makes the provider be asked
 * again. Clicks run on threads of their own, which answer the caller and then post their
 * bookkeeping back, so the service's state needs no lock. The bus name is requested after the
 * interface is exported, and released before the last clicks are waited for.
 */
#include "ServeCommand.h"

#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <Bus/Bus.h>

#include "AppIntents/InApp.h"
#include "AppKit/MainActor.h"
#include "AppKit/Workspace.h"
#include "CommandLine/CommandLine.h"
#include "CommandLine/StopSignals.h"
#include "ControlTile.h"
#include "PerformIntent.h"
#include "Surface.h"
#include "WidgetHost.h"
#include "WidgetKit/HostService.h"
#include "WidgetKit/Plugin.h"
#include "WidgetKit/WidgetCenter.h"

namespace wk::host {
namespace {

using Clock = std::chrono::steady_clock;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kWho = "widget-host serve";

// Bounds on what a caller sends.
constexpr std::size_t kMaxName = 256;  // a kind, a family, a parameter's or an option's name
// Counted in bytes, not characters, and an empty value is allowed, unlike an empty name.
constexpr std::size_t kMaxValue = 4096;
constexpr std::size_t kMaxPairs = 64;
// Counts entries, not distinct names: the same option sent twice counts as two.
constexpr std::size_t kMaxOptions = 16;
// What the host keeps and runs at once.
constexpr std::size_t kMaxFollowed = 64;  // timelines
// Each click holds a thread until it has been joined, so this bounds the threads that callers can
// start.
constexpr std::size_t kMaxClicks = 8;

// Returns the error instead of throwing it, so that each place of use reads as a throw. The method
// handler lets a bus::Error through unchanged, and the caller gets it as InvalidArgs with this
// message.
bus::Error invalid(const std::string& message) {
  return bus::Error(std::string(bus::kInvalidArgs), message);
}

// ---- Reading the arguments

std::string readName(bus::Reader& r, const char* what) {
  std::string name = r.string();
  if (name.empty() || name.size() > kMaxName) {
    throw invalid(std::string(what) + " is empty or longer than " + std::to_string(kMaxName) + " bytes");
  }
  return name;
}

// Keeps the pairs in the order sent and does not merge repeated names. The order matters later:
// timelineFor compares the whole list to find a timeline already followed.
Pairs readConfiguration(bus::Reader& r) {
  Pairs pairs = r.stringPairs();
  if (pairs.size() > kMaxPairs) throw invalid("a configuration sets at most " + std::to_string(kMaxPairs) + " parameters");
  for (const auto& [name, value] : pairs) {
    if (name.empty() || name.size() > kMaxName) throw invalid("a configuration parameter's name is empty or too long");
    if (value.size() > kMaxValue) {
      throw invalid("the value of " + name + " is longer than " + std::to_string(kMaxValue) + " bytes");
    }
  }
  return pairs;
}

// What `render`'s drawing options say, from an a{sv} of them by their long names.
struct DrawOptions {
  // These defaults stand for any option the caller leaves out, and Surface draws with them
  // unchanged.
  double scale = 2;
  ui::ColorScheme appearance = ui::ColorScheme::light;
  WidgetRenderingMode rendering = WidgetRenderingMode::fullColor;
  ui::DynamicTypeSize textSize = ui::DynamicTypeSize::large;
};

// The mode by its short name (the command line's) or its raw value (the JSON's).
std::optional<WidgetRenderingMode> renderingFrom(std::string_view name) {
  // The short name is tried first; the raw value is the fallback, so a mode copied from the JSON
  // of an earlier answer is understood too.
  if (std::optional<WidgetRenderingMode> mode = renderingModeNamed(name)) return mode;
  for (WidgetRenderingMode m : {WidgetRenderingMode::fullColor, WidgetRenderingMode::accented, WidgetRenderingMode::vibrant}) {
    if (rawValue(m) == name) return m;
  }
  return std::nullopt;
}

// `rendering`: whether the rendering mode is one of the options (a widget's, not a control's tile).
DrawOptions readOptions(bus::Reader& r, bool rendering) {
  // The text for the error about an unknown option. It has to list the same names as the branches
  // below accept.
  const std::string known = rendering ? "scale, appearance, rendering and text-size" : "scale, appearance and text-size";
  DrawOptions o;
  std::size_t count = 0;
  r.enter('a', "{sv}");
  // Walks the entries in the order sent, so when a key is repeated the later value wins. The
  // reader has to step into the entry and then its variant, and out of both again, before the next
  // turn.
  while (r.enter('e', "sv")) {
    if (++count > kMaxOptions) throw invalid("too many options");
    const std::string key = r.string();
    if (key.size() > kMaxName) throw invalid("an option's name is too long");
    const std::string type = r.peek().second;  // what the variant holds
    // Refuses containers before entering the variant: a list of strings has the type “as”, two
    // characters long. A basic type of the wrong sort, such as “b”, passes here and is refused by
    // the option's own branch.
    if (type.size() != 1) throw invalid("the option " + key + " wants a number or a word, not “" + type + "”");
    r.enter('v', type.c_str());
    // Reads the variant's content, so it must run at most once per entry and after the variant has
    // been entered.
    auto word = [&]() {
      if (type != "s") throw invalid("the option " + key + " wants a string, not “" + type + "”");
      return r.string();
    };
    if (key == "scale") {
      double scale = 0;
      // Callers in loosely typed languages may send 2 as an integer and 1.5 as a double, so
      // several number types are taken and turned into a double.
      if (type == "d") {
        scale = r.number();
      } else if (type == "i") {
        scale = r.int32();
      } else if (type == "u") {
        scale = r.uint32();
      } else if (type == "x") {
        scale = static_cast<double>(r.int64());
      } else {
        throw invalid("the option scale wants a number, not “" + type + "”");
      }
      // Written as a negated range so that NaN, for which both comparisons are false, is refused
      // as well. The limits themselves, 0.25 and 8, are accepted.
      if (!(scale >= 0.25 && scale <= 8)) throw invalid("the scale must be a number from 0.25 to 8");
      o.scale = scale;
    } else if (key == "appearance") {
      const std::string v = word();
      if (v != "light" && v != "dark") throw invalid("“" + v + "” is no appearance; the appearances are light and dark");
      o.appearance = v == "dark" ? ui::ColorScheme::dark : ui::ColorScheme::light;
    } else if (key == "rendering" && rendering) {
      const std::string v = word();
      const std::optional<WidgetRenderingMode> mode = renderingFrom(v);
      if (!mode) throw invalid("“" + v + "” is no rendering mode; the modes are full (fullColor), accented and vibrant");
      o.rendering = *mode;
    } else if (key == "text-size") {
      const std::string v = word();
      const std::optional<ui::DynamicTypeSize> size = textSizeNamed(v);
      if (!size) throw invalid("“" + v + "” is no text size; the sizes are regular and accessibility1 … accessibility5");
      o.textSize = *size;
    } else {
      throw invalid("there is no option “" + key + "”; the options are " + known);
    }
    // Two levels to leave: the variant first, then the dictionary entry. The exit after the loop
    // leaves the array.
    r.exit();
    r.exit();
  }
  r.exit();
  return o;
}

// Joins what picks a timeline (family and configuration) with what merely changes the drawing (the
// options). timelineFor passes default options here, because one answer serves every appearance,
// scale and text size.
RenderSettings settingsOf(WidgetFamily family, const Pairs& configuration, const DrawOptions& o) {
  RenderSettings s;
  s.family = family;
  s.appearance = o.appearance;
  s.rendering = o.rendering;
  s.textSize = o.textSize;
  s.request = Request::timeline;
  s.configuration = configuration;
  s.scale = o.scale;
  return s;
}

// Answers a click: whether it ran and what became of it.
void answerClick(bus::Call& call, bool performed, const std::string& message) {
  // The lambda holds its own copy of the message, so the reply does not depend on the caller's
  // string.
  call.reply([performed, message](bus::Writer& w) { w.add(performed).add(message); });
}

// ---- The service

class HostService {
 public:
  // Keeps references to the connection, the plug-in and the stream, so the three must outlive the
  // service. Once the interface is exported, calls can reach the handlers whenever the connection
  // is processed.
  HostService(bus::Connection& connection, const WidgetPlugin& plugin, bool json, std::ostream& out)
      : connection_(connection), plugin_(plugin), json_(json), out_(out) {
    bus::Interface interface{.name = hostServiceInterface()};
    interface.methods.push_back({.name = "ListWidgets",
                                 .out = "a(ssas)",
                                 .outNames = {"widgets"},
                                 .handler = handler(&HostService::listWidgets)});
    interface.methods.push_back({.name = "ListControls",
                                 .out = "a(ss)",
                                 .outNames = {"controls"},
                                 .handler = handler(&HostService::listControls)});
    // The signature strings fix the order in which the handler reads its arguments: a change to
    // one has to be made in both. The reply is the PNG's bytes and then the JSON about the same
    // drawing.
    interface.methods.push_back({.name = "Render",
                                 .in = "ssa{ss}a{sv}",
                                 .inNames = {"kind", "family", "configuration", "options"},
                                 .out = "ays",
                                 .outNames = {"png", "json"},
                                 .handler = handler(&HostService::render)});
    interface.methods.push_back({.name = "RenderControl",
                                 .in = "sa{ss}a{sv}",
                                 .inNames = {"kind", "configuration", "options"},
                                 .out = "ays",
                                 .outNames = {"png", "json"},
                                 .handler = handler(&HostService::renderControl)});
    interface.methods.push_back({.name = "Click",
                                 .in = "ssa{ss}dda{sv}",
                                 .inNames = {"kind", "family", "configuration", "x", "y", "options"},
                                 .out = "bs",
                                 .outNames = {"performed", "message"},
                                 .handler = handler(&HostService::click)});
    interface.methods.push_back({.name = "ClickControl",
                                 .in = "sa{ss}",
                                 .inNames = {"kind", "configuration"},
                                 .out = "bs",
                                 .outNames = {"performed", "message"},
                                 .handler = handler(&HostService::clickControl)});
    interface.methods.push_back({.name = "Surface",
                                 .out = "s",
                                 .outNames = {"json"},
                                 .handler = handler(&HostService::surface)});
    interface.signals.push_back({.name = "Changed", .signature = "ss", .names = {"kind", "reason"}});
    // Reading the property counts as activity too, so a client that asks for nothing else still
    // puts off the idle exit.
    interface.properties.push_back({.name = "AppIdentifier", .signature = "s", .get = [this](bus::Writer& w) {
                                      touch();
                                      w.add(plugin_.bundle().containingAppIdentifier().value_or(""));
                                    },
                                    .constant = true});
    exported_ = connection_.exportInterface(hostServiceObjectPath(), std::move(interface));
    // The app's reload requests, on the same connection.
    reloads_ = connection_.onSignal(reloadInterface(), std::nullopt, [this](const bus::Message& m) {
      // A message that does not parse as a reload request yields no value and is ignored.
      if (std::optional<ReloadRequest> request = reloadRequestFrom(m.member(), m.reader().string())) reloadRequested(*request);
    });
  }

  // The order matters. Click threads hold a pointer to this object and post work back to it, so
  // they are waited for first. Then the registrations go, so that no handler is left pointing
  // here, and the connection is processed once more.
  ~HostService() {
    finishClicks();
    exported_ = bus::Registration();
    reloads_ = bus::Registration();
    connection_.process();
  }
  HostService(const HostService&) = delete;
  HostService& operator=(const HostService&) = delete;

  void tellServing() {
    const std::size_t widgets = plugin_.bundle().widgets().size(), controls = plugin_.bundle().controls().size();
    tell("{\"event\":\"serving\",\"name\":" + jsonString(hostServiceName()) + ",\"path\":" +
             jsonString(hostServiceObjectPath()) + ",\"interface\":" + jsonString(hostServiceInterface()) +
             ",\"plugin\":" + jsonString(plugin_.path()) + ",\"widgets\":" + std::to_string(widgets) +
             ",\"controls\":" + std::to_string(controls) + "}",
         hostServiceName() + " on the session bus with " + plugin_.path() + " (" + std::to_string(widgets) +
             (widgets == 1 ? " widget, " : " widgets, ") + std::to_string(controls) +
             (controls == 1 ? " control" : " controls") + "); stop with Ctrl-C or SIGTERM");
  }

  // Serves until a stop signal, `idleSeconds` without a call, or the end of the bus: "signal", "idle" or
  // "bus".
  std::string serve(const cmd::StopSignals& stop, std::optional<double> idleSeconds) {
    const bool idles = idleSeconds.has_value();
    // The 0 is a mere filler for a missing limit: the places that use idle check idles first.
    const Clock::duration idle =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(idleSeconds.value_or(0)));
    for (;;) {
      // Comes before the wait is worked out: timelines past their reload date are dropped here, so
      // nextChange does not keep returning a date already dealt with, which would make the loop
      // spin.
      lookAtTimelines();
      // Jobs a provider left on the main actor after it answered.
      ak::MainActor::runUntil([] { return true; });
      connection_.process();
      if (!connection_.isOpen()) return "bus";
      // Taken after the bus was processed, so a call just handled has already moved lastActivity_
      // and is not mistaken for idleness.
      const Clock::time_point now = Clock::now();
      // A running click blocks the idle exit however long it takes. Since clickEnded touches the
      // clock, the full idle time starts again when the click is over: with a limit of 30 seconds,
      // a click ending at second 50 allows the exit at second 80 at the earliest.
      if (idles && clicks_.empty() && now - lastActivity_ >= idle) return "idle";

      // The earliest of three moments: the connection's own deadline, the next change of a
      // timeline and the idle limit. With none of them the timeout stays at -1, and poll waits
      // until a descriptor wakes it.
      std::optional<Clock::time_point> wake = connection_.deadline();
      auto until = [&](Clock::time_point t) {
        if (!wake || t < *wake) wake = t;
      };
      if (const std::optional<fnd::Date> change = nextChange()) {
        // Entry dates are wall-clock times while the loop runs on the steady clock, so just the
        // distance is carried over. A date already past gives 0. One further off than a day is cut
        // to 86400 seconds, after which the loop simply looks again.
        const double seconds = std::clamp(change->timeIntervalSince(fnd::Date::now()), 0.0, 86'400.0);
        until(now + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds)));
      }
      // Left out while a click runs: the idle moment may be past by then, and the timeout would be
      // 0 on every turn.
      if (idles && clicks_.empty()) until(lastActivity_ + idle);
      int timeout = -1;
      if (wake) {
        // Rounded up: with 0.4 ms to go, rounding down would give a timeout of 0 and the loop
        // would spin until the moment came. Rounding up to 1 ms wakes it just after. A moment
        // already past is negative and becomes 0.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
        timeout = static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
      }
      // The stop signals, the bus socket and the connection's wake descriptor, in this order: the
      // test after poll relies on the stop descriptor being the first.
      pollfd fds[3] = {{stop.descriptor(), POLLIN, 0},
                       {connection_.descriptor(), connection_.events(), 0},
                       {connection_.wakeDescriptor(), POLLIN, 0}};
      // An interrupted wait is no failure; the loop goes round and works out its timeout afresh.
      if (::poll(fds, 3, timeout) < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
      if ((fds[0].revents & POLLIN) != 0 && stop.taken()) return "signal";
    }
  }

  // Waits for the clicks running to be answered (the bus is served meanwhile).
  void finishClicks() {
    while (!clicks_.empty()) connection_.waitAndProcess(std::chrono::milliseconds(100));
  }

  // One line per event, as JSON or as text, never both. std::endl flushes, so a program reading
  // through a pipe sees the event at once. It runs on the serving thread, which keeps lines from
  // mixing.
  void tell(const std::string& json, const std::string& human) {
    out_ << (json_ ? json : std::string(kWho) + ": " + human) << std::endl;
  }

 private:
  // One timeline followed: asked for a (kind, family, configuration) drawn, kept until its reload date.
  struct Followed {
    // The kind, family and configuration together are the key that timelineFor searches by. Scale,
    // appearance, rendering and text size are not part of it.
    std::string kind;
    WidgetFamily family;
    Pairs configuration;
    Answer answer;
    // No value means that no entry was shown at that moment; going from none to the first entry
    // counts as a change too.
    std::optional<std::size_t> shown;  // the entry shown when last looked at
    std::uint64_t used = 0;            // when it was last drawn from: the oldest goes first
  };

  struct Running {
    // Ties the thread to the work it posts back: clickEnded gets this number and finds the entry
    // to join. A thread must be joined before its entry is erased, since destroying a joinable
    // std::thread ends the program.
    std::uint64_t id;
    std::thread thread;
  };

  // A method's handler: a mistake of the caller's, as the command line words it, is InvalidArgs.
  std::function<void(bus::Call&)> handler(void (HostService::*method)(bus::Call&)) {
    return [this, method](bus::Call& call) {
      // Before the method runs, so a call that is refused still counts as activity.
      touch();
      try {
        (this->*method)(call);
      } catch (const UsageError& e) {
        // Only UsageError is translated. A bus::Error made by invalid, or one for too many clicks,
        // passes through with its own name.
        throw invalid(e.what());
      }
    };
  }

  void touch() { lastActivity_ = Clock::now(); }

  const WidgetBundle& bundle() const { return plugin_.bundle(); }

  // Looks among the controls first, to tell a caller who mixed up the two sorts what the kind
  // really is. A kind that is neither is left to widgetOf.
  WidgetConfiguration widgetNamed(const std::string& kind) const {
    if (bundle().control(kind)) throw invalid("“" + kind + "” is a control, not a widget");
    return widgetOf(bundle(), kind);
  }

  ControlConfiguration controlNamed(const std::string& kind) const {
    if (bundle().widget(kind)) throw invalid("“" + kind + "” is a widget, not a control");
    return controlOf(bundle(), kind);
  }

  // Two separate checks: whether the word names a family at all, then whether this widget offers
  // that family.
  static WidgetFamily familyOf(const WidgetConfiguration& widget, const std::string& name) {
    const std::optional<WidgetFamily> family = familyNamed(name);
    if (!family) throw invalid("“" + name + "” is no family; the families are small, medium and large");
    checkFamily(widget, *family);
    return *family;
  }

  // The timeline drawn from for (kind, family, configuration): the one followed, else the provider's
  // answer now, followed from here on.
  Followed& timelineFor(const WidgetConfiguration& widget, WidgetFamily family, const Pairs& configuration) {
    // The configuration is compared pair by pair in order, so a=1, b=2 and b=2, a=1 are followed
    // as two timelines. That costs a second question to the provider but never mixes up two
    // configurations.
    auto it = std::find_if(followed_.begin(), followed_.end(), [&](const Followed& f) {
      return f.kind == widget.kind() && f.family == family && f.configuration == configuration;
    });
    // A call can arrive after the loop last looked at the timelines, so the reload date is checked
    // here as well. Without this, an outdated answer could be drawn once more.
    if (it != followed_.end() && it->answer.reloadAt && fnd::Date::now() >= *it->answer.reloadAt) {
      followed_.erase(it);
      it = followed_.end();
    }
    if (it == followed_.end()) {
      const std::unique_ptr<ai::AnyIntent> intent =
          configurationFor(widget.configurationInfo(), widget.makeConfiguration(), configuration);
      // Asked before room is made: if the provider fails and this throws, no other timeline has
      // been given up for it.
      Answer answer = ask(widget, settingsOf(family, configuration, {}), intent.get(), metrics_);
      if (followed_.size() >= kMaxFollowed) {
        // At the limit, the timeline with the smallest used number goes, the one drawn from
        // longest ago. No Changed is sent for it, and its dates no longer wake the loop.
        followed_.erase(std::min_element(followed_.begin(), followed_.end(),
                                         [](const Followed& a, const Followed& b) { return a.used < b.used; }));
      }
      // Noted now so that lookAtTimelines signals later changes and not the entry that this caller
      // is about to be shown.
      const std::optional<std::size_t> shown = entryIndexAt(answer.timeline.dates(), fnd::Date::now());
      followed_.push_back({widget.kind(), family, configuration, std::move(answer), shown, 0});
      it = std::prev(followed_.end());
    }
    // A running count instead of a time, so no two uses are equal and the oldest is always clear.
    // The reference returned points into the vector and holds until followed_ next grows or
    // shrinks.
    it->used = ++uses_;
    return *it;
  }

  // Drops the kind in every family and configuration, since a reload or a click names just the
  // kind.
  void forget(const std::string& kind) {
    std::erase_if(followed_, [&](const Followed& f) { return f.kind == kind; });
  }

  // When what a followed timeline shows changes next: an entry's date or a reload date.
  std::optional<fnd::Date> nextChange() const {
    const fnd::Date now = fnd::Date::now();
    std::optional<fnd::Date> next;
    for (const Followed& f : followed_) {
      // Takes the earliest of both dates over all timelines. Without timelines, or when none has a
      // date ahead, there is no value and the loop sets no alarm for them.
      for (const std::optional<fnd::Date>& d : {nextEntryDate(f.answer.timeline.dates(), now), f.answer.reloadAt}) {
        if (d && (!next || *d < *next)) next = d;
      }
    }
    return next;
  }

  // Sends Changed for each kind whose entry shown changed or whose reload date came (its timeline is let
  // go: the next Render asks the provider again).
  void lookAtTimelines() {
    // One moment for the whole pass, so that timelines of the same kind are judged alike.
    const fnd::Date now = fnd::Date::now();
    // Keyed by kind, so a kind is signalled once per pass. If its small timeline moves to a new
    // entry while its medium one reaches the reload date, one Changed goes out with the reason
    // “reload date”, whichever came first in the list.
    std::map<std::string, std::string> changed;
    for (auto it = followed_.begin(); it != followed_.end();) {
      if (it->answer.reloadAt && now >= *it->answer.reloadAt) {
        changed[it->kind] = "reload date";
        it = followed_.erase(it);
        continue;
      }
      const std::optional<std::size_t> index = entryIndexAt(it->answer.timeline.dates(), now);
      if (index != it->shown) {
        it->shown = index;
        changed.emplace(it->kind, "entry date");  // a reload date of the same kind says more
      }
      ++it;
    }
    // Sent after the walk, when the outdated timelines are already gone and followed_ is no longer
    // being iterated.
    for (const auto& [kind, reason] : changed) emitChanged(kind, reason);
  }

  // Signals every kind the request covers, even one with no timeline followed: a client may show a
  // picture whose timeline was since dropped to make room.
  void reloadRequested(const ReloadRequest& request) {
    std::vector<std::string> kinds;
    if (request.target == ReloadRequest::Target::timelines) {
      for (const WidgetConfiguration& w : bundle().widgets()) {
        if (request.covers(request.target, w.kind())) kinds.push_back(w.kind());
      }
    } else {
      for (const ControlConfiguration& c : bundle().controls()) {
        if (request.covers(request.target, c.kind())) kinds.push_back(c.kind());
      }
    }
    for (const std::string& kind : kinds) {
      // Let go before the signal, so that a client answering Changed with a Render gets a fresh
      // answer from the provider.
      forget(kind);
      emitChanged(kind, "reload requested");
    }
  }

  void emitChanged(const std::string& kind, const std::string& reason) {
    // A signal that cannot be sent is reported on the output and goes no further, so the remaining
    // kinds still get theirs and the service keeps running.
    try {
      connection_.emit(hostServiceObjectPath(), hostServiceInterface(), "Changed",
                       [&](bus::Writer& w) { w.add(kind).add(reason); });
    } catch (const bus::Error& e) {
      tell("{\"event\":\"error\",\"message\":" + jsonString(e.what()) + "}", "Changed could not be sent: " + std::string(e.what()));
      return;
    }
    tell("{\"event\":\"changed\",\"kind\":" + jsonString(kind) + ",\"reason\":" + jsonString(reason) + "}",
         "changed " + kind + " (" + reason + ")");
  }

  // ---- The methods

  void listWidgets(bus::Call& call) {
    std::vector<std::pair<std::pair<std::string, std::string>, std::vector<std::string>>> widgets;
    for (const WidgetConfiguration& w : bundle().widgets()) {
      std::vector<std::string> families;
      for (WidgetFamily f : w.info().supportedFamilies) families.emplace_back(shortName(f));
      widgets.push_back({{w.kind(), w.info().displayName}, std::move(families)});
    }
    call.reply([widgets = std::move(widgets)](bus::Writer& w) {
      w.open('a', "(ssas)");
      // The nested pairs are flattened here into one row: kind, display name, then the short names
      // of the families.
      for (const auto& [names, families] : widgets) w.open('r', "ssas").add(names.first).add(names.second).add(families).close();
      w.close();
    });
  }

  void listControls(bus::Call& call) {
    std::vector<std::pair<std::string, std::string>> controls;
    for (const ControlConfiguration& c : bundle().controls()) controls.emplace_back(c.kind(), c.displayName());
    call.reply([controls = std::move(controls)](bus::Writer& w) {
      w.open('a', "(ss)");
      for (const auto& [kind, name] : controls) w.open('r', "ss").add(kind).add(name).close();
      w.close();
    });
  }

  // What Render and Click share: the widget drawn from its followed timeline, as asked.
  struct Drawn {
    WidgetConfiguration widget;
    RenderSettings settings;
    DrawnWidget drawn;
    // Points into followed_, so it has to be used before anything adds or removes a timeline. The
    // callers read it right after drawing.
    const Followed* followed;
  };
  Drawn drawWidget(const std::string& kind, const std::string& familyName, const Pairs& configuration,
                   const DrawOptions& options) {
    WidgetConfiguration widget = widgetNamed(kind);
    const WidgetFamily family = familyOf(widget, familyName);
    // Returns the kept timeline or asks the provider; anything wrong with the kind or family has
    // been refused by now, before the provider is troubled.
    const Followed& followed = timelineFor(widget, family, configuration);
    RenderSettings settings = settingsOf(family, configuration, options);
    DrawnWidget drawn = draw(widget, followed.answer, settings, metrics_, text_);
    return {std::move(widget), std::move(settings), std::move(drawn), &followed};
  }

  void render(bus::Call& call) {
    bus::Reader r = call.arguments();
    // Arguments are read in the order of the signature, ssa{ss}a{sv}, as the reader moves forward
    // through the message.
    const std::string kind = readName(r, "a kind");
    const std::string family = readName(r, "a family");
    const Pairs configuration = readConfiguration(r);
    const DrawOptions options = readOptions(r, true);
    const Drawn d = drawWidget(kind, family, configuration, options);
    std::vector<std::uint8_t> png = ui::render(d.drawn.root, text_, d.drawn.renderOptions).png();
    std::string json = renderJSON(d.widget, d.followed->answer, d.drawn, d.settings, metrics_);
    call.reply([png = std::move(png), json = std::move(json)](bus::Writer& w) { w.addBytes(png).add(json); });
  }

  // A control's toggle for its current value.
  ControlToggle currentToggle(const ControlConfiguration& control, const Pairs& configuration) {
    // Setting parameters on a control that has none is refused instead of ignored; an empty
    // configuration is fine for either sort.
    if (!control.isConfigurable() && !configuration.empty()) {
      throw invalid("the control " + control.kind() + " has no configuration to set");
    }
    const std::unique_ptr<ai::AnyIntent> intent =
        configurationFor(control.configurationInfo(), control.makeConfiguration(), configuration);
    // The provider hands its value to a callback, and awaitValue turns that into a plain return.
    // The intent is passed as a bare pointer, so it has to stay alive until the wait is over,
    // which the local above ensures.
    return awaitValue<ControlToggle>(
        [&](std::function<void(ControlToggle)> done) { control.current(intent.get(), std::move(done)); },
        "current value");
  }

  void renderControl(bus::Call& call) {
    bus::Reader r = call.arguments();
    const std::string kind = readName(r, "a kind");
    const Pairs configuration = readConfiguration(r);
    const DrawOptions options = readOptions(r, false);
    const ControlConfiguration control = controlNamed(kind);
    // Asked anew on each call: unlike a widget's timeline, a control's value is not kept between
    // calls.
    const ControlToggle toggle = currentToggle(control, configuration);
    const ControlTileSettings settings{options.appearance, options.textSize, options.scale};
    const DrawnControl drawn = drawControl(toggle, settings, text_);
    std::vector<std::uint8_t> png = ui::render(drawn.root, text_, drawn.renderOptions).png();
    std::string json = controlJSON(control, toggle, drawn, settings, false);
    call.reply([png = std::move(png), json = std::move(json)](bus::Writer& w) { w.addBytes(png).add(json); });
  }

  // What a desktop surface shows, read from the host itself.
  class LocalSource : public SurfaceSource {
   public:
    // Holds a reference to the host and calls its private methods directly, so reading the surface
    // from inside the service needs no bus call to itself.
    explicit LocalSource(HostService& host) : host_(host) {}
    std::string appIdentifier() override { return host_.bundle().containingAppIdentifier().value_or(""); }
    std::vector<std::pair<std::string, std::string>> controls() override {
      std::vector<std::pair<std::string, std::string>> out;
      for (const ControlConfiguration& c : host_.bundle().controls()) out.emplace_back(c.kind(), c.displayName());
      return out;
    }
    std::vector<std::string> widgets() override {
      std::vector<std::string> out;
      for (const WidgetConfiguration& w : host_.bundle().widgets()) out.push_back(w.kind());
      return out;
    }
    std::string controlJSON(const std::string& kind) override {
      const ControlConfiguration control = host_.controlNamed(kind);
      const ControlToggle toggle = host_.currentToggle(control, {});
      const ControlTileSettings settings{};
      const DrawnControl drawn = drawControl(toggle, settings, host_.text_);
      return host::controlJSON(control, toggle, drawn, settings, false);
    }
    std::optional<DesktopSurface> arrangement() override { return host_.bundle().desktopSurface(); }
    std::string widgetJSON(const std::string& kind, const std::string& family) override {
      // Goes through the same followed timelines as Render with an empty configuration. A widget
      // read for the surface is therefore followed from then on, and its changes are signalled.
      const Drawn d = host_.drawWidget(kind, family, {}, DrawOptions{});
      return renderJSON(d.widget, d.followed->answer, d.drawn, d.settings, host_.metrics_);
    }

   private:
    HostService& host_;
  };

  void surface(bus::Call& call) {
    LocalSource source(*this);
    // readSurface sees just the SurfaceSource interface; the source lives on the stack for the
    // length of this call.
    std::string json = surfaceJSON(readSurface(source));
    call.reply([json = std::move(json)](bus::Writer& w) { w.add(json); });
  }

  void checkClicksTaken() const {
    // Asked before anything is drawn, so a call over the limit costs little. A click counts until
    // it has been joined: with 8 in the list, the ninth gets LimitsExceeded even if one of them
    // has just been answered.
    if (clicks_.size() >= kMaxClicks) {
      throw bus::Error(std::string(bus::kLimitsExceeded),
                       "the widget host runs " + std::to_string(kMaxClicks) + " clicks at most at once");
    }
  }

  void click(bus::Call& call) {
    bus::Reader r = call.arguments();
    const std::string kind = readName(r, "a kind");
    const std::string family = readName(r, "a family");
    const Pairs configuration = readConfiguration(r);
    const double x = r.number(), y = r.number();
    const DrawOptions options = readOptions(r, true);
    checkClicksTaken();
    // Drawn again with the caller's own options, because text size and rendering can move what
    // lies under the point. They should match those of the picture that was clicked.
    const Drawn d = drawWidget(kind, family, configuration, options);
    const ui::Size size = metrics_.size(d.settings.family);
    // Points count from 0, and the far edges are outside: on a widget 100 wide, 99.9 is in and 100
    // is out. The negated form refuses NaN as well.
    if (!(x >= 0 && y >= 0 && x < size.width && y < size.height)) {
      char point[96];
      std::snprintf(point, sizeof point, "(%g, %g)", x, y);
      throw invalid(std::string("the point ") + point + " lies outside the " + std::string(shortName(d.settings.family)) +
                    " widget (" + std::to_string(static_cast<int>(size.width)) + "\u00D7" +
                    std::to_string(static_cast<int>(size.height)) + " points)");
    }
    const std::optional<ClickTarget> target = clickTarget(d.widget, d.drawn, {x, y});
    // Hitting nothing, or something without an action, is an ordinary answer with performed false
    // and not a bus error. No thread is started for it.
    if (!target || (!target->intent && !target->url)) {
      const std::string message =
          target ? "the " + target->what + " there has no action" : "nothing in " + kind + " takes a click there";
      tellClick(kind, target ? target->what : "nothing", "", false, message);
      answerClick(call, false, message);
      return;
    }
    // The intent comes first: a target that has both an intent and a link runs the intent, and the
    // link is not opened.
    if (target->intent) {
      // Copied out of the drawing, since the work outlives this method and d with it.
      const ai::IntentCall intent = *target->intent;
      const ClickedElement clicked{clickedLabel(d.drawn, {x, y})};
      runClick(std::move(call), kind, target->what, intent.description(), true,
               [intent, clicked, app = plugin_.bundle().containingAppIdentifier()] { return performClickedIntent(intent, clicked, app); });
      return;
    }
    const std::string link = *target->url;
    runClick(std::move(call), kind, target->what, link, true, [link] {
      const std::optional<fnd::URL> url = fnd::URL::fromString(link);
      // A link that does not parse gets an empty error merely to fill the type. The message below
      // gives a reason just when the link did parse and opening it failed.
      const std::optional<fnd::Error> failure =
          url ? ak::Workspace::shared().openReportingError(*url) : std::optional<fnd::Error>(fnd::Error{});
      if (!url || failure) {
        return IntentOutcome{false, "the link " + link + " could not be opened" +
                                        (url && failure ? ": " + cmd::describe(*failure) : std::string())};
      }
      return IntentOutcome{true, "Opened " + link};
    });
  }

  void clickControl(bus::Call& call) {
    bus::Reader r = call.arguments();
    const std::string kind = readName(r, "a kind");
    const Pairs configuration = readConfiguration(r);
    checkClicksTaken();
    const ControlConfiguration control = controlNamed(kind);
    const ControlToggle toggle = currentToggle(control, configuration);
    // A toggle whose action yields no intent call cannot be clicked; this has to be settled before
    // clickCall is used below.
    if (!ai::intentCallOf(toggle.action)) {
      const std::string message = "the control " + kind + " carries no intent";
      tellClick(kind, "control", "", false, message);
      answerClick(call, false, message);
      return;
    }
    // A click asks for the state the tile does not show.
    const ai::IntentCall intent = toggle.clickCall();
    // With the tile shown off, isOn is false and turnsOn becomes true, so a failure is worded as
    // “Could not turn on” with the control's title.
    const ClickedElement clicked{toggle.title, !toggle.isOn};
    // The false says that this is no widget: there is no timeline to let go after the click.
    runClick(std::move(call), kind, "control", intent.description(), false,
             [intent, clicked, app = plugin_.bundle().containingAppIdentifier()] { return performClickedIntent(intent, clicked, app); });
  }

  // Runs `work` on a thread of its own and answers `call` with its outcome there; the rest is done back on
  // this thread.
  void runClick(bus::Call call, const std::string& kind, const std::string& hit, const std::string& action,
                bool widget, std::function<IntentOutcome()> work) {
    const std::uint64_t id = ++clicksStarted_;
    // The call moves into the thread, which owns it from here on; the lambda is mutable so that it
    // can be moved out again to answer. Capturing this is allowed because the destructor waits for
    // the clicks.
    std::thread thread([this, id, call = std::move(call), kind, hit, action, widget, work = std::move(work)]() mutable {
      IntentOutcome outcome;
      // An exception leaving a thread's function would end the whole program, so it becomes a
      // failed outcome with the exception's text.
      try {
        outcome = work();
      } catch (const std::exception& e) {
        outcome = {false, e.what()};
      }
      {
        // The inner scope destroys the call before the end of the click is posted, so nothing of
        // it is left in the thread when the service may start to close down.
        bus::Call answering = std::move(call);
        answerClick(answering, outcome.performed, outcome.message);
      }
      // Everything that touches clicks_, followed_ or the output is posted to the serving thread.
      // The strings are copied into the posted work, as this thread may be gone when it runs.
      connection_.post([this, id, kind, hit, action, widget, outcome] {
        clickEnded(id);
        tellClick(kind, hit, action, outcome.performed, outcome.message);
        // What the click changed is drawn afresh next time, whether or not the app asks for a reload.
        if (outcome.performed && widget) forget(kind);
      });
    });
    // The thread may be done before this line, but its posted part waits until the serving thread
    // processes the connection again, so clickEnded finds the entry.
    clicks_.push_back({id, std::move(thread)});
  }

  void clickEnded(std::uint64_t id) {
    // The idle time counts from the end of a click, not from the call that began it.
    touch();
    auto it = std::find_if(clicks_.begin(), clicks_.end(), [&](const Running& r) { return r.id == id; });
    if (it == clicks_.end()) return;
    it->thread.join();  // it has answered and is ending
    clicks_.erase(it);
  }

  void tellClick(const std::string& kind, const std::string& hit, const std::string& action, bool performed,
                 const std::string& message) {
    // An empty action stays in the JSON as an empty string, so the fields are the same for every
    // click, while the text line leaves it out.
    tell("{\"event\":\"click\",\"kind\":" + jsonString(kind) + ",\"hit\":" + jsonString(hit) +
             ",\"action\":" + jsonString(action) + ",\"performed\":" + (performed ? "true" : "false") +
             ",\"message\":" + jsonString(message) + "}",
         "clicked " + hit + " of " + kind + (action.empty() ? "" : ", " + action) +
             (performed ? ": " : ": not performed: ") + message);
  }

  bus::Connection& connection_;
  const WidgetPlugin& plugin_;
  const bool json_;
  std::ostream& out_;
  WidgetMetrics metrics_;
  ui::TextSystem text_;
  std::vector<Followed> followed_;
  std::uint64_t uses_ = 0;
  std::vector<Running> clicks_;
  std::uint64_t clicksStarted_ = 0;
  // Starts at construction, so a service that is never called also ends after the idle time.
  Clock::time_point lastActivity_ = Clock::now();
  bus::Registration exported_;
  bus::Registration reloads_;
};

}  // namespace

ServeCommand::ServeCommand(CLI::App& app) {
  command_ = app.add_subcommand("serve", "Offer the plug-in's widgets and controls on the session bus as " +
                                             hostServiceName() +
                                             ": drawn, clicked, and their changes signalled; until SIGINT or SIGTERM");
  // The positional argument and --plugin below write to the same field. The options are bound by
  // reference, so this object must stay in place until the command line is parsed.
  command_->add_option("PLUGIN", options_.plugin, "The plug-in to load (default: $WIDGET_PLUGIN, else the installed one)");
  command_->add_option("--plugin", options_.plugin, "The plug-in to load, as PLUGIN");
  command_->add_option("--idle-exit", options_.idleExit,
                       "End once nothing was asked for this many seconds and no click runs (default: never)")
      ->check(cmd::number(0.1, 86'400));
  cmd::addJSONFlag(*command_, options_.json);
}

bool ServeCommand::chosen() const { return command_->parsed(); }

int ServeCommand::run(std::ostream& out, std::ostream& err) const {
  // Before any thread starts: every thread of the service leaves the stop signals to the descriptor.
  const cmd::StopSignals stop;
  if (stop.descriptor() < 0) {
    cmd::printError(err, kWho, std::string("cannot read the stop signals (SIGINT, SIGTERM) from a descriptor: ") +
                                   std::strerror(errno));
    return cmd::kFailure;
  }
  // An empty path, which is also what is left when no plug-in was named, means the default one.
  const WidgetPlugin plugin = WidgetPlugin::load(options_.plugin.empty() ? defaultPluginPath() : options_.plugin);
  // The plug-in's intents run in the app it belongs to.
  ai::setMainAppIdentifier(plugin.bundle().containingAppIdentifier());

  std::string why;
  const std::unique_ptr<bus::Connection> connection = bus::Connection::session(&why);
  if (!connection) {
    cmd::printError(err, kWho, "there is no session bus to serve on: " + why);
    return cmd::kFailure;
  }
  // Optional so that it can be ended by hand below, ahead of the flush. Declared after the plug-in
  // and the connection, it is also destroyed before them on an early return.
  std::optional<HostService> service;
  const std::string name = hostServiceName();
  // Covers both the export and the request for the name: either can fail with a bus error, for
  // which the command prints one line and returns a failure.
  try {
    service.emplace(*connection, plugin, options_.json, out);
    // Last: callers find the name once everything it offers is there.
    connection->requestName(name);
  } catch (const bus::Error& e) {
    cmd::printError(err, kWho, "cannot serve as " + name + " on the session bus: " + e.what() + " (" + e.name() + ")");
    return cmd::kFailure;
  }
  service->tellServing();
  const std::string ending = service->serve(stop, options_.idleExit);
  // New callers start a new service from now on; the clicks running are still answered.
  connection->releaseName(name);
  // Before “stopped” is told, so that the lines of the last clicks come ahead of it and it stays
  // the final event.
  service->finishClicks();
  service->tell("{\"event\":\"stopped\",\"reason\":" + jsonString(ending) + "}",
                ending == "idle"  ? "idle, stopped"
                : ending == "bus" ? "the session bus has gone, stopped"
                                  : "stopped");
  // The destructor takes back the registrations and processes the connection, which must happen
  // while the connection still exists; the flush then sends what is still queued.
  service.reset();
  connection->flush();
  // All three endings count as success, the loss of the bus included; the reason is found in the
  // “stopped” event.
  return cmd::kSuccess;
}

}  // namespace wk::host
