/*
 * Turns the JSON of drawn controls and widgets into one menu tree, and carries that tree as JSON
 * between a writer and a reader. readSurface asks a SurfaceSource for the drawings, reduces each
 * to the few fields a menu needs, and lays out the items in the order of the plug-in's
 * arrangement. The tree is a flat vector: item 0 is the root, and parents name their children by
 * index. surfaceJSON and surfaceFromJSON must agree on keys and role names, since the second
 * rebuilds from them the tree the first wrote.
 */
#include "Surface.h"

#include <algorithm>
#include <cstdio>
#include <simdjson.h>
#include <stdexcept>
#include <string_view>

#include "WidgetHost.h"
#include "WidgetKit/WidgetFamily.h"

namespace wk::host {

namespace {

using Element = simdjson::dom::element;

// Left and top edges belong to the frame, right and bottom ones do not, so neighbours that share
// an edge do not both claim a point on it: x 0 with width 10 holds 0 but not 10. A frame of no
// width or height holds nothing.
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool holds(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool operator==(const Frame&) const = default;
};

// A value that is not a string, null included, gives "". An absent key does not: turning the
// failed `[]` result into an Element throws simdjson_error before this function is entered. Keys
// that may be missing therefore go through field() first.
std::string text(Element e) {
  std::string_view v;
  return e.get(v) == simdjson::SUCCESS ? std::string(v) : std::string();
}
// Absent, null and "not an object" all come back as nullopt, without throwing, because the error
// is taken out with get() instead of being converted.
std::optional<Element> field(Element e, std::string_view key) {
  Element value;
  if (e[key].get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
  return value;
}
// The frame object itself must be there, but a number missing inside it counts as 0.
Frame frameOf(Element e) {
  auto number = [&](const char* key) {
    double v = 0;
    return e[key].get(v) == simdjson::SUCCESS ? v : 0.0;
  };
  return {number("x"), number("y"), number("width"), number("height")};
}

// A control as RenderControl's JSON shows it.
SurfaceControl controlFrom(const std::string& kind, Element doc) {
  SurfaceControl c;
  c.kind = kind;
  c.title = text(doc["title"]);
  bool on = false;
  c.isOn = doc["isOn"].get(on) == simdjson::SUCCESS && on;
  c.value = text(doc["valueLabel"]["text"]);
  // The control's own symbol wins; the value label's is used only when there is none.
  if (std::optional<Element> s = field(doc, "symbol")) {
    c.symbol = text(*s);
  } else if (std::optional<Element> label = field(doc, "valueLabel")) {
    if (std::optional<Element> s2 = field(*label, "symbol")) c.symbol = text(*s2);
  }
  if (std::optional<Element> t = field(doc, "tint")) c.tint = text(*t);
  // Parameters are compared as text: the string "false" clears statusKnown, and anything else
  // found there sets it, a JSON boolean too, since text() reads that as "". Without the parameter
  // the field keeps its default.
  if (std::optional<Element> action = field(doc, "action")) {
    if (std::optional<Element> p = field(*action, "parameters")) {
      if (std::optional<Element> known = field(*p, "statusKnown")) c.statusKnown = text(*known) != "false";
    }
  }
  return c;
}

// A widget as Render's JSON shows it: its hit regions, accessibility elements and drawn texts.
struct Region {
  Frame frame;
  std::string control;  // "toggle", "button", "widget", ...
  std::string intent;   // the intent as JSON text, to tell regions apart; empty for a link
  std::string url;
};
struct Accessible {
  std::string role, label;
  Frame frame;
  bool selected = false;
};
struct DrawnText {
  Frame frame;
  std::string text;
};
struct WidgetShown {
  std::vector<Region> regions;
  std::vector<Accessible> elements;
  std::vector<DrawnText> texts;
};

// The texts of the layout dump's Text lines: `Text (x, y, w, h) "words" font=…`.
std::vector<DrawnText> textsOf(const std::string& layout) {
  std::vector<DrawnText> out;
  std::size_t start = 0;
  while (start < layout.size()) {
    std::size_t end = layout.find('\n', start);
    if (end == std::string::npos) end = layout.size();
    const std::string_view line(layout.data() + start, end - start);
    start = end + 1;
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string_view::npos || line.substr(at, 6) != "Text (") continue;
    DrawnText t;
    // sscanf needs a terminated string, and `line` is only a view into the dump, hence the copy.
    const std::string numbers(line.substr(at));
    if (std::sscanf(numbers.c_str(), "Text (%lf, %lf, %lf, %lf)", &t.frame.x, &t.frame.y, &t.frame.width,
                    &t.frame.height) != 4) {
      continue;
    }
    // The words start three characters after the first `) "` and end at the last `" font=`, so
    // quotes within them survive. For `  Text (4, 8, 40, 12) "On" font=…` open is 20 and close is
    // 25, which gives 2 characters from 23: "On". Empty words put close at open + 3 and the line
    // is dropped.
    const std::size_t open = line.find(") \"", at);
    const std::size_t close = line.rfind("\" font=");
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 3) continue;
    t.text = std::string(line.substr(open + 3, close - open - 3));
    out.push_back(std::move(t));
  }
  return out;
}

// A missing "actions" or "accessibility" array just leaves its list empty. All strings are copied
// out, so the result outlives the parser's document.
WidgetShown widgetFrom(Element doc) {
  WidgetShown w;
  simdjson::dom::array actions;
  if (doc["actions"].get(actions) == simdjson::SUCCESS) {
    for (Element a : actions) {
      Region r;
      r.frame = frameOf(a["frame"]);
      r.control = text(a["control"]);
      // Minified, so that differences in white space do not keep equal intents from matching when
      // readSurface compares them as strings.
      if (std::optional<Element> i = field(a, "intent")) r.intent = simdjson::minify(*i);
      if (std::optional<Element> u = field(a, "url")) r.url = text(*u);
      w.regions.push_back(std::move(r));
    }
  }
  simdjson::dom::array elements;
  if (doc["accessibility"].get(elements) == simdjson::SUCCESS) {
    for (Element e : elements) {
      Accessible a{text(e["role"]), text(e["label"]), frameOf(e["frame"]), false};
      simdjson::dom::array traits;
      if (e["traits"].get(traits) == simdjson::SUCCESS) {
        for (Element t : traits) a.selected = a.selected || text(t) == "selected";
      }
      w.elements.push_back(std::move(a));
    }
  }
  w.texts = textsOf(text(doc["layout"]));
  return w;
}

// What a region says: the texts drawn inside it, else the label of the element there.
std::string wordsIn(const WidgetShown& w, const Frame& f) {
  std::string words;
  for (const DrawnText& t : w.texts) {
    // A text belongs to the region that holds its centre, so one that overhangs the edge a little
    // still counts. Several are joined with spaces in the order of the dump.
    if (f.holds(t.frame.midX(), t.frame.midY())) words += (words.empty() ? "" : " ") + t.text;
  }
  if (!words.empty()) return words;
  for (const Accessible& a : w.elements) {
    if (f.holds(a.frame.midX(), a.frame.midY())) return a.label;
  }
  return {};
}
bool selectedAt(const WidgetShown& w, const Frame& f) {
  return std::any_of(w.elements.begin(), w.elements.end(),
                     [&](const Accessible& a) { return a.selected && f.holds(a.frame.midX(), a.frame.midY()); });
}

// Title "Lamp" with value "On" gives "Lamp — On"; without a value the title stands alone.
SurfaceItem controlItem(const SurfaceControl& c) {
  SurfaceItem i;
  i.label = c.value.empty() ? c.title : c.title + " \u2014 " + c.value;
  i.role = SurfaceRole::control;
  i.toggleType = "checkmark";
  i.on = c.isOn;
  i.action = SurfaceAction::clickControl;
  i.kind = c.kind;
  return i;
}

// The click point is the middle of the region, in the widget's own coordinates: x 10 with width 40
// gives 30. It is only good for the family that was drawn, as another family has another layout,
// so the family travels with it.
SurfaceItem regionItem(const WidgetShown& w, const Region& r, const std::string& kind, const std::string& family) {
  SurfaceItem i;
  i.label = wordsIn(w, r.frame);
  i.role = SurfaceRole::choice;
  i.toggleType = "radio";
  i.on = selectedAt(w, r.frame);
  i.action = SurfaceAction::clickWidget;
  i.kind = kind;
  i.family = family;
  i.x = r.frame.midX();
  i.y = r.frame.midY();
  return i;
}

// The Element returned points into `parser`, and the next parse with the same parser invalidates
// it. Callers that share a parser must copy what they need first, as controlFrom and widgetFrom
// do. The padded input may go at once, because the parser keeps its own copy of the strings.
Element parsed(simdjson::dom::parser& parser, const std::string& json, const std::string& what) {
  Element doc;
  if (parser.parse(simdjson::padded_string(json)).get(doc) != simdjson::SUCCESS) {
    throw std::runtime_error("the JSON of " + what + " cannot be read");
  }
  return doc;
}

// These names are part of the JSON format. roleNamed looks them up through this function, so a new
// role needs a case here and a place in the list there, or reading it back throws.
const char* roleName(SurfaceRole role) {
  switch (role) {
    case SurfaceRole::control: return "control";
    case SurfaceRole::choice: return "choice";
    case SurfaceRole::submenu: return "submenu";
    case SurfaceRole::note: return "note";
    case SurfaceRole::open: return "open";
    case SurfaceRole::board: return "board";
    case SurfaceRole::separator: return "separator";
  }
  return "note";
}

// Seventeen significant digits bring a finite double back exactly, so the click point survives the
// trip through JSON.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Children are written nested in place of their indices, so the indices do not appear in the JSON
// and the reader assigns them anew.
void writeItem(std::string& out, const Surface& s, int index) {
  const SurfaceItem& i = s.items[static_cast<std::size_t>(index)];
  out += "{\"label\":" + jsonString(i.label) + ",\"role\":\"" + roleName(i.role) + "\",\"toggle\":" +
         jsonString(i.toggleType) + ",\"on\":" + (i.on ? "true" : "false") + ",\"enabled\":" +
         (i.enabled ? "true" : "false") + ",\"action\":";
  // The first key of the action object tells its kind; readItems tests for the same keys.
  switch (i.action) {
    case SurfaceAction::nothing: out += "null"; break;
    case SurfaceAction::clickControl: out += "{\"control\":" + jsonString(i.kind) + "}"; break;
    case SurfaceAction::clickWidget:
      out += "{\"widget\":" + jsonString(i.kind) + ",\"family\":" + jsonString(i.family) + ",\"x\":" + number(i.x) +
             ",\"y\":" + number(i.y) + "}";
      break;
    case SurfaceAction::openLink: out += "{\"link\":" + jsonString(i.link) + "}"; break;
    case SurfaceAction::openBoard: out += "{\"board\":true}"; break;
  }
  out += ",\"items\":[";
  for (std::size_t c = 0; c < i.children.size(); ++c) {
    if (c > 0) out += ',';
    writeItem(out, s, i.children[c]);
  }
  out += "]}";
}

}  // namespace

// An unknown state comes before on or off, since isOn means nothing then. Without a primary
// control the answer is "Passive".
std::string Surface::status() const {
  if (primary && !primary->statusKnown) return "NeedsAttention";
  return primary && primary->isOn ? "Active" : "Passive";
}

std::string Surface::title() const {
  return primary && !primary->title.empty() ? primary->title : appIdentifier;
}

// Works from the top of the menu down, asking the source for each drawing as it is needed. An
// exception from the source or from unreadable JSON leaves the function, and no partial surface is
// returned.
Surface readSurface(SurfaceSource& source) {
  simdjson::dom::parser parser;
  Surface s;
  s.appIdentifier = source.appIdentifier();
  const std::vector<std::pair<std::string, std::string>> controls = source.controls();
  const std::vector<std::string> widgets = source.widgets();
  // Guards against an arrangement that names a control the plug-in does not list: such a control
  // is skipped, and its JSON is not asked for.
  auto offered = [&](const std::string& kind) {
    return std::any_of(controls.begin(), controls.end(), [&](const auto& c) { return c.first == kind; });
  };
  auto control = [&](const std::string& kind) -> std::optional<SurfaceControl> {
    if (!offered(kind)) return std::nullopt;
    return controlFrom(kind, parsed(parser, source.controlJSON(kind), kind));
  };
  // Nullopt when the arrangement has no widget in this place or names one that is not listed. Each
  // call asks the source again, even for a widget already read.
  auto widget = [&](const std::optional<SurfaceWidget>& w) -> std::optional<WidgetShown> {
    if (!w || std::find(widgets.begin(), widgets.end(), w->kind) == widgets.end()) return std::nullopt;
    return widgetFrom(parsed(parser, source.widgetJSON(w->kind, std::string(shortName(w->family))), w->kind));
  };

  // The plug-in's arrangement, or the plain one: the first control as the switch, the others after it.
  DesktopSurface arrangement;
  // With controls A, B and C and no declared arrangement, A becomes the primary one and B and C
  // share one section.
  if (std::optional<DesktopSurface> declared = source.arrangement()) {
    arrangement = std::move(*declared);
  } else if (!controls.empty()) {
    arrangement.primaryControl = controls.front().first;
    DesktopSurface::Section rest;
    for (std::size_t i = 1; i < controls.size(); ++i) rest.controls.push_back(controls[i].first);
    arrangement.sections.push_back(std::move(rest));
  }

  // The root must exist before the first add, whose default parent is index 0.
  std::vector<SurfaceItem> items(1);
  items[0].role = SurfaceRole::submenu;
  // Appends first and looks up the parent afterwards, because push_back may move the whole vector.
  // For the same reason callers keep the returned index, not a reference.
  auto add = [&](SurfaceItem i, int parent = 0) {
    items.push_back(std::move(i));
    const int id = static_cast<int>(items.size()) - 1;
    items[static_cast<std::size_t>(parent)].children.push_back(id);
    return id;
  };
  // Does nothing at the top of a menu or right after another separator, so callers may ask for one
  // before a group that turns out empty.
  auto separator = [&](int parent = 0) {
    const std::vector<int>& children = items[static_cast<std::size_t>(parent)].children;
    if (children.empty() || items[static_cast<std::size_t>(children.back())].separator()) return;
    SurfaceItem i;
    i.role = SurfaceRole::separator;
    add(std::move(i), parent);
  };

  if (std::optional<SurfaceControl> c = control(arrangement.primaryControl)) {
    s.primary = *c;
    add(controlItem(*c));
  }
  std::vector<std::string> choiceIntents;  // the sections' buttons, which the rows' submenu leaves out
  for (const DesktopSurface::Section& section : arrangement.sections) {
    separator();
    if (const std::optional<WidgetShown> w = widget(section.choices)) {
      for (const Region& r : w->regions) {
        // Links have no intent and are left out here, as are toggles and the region of the widget
        // as a whole.
        if (r.control != "button" || r.intent.empty()) continue;
        choiceIntents.push_back(r.intent);
        add(regionItem(*w, r, section.choices->kind, std::string(shortName(section.choices->family))));
      }
    }
    for (const std::string& kind : section.controls) {
      if (std::optional<SurfaceControl> c = control(kind)) add(controlItem(*c));
    }
  }
  if (const std::optional<WidgetShown> group = widget(arrangement.rows)) {
    separator();
    SurfaceItem menu;
    menu.role = SurfaceRole::submenu;
    // The submenu takes its label from the first accessibility element with the role "element";
    // without one the label stays empty.
    for (const Accessible& a : group->elements) {
      if (a.role == "element") {
        menu.label = wordsIn(*group, a.frame);
        break;
      }
    }
    const int parent = add(std::move(menu));
    const std::string family(shortName(arrangement.rows->family));
    for (const Region& r : group->regions) {
      if (r.control != "button" || r.intent.empty()) continue;
      // Compared by intent, not by place or label, as the same button sits elsewhere when another
      // widget draws it.
      if (std::find(choiceIntents.begin(), choiceIntents.end(), r.intent) != choiceIntents.end()) continue;
      add(regionItem(*group, r, arrangement.rows->kind, family), parent);
    }
    bool firstFooter = true;
    // Texts outside the clickable regions become disabled lines at the foot of the submenu. A
    // "widget" region does not count as clickable here, or a link covering the whole widget would
    // swallow them all. The separator waits for the first such text, so that none is left
    // dangling.
    for (const Accessible& a : group->elements) {
      if (a.role != "text") continue;
      const bool inRegion = std::any_of(group->regions.begin(), group->regions.end(), [&](const Region& r) {
        return r.control != "widget" && r.frame.holds(a.frame.midX(), a.frame.midY());
      });
      if (inRegion) continue;
      if (firstFooter) separator(parent);
      firstFooter = false;
      SurfaceItem footer;
      footer.label = a.label;
      footer.enabled = false;
      add(std::move(footer), parent);
    }
  }
  separator();
  // Only the first widget region with a URL is used. The label takes the primary control's listed
  // name, or the app identifier when that control is not listed.
  if (const std::optional<WidgetShown> w = widget(arrangement.link)) {
    for (const Region& r : w->regions) {
      if (r.control != "widget" || r.url.empty()) continue;
      SurfaceItem open;
      const auto named = std::find_if(controls.begin(), controls.end(),
                                      [&](const auto& c) { return c.first == arrangement.primaryControl; });
      open.label = "Open " + (named != controls.end() ? named->second : s.appIdentifier);
      open.role = SurfaceRole::open;
      open.action = SurfaceAction::openLink;
      open.link = r.url;
      add(std::move(open));
      break;
    }
  }
  // Added without a condition, so the menu has at least this item and does not end in a separator.
  SurfaceItem board;
  board.label = "Widgets\u2026";
  board.role = SurfaceRole::board;
  board.action = SurfaceAction::openBoard;
  add(std::move(board));
  s.items = std::move(items);
  return s;
}

// The root is implied: only its children are written, and surfaceFromJSON makes a new one.
// "status" is derived from the primary control, so the reader ignores it.
std::string surfaceJSON(const Surface& s) {
  std::string out = "{\"appIdentifier\":" + jsonString(s.appIdentifier) + ",\"status\":" + jsonString(s.status()) +
                    ",\"primary\":";
  if (s.primary) {
    const SurfaceControl& p = *s.primary;
    // An empty tint goes out as null, which text() reads back as empty.
    out += "{\"kind\":" + jsonString(p.kind) + ",\"title\":" + jsonString(p.title) + ",\"value\":" + jsonString(p.value) +
           ",\"isOn\":" + (p.isOn ? "true" : "false") + ",\"statusKnown\":" + (p.statusKnown ? "true" : "false") +
           ",\"symbol\":" + jsonString(p.symbol) + ",\"tint\":" + (p.tint.empty() ? "null" : jsonString(p.tint)) + "}";
  } else {
    out += "null";
  }
  out += ",\"items\":[";
  // The conditional yields a temporary vector, which the const reference keeps alive to the end of
  // the function. The test covers a Surface that lacks even the root.
  const std::vector<int>& top = s.items.empty() ? std::vector<int>{} : s.items[0].children;
  for (std::size_t c = 0; c < top.size(); ++c) {
    if (c > 0) out += ',';
    writeItem(out, s, top[c]);
  }
  return out + "]}";
}

namespace {

// An unknown name throws, which makes the whole read fail instead of dropping one item.
SurfaceRole roleNamed(std::string_view name) {
  for (SurfaceRole r : {SurfaceRole::control, SurfaceRole::choice, SurfaceRole::submenu, SurfaceRole::note,
                        SurfaceRole::open, SurfaceRole::board, SurfaceRole::separator}) {
    if (name == roleName(r)) return r;
  }
  throw std::runtime_error("a surface item's role is not one: " + std::string(name));
}

// Absent counts as false, for "enabled" and "statusKnown" too, so a writer must state them
// explicitly.
bool flag(Element e, std::string_view key) {
  bool b = false;
  return e[key].get(b) == simdjson::SUCCESS && b;
}

// Whole numbers are accepted as well, which matters because number() writes 30.0 as 30.
double numberIn(Element e, std::string_view key) {
  double v = 0;
  return e[key].get(v) == simdjson::SUCCESS ? v : 0.0;
}

// Adds each item before its children, depth first, so a parent's index is lower than theirs. The
// recursion grows s.items, hence the index `id` instead of a reference. A list that is not an
// array adds nothing, but each item must have an "items" key.
void readItems(Surface& s, int parent, Element list) {
  simdjson::dom::array items;
  if (list.get(items) != simdjson::SUCCESS) return;
  for (Element e : items) {
    SurfaceItem i;
    i.label = text(e["label"]);
    i.role = roleNamed(text(e["role"]));
    i.toggleType = text(e["toggle"]);
    i.on = flag(e, "on");
    i.enabled = flag(e, "enabled");
    // A null action, or one with none of these keys, leaves the item's default action.
    if (std::optional<Element> a = field(e, "action")) {
      if (std::optional<Element> k = field(*a, "control")) {
        i.action = SurfaceAction::clickControl;
        i.kind = text(*k);
      } else if (std::optional<Element> w = field(*a, "widget")) {
        i.action = SurfaceAction::clickWidget;
        i.kind = text(*w);
        i.family = text((*a)["family"]);
        i.x = numberIn(*a, "x");
        i.y = numberIn(*a, "y");
      } else if (std::optional<Element> l = field(*a, "link")) {
        i.action = SurfaceAction::openLink;
        i.link = text(*l);
      } else if (field(*a, "board")) {
        i.action = SurfaceAction::openBoard;
      }
    }
    s.items.push_back(std::move(i));
    const int id = static_cast<int>(s.items.size()) - 1;
    s.items[static_cast<std::size_t>(parent)].children.push_back(id);
    readItems(s, id, e["items"]);
  }
}

}  // namespace

Surface surfaceFromJSON(std::string_view json) {
  simdjson::dom::parser parser;
  Element doc;
  if (parser.parse(simdjson::padded_string(json)).get(doc) != simdjson::SUCCESS) {
    throw std::runtime_error("the surface's JSON cannot be read");
  }
  Surface s;
  s.appIdentifier = text(doc["appIdentifier"]);
  // A null "primary" leaves the surface without one, just as surfaceJSON wrote it.
  if (std::optional<Element> p = field(doc, "primary")) {
    SurfaceControl c;
    c.kind = text((*p)["kind"]);
    c.title = text((*p)["title"]);
    c.value = text((*p)["value"]);
    c.isOn = flag(*p, "isOn");
    c.statusKnown = flag(*p, "statusKnown");
    c.symbol = text((*p)["symbol"]);
    c.tint = text((*p)["tint"]);
    s.primary = std::move(c);
  }
  // Recreates the root that the JSON leaves out; readItems needs it as parent 0.
  s.items.resize(1);
  s.items[0].role = SurfaceRole::submenu;
  readItems(s, 0, doc["items"]);
  return s;
}

}  // namespace wk::host
