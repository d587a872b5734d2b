/*
 * Shows a plug-in's widgets and controls in a GTK window, one slot for each tile, and keeps them
 * current. Content comes in through reload, which asks the provider; redraw turns it into a
 * texture, refreshes the accessible objects and sets the timer for the next change. Timers, reload
 * requests, menu choices and clicked intents lead back to redraw. The slots belong to the main
 * loop's thread; a clicked intent runs on a thread of its own and hands its outcome back to the
 * loop. Slots are chosen first, then GTK starts, the window is built, and the first reload and
 * drawing follow.
 */
#include "Board.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "AppIntents/InApp.h"
#include "AppKit/Workspace.h"
#include "ControlTile.h"
#include "PerformIntent.h"
#include "UI/Accessibility.h"
#include "WidgetHost.h"
#include "WidgetKit/WidgetCenter.h"

namespace wk::board {
namespace {

using host::Answer;
using host::DrawnWidget;
using host::RenderSettings;

struct Board;

// How long after a performed intent the board waits for the app's reload request before it asks the
// provider itself (milliseconds).
constexpr guint kReloadGrace = 400;

// One widget on the board in one family, or one control in the Control Center strip.
struct Slot {
  Slot(Board* b, std::size_t i, WidgetConfiguration w, WidgetFamily f)
      : board(b), index(i), widget(std::move(w)), family(f), size(WidgetMetrics().size(f)) {}
  Slot(Board* b, std::size_t i, ControlConfiguration c) : board(b), index(i), control(std::move(c)) {}
  Board* board = nullptr;
  // The position in Board::slots. A finished intent finds its slot by it, and the layout report
  // uses it to place commas, so slots may not be reordered.
  std::size_t index = 0;
  std::optional<WidgetConfiguration> widget;
  std::optional<ControlConfiguration> control;
  WidgetFamily family = WidgetFamily::systemSmall;
  ui::Size size{180, 64};  // points
  std::unique_ptr<ai::AnyIntent> configuration;
  std::optional<Answer> answer;         // widgets: none until a provider answers, the placeholder shows
  std::optional<ControlToggle> toggle;  // controls: none until the value provider answers
  DrawnWidget drawn;                    // a control's tile goes in here too
  // Owned reference: redraw drops the old one when it has a new one, and the board's destructor
  // drops the last. Null until the first drawing.
  GdkTexture* texture = nullptr;
  bool pending = false;  // a clicked intent is running: invalidatable content is dimmed
  // The app asked for a reload while the intent ran (it did, fresh content is in): drawn once it ends.
  bool reloadedWhilePending = false;
  guint awaitingReload = 0;  // the intent has ended and the app's reload request is due; the fallback timer
  // A GLib source id, 0 when no timer runs. It has to be zeroed when the source ends, because
  // removing an id that is gone is an error in GLib.
  guint timer = 0;
  GtkWidget* tile = nullptr;
  // The accessibility elements as accessible objects, in the tree's order, and the elements they stand for.
  std::vector<GtkWidget*> proxies;
  // Matched to proxies by index: the number focusedProxy returns also finds the element's frame,
  // role and label here.
  std::vector<ui::AccessibilityElement> elements;

  std::string kind() const { return widget ? widget->kind() : control->kind(); }
  std::string place() const { return widget ? std::string(shortName(family)) : "control"; }
  std::string displayName() const { return widget ? widget->info().displayName : control->displayName(); }
};

// ---- The tile: draws a slot's rendered image and its focus ring; its children are the invisible
// accessible objects, allocated at their elements' frames and never drawn.

struct Tile {
  // Has to be the first member: GObject treats a pointer to the instance as a pointer to its
  // parent type.
  GtkWidget parent;
  // Borrowed from the board. GObject zero-fills a new instance, so this is null until build sets
  // it, which is why the tile's methods test it.
  Slot* slot;
};
struct TileClass {
  GtkWidgetClass parent;
};

// The accessible object of one element: a widget that draws nothing and takes no pointer events.
struct Element {
  GtkWidget parent;
};
struct ElementClass {
  GtkWidgetClass parent;
};

GType tileType();
GType elementType();

Slot* slotOf(GtkWidget* w) {
  return reinterpret_cast<Tile*>(w)->slot;
}

int focusedProxy(const Slot& s) {
  for (std::size_t i = 0; i < s.proxies.size(); ++i) {
    if (gtk_widget_has_focus(s.proxies[i])) return static_cast<int>(i);
  }
  return -1;
}

bool takesFocus(const ui::AccessibilityElement& e) {
  return e.role == "button" || e.role == "toggle" || e.role == "link";
}

// Minimum and natural are the same, so the tile asks for exactly its drawing's size. Fractions
// round up, as 169.5 points to 170, to leave the image room; -1 tells GTK that there is no
// baseline.
void tileMeasure(GtkWidget* w, GtkOrientation orientation, int, int* minimum, int* natural, int* minBaseline,
                 int* natBaseline) {
  const Slot* s = slotOf(w);
  const ui::Size size = s ? s->size : ui::Size{0, 0};
  *minimum = *natural =
      static_cast<int>(std::ceil(orientation == GTK_ORIENTATION_HORIZONTAL ? size.width : size.height));
  *minBaseline = *natBaseline = -1;
}

void tileAllocate(GtkWidget* w, int, int, int) {
  const Slot* s = slotOf(w);
  if (!s) return;
  for (std::size_t i = 0; i < s->proxies.size(); ++i) {
    const ui::Rect& f = s->elements[i].frame;
    int minimum = 0, natural = 0;
    // The results go unused; the calls are here because GTK warns when a widget is given a size
    // without having been measured first.
    gtk_widget_measure(s->proxies[i], GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    gtk_widget_measure(s->proxies[i], GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
    // Positions round down and sizes to the nearest, but never below 1: a frame at x 10.6 with
    // width 0.3 lands at 10 with width 1, so a tiny element still has an area.
    const GtkAllocation a{static_cast<int>(std::floor(f.x)), static_cast<int>(std::floor(f.y)),
                          std::max(1, static_cast<int>(std::lround(f.width))),
                          std::max(1, static_cast<int>(std::lround(f.height)))};
    gtk_widget_size_allocate(s->proxies[i], &a, -1);
  }
}

void tileSnapshot(GtkWidget* w, GtkSnapshot* snapshot) {
  const Slot* s = slotOf(w);
  if (!s || !s->texture) return;
  const ui::Size size = s->size;
  graphene_rect_t bounds;
  graphene_rect_init(&bounds, 0, 0, static_cast<float>(size.width), static_cast<float>(size.height));
  // The bounds are in points while the texture holds the pixels of the screen's scale, so a
  // texture twice as large is drawn sharp at the same place.
  gtk_snapshot_append_texture(snapshot, s->texture, &bounds);
  const int focused = focusedProxy(*s);
  GtkRoot* root = gtk_widget_get_root(w);
  // Having the focus is not enough: the window's focus-visible flag says whether it should be
  // shown, which GTK turns on for keyboard use.
  if (focused < 0 || !root || !gtk_window_get_focus_visible(GTK_WINDOW(root))) return;
  // The keyboard focus ring: the system's accent at half strength, 3 points outside the element.
  const ui::Rect& f = s->elements[static_cast<std::size_t>(focused)].frame;
  const float grow = 3;
  graphene_rect_t ring;
  graphene_rect_init(&ring, static_cast<float>(f.x) - grow, static_cast<float>(f.y) - grow,
                     static_cast<float>(f.width) + 2 * grow, static_cast<float>(f.height) + 2 * grow);
  // Half the shorter side at most, which gives a pill, and 19 at most for large elements: a 40 by
  // 20 element has a 46 by 26 ring and radius 13, a 100 by 60 one stops at 19.
  const float radius = std::min({ring.size.height / 2, ring.size.width / 2, 19.0f});
  GskRoundedRect outline;
  gsk_rounded_rect_init_from_rect(&outline, &ring, radius);
  const float widths[4] = {3, 3, 3, 3};
  const GdkRGBA color{0.0f, 0.40f, 0.96f, 0.75f};
  const GdkRGBA colors[4] = {color, color, color, color};
  // GTK paints the border inside the outline, so its 3 points fill just the gap between the ring's
  // edge and the element.
  gtk_snapshot_append_border(snapshot, &outline, widths, colors);
}

// Tab and the arrows go through the controls in the accessibility tree's order, not by position.
gboolean tileFocus(GtkWidget* w, GtkDirectionType direction) {
  Slot* s = slotOf(w);
  if (!s) return FALSE;
  const bool forward = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_DOWN || direction == GTK_DIR_RIGHT;
  const int count = static_cast<int>(s->proxies.size());
  const int current = focusedProxy(*s);
  // With nothing focused the walk starts at the end it comes from, otherwise at the neighbour.
  // With three objects and the last focused, going forward starts at 3 and ends at once.
  for (int i = current < 0 ? (forward ? 0 : count - 1) : current + (forward ? 1 : -1); i >= 0 && i < count;
       i += forward ? 1 : -1) {
    if (gtk_widget_get_focusable(s->proxies[static_cast<std::size_t>(i)])) {
      gtk_widget_grab_focus(s->proxies[static_cast<std::size_t>(i)]);
      // The ring belongs to the tile's own drawing, so moving the focus needs a new snapshot of
      // the tile.
      gtk_widget_queue_draw(w);
      return TRUE;
    }
  }
  // FALSE hands the focus move back to GTK, which goes on to the next widget; without it the
  // keyboard could not leave the tile.
  return FALSE;
}

GObjectClass* tileParentClass = nullptr;

// The accessible objects go with their tile.
void tileDispose(GObject* object) {
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
  // Unparenting has dropped the objects, so the pointers to them must go too. GObject may run
  // dispose more than once; a second run finds no children and an empty list.
  if (Slot* s = reinterpret_cast<Tile*>(object)->slot) s->proxies.clear();
  tileParentClass->dispose(object);
}

void tileClassInit(gpointer klass, gpointer) {
  tileParentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->dispose = tileDispose;
  GtkWidgetClass* wc = GTK_WIDGET_CLASS(klass);
  wc->measure = tileMeasure;
  wc->size_allocate = tileAllocate;
  wc->snapshot = tileSnapshot;
  wc->focus = tileFocus;
  gtk_widget_class_set_css_name(wc, "widgettile");
  gtk_widget_class_set_accessible_role(wc, GTK_ACCESSIBLE_ROLE_GROUP);
}

void elementClassInit(gpointer klass, gpointer) {
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "widgetelement");
}

GType tileType() {
  // A type name can be registered only once in a process; the static makes the first call do it
  // and later calls return the same type.
  static const GType type = g_type_register_static_simple(GTK_TYPE_WIDGET, "WkBoardTile", sizeof(TileClass),
                                                          tileClassInit, sizeof(Tile), nullptr, GTypeFlags(0));
  return type;
}

GType elementType() {
  static const GType type = g_type_register_static_simple(GTK_TYPE_WIDGET, "WkBoardElement", sizeof(ElementClass),
                                                          elementClassInit, sizeof(Element), nullptr, GTypeFlags(0));
  return type;
}

GtkAccessibleRole roleOf(const ui::AccessibilityElement& e) {
  // GTK 4.8 has no toggle-button role: its own toggle buttons are buttons with a pressed state.
  if (e.role == "toggle") return GTK_ACCESSIBLE_ROLE_BUTTON;
  if (e.role == "button") return GTK_ACCESSIBLE_ROLE_BUTTON;
  if (e.role == "link") return GTK_ACCESSIBLE_ROLE_LINK;
  if (e.role == "image") return GTK_ACCESSIBLE_ROLE_IMG;
  if (e.role == "text") return e.traits.isHeader ? GTK_ACCESSIBLE_ROLE_HEADING : GTK_ACCESSIBLE_ROLE_LABEL;
  // Reached only by roles not named above, so a text with the button trait stays a label or
  // heading.
  if (e.traits.isButton) return GTK_ACCESSIBLE_ROLE_BUTTON;
  return GTK_ACCESSIBLE_ROLE_GROUP;  // an element or a group
}

// The elements in reading order, a group followed by its own.
void flatten(const std::vector<ui::AccessibilityElement>& tree, std::vector<ui::AccessibilityElement>& out) {
  for (const ui::AccessibilityElement& e : tree) {
    ui::AccessibilityElement copy = e;
    // The copy loses its children, since they follow as entries of their own: a group of A and B,
    // then C, becomes group, A, B, C.
    copy.children.clear();
    out.push_back(std::move(copy));
    flatten(e.children, out);
  }
}

// The words double as the targets of the Appearance menu. GTK ticks the item whose target equals
// the action's state, so a word changed in one place only would leave no item ticked.
std::string_view nameOf(Appearance a) {
  switch (a) {
    case Appearance::automatic: return "auto";
    case Appearance::light: return "light";
    case Appearance::dark: return "dark";
  }
  return "auto";
}

// What a finished intent says, carried from its thread to the loop.
struct Finished {
  Board* board;
  std::size_t slot;
  std::string intent;
  host::IntentOutcome outcome;
};

// The order of the first members matters: plugin is loaded from settings, and slots, declared
// after plugin, are destroyed before it, so the configurations taken from the plug-in go before
// the plug-in does.
struct Board {
  BoardSettings settings;
  WidgetPlugin plugin;
  std::vector<std::unique_ptr<Slot>> slots;
  ui::TextSystem text;
  WidgetMetrics metrics;
  // Null when there is no session bus or it has gone. onIntentFinished then reloads at once
  // instead of waiting for a request.
  std::unique_ptr<ReloadReceiver> receiver;
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* desk = nullptr;
  GtkWidget* viewOptions = nullptr;  // the menu button
  GtkCssProvider* css = nullptr;
  ui::ColorScheme scheme = ui::ColorScheme::light;
  bool reportedLayout = false;
  // Held in pairs, the JSON text and then the readable one, so the length is even and onAfterPaint
  // steps by two.
  std::vector<std::string> unreported;  // redraws drawn but not yet on screen
  std::vector<std::thread> intents;

  explicit Board(BoardSettings s)
      : settings(std::move(s)),
        plugin(WidgetPlugin::load(settings.plugin.empty() ? host::defaultPluginPath() : settings.plugin)) {
    ai::setMainAppIdentifier(plugin.bundle().containingAppIdentifier());
  }

  ~Board() {
    // Comes first, since a running thread still holds this board's address, and destroying a
    // std::thread that was not joined ends the program. A running intent therefore holds up the
    // exit.
    for (std::thread& t : intents) t.join();
    for (const std::unique_ptr<Slot>& s : slots) {
      if (s->timer) g_source_remove(s->timer);
      if (s->texture) g_object_unref(s->texture);
    }
    if (css) g_object_unref(css);
    if (loop) g_main_loop_unref(loop);
  }

  // Events are told in order; a redraw is told once it is on screen, and what follows it waits for it.
  void say(const std::string& json, const std::string& human) {
    // A waiting redraw makes this message wait too; printing it now would put it ahead of an event
    // that came first.
    if (!unreported.empty()) {
      unreported.push_back(json);
      unreported.push_back(human);
      return;
    }
    std::cout << (settings.json ? json : human) << "\n";
    std::cout.flush();
  }
  static void complain(const std::string& message) { std::cerr << "widget-host board: " << message << "\n"; }

  std::string slotJSON(const Slot& s) const {
    return "\"kind\":" + host::jsonString(s.kind()) + ",\"family\":" + host::jsonString(s.place());
  }

  // ---- Widgets chosen and their tiles

  void chooseWidgets() {
    const std::vector<WidgetConfiguration> all = plugin.bundle().widgets();
    auto add = [&](const WidgetConfiguration& w, WidgetFamily f) {
      auto slot = std::make_unique<Slot>(this, slots.size(), w, f);
      slot->configuration = host::configurationFor(w.configurationInfo(), w.makeConfiguration(), {});
      slots.push_back(std::move(slot));
    };
    // The bundle's controls, as the Control Center strip shows them.
    if (settings.controls) {
      for (const ControlConfiguration& c : plugin.bundle().controls()) {
        auto slot = std::make_unique<Slot>(this, slots.size(), c);
        slot->configuration = host::configurationFor(c.configurationInfo(), c.makeConfiguration(), {});
        slots.push_back(std::move(slot));
      }
    }
    // No choice means one slot for each supported family of each widget: two widgets with three
    // families each give six.
    if (settings.widgets.empty()) {
      for (const WidgetConfiguration& w : all) {
        for (WidgetFamily f : w.info().supportedFamilies) add(w, f);
      }
      return;
    }
    for (const auto& [kind, family] : settings.widgets) {
      const std::optional<WidgetConfiguration> w = plugin.bundle().widget(kind);
      if (!w) {
        std::string kinds;
        for (const WidgetConfiguration& c : all) kinds += std::string(kinds.empty() ? "" : ", ") + c.kind();
        throw host::UsageError("the plug-in has no widget “" + kind + "”; its widgets are " +
                               (kinds.empty() ? "none" : kinds));
      }
      if (family && !w->supports(*family)) {
        std::string families;
        for (WidgetFamily f : w->info().supportedFamilies)
          families += std::string(families.empty() ? "" : ", ") + std::string(shortName(f));
        throw host::UsageError("the widget " + kind + " is not offered in the " + std::string(shortName(*family)) +
                               " family; it is offered in " + (families.empty() ? "none" : families));
      }
      if (family) {
        add(*w, *family);
      } else {
        for (WidgetFamily f : w->info().supportedFamilies) add(*w, f);
      }
    }
  }

  RenderSettings renderSettings(const Slot& s) const {
    RenderSettings r;
    r.family = s.family;
    r.appearance = scheme;
    r.rendering = settings.rendering;
    r.textSize = settings.textSize;
    // Follows the answer: until a timeline has come, what is asked for is the placeholder.
    r.request = s.answer ? host::Request::timeline : host::Request::placeholder;
    r.scale = s.tile ? std::max(1, gtk_widget_get_scale_factor(s.tile)) : 1;
    return r;
  }

  // Asks the slot's provider for a timeline; on failure the old timeline (or the placeholder) stays.
  void reload(Slot& s) {
    if (s.control) {
      try {
        // awaitValue turns the provider's callback into a return value. The old value is replaced
        // only when that succeeds; a throw leaves it as it was.
        s.toggle = host::awaitValue<ControlToggle>(
            [&](std::function<void(ControlToggle)> done) {
              s.control->current(s.configuration.get(), std::move(done));
            },
            "current value");
      } catch (const std::exception& e) {
        complain(s.kind() + ": " + e.what());
      }
      return;
    }
    RenderSettings r = renderSettings(s);
    // renderSettings picks the placeholder while there is no answer, which would keep the first
    // timeline from being asked for.
    r.request = host::Request::timeline;
    try {
      s.answer = host::ask(*s.widget, r, s.configuration.get(), metrics);
    } catch (const std::exception& e) {
      complain(s.kind() + ": " + e.what());
    }
  }

  // Draws what the slot already holds; fetching a timeline is reload's part. Each call also sets
  // the next timer, so the chain of wake-ups goes on only through here. The report is queued, not
  // printed, and onAfterPaint prints it.
  void redraw(Slot& s, const std::string& reason) {
    const RenderSettings r = renderSettings(s);
    Answer placeholder;
    std::size_t count = 1;
    if (s.control) {
      const ControlToggle toggle = s.toggle ? *s.toggle : s.control->preview(s.configuration.get());
      const host::DrawnControl tile = host::drawControl(toggle, {scheme, settings.textSize, r.scale}, text);
      s.drawn.root = tile.root;
      s.drawn.renderOptions = tile.renderOptions;
      if (tile.size.width != s.size.width || tile.size.height != s.size.height) {
        s.size = tile.size;
        gtk_widget_queue_resize(s.tile);
      }
    } else {
      // Asked for again at each drawing while no timeline has come, and not stored, so that
      // s.answer stays empty and no timer is set.
      if (!s.answer) placeholder = host::ask(*s.widget, r, s.configuration.get(), metrics);
      const Answer& answer = s.answer ? *s.answer : placeholder;
      s.drawn = host::draw(*s.widget, answer, r, metrics, text);
      count = answer.timeline.entries.size();
    }
    // Has to follow the drawing above, which replaces renderOptions as a whole.
    s.drawn.renderOptions.actionPending = s.pending;
    const ui::RenderedImage image = ui::render(s.drawn.root, text, s.drawn.renderOptions);
    // g_bytes_new copies the pixels, so the texture stays valid after image is gone. The size
    // counts stride, the full row with any padding.
    GBytes* bytes = g_bytes_new(image.data(), static_cast<gsize>(image.stride()) * static_cast<gsize>(image.height()));
    GdkTexture* texture = gdk_memory_texture_new(image.width(), image.height(), GDK_MEMORY_DEFAULT, bytes,
                                                 static_cast<gsize>(image.stride()));
    g_bytes_unref(bytes);
    if (s.texture) g_object_unref(s.texture);
    s.texture = texture;
    updateAccessibility(s);
    gtk_widget_queue_draw(s.tile);
    schedule(s);
    const fnd::Date now = fnd::Date::now();
    unreported.push_back("{\"event\":\"redraw\"," + slotJSON(s) + ",\"reason\":" + host::jsonString(reason) +
                         ",\"appearance\":" + host::jsonString(scheme == ui::ColorScheme::dark ? "dark" : "light") +
                         ",\"rendering\":" + host::jsonString(std::string(shortName(settings.rendering))) +
                         ",\"textSize\":" + host::jsonString(std::string(host::textSizeName(settings.textSize))) +
                         ",\"pending\":" + (s.pending ? "true" : "false") +
                         ",\"entry\":" + std::to_string(s.drawn.entryIndex) + ",\"count\":" + std::to_string(count) +
                         ",\"at\":" + host::jsonNumber(now.timeIntervalSinceReferenceDate) + "}");
    unreported.push_back(host::isoDate(now) + " redrew " + s.kind() + " (" + s.place() + ", " + reason +
                         (s.pending ? ", invalidated" : "") + ")");
  }

  // Whether the toggle an element stands for is on: the state of the toggle whose click region holds the
  // element's centre.
  static bool toggleIsOn(const Slot& s, const ui::AccessibilityElement& e) {
    const double x = e.frame.x + e.frame.width / 2, y = e.frame.y + e.frame.height / 2;
    for (const ui::HitRegion& r : ui::hitRegions(s.drawn.root)) {
      // The test includes the left and top edges but not the right and bottom ones, so a centre on
      // the edge between two toggles, such as x 50 between 0 to 50 and 50 to 100, matches only the
      // second.
      if (r.control == "toggle" && x >= r.frame.x && x < r.frame.x + r.frame.width && y >= r.frame.y &&
          y < r.frame.y + r.frame.height) {
        return r.isOn;
      }
    }
    return s.toggle && s.toggle->isOn;  // a control's tile is its toggle
  }

  // The accessible objects follow the tree. Objects of the same roles in the same order are kept and
  // told their new properties, so that a screen reader and the keyboard focus stay where they were.
  void updateAccessibility(Slot& s) {
    std::vector<ui::AccessibilityElement> elements;
    flatten(ui::accessibilityTree(s.drawn.root), elements);
    bool same = elements.size() == s.elements.size();
    for (std::size_t i = 0; same && i < elements.size(); ++i) {
      // The role is given when the object is made, so a change in it, or in whether it takes the
      // focus, means new objects for the whole tile; a changed label or value does not.
      same = roleOf(elements[i]) == roleOf(s.elements[i]) && takesFocus(elements[i]) == takesFocus(s.elements[i]);
    }
    if (!same) {
      // Read before the objects are removed, because unparenting the focused one loses the focus.
      const int focused = focusedProxy(s);
      for (GtkWidget* p : s.proxies) gtk_widget_unparent(p);
      s.proxies.clear();
      for (const ui::AccessibilityElement& e : elements) {
        GtkWidget* p = GTK_WIDGET(g_object_new(elementType(), "accessible-role", roleOf(e), nullptr));
        // Pointer events pass through to the tile, whose gesture reports the point in tile
        // coordinates.
        gtk_widget_set_can_target(p, FALSE);
        gtk_widget_set_focusable(p, takesFocus(e));
        gtk_widget_set_parent(p, s.tile);
        s.proxies.push_back(p);
      }
      // The focus returns by position, and only if that position still exists and takes it: with
      // the fourth of four focused and two left, it is not restored.
      if (focused >= 0 && static_cast<std::size_t>(focused) < s.proxies.size() &&
          gtk_widget_get_focusable(s.proxies[static_cast<std::size_t>(focused)])) {
        gtk_widget_grab_focus(s.proxies[static_cast<std::size_t>(focused)]);
      }
    }
    s.elements = std::move(elements);
    for (std::size_t i = 0; i < s.elements.size(); ++i) {
      const ui::AccessibilityElement& e = s.elements[i];
      GtkAccessible* p = GTK_ACCESSIBLE(s.proxies[i]);
      gtk_accessible_update_property(p, GTK_ACCESSIBLE_PROPERTY_LABEL, e.label.c_str(),
                                     GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, e.value.c_str(), -1);
      if (e.role == "toggle") {
        gtk_accessible_update_state(p, GTK_ACCESSIBLE_STATE_PRESSED,
                                    toggleIsOn(s, e) ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE,
                                    -1);
      }
      if (e.traits.isSelected) {
        gtk_accessible_update_state(p, GTK_ACCESSIBLE_STATE_SELECTED, TRUE, -1);
      } else {
        // Objects are reused, so a selection from an earlier drawing has to be taken back.
        gtk_accessible_reset_state(p, GTK_ACCESSIBLE_STATE_SELECTED);
      }
    }
    // Frames can move while the tile keeps its size, and only an allocation puts the objects at
    // their new places.
    gtk_widget_queue_allocate(s.tile);
  }

  // ---- Time: a timer to the next entry or reload date, nothing in between

  void schedule(Slot& s) {
    if (s.timer) g_source_remove(s.timer);
    s.timer = 0;
    if (!s.answer) return;
    const fnd::Date now = fnd::Date::now();
    std::optional<fnd::Date> wake = nextEntryDate(s.answer->timeline.dates(), now);
    // The earlier of the two wins: an entry in 5 minutes and a reload in 3 give a timer of 3.
    if (s.answer->reloadAt && (!wake || *s.answer->reloadAt < *wake)) wake = s.answer->reloadAt;
    if (!wake) return;
    // Rounded up so that the timer is not set short of the date: 1500.2 ms become 1501. The upper
    // bound is one day; for a date three days off onTimer comes early, redraws and sets the next
    // stretch. The lower one keeps a date just passed from giving a negative value, which guint
    // cannot hold.
    const double ms = std::clamp(std::ceil(wake->timeIntervalSince(now) * 1000), 0.0, 86'400'000.0);
    s.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), onTimer, &s, nullptr);
  }

  static gboolean onTimer(gpointer data) {
    Slot& s = *static_cast<Slot*>(data);
    // Cleared before redraw, because schedule would otherwise remove this very source while it
    // runs. The id that redraw may store belongs to a new timer, which the return value below does
    // not touch.
    s.timer = 0;
    std::string reason = "entry date";
    // The clock decides, not which date the timer was set for; when both an entry and a reload are
    // due, one reload serves both.
    if (s.answer && s.answer->reloadAt && fnd::Date::now() >= *s.answer->reloadAt) {
      s.board->reload(s);
      reason = "reload date";
    }
    s.board->redraw(s, reason);
    return G_SOURCE_REMOVE;
  }

  static gboolean onReloadSignal(gint, GIOCondition, gpointer data) {
    Board& b = *static_cast<Board*>(data);
    // Requests are taken as a batch, so several that cover one slot lead to a single reload of it.
    const std::vector<ReloadRequest> requests = b.receiver->receive();
    for (const std::unique_ptr<Slot>& s : b.slots) {
      const bool asked = std::any_of(requests.begin(), requests.end(), [&](const ReloadRequest& r) {
        return r.covers(s->control ? ReloadRequest::Target::controls : ReloadRequest::Target::timelines, s->kind());
      });
      if (!asked) continue;
      // One provider request and one drawing per change: while a clicked intent runs, the fresh content
      // waits for its end, which draws it undimmed.
      b.reload(*s);
      if (s->pending) {
        s->reloadedWhilePending = true;
      } else if (s->awaitingReload != 0) {
        // The request came within the grace period, say after 120 ms of the 400, so the fallback
        // must not ask the provider a second time.
        g_source_remove(s->awaitingReload);
        s->awaitingReload = 0;
        b.redraw(*s, s->control ? "fresh value" : "fresh timeline");
      } else {
        b.redraw(*s, "reload requested");
      }
    }
    // Tested after the requests are handled, so that those read last before the connection went
    // still count.
    if (!b.receiver->connected()) {
      b.receiver.reset();  // the bus has gone: clicks reload by themselves from now on
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  // The app performed the intent but its reload request has not come: ask anyway.
  static gboolean onReloadOverdue(gpointer data) {
    Slot& s = *static_cast<Slot*>(data);
    s.awaitingReload = 0;
    s.board->reload(s);
    s.board->redraw(s, s.control ? "fresh value" : "fresh timeline");
    return G_SOURCE_REMOVE;
  }

  // ---- Clicks

  void click(Slot& s, ui::Point point) {
    // Stays empty when the click hits nothing that acts, and for a control whose value has not
    // come or carries no intent; the click is then ignored.
    std::optional<host::ClickTarget> target;
    if (s.widget) {
      target = host::clickTarget(*s.widget, s.drawn, point);
    } else if (s.toggle && ai::intentCallOf(s.toggle->action)) {
      // A control is one toggle: a click anywhere on its tile asks for the state it does not show.
      target = host::ClickTarget{"control", s.toggle->clickCall(), std::nullopt};
    }
    const host::ClickedElement clicked = s.widget ? host::ClickedElement{host::clickedLabel(s.drawn, point)}
                                                  : host::ClickedElement{s.toggle ? s.toggle->title : "", s.toggle && !s.toggle->isOn};
    if (!target) return;
    if (target->intent) {
      if (s.pending) return;  // one intent at a time per widget, as its content is already invalidated
      const ai::IntentCall call = *target->intent;
      say("{\"event\":\"click\"," + slotJSON(s) + ",\"hit\":" + host::jsonString(target->what) +
              ",\"intent\":" + host::jsonString(call.description()) + "}",
          host::isoDate(fnd::Date::now()) + " clicked " + target->what + " of " + s.kind() + ": " + call.description());
      // Set before the redraw, which reads it to dim the content. The click is reported before
      // both, so it precedes its redraw in the output.
      s.pending = true;
      redraw(s, "click");
      const std::size_t index = s.index;
      // Keeps the loop free while the intent runs. The thread touches no slot: it captures copies
      // and the index, and g_main_context_invoke has the main loop run onIntentFinished, so the
      // slots need no lock.
      intents.emplace_back([this, index, call, clicked, app = plugin.bundle().containingAppIdentifier()] {
        auto* done = new Finished{this, index, call.description(), host::performClickedIntent(call, clicked, app)};
        g_main_context_invoke(nullptr, onIntentFinished, done);
      });
      return;
    }
    if (target->url) {
      const std::optional<fnd::URL> url = fnd::URL::fromString(*target->url);
      const std::optional<fnd::Error> failure =
          url ? ak::Workspace::shared().openReportingError(*url) : std::optional<fnd::Error>(fnd::Error{});
      const bool opened = url && !failure;
      say("{\"event\":\"open\"," + slotJSON(s) + ",\"hit\":" + host::jsonString(target->what) +
              ",\"url\":" + host::jsonString(*target->url) + ",\"opened\":" + (opened ? "true" : "false") + "}",
          host::isoDate(fnd::Date::now()) + (opened ? " opened " : " could not open ") + *target->url);
      if (!opened) complain("the link " + *target->url + " could not be opened");
    }
  }

  static gboolean onIntentFinished(gpointer data) {
    std::unique_ptr<Finished> f(static_cast<Finished*>(data));
    Board& b = *f->board;
    Slot& s = *b.slots.at(f->slot);
    b.say("{\"event\":\"performed\"," + b.slotJSON(s) + ",\"intent\":" + host::jsonString(f->intent) +
              ",\"performed\":" + (f->outcome.performed ? "true" : "false") +
              ",\"message\":" + host::jsonString(f->outcome.message) + "}",
          host::isoDate(fnd::Date::now()) + (f->outcome.performed ? " ran " : " could not run ") + f->intent + ": " +
              f->outcome.message);
    if (!f->outcome.performed) complain(f->intent + ": " + f->outcome.message);
    // Cleared before the branches below, so that the next drawing is undimmed and the slot takes
    // clicks again.
    s.pending = false;
    // Three ways on: fresh content already came during the run and only needs drawing; the intent
    // ran and a reload request is expected, so wait; or it failed, or there is no bus, and the
    // provider is asked at once.
    if (std::exchange(s.reloadedWhilePending, false)) {
      b.redraw(s, s.control ? "fresh value" : "fresh timeline");
    } else if (f->outcome.performed && b.receiver) {
      // The app's reload request is on its way on the bus (on another connection than the answer, so it
      // may come just after); without it within a moment, ask anyway.
      s.awaitingReload = g_timeout_add(kReloadGrace, onReloadOverdue, &s);
    } else {
      b.reload(s);
      b.redraw(s, s.control ? "fresh value" : "fresh timeline");
    }
    return G_SOURCE_REMOVE;
  }

  // build connects this to the gesture's released signal, so a click acts when the button comes
  // up.
  static void onPressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
    Slot& s = *static_cast<Slot*>(data);
    // Claiming the sequence keeps gestures further up, such as the window's, from also acting on
    // it.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    s.board->click(s, {x, y});
  }

  static gboolean onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
    Slot& s = *static_cast<Slot*>(data);
    if (keyval != GDK_KEY_space && keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter &&
        keyval != GDK_KEY_ISO_Enter) {
      return FALSE;
    }
    const int focused = focusedProxy(s);
    if (focused < 0) return FALSE;
    const ui::Rect& f = s.elements[static_cast<std::size_t>(focused)].frame;
    // A key press becomes a click at the element's centre, so both go through the same hit test,
    // pending check and report.
    s.board->click(s, {f.x + f.width / 2, f.y + f.height / 2});
    return TRUE;
  }

  // A screen of another scale gets pixels of its own.
  static void onScaleFactor(GObject*, GParamSpec*, gpointer data) {
    Slot& s = *static_cast<Slot*>(data);
    if (s.texture) s.board->redraw(s, "scale");
  }

  static void onFocusVisible(GObject*, GParamSpec*, gpointer data) {
    for (const std::unique_ptr<Slot>& s : static_cast<Board*>(data)->slots) gtk_widget_queue_draw(s->tile);
  }

  // Tells where the keyboard focus is now (a drawn control, or elsewhere: "kind" null), for a person or
  // a script driving the keys.
  static void onFocusWidget(GObject* window, GParamSpec* spec, gpointer data) {
    Board& b = *static_cast<Board*>(data);
    onFocusVisible(window, spec, data);
    for (const std::unique_ptr<Slot>& s : b.slots) {
      const int focused = focusedProxy(*s);
      if (focused < 0) continue;
      const ui::AccessibilityElement& e = s->elements[static_cast<std::size_t>(focused)];
      b.say("{\"event\":\"focus\"," + b.slotJSON(*s) + ",\"role\":" + host::jsonString(e.role) +
                ",\"label\":" + host::jsonString(e.label) + "}",
            host::isoDate(fnd::Date::now()) + " focus on " + e.role + " “" + e.label + "” of " + s->kind() + " (" +
                s->place() + ")");
      return;
    }
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(b.window));
    std::string name = focus ? gtk_widget_get_name(focus) : "";
    // A GtkMenuButton gives the focus to a button inside it, so the focused widget can be its
    // descendant and would carry another name.
    if (focus && (focus == b.viewOptions || gtk_widget_is_ancestor(focus, b.viewOptions))) name = "view-options";
    b.say("{\"event\":\"focus\",\"kind\":null,\"name\":" + host::jsonString(name) + "}",
          host::isoDate(fnd::Date::now()) + " focus outside the widgets" + (name.empty() ? "" : ", on " + name));
  }

  // ---- Appearance and the menu

  ui::ColorScheme desktopScheme() const {
    if (settings.appearance == Appearance::light) return ui::ColorScheme::light;
    if (settings.appearance == Appearance::dark) return ui::ColorScheme::dark;
    GtkSettings* gs = gtk_settings_get_default();
    gboolean preferDark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gs, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
    const std::string name = theme ? theme : "";
    g_free(theme);
    // Tests for the ending: Adwaita-dark counts as dark, Adwaita does not. The length check comes
    // first because size() - 5 would wrap round for a shorter name.
    const bool darkTheme = name.size() >= 5 && name.compare(name.size() - 5, 5, "-dark") == 0;
    return preferDark || darkTheme ? ui::ColorScheme::dark : ui::ColorScheme::light;
  }

  // Serves the other menu choices too, since each of them needs all slots drawn again. Timelines
  // and values already held are reused; a slot without a timeline asks for its placeholder again.
  void applyAppearance(const std::string& reason) {
    scheme = desktopScheme();
    gtk_widget_remove_css_class(desk, "light");
    gtk_widget_remove_css_class(desk, "dark");
    gtk_widget_add_css_class(desk, scheme == ui::ColorScheme::dark ? "dark" : "light");
    for (const std::unique_ptr<Slot>& s : slots) redraw(*s, reason);
  }

  static void onDesktopSettings(GObject*, GParamSpec*, gpointer data) {
    Board& b = *static_cast<Board*>(data);
    // A theme change can alter both watched settings; once the first signal has applied the
    // scheme, the second finds it equal and does nothing.
    if (b.settings.appearance == Appearance::automatic && b.desktopScheme() != b.scheme)
      b.applyAppearance("appearance");
  }

  static void onChoice(GSimpleAction* action, GVariant* value, gpointer data) {
    Board& b = *static_cast<Board*>(data);
    const std::string name = g_action_get_name(G_ACTION(action));
    const std::string choice = g_variant_get_string(value, nullptr);
    if (name == "appearance") {
      b.settings.appearance = choice == "light"  ? Appearance::light
                              : choice == "dark" ? Appearance::dark
                                                 : Appearance::automatic;
    } else if (name == "rendering") {
      const std::optional<WidgetRenderingMode> mode = renderingModeNamed(choice);
      // Leaves before the action's state is set, so the menu goes on showing the old choice.
      if (!mode) return;
      b.settings.rendering = *mode;
    } else if (name == "text-size") {
      const std::optional<ui::DynamicTypeSize> size = host::textSizeNamed(choice);
      if (!size) return;
      b.settings.textSize = *size;
    }
    // A handler for change-state replaces the action's default one, so nothing would move the
    // menu's mark without this call.
    g_simple_action_set_state(action, value);
    b.applyAppearance(name);
  }

  GtkWidget* menuButton() {
    GSimpleActionGroup* group = g_simple_action_group_new();
    const std::string rendering = std::string(shortName(settings.rendering));
    const std::pair<const char*, std::string> actions[] = {
        {"appearance", std::string(nameOf(settings.appearance))},
        {"rendering", rendering},
        {"text-size", std::string(host::textSizeName(settings.textSize))},
    };
    for (const auto& [name, state] : actions) {
      GSimpleAction* a = g_simple_action_new_stateful(name, G_VARIANT_TYPE_STRING, g_variant_new_string(state.c_str()));
      g_signal_connect(a, "change-state", G_CALLBACK(onChoice), this);
      g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(a));
      g_object_unref(a);
    }
    gtk_widget_insert_action_group(window, "board", G_ACTION_GROUP(group));
    g_object_unref(group);

    GMenu* menu = g_menu_new();
    auto section = [&](const char* title, const char* action,
                       std::initializer_list<std::pair<const char*, const char*>> items) {
      GMenu* s = g_menu_new();
      for (const auto& [label, target] : items) {
        GMenuItem* item = g_menu_item_new(label, nullptr);
        g_menu_item_set_action_and_target_value(item, action, g_variant_new_string(target));
        g_menu_append_item(s, item);
        g_object_unref(item);
      }
      g_menu_append_section(menu, title, G_MENU_MODEL(s));
      g_object_unref(s);
    };
    section("Appearance", "board.appearance", {{"Automatic", "auto"}, {"Light", "light"}, {"Dark", "dark"}});
    section("Rendering", "board.rendering",
            {{"Full colour", "full"}, {"Accented", "accented"}, {"Vibrant", "vibrant"}});
    section("Text size", "board.text-size",
            {{"Regular", "regular"},
             {"Accessibility 1", "accessibility1"},
             {"Accessibility 2", "accessibility2"},
             {"Accessibility 3", "accessibility3"},
             {"Accessibility 4", "accessibility4"},
             {"Accessibility 5", "accessibility5"}});
    GtkWidget* button = gtk_menu_button_new();
    gtk_widget_set_name(button, "view-options");
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
    gtk_widget_set_tooltip_text(button, "Appearance, rendering and text size");
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, "View options", -1);
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu));
    g_object_unref(menu);
    return button;
  }

  // ---- Where the tiles are, once they are on screen

  // Once a frame is on screen: what it shows is told, and the first time, where each tile is.
  static void onAfterPaint(GdkFrameClock*, gpointer data) {
    Board& b = *static_cast<Board*>(data);
    // Steps through the pairs and prints one half of each. This comes before the layout below, so
    // the first redraws are told before the shown event.
    for (std::size_t i = 0; i + 1 < b.unreported.size(); i += 2) {
      std::cout << (b.settings.json ? b.unreported[i] : b.unreported[i + 1]) << "\n";
    }
    b.unreported.clear();
    if (!b.reportedLayout) {
      b.reportedLayout = true;
      double sx = 0, sy = 0;
      // The offset from the surface to the window inside it, which is not zero when GTK draws a
      // shadow. A tile at 24, 70 in the window with an offset of 14, 12 is reported at 38, 82.
      gtk_native_get_surface_transform(GTK_NATIVE(b.window), &sx, &sy);
      std::string json = "{\"event\":\"shown\",\"widgets\":[";
      std::string human;
      for (const std::unique_ptr<Slot>& s : b.slots) {
        graphene_point_t origin, at;
        graphene_point_init(&origin, 0, 0);
        if (!gtk_widget_compute_point(s->tile, b.window, &origin, &at)) at = origin;
        const ui::Size size = s->size;
        const double x = at.x + sx, y = at.y + sy;
        json += std::string(s->index ? "," : "") + "{" + b.slotJSON(*s) + ",\"x\":" + host::jsonNumber(x) +
                ",\"y\":" + host::jsonNumber(y) + ",\"width\":" + host::jsonNumber(size.width) +
                ",\"height\":" + host::jsonNumber(size.height) + "}";
        human += host::isoDate(fnd::Date::now()) + " showing " + s->kind() + " (" + s->place() + ") at " +
                 std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y)) + "\n";
      }
      if (!human.empty()) human.pop_back();
      std::cout << (b.settings.json ? json + "]}" : human.empty() ? "showing no widgets" : human) << "\n";
    }
    std::cout.flush();
  }

  static void onRealize(GtkWidget* window, gpointer data) {
    // The surface and its frame clock exist only once the window is realized, so build cannot
    // connect to the clock itself.
    GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window)));
    g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), data);
  }

  static gboolean onCloseRequest(GtkWindow*, gpointer data) {
    g_main_loop_quit(static_cast<Board*>(data)->loop);
    return FALSE;
  }

  static gboolean onSignal(gpointer data) {
    g_main_loop_quit(static_cast<Board*>(data)->loop);
    // GLib calls this from the loop, not inside the signal, so quitting here is allowed. Staying
    // installed, it handles a repeated signal in the same way.
    return G_SOURCE_CONTINUE;
  }

  // Creates the window before the menu button, because menuButton attaches its actions to the
  // window. It has to run before any drawing, since redraw needs each slot's tile.
  void build() {
    css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "box.desk { padding: 24px; }"
                                    "box.strip { padding: 12px; border-radius: 24px; }"
                                    "box.desk.light box.strip { background: alpha(#FFFFFF, 0.45); }"
                                    "box.desk.dark box.strip { background: alpha(#000000, 0.30); }"
                                    "box.desk.light { background: #C9D3DE; }"
                                    "box.desk.dark { background: #1D2128; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Widgets");
    GtkWidget* header = gtk_header_bar_new();
    viewOptions = menuButton();
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), viewOptions);
    gtk_window_set_titlebar(GTK_WINDOW(window), header);
    desk = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
    gtk_widget_add_css_class(desk, "desk");
    GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(strip, "strip");
    gtk_widget_set_halign(strip, GTK_ALIGN_START);
    gtk_accessible_update_property(GTK_ACCESSIBLE(strip), GTK_ACCESSIBLE_PROPERTY_LABEL, "Control Center", -1);
    GtkWidget* widgets = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 20);
    for (const std::unique_ptr<Slot>& s : slots) {
      s->tile = GTK_WIDGET(g_object_new(tileType(), nullptr));
      // Set before the tile is put into a box, since without a slot it measures as 0 by 0.
      reinterpret_cast<Tile*>(s->tile)->slot = s.get();
      gtk_widget_set_valign(s->tile, GTK_ALIGN_START);
      gtk_accessible_update_property(GTK_ACCESSIBLE(s->tile), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                     (s->displayName() + ", " + s->place()).c_str(), -1);
      GtkGesture* press = gtk_gesture_click_new();
      gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
      g_signal_connect(press, "released", G_CALLBACK(onPressed), s.get());
      gtk_widget_add_controller(s->tile, GTK_EVENT_CONTROLLER(press));
      GtkEventController* keys = gtk_event_controller_key_new();
      g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), s.get());
      gtk_widget_add_controller(s->tile, keys);
      g_signal_connect(s->tile, "notify::scale-factor", G_CALLBACK(onScaleFactor), s.get());
      gtk_box_append(GTK_BOX(s->control ? strip : widgets), s->tile);
    }
    if (gtk_widget_get_first_child(strip)) {
      gtk_box_append(GTK_BOX(desk), strip);
    } else {
      g_object_unref(g_object_ref_sink(strip));  // no controls: no strip
    }
    gtk_box_append(GTK_BOX(desk), widgets);
    gtk_window_set_child(GTK_WINDOW(window), desk);
    g_signal_connect(window, "realize", G_CALLBACK(onRealize), this);
    g_signal_connect(window, "close-request", G_CALLBACK(onCloseRequest), this);
    g_signal_connect(window, "notify::focus-widget", G_CALLBACK(onFocusWidget), this);
    g_signal_connect(window, "notify::focus-visible", G_CALLBACK(onFocusVisible), this);
    GtkSettings* gs = gtk_settings_get_default();
    g_signal_connect(gs, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(onDesktopSettings), this);
    g_signal_connect(gs, "notify::gtk-theme-name", G_CALLBACK(onDesktopSettings), this);
  }

  int run() {
    // Listening before the first requests, so that a reload asked for meanwhile is not lost. Without a
    // session bus nobody asks: timelines and clicks say when.
    receiver = ReloadReceiver::open();
    build();
    // After build, which creates desk, and before the first redraw, which draws in this scheme.
    scheme = desktopScheme();
    gtk_widget_add_css_class(desk, scheme == ui::ColorScheme::dark ? "dark" : "light");
    for (const std::unique_ptr<Slot>& s : slots) {
      // Both run before the window is shown, so the first frame already has content; a slot whose
      // provider failed is drawn from its placeholder or preview.
      reload(*s);
      redraw(*s, s->control ? "first value" : "first timeline");
    }
    loop = g_main_loop_new(nullptr, FALSE);
    if (receiver) g_unix_fd_add(receiver->descriptor(), G_IO_IN, onReloadSignal, this);
    g_unix_signal_add(SIGINT, onSignal, this);
    g_unix_signal_add(SIGTERM, onSignal, this);
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(loop);
    gtk_window_destroy(GTK_WINDOW(window));
    return 0;
  }
};

}  // namespace

// Blocks until the window closes or a signal ends the loop; leaving then waits for running
// intents, as the board is destroyed here. Throws when the choice of widgets is wrong or no
// display opens.
int runBoard(const BoardSettings& settings) {
  Board board(settings);
  board.chooseWidgets();  // a wrong choice is a usage error, display or none
  if (!gtk_init_check()) throw std::runtime_error("no display could be opened (is $DISPLAY or $WAYLAND_DISPLAY set?)");
  return board.run();
}

}  // namespace wk::board
