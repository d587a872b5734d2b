/*
 * Puts a StatusNotifierItem and its dbusmenu on the session bus and keeps both in step with the
 * widget host service. start() reads the surface, exports the two objects and registers with the
 * watcher; run() then loops on one thread, handling bus messages, reading again when stale_ is set
 * and sleeping in poll(). Property getters and menu handlers answer from shown_, which refresh()
 * replaces as a whole. A click on a control or widget goes out as an asynchronous call whose
 * answer sets stale_, so its effect reaches the menu through a new reading. Links open on threads
 * of their own and post their result back to the loop.
 */
#include "TrayCommand.h"

#include <cairo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <simdjson.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <Bus/Bus.h>

#include "AppKit/Workspace.h"
#include "CommandLine/CommandLine.h"
#include "CommandLine/StopSignals.h"
#include "Foundation/URL.h"
#include "UI/Symbols.h"
#include "Surface.h"
#include "WidgetHost.h"
#include "WidgetKit/HostService.h"

namespace wk::host {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Element = simdjson::dom::element;

constexpr const char* kWho = "widget-host tray";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The watcher's interface has the same name as its bus name, so registerWithWatcher() passes this
// constant for both.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Bounds the readings, which block the loop, and the registration, which does not. While a reading
// waits, no call from the tray is answered.
constexpr auto kServiceTimeout = std::chrono::seconds(30);
// Longer than a reading may take, at no cost to the tray: clicks are sent asynchronously and the
// loop runs on meanwhile.
constexpr auto kClickTimeout = std::chrono::seconds(120);
// Each reading draws the icon once per size, and all of them go out in IconPixmap, so the tray can
// pick the one nearest its panel instead of scaling.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

// ---- The menu

// A label as the menu shows it: '_' marks a mnemonic, so a plain one is doubled.
std::string menuLabel(std::string_view words) {
  // Works byte by byte, which UTF-8 allows, since '_' is never part of a longer sequence. "a_b"
  // becomes "a__b", shown as "a_b".
  std::string out;
  for (char c : words) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// One icon size in the form IconPixmap carries. refresh() compares these byte for byte to decide
// whether NewIcon is due.
struct Pixmap {
  int width = 0, height = 0;
  std::vector<std::uint8_t> argb;  // ARGB32, network byte order
  bool operator==(const Pixmap&) const = default;
};

// Reads exactly "#rrggbb", seven characters; other lengths or a missing '#' give nullopt, and the
// caller picks a fallback. "#336699" gives 51, 102 and 153, so 0.2, 0.4 and 0.6, with alpha 1.
std::optional<ui::RGBA> colourFrom(const std::string& hex) {
  unsigned r = 0, g = 0, b = 0;
  if (hex.size() != 7 || hex[0] != '#' || std::sscanf(hex.c_str() + 1, "%2x%2x%2x", &r, &g, &b) != 3) return std::nullopt;
  return ui::RGBA{r / 255.0, g / 255.0, b / 255.0, 1};
}

// The control's symbol at `size` pixels, centred, in `colour`.
Pixmap drawIcon(const std::string& symbol, int size, ui::RGBA colour) {
  // Starts out fully transparent, which is also the result for a symbol without metrics. The cast
  // comes before the multiplication so that the product is computed as size_t.
  Pixmap p{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  const std::optional<ui::SymbolMetrics> unit = ui::symbolMetrics(symbol, size, ui::SymbolWeight::semibold);
  if (!unit) return p;
  // The symbol is measured at a point size equal to the pixel size, then scaled so that its longer
  // side fills the square. If it measures 20 wide at size 16, the point size becomes 16 * 16 / 20
  // = 12.8.
  const double point = size * size / std::max(unit->width, unit->height);
  const std::optional<ui::SymbolMetrics> m = ui::symbolMetrics(symbol, point, ui::SymbolWeight::semibold);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, (size - m->width) / 2, (size - m->height) / 2);
  ui::drawSymbol(cr, symbol, point, ui::SymbolWeight::semibold, colour);
  cairo_destroy(cr);
  // Cairo requires the flush before its pixels are read directly, or drawing still pending could
  // be missed.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows are stepped by cairo's stride, which may be larger than size * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint32_t px = 0;
      // Cairo stores each pixel as a 32-bit integer in the machine's byte order. Loading it whole
      // and shifting gives the same channels on any machine; writing them out as A, R, G, B gives
      // network order.
      std::memcpy(&px, data + y * stride + x * 4, 4);
      const std::uint8_t a = px >> 24;
      // Cairo's colours are multiplied by alpha, the tray's are not, so this divides it out again,
      // rounding to nearest. With a = 128 and c = 64: (64 * 255 + 64) / 128 = 128. Alpha 0 gives 0
      // and avoids the division by zero.
      auto straight = [a](std::uint32_t c) { return static_cast<std::uint8_t>(a ? (c * 255 + a / 2) / a : 0); };
      std::uint8_t* out = p.argb.data() + (static_cast<std::size_t>(y) * size + x) * 4;
      out[0] = a;
      out[1] = straight((px >> 16) & 0xFF);
      out[2] = straight((px >> 8) & 0xFF);
      out[3] = straight(px & 0xFF);
    }
  }
  cairo_surface_destroy(surface);
  return p;
}

// Everything the tray shows: the surface the service gives, and its icon drawn.
struct Shown {
  Surface surface;
  std::vector<Pixmap> icon;
  std::string status() const { return surface.status(); }
  std::string title() const { return surface.title(); }
  std::string iconName() const { return surface.iconName.empty() ? surface.appIdentifier : surface.iconName; }
  // Stands in an empty control when the surface has none, so that callers read title, value or
  // tint without a check. Otherwise the reference points into this Shown and is good only as long
  // as it is.
  const SurfaceControl& primary() const {
    static const SurfaceControl none;
    return surface.primary ? *surface.primary : none;
  }
};

// ---- Writing values

void writeVariant(bus::Writer& w, const std::string& s) { w.open('v', "s").add(s).close(); }
// The overload is chosen by the argument's type. A string literal would land here, since a pointer
// converts to bool before it converts to std::string; that is why callers wrap literals in
// std::string.
void writeVariant(bus::Writer& w, bool b) { w.open('v', "b").add(b).close(); }
void writeVariant(bus::Writer& w, std::int32_t i) { w.open('v', "i").add(i).close(); }

// Writes the a(iiay) that the item's icon properties share; an empty vector gives a valid empty
// array, the way to say there is no such icon.
void writePixmaps(bus::Writer& w, const std::vector<Pixmap>& icon) {
  w.open('a', "(iiay)");
  for (const Pixmap& p : icon) w.open('r', "iiay").add(std::int32_t(p.width)).add(std::int32_t(p.height)).addBytes(p.argb).close();
  w.close();
}

// ---- The tray

class Tray {
 public:
  // The name carries the process id, so that several trays can run on one bus: process 4321 asks
  // for org.kde.StatusNotifierItem-4321-1. The connection and the stream are kept by reference and
  // must outlive the tray.
  Tray(bus::Connection& connection, bool json, std::ostream& out)
      : connection_(connection), json_(json), out_(out), name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {}

  ~Tray() {
    // The threads are moved out before they are joined. Each posts a closure that looks itself up
    // in opening_; finding it empty, the closure reports its result and leaves the joining to this
    // loop. Joining waits until each link opener has returned.
    std::vector<std::pair<std::uint64_t, std::thread>> opening = std::move(opening_);
    for (auto& [id, thread] : opening) thread.join();
    connection_.process();  // their answers, told while this is still whole
    // The handlers behind these registrations capture this, so they are dropped only after the
    // last process() and before the members they read go away.
    item_ = bus::Registration();
    menu_ = bus::Registration();
    changes_ = bus::Registration();
    owners_ = bus::Registration();
  }
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Reads the service, offers the objects, takes the name and registers with a watcher if there is one.
  // Throws bus::Error when the service cannot be read.
  void start() {
    // Listening first, so that no change between the reading and the subscription is lost.
    changes_ = connection_.onSignal(hostServiceInterface(), "Changed", [this](const bus::Message& m) {
      bus::Reader r = m.reader();
      const std::string kind = r.string();
      const std::string reason = r.string();
      // Only marked here: run() does the reading after process() returns, so the blocking call is
      // not made inside a signal handler and a burst of changes can share one reading.
      stale_ = true;
      tell("{\"event\":\"changed\",\"kind\":" + jsonString(kind) + ",\"reason\":" + jsonString(reason) + "}",
           kind + " changed (" + reason + ")");
    });
    owners_ = connection_.onSignal(
        "org.freedesktop.DBus", "NameOwnerChanged",
        [this](const bus::Message& m) {
          bus::Reader r = m.reader();
          const std::string name = r.string();
          // The signal carries name, old owner and new owner; the old one is read only to get past
          // it.
          r.string();
          const std::string owner = r.string();
          // An empty new owner means the name was given up. The item then stays as last read until
          // somebody takes the name again.
          if (owner.empty()) return;
          // A watcher that has just started knows of no items, so the tray registers again. This
          // also serves the case where start() found no watcher.
          if (name == kWatcherName) registerWithWatcher();
          // A newly started service may draw something else than the last one did, so its surface
          // is read afresh.
          if (name == hostServiceName()) stale_ = true;
        },
        "org.freedesktop.DBus");
    // Read before the export, because the getters and menu handlers answer from shown_. An error
    // here leaves start() with nothing exported yet.
    shown_ = read();
    exportItem();
    exportMenu();
    // Requested after both objects exist, so that whoever sees the name appear can read them at
    // once.
    connection_.requestName(name_);
    tell("{\"event\":\"started\",\"name\":" + jsonString(name_) + ",\"status\":" + jsonString(shown_.status()) + "}",
         "in the tray as " + name_ + " (" + shown_.status() + "); stop with Ctrl-C or SIGTERM");
    if (connection_.ownerOf(kWatcherName)) {
      registerWithWatcher();
    } else {
      tell("{\"event\":\"waiting\",\"for\":" + jsonString(kWatcherName) + "}", "waiting for a tray (" + std::string(kWatcherName) + ")");
    }
  }

  // Until a stop signal or the end of the bus: "signal" or "bus".
  std::string run(const cmd::StopSignals& stop) {
    for (;;) {
      connection_.process();
      if (!connection_.isOpen()) return "bus";
      if (stale_) {
        // Cleared before the reading, not after: a change that comes in while refresh() waits for
        // its reply sets the flag again and gets a reading of its own.
        stale_ = false;
        refresh();
        // Goes back to process() rather than on to poll(), so that what arrived during the reading
        // is handled before the loop sleeps.
        continue;
      }
      // Without a deadline on the connection, poll() waits until a descriptor wakes it.
      int timeout = -1;
      if (const std::optional<bus::Connection::Clock::time_point> wake = connection_.deadline()) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a timeout of 0 until
        // the deadline. A deadline already past clamps to 0, a far one to a day (86,400,000 ms),
        // which fits poll()'s int.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - bus::Connection::Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(ms, 0, 86'400'000));
      }
      // Three things can end the sleep: a stop signal, traffic on the bus, and the connection's
      // wake descriptor, for work that comes from other threads.
      pollfd fds[3] = {{stop.descriptor(), POLLIN, 0},
                       {connection_.descriptor(), connection_.events(), 0},
                       {connection_.wakeDescriptor(), POLLIN, 0}};
      // An interrupted poll() is no error. The revents are still 0 from the initialiser then, so
      // the loop simply goes round again.
      if (::poll(fds, 3, timeout) < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
      if ((fds[0].revents & POLLIN) != 0 && stop.taken()) return "signal";
    }
  }

  // Prints one event as a line, in the form chosen on the command line. The json argument goes out
  // as it is, so callers must already have quoted its strings with jsonString. std::endl flushes,
  // so that a program reading through a pipe sees each event as it happens.
  void tell(const std::string& json, const std::string& human) {
    out_ << (json_ ? json : std::string(kWho) + ": " + human) << std::endl;
  }

 private:
  // ---- Reading the service

  bus::Message ask(const std::string& member, const bus::Fill& arguments) {
    // Blocks the loop's thread until the reply or the timeout; read() relies on having the answer
    // when this returns.
    return connection_.call(hostServiceName(), hostServiceObjectPath(), hostServiceInterface(), member, arguments,
                            kServiceTimeout);
  }

  // Builds a complete Shown without touching shown_, so that a failure halfway leaves the tray as
  // it was.
  Shown read() {
    Shown s;
    const bus::Message reply = ask("Surface", {});
    try {
      s.surface = surfaceFromJSON(reply.reader().string());
    } catch (const std::runtime_error& e) {
      // Turned into a bus::Error because that is what start()'s caller catches: JSON that cannot
      // be parsed is then reported like a service that cannot be reached.
      throw bus::Error(std::string(bus::kFailed), e.what());
    }
    const SurfaceControl& primary = s.primary();
    // Only a control that is on takes its own tint, with a green for a tint that does not parse.
    // One that is off is grey whatever its tint, so the icon shows the state.
    const ui::RGBA ink = primary.isOn ? colourFrom(primary.tint).value_or(ui::RGBA{0.18, 0.48, 0.12, 1})
                                      : ui::RGBA{0.55, 0.55, 0.58, 1};
    for (int size : kIconSizes) s.icon.push_back(drawIcon(primary.symbol, size, ink));
    return s;
  }

  // Reads everything again and announces what changed.
  void refresh() {
    Shown next;
    try {
      next = read();
    } catch (const std::exception& e) {
      tell("{\"event\":\"error\",\"message\":" + jsonString(e.what()) + "}", std::string("the widget host could not be read: ") + e.what());
      // The last good surface stays on show. There is no timed retry: the next reading comes with
      // another change, a new owner of the service's name or a click's answer.
      return;
    }
    // All comparisons are made before shown_ is overwritten, as they need the old and the new side
    // by side.
    const bool icon = next.icon != shown_.icon || next.iconName() != shown_.iconName(), status = next.status() != shown_.status(),
               title = next.title() != shown_.title(),
               tip = next.primary().title != shown_.primary().title || next.primary().value != shown_.primary().value,
               layout = next.surface.items != shown_.surface.items;
    // Replaced before anything is sent: the NewStatus argument and the line told below are taken
    // from shown_ and must be the new values.
    shown_ = std::move(next);
    // Catches per signal, so that one that cannot be sent neither holds back the others nor ends
    // the loop.
    auto emit = [&](const char* member, const bus::Fill& fill) {
      try {
        connection_.emit(kItemPath, kItemInterface, member, fill);
      } catch (const bus::Error& e) {
        tell("{\"event\":\"error\",\"message\":" + jsonString(e.what()) + "}", std::string(member) + " could not be sent: " + e.what());
      }
    };
    if (icon) emit("NewIcon", {});
    if (tip) emit("NewToolTip", {});
    if (title) emit("NewTitle", {});
    if (status) emit("NewStatus", [&](bus::Writer& w) { w.add(shown_.status()); });
    if (layout) {
      // An item's id is its index in items, so a changed list may give old ids to other items. Any
      // difference, be it only a label or a check mark, therefore raises the revision and
      // announces the layout from the root (0) down. The count goes up first, so that the signal
      // names the revision GetLayout will answer with.
      ++revision_;
      try {
        connection_.emit(kMenuPath, kMenuInterface, "LayoutUpdated",
                         [&](bus::Writer& w) { w.add(revision_).add(std::int32_t(0)); });
      } catch (const bus::Error& e) {
        tell("{\"event\":\"error\",\"message\":" + jsonString(e.what()) + "}", std::string("LayoutUpdated could not be sent: ") + e.what());
      }
    }
    // A reading that changed nothing the tray shows is not reported.
    if (icon || status || title || tip || layout) {
      tell("{\"event\":\"updated\",\"status\":" + jsonString(shown_.status()) + ",\"tooltip\":" +
               jsonString(shown_.primary().value) + ",\"revision\":" + std::to_string(revision_) + "}",
           "now " + shown_.status() + ": " + shown_.primary().value);
    }
  }

  // ---- The watcher

  void registerWithWatcher() {
    // Asynchronous, because the watcher may read the item's properties before it answers, and this
    // loop has to serve those reads. A refusal is only told; the next attempt comes when the
    // watcher's name gets a new owner.
    connection_.callAsync(
        kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", [this](bus::Writer& w) { w.add(name_); },
        kServiceTimeout,
        [this](const bus::Message*, const bus::Error* error) {
          if (error) {
            tell("{\"event\":\"error\",\"message\":" + jsonString(error->what()) + "}",
                 std::string("the tray refused the item: ") + error->what());
            return;
          }
          tell("{\"event\":\"registered\",\"name\":" + jsonString(name_) + "}", "registered with the tray");
        },
        false);
  }

  // ---- The item

  void exportItem() {
    // Properties are given as getters that look at shown_ when they are asked, so refresh() has
    // only to swap shown_ and send signals, without exporting again.
    bus::Interface i{.name = kItemInterface};
    // Makes a string property from a function; the function is moved into the getter, which may be
    // called any number of times.
    auto word = [](std::string name, std::function<std::string()> value) {
      return bus::Property{.name = std::move(name), .signature = "s", .get = [value = std::move(value)](bus::Writer& w) {
                             w.add(value());
                           }};
    };
    i.properties.push_back(word("Category", [] { return std::string("ApplicationStatus"); }));
    i.properties.push_back(word("Id", [this] { return shown_.surface.appIdentifier; }));
    i.properties.push_back(word("Title", [this] { return shown_.title(); }));
    i.properties.push_back(word("Status", [this] { return shown_.status(); }));
    i.properties.push_back(word("IconName", [this] { return shown_.iconName(); }));
    i.properties.push_back(word("OverlayIconName", [] { return std::string(); }));
    i.properties.push_back(word("AttentionIconName", [this] { return shown_.surface.appIdentifier; }));
    i.properties.push_back(word("IconThemePath", [] { return std::string(); }));
    i.properties.push_back({.name = "WindowId", .signature = "i", .get = [](bus::Writer& w) { w.add(std::int32_t(0)); }});
    // Tells the tray that a plain click should open the menu too, rather than call Activate.
    i.properties.push_back({.name = "ItemIsMenu", .signature = "b", .get = [](bus::Writer& w) { w.add(true); }, .constant = true});
    i.properties.push_back({.name = "Menu", .signature = "o", .get = [](bus::Writer& w) { w.addObjectPath(kMenuPath); },
                            .constant = true});
    i.properties.push_back({.name = "IconPixmap", .signature = "a(iiay)", .get = [this](bus::Writer& w) {
                              writePixmaps(w, shown_.icon);
                            }});
    for (const char* empty : {"OverlayIconPixmap", "AttentionIconPixmap"}) {
      i.properties.push_back({.name = empty, .signature = "a(iiay)", .get = [](bus::Writer& w) { writePixmaps(w, {}); }});
    }
    // The fields in order: an icon name, its pixmaps (left empty, the name serves), the title and
    // the text. Without a primary control the last two are empty strings.
    i.properties.push_back({.name = "ToolTip", .signature = "(sa(iiay)ss)", .get = [this](bus::Writer& w) {
                              w.open('r', "sa(iiay)ss").add(shown_.surface.appIdentifier);
                              writePixmaps(w, {});
                              w.add(shown_.primary().title).add(shown_.primary().value).close();
                            }});
    // Builds a handler that reports the click and replies. what is kept as a bare pointer and put
    // into the JSON unescaped, so pass only string literals without quotes or backslashes.
    auto pointed = [this](const char* what) {
      return [this, what](bus::Call& call) {
        bus::Reader r = call.arguments();
        const std::int32_t x = r.int32(), y = r.int32();
        tell(std::string("{\"event\":\"") + what + "\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}",
             std::string(what) + " at " + std::to_string(x) + " " + std::to_string(y));
        call.reply();
      };
    };
    // The menu is what the item offers: activating it otherwise does nothing more.
    i.methods.push_back({.name = "Activate", .in = "ii", .inNames = {"x", "y"}, .handler = pointed("activated")});
    i.methods.push_back({.name = "SecondaryActivate", .in = "ii", .inNames = {"x", "y"}, .handler = pointed("secondary")});
    i.methods.push_back({.name = "ContextMenu", .in = "ii", .inNames = {"x", "y"}, .handler = pointed("context menu")});
    // Answered so that the caller does not wait for a timeout; scrolling has no effect.
    i.methods.push_back({.name = "Scroll", .in = "is", .inNames = {"delta", "orientation"}, .handler = [](bus::Call& call) {
                           call.reply();
                         }});
    i.signals = {{.name = "NewTitle"},
                 {.name = "NewIcon"},
                 {.name = "NewAttentionIcon"},
                 {.name = "NewOverlayIcon"},
                 {.name = "NewToolTip"},
                 {.name = "NewStatus", .signature = "s", .names = {"status"}}};
    item_ = connection_.exportInterface(kItemPath, std::move(i));
  }

  // ---- The menu

  const SurfaceItem* itemAt(std::int32_t id) const {
    // The id comes from the bus and may be negative or left over from an older layout; both give
    // nullptr. The pointer returned leads into shown_ and must not be kept past the next
    // refresh().
    if (id < 0 || static_cast<std::size_t>(id) >= shown_.surface.items.size()) return nullptr;
    return &shown_.surface.items[static_cast<std::size_t>(id)];
  }

  // An empty list of names asks for every property, as dbusmenu defines it.
  static bool wanted(const std::vector<std::string>& names, std::string_view name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
  }

  // An item gone since the call came (the menu changed meanwhile) is written empty.
  void writeProperties(bus::Writer& w, std::int32_t id, const std::vector<std::string>& names) const {
    const SurfaceItem none;
    const SurfaceItem& item = itemAt(id) ? *itemAt(id) : none;
    w.open('a', "{sv}");
    // Writes one dictionary entry if the caller asked for that key; the value's type picks the
    // writeVariant overload.
    auto put = [&](const char* key, auto value) {
      if (!wanted(names, key)) return;
      w.open('e', "sv").add(key);
      writeVariant(w, value);
      w.close();
    };
    // The root has no label or state of its own and says only that it has children.
    if (id == 0) {
      put("children-display", std::string("submenu"));
    } else if (item.separator()) {
      put("type", std::string("separator"));
    } else {
      put("label", menuLabel(item.label));
      put("enabled", item.enabled);
      put("visible", true);
      // The two toggle keys go together; an item that is no switch gets neither, and the tray
      // draws it plain.
      if (!item.toggleType.empty()) {
        put("toggle-type", item.toggleType);
        put("toggle-state", std::int32_t(item.on ? 1 : 0));
      }
      if (!item.children.empty()) put("children-display", std::string("submenu"));
    }
    w.close();
  }

  // Writes one node as its id, its properties and its children, each child a node of its own
  // inside a variant. depth counts the levels below: 0 writes an empty child list, 1 the direct
  // children, and -1 the whole tree, since counting down from it never meets 0. With -1 only the
  // leaves end the recursion, so children must not form a cycle.
  void writeLayout(bus::Writer& w, std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) const {
    w.open('r', "ia{sv}av").add(id);
    writeProperties(w, id, names);
    w.open('a', "v");
    if (depth != 0 && itemAt(id)) {
      for (int child : itemAt(id)->children) {
        w.open('v', "(ia{sv}av)");
        writeLayout(w, child, depth - 1, names);
        w.close();
      }
    }
    w.close().close();
  }

  // Consumes the whole array, which leaves the reader at the next argument; callers read names
  // right after it.
  static std::vector<std::int32_t> readIds(bus::Reader& r) {
    std::vector<std::int32_t> ids;
    r.enter('a', "i");
    while (!r.atEnd()) ids.push_back(r.int32());
    r.exit();
    return ids;
  }

  void exportMenu() {
    bus::Interface i{.name = kMenuInterface};
    i.properties.push_back({.name = "Version", .signature = "u", .get = [](bus::Writer& w) { w.add(std::uint32_t(3)); },
                            .constant = true});
    i.properties.push_back({.name = "TextDirection", .signature = "s", .get = [](bus::Writer& w) { w.add("ltr"); }});
    i.properties.push_back({.name = "Status", .signature = "s", .get = [](bus::Writer& w) { w.add("normal"); }});
    i.properties.push_back({.name = "IconThemePath", .signature = "as", .get = [](bus::Writer& w) {
                              w.add(std::vector<std::string>{});
                            }});
    i.methods.push_back({.name = "GetLayout",
                         .in = "iias",
                         .inNames = {"parentId", "recursionDepth", "propertyNames"},
                         .out = "u(ia{sv}av)",
                         .outNames = {"revision", "layout"},
                         .handler = [this](bus::Call& call) {
                           bus::Reader r = call.arguments();
                           const std::int32_t parent = r.int32(), depth = r.int32();
                           const std::vector<std::string> names = r.strings();
                           if (!itemAt(parent)) throw bus::Error(std::string(bus::kInvalidArgs), "there is no item " + std::to_string(parent));
                           // The arguments are captured by copy, because the answer is written
                           // after this handler has returned. Revision and tree are both taken
                           // from the tray at that time, so an item checked above can have gone by
                           // then; writeProperties copes with that.
                           call.reply([=, this](bus::Writer& w) {
                             w.add(revision_);
                             writeLayout(w, parent, depth, names);
                           });
                         }});
    i.methods.push_back({.name = "GetGroupProperties",
                         .in = "aias",
                         .inNames = {"ids", "propertyNames"},
                         .out = "a(ia{sv})",
                         .outNames = {"properties"},
                         .handler = [this](bus::Call& call) {
                           bus::Reader r = call.arguments();
                           const std::vector<std::int32_t> ids = readIds(r);
                           const std::vector<std::string> names = r.strings();
                           call.reply([=, this](bus::Writer& w) {
                             w.open('a', "(ia{sv})");
                             for (std::int32_t id : ids) {
                               // Ids that no longer exist are left out of the answer instead of
                               // failing the whole group.
                               if (!itemAt(id)) continue;
                               w.open('r', "ia{sv}").add(id);
                               writeProperties(w, id, names);
                               w.close();
                             }
                             w.close();
                           });
                         }});
    i.methods.push_back({.name = "GetProperty",
                         .in = "is",
                         .inNames = {"id", "name"},
                         .out = "v",
                         .outNames = {"value"},
                         .handler = [this](bus::Call& call) {
                           bus::Reader r = call.arguments();
                           const std::int32_t id = r.int32();
                           const std::string name = r.string();
                           if (!itemAt(id)) throw bus::Error(std::string(bus::kInvalidArgs), "there is no item " + std::to_string(id));
                           // The answer is written later, on the connection's thread: from a copy.
                           const SurfaceItem item = *itemAt(id);
                           call.reply([item, name](bus::Writer& w) {
                             if (name == "label") {
                               writeVariant(w, menuLabel(item.label));
                             } else if (name == "enabled") {
                               writeVariant(w, item.enabled);
                             } else if (name == "visible") {
                               writeVariant(w, true);
                             } else if (name == "toggle-type" || name == "type") {
                               // Asked directly, an ordinary item says "standard"; writeProperties
                               // leaves the key out for it, as that is the default in dbusmenu.
                               writeVariant(w, name == "type" ? std::string(item.separator() ? "separator" : "standard")
                                                              : item.toggleType);
                             } else if (name == "toggle-state") {
                               writeVariant(w, std::int32_t(item.on ? 1 : 0));
                             } else {
                               // A name not handled above is answered with an empty string, not an
                               // error.
                               writeVariant(w, std::string());
                             }
                           });
                         }});
    i.methods.push_back({.name = "Event",
                         .in = "isvu",
                         .inNames = {"id", "eventId", "data", "timestamp"},
                         .handler = [this](bus::Call& call) {
                           bus::Reader r = call.arguments();
                           const std::int32_t id = r.int32();
                           const std::string event = r.string();
                           if (!itemAt(id)) throw bus::Error(std::string(bus::kInvalidArgs), "there is no item " + std::to_string(id));
                           // Replied to before the click is carried out, so that the tray's menu
                           // does not wait for it. Events other than "clicked", such as hovering,
                           // are acknowledged and ignored.
                           call.reply();
                           if (event == "clicked") clicked(id);
                         }});
    i.methods.push_back({.name = "EventGroup",
                         .in = "a(isvu)",
                         .inNames = {"events"},
                         .out = "ai",
                         .outNames = {"idErrors"},
                         .handler = [this](bus::Call& call) {
                           bus::Reader r = call.arguments();
                           std::vector<std::int32_t> unknown, clicks;
                           r.enter('a', "(isvu)");
                           // Fails at the end of the array, which ends the loop. Each event has to
                           // be read to its last field, so the data and the timestamp are stepped
                           // over before exit().
                           while (r.enter('r', "isvu")) {
                             const std::int32_t id = r.int32();
                             const std::string event = r.string();
                             r.skip("v");
                             r.uint32();
                             r.exit();
                             if (!itemAt(id)) {
                               // Unknown ids go back to the caller while the rest are still
                               // carried out: with five items, a group clicking 2 and 99 returns
                               // [99] and clicks 2.
                               unknown.push_back(id);
                             } else if (event == "clicked") {
                               clicks.push_back(id);
                             }
                           }
                           r.exit();
                           call.reply([unknown](bus::Writer& w) {
                             w.open('a', "i");
                             for (std::int32_t id : unknown) w.add(id);
                             w.close();
                           });
                           // The ids checked above still hold here: clicked() starts work and sets
                           // stale_, but leaves shown_ to the loop.
                           for (std::int32_t id : clicks) clicked(id);
                         }});
    // Says that the menu needs no update before it opens, because refresh() announces changes as
    // they are read.
    i.methods.push_back({.name = "AboutToShow",
                         .in = "i",
                         .inNames = {"id"},
                         .out = "b",
                         .outNames = {"needUpdate"},
                         .handler = [](bus::Call& call) { call.reply([](bus::Writer& w) { w.add(false); }); }});
    i.methods.push_back({.name = "AboutToShowGroup",
                         .in = "ai",
                         .inNames = {"ids"},
                         .out = "aiai",
                         .outNames = {"updatesNeeded", "idErrors"},
                         .handler = [](bus::Call& call) {
                           // Both lists empty: no menu needs an update and no id is reported as
                           // wrong.
                           call.reply([](bus::Writer& w) { w.open('a', "i").close().open('a', "i").close(); });
                         }});
    i.signals = {{.name = "LayoutUpdated", .signature = "ui", .names = {"revision", "parent"}},
                 {.name = "ItemsPropertiesUpdated", .signature = "a(ia{sv})a(ias)", .names = {"updatedProps", "removedProps"}},
                 {.name = "ItemActivationRequested", .signature = "iu", .names = {"id", "timestamp"}}};
    menu_ = connection_.exportInterface(kMenuPath, std::move(i));
  }

  // ---- Clicks

  void tellClicked(const std::string& label, bool performed, const std::string& message) {
    tell("{\"event\":\"clicked\",\"item\":" + jsonString(label) + ",\"performed\":" + (performed ? "true" : "false") +
             ",\"message\":" + jsonString(message) + "}",
         "clicked " + label + (performed ? ": " : ": not performed: ") + message);
  }

  // Carries out what the item offers. The id must already have passed itemAt(), as the result is
  // used unchecked. The item is copied, since shown_ may be replaced before the click is answered.
  void clicked(std::int32_t id) {
    const SurfaceItem item = *itemAt(id);
    // Runs when the service answers or the call fails, long after clicked() has returned, so it
    // holds its own copy of the label.
    auto answered = [this, label = item.label](const bus::Message* reply, const bus::Error* error) {
      if (error) {
        tellClicked(label, false, error->what());
      } else {
        bus::Reader r = reply->reader();
        const bool performed = r.boolean();
        tellClicked(label, performed, r.string());
      }
      // Set after a failure as well: a click that timed out may still have changed something, and
      // only a reading tells.
      stale_ = true;
    };
    switch (item.action) {
      case SurfaceAction::clickControl:
        connection_.callAsync(hostServiceName(), hostServiceObjectPath(), hostServiceInterface(), "ClickControl",
                              [&](bus::Writer& w) { w.add(item.kind).add(Pairs{}); }, kClickTimeout, answered);
        return;
      case SurfaceAction::clickWidget:
        connection_.callAsync(
            hostServiceName(), hostServiceObjectPath(), hostServiceInterface(), "Click",
            [&](bus::Writer& w) {
              w.add(item.kind).add(item.family).add(Pairs{}).add(item.x).add(item.y);
              w.open('a', "{sv}").close();
            },
            kClickTimeout, answered);
        return;
      case SurfaceAction::openLink: {
        // Opening may wait on another program: off the loop, which goes on answering the tray.
        const std::uint64_t id = ++opened_;
        opening_.emplace_back(id, std::thread([this, id, label = item.label, link = item.link] {
          const std::optional<fnd::URL> url = fnd::URL::fromString(link);
          // A link that does not parse counts as a failure through a default Error, so both cases
          // are told in the same way.
          const std::optional<fnd::Error> failure =
              url ? ak::Workspace::shared().openReportingError(*url) : std::optional<fnd::Error>(fnd::Error{});
          // Hands the result to the loop's thread, the one that writes to out_ and changes
          // opening_. The closure runs from process(), hence after the emplace_back above has
          // finished, and neither needs a lock.
          connection_.post([this, id, label, link, failed = failure.has_value()] {
            tellClicked(label, !failed, failed ? "the link " + link + " could not be opened" : "Opened " + link);
            // Its thread has done all it does.
            const auto it = std::find_if(opening_.begin(), opening_.end(), [&](const auto& o) { return o.first == id; });
            // Empty while the tray is being destroyed: the destructor has taken the threads and
            // joins them itself.
            if (it == opening_.end()) return;
            it->second.join();
            opening_.erase(it);
          });
        }));
        return;
      }
      case SurfaceAction::openBoard:
        // Told at once, as there is no answer to wait for, and without a new reading, since
        // opening the board clicks no control.
        tellClicked(item.label, startBoard(), "widget-host board");
        return;
      case SurfaceAction::nothing:
        return;
    }
  }

  // Starts `widget-host board` on its own, not as a child this process waits for.
  static bool startBoard() {
    std::error_code ec;
    // Names the running binary itself, whatever PATH or the working directory say. It is worked
    // out before the fork because link threads may be running, and a child forked from a threaded
    // process should do no more than async-signal-safe calls before exec.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return false;
    // Forks twice: the first child starts a session, forks the board and exits at once, so the
    // wait below is short. The board is then adopted by another process, leaves no zombie here,
    // and is out of reach of a Ctrl-C in the tray's terminal.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      // The signal mask survives fork and exec. It is emptied so that the board does not start
      // with signals blocked that this process holds back.
      sigset_t none;
      sigemptyset(&none);
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      ::setsid();
      if (::fork() == 0) {
        ::execl(self.c_str(), self.c_str(), "board", static_cast<char*>(nullptr));
      }
      ::_exit(0);
    }
    int status = 0;
    // Collects the first child; a signal arriving meanwhile only restarts the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // True says that the first fork worked; what exec does in the grandchild is not reported back.
    return true;
  }

  bus::Connection& connection_;
  const bool json_;
  std::ostream& out_;
  const std::string name_;
  std::string appIdentifier_;
  // The last good reading and the source of every answer to the tray. Set by start() and refresh()
  // on the loop's thread.
  Shown shown_;
  // Starts at 1 and goes up by one per announced layout, so the first LayoutUpdated carries 2.
  std::uint32_t revision_ = 1;
  // Asks run() for a new reading. A plain bool is enough, as handlers, answers and posted closures
  // run from process() on the loop's thread.
  bool stale_ = false;
  bus::Registration item_, menu_, changes_, owners_;
  std::vector<std::pair<std::uint64_t, std::thread>> opening_;  // links being opened
  // The last number given to an opening; counting up without reuse lets a closure find its own
  // thread even after others were erased.
  std::uint64_t opened_ = 0;
};

}  // namespace

TrayCommand::TrayCommand(CLI::App& app) {
  // CLI11 keeps ownership of the subcommand, so command_ is good only as long as app is.
  command_ = app.add_subcommand("tray", "Show the plug-in's controls in the desktop's tray, as the widget host's session "
                                        "service draws them; until SIGINT or SIGTERM");
  cmd::addJSONFlag(*command_, json_);
}

// Meaningful only once app has parsed the command line.
bool TrayCommand::chosen() const { return command_->parsed(); }

int TrayCommand::run(std::ostream& out, std::ostream& err) const {
  const cmd::StopSignals stop;
  // Checked before anything goes on the bus: without this descriptor run() could not be told to
  // stop.
  if (stop.descriptor() < 0) {
    cmd::printError(err, kWho, std::string("cannot read the stop signals (SIGINT, SIGTERM) from a descriptor: ") +
                                   std::strerror(errno));
    return cmd::kFailure;
  }
  std::string why;
  const std::unique_ptr<bus::Connection> connection = bus::Connection::session(&why);
  if (!connection) {
    cmd::printError(err, kWho, "there is no session bus for a tray: " + why);
    return cmd::kFailure;
  }
  // Declared after the connection it refers to, so it is destroyed first on every way out. The
  // optional lets it be ended by hand below, before the flush.
  std::optional<Tray> tray;
  try {
    tray.emplace(*connection, json_, out);
    tray->start();
  } catch (const bus::Error& e) {
    cmd::printError(err, kWho, std::string("cannot show the tray item: ") + e.what() + " (" + e.name() + ")");
    return cmd::kFailure;
  }
  const std::string ending = tray->run(stop);
  tray->tell("{\"event\":\"stopped\",\"reason\":" + jsonString(ending) + "}",
             ending == "bus" ? "the session bus has gone, stopped" : "stopped");
  // The tray goes first, so that links still opening are waited for and the objects withdrawn; the
  // flush then sends out what that left queued.
  tray.reset();
  connection->flush();
  // Losing the bus counts as an ordinary end, like a stop signal; only the event's reason tells
  // them apart.
  return cmd::kSuccess;
}

}  // namespace wk::host
