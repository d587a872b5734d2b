#include "WexlWidgets/WidgetParts.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <Foundation/LocalizedString.h>
#include <Foundation/ProcessInfo.h>

#include "AppIntents/IntentCall.h"
#include "DesignSystem/Tokens.h"
#include "UI/Environment.h"
#include "WexlIntents/ConnectionGlanceWording.h"
#include "WexlIntents/ConnectionIntents.h"
#include "WexlIntents/InAppIntents.h"
#include "WexlIntents/RoutingIntents.h"
#include "WexlIntents/TailnetIntents.h"
#include "WexlIntents/WexlSystem.h"

namespace wexl {

using namespace ui;

namespace {

bool fullColor(const EnvironmentValues& env) {
  return env.widgetRenderingMode == WidgetRenderingMode::fullColor;
}

// The public intents from version 27 on; their in-app twins before.
bool usesPublicIntents() {
  return fnd::operatingSystemVersion().majorVersion >= 27;
}

std::string modeText(WexlMode mode) {
  return fnd::localizedFormat("%@ mode", "", {title(mode)});
}

std::filesystem::path moduleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&widgetAssets), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  std::filesystem::path module = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : module.parent_path();
}

std::shared_ptr<const AssetCatalog> loadAssets() {
  std::vector<std::filesystem::path> folders;
  if (std::filesystem::path here = moduleFolder(); !here.empty()) folders.push_back(here / "Assets");
  folders.emplace_back(WEXL_WIDGET_BUILD_ASSETS);
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    try {
      return std::make_shared<const AssetCatalog>(AssetCatalog::load(folder));
    } catch (const std::exception&) {
      // A broken catalog beside the module: try the next place.
    }
  }
  return nullptr;
}

}  // namespace

const std::shared_ptr<const AssetCatalog>& widgetAssets() {
  static const std::shared_ptr<const AssetCatalog> catalog = loadAssets();
  return catalog;
}

double roundHalfAway(double value) {
  return std::round(value);
}

// --- HeroGround ---

Path HeroGround::Bend::path(const Rect& rect) const {
  const double right = rect.maxX(), top = rect.minY();
  const double x0 = right - centre.x - radius;
  const double yc = top + centre.y;
  const double y1 = yc + radius;
  Path p;
  p.move({x0, std::min(yc, top) - radius});
  p.addArc(Point{x0, y1}, Point{right + radius, y1}, radius);
  p.addLine({right + radius, y1});
  return p;
}

Shape HeroGround::Bend::shape() const {
  Bend self = *this;
  char name[96];
  std::snprintf(name, sizeof name, "bend(radius %g, centre %g %g)", radius, centre.x, centre.y);
  return Shape::custom(name, [self](const Rect& r) { return self.path(r); });
}

View HeroGround::body() const {
  std::vector<View> bends;
  for (const BendSpec& spec : kBends) {
    Bend bend{spec.radius * scale, {kCentre.x * scale, kCentre.y * scale}};
    StrokeStyle line{spec.width * scale, LineCap::butt, LineJoin::miter, 10};
    bends.push_back(stroke(bend.shape(), Tokens::heroWell().opacity(0.6), line));
  }
  LinearGradient fade{
      {{Color::black(), 0.3}, {Color::clear(), 0.72}}, UnitPoint::topTrailing(), UnitPoint::bottomLeading()};
  return ZStack({View(Tokens::hero()), ZStack(std::move(bends)).mask(View(fade))}).accessibilityHidden();
}

// --- WexlMark, Ink ---

View WexlMark::body() const {
  return TemplateImage(widgetAssets(), "WexlGlyph").frame(size, size).accessibilityHidden();
}

View Ink::apply(View content) const {
  Level l = level;
  return EnvironmentReader([content, l](const EnvironmentValues& env) {
    if (fullColor(env))
      return content.foregroundStyle(l == Level::primary ? Tokens::heroInk() : Tokens::heroSecondary());
    return content.foregroundStyle(l == Level::primary ? ShapeStyle::primary() : ShapeStyle::secondary());
  });
}

View ink(View content, Ink::Level level) {
  return Ink{level}.apply(std::move(content));
}

// --- Words ---

View Words::body() const {
  Words self = *this;
  return EnvironmentReader([self](const EnvironmentValues& env) {
    const ConnectionGlance& g = self.glance;
    const bool large = isAccessibilitySize(env.dynamicTypeSize);
    const std::string headline = g.headline();
    const std::string subline = g.subline(env.now);
    View head = Text(headline);
    if (large) {
      head = head.font(Font::headline())
                 .dynamicTypeSizeAtMost(DynamicTypeSize::accessibility2)
                 .lineLimit(3)
                 .fixedSize(false, true);
    } else {
      head = head.font(self.title).lineLimit(self.lines).minimumScaleFactor(0.8);
    }
    // The block draws on the hero ground, so its lines take the ink colours, not the label colours.
    std::vector<View> lines{ink(head, Ink::Level::primary)};
    const bool dropsSubline = large && g.phase == ConnectionGlance::Phase::on && g.exit;
    if (!dropsSubline) {
      lines.push_back(ink(Text(subline).font(Font::caption()).lineLimit(1), Ink::Level::secondary));
    }
    return VStack(HorizontalAlignment::leading, 1, std::move(lines))
        .invalidatableContent()
        .accessibilityElement(AccessibilityChildBehavior::ignore)
        .accessibilityLabel(headline)
        .accessibilityValue(subline);
  });
}

// --- SwitchFace ---

View SwitchFace::body() const {
  const bool isOn = on;
  const double w = width;
  const double h = height(w);
  return EnvironmentReader([isOn, w, h](const EnvironmentValues& env) {
    const bool full = fullColor(env);
    View track;
    if (full) {
      track = ZStack({fill(Shape::capsule(), isOn ? Tokens::lime() : Tokens::heroWell()),
                      strokeBorder(Shape::capsule(), Tokens::heroInk().opacity(isOn ? 0 : 0.22), 1)});
    } else if (isOn) {
      track = fill(Shape::capsule(), ShapeStyle::primary().opacity(0.35)).widgetAccentable();
    } else {
      track = strokeBorder(Shape::capsule(), ShapeStyle::primary().opacity(0.45), 1.5);
    }
    ShapeStyle knobStyle =
        full ? ShapeStyle(isOn ? Tokens::hero() : Tokens::heroInk()) : ShapeStyle::primary().opacity(isOn ? 1 : 0.6);
    ShapeStyle symbolStyle = full ? ShapeStyle(isOn ? Tokens::lime() : Tokens::hero()) : ShapeStyle(Color::clear());
    const double knob = h - 2 * (h / 10);
    View knobView =
        fill(Shape::circle(), knobStyle)
            .frame(knob, knob)
            .overlay(Symbol("power").font(Font::system(h * 0.36, FontWeight::bold)).foregroundStyle(symbolStyle))
            .padding(h / 10);
    return ZStack(isOn ? Alignment::trailing() : Alignment::leading(), {track.frame(w, h), knobView})
        .frame(w, h)
        .contentShape(Shape::capsule());
  });
}

// --- PowerToggle ---

namespace {

// The face with the band that makes it answer in at least 44 points while taking only its height.
View padded(View face, double width) {
  const double pad = SwitchFace::tapPad(width);
  return face.padding(Edges::vertical, pad).contentShape(Shape::rectangle()).padding(Edges::vertical, -pad);
}

}  // namespace

std::string PowerToggle::label(bool isOn, bool statusKnown) {
  if (!statusKnown) return fnd::localized("Toggle Wexl", "");
  return isOn ? fnd::localized("Disconnect", "The widget's power switch while Wexl is on")
              : fnd::localized("Connect", "The widget's power switch while Wexl is off");
}

View PowerToggle::Style::makeBody(bool isOn) const {
  return padded(makeView(SwitchFace{isOn, width}), width)
      .accessibilityElement(AccessibilityChildBehavior::ignore)
      .accessibilityLabel(label(isOn, statusKnown))
      .accessibilityAddTraits(AccessibilityTraits::button());
}

View PowerToggle::body() const {
  if (glance.waitsForProxies()) {
    View face = padded(makeView(SwitchFace{false, width}), width)
                    .accessibilityElement(AccessibilityChildBehavior::ignore)
                    .accessibilityLabel(ConnectionGlance::addProxiesFirst())
                    .accessibilityAddTraits(AccessibilityTraits::button());
    return Link(WexlSystem::url(WexlSystem::Link::home).absoluteString(), face);
  }
  const bool isOn = glance.switchedOn();
  const bool statusKnown = glance.phase != ConnectionGlance::Phase::unknown;
  Action action = usesPublicIntents() ? ai::intentAction(SetConnectionIntent(!isOn, statusKnown))
                                      : ai::intentAction(SetConnectionInAppIntent(!isOn, statusKnown));
  return Toggle(isOn, std::move(action), label(isOn, statusKnown), Style{width, statusKnown}.makeBody(isOn));
}

// --- ModeBar ---

const char* ModeBar::symbolName(WexlMode mode) {
  switch (mode) {
    case WexlMode::rule: return "arrow.triangle.branch";
    case WexlMode::global: return "globe";
    case WexlMode::direct: return "arrow.up.right";
  }
  return "globe";
}

View ModeBar::body() const {
  const WexlMode current = glance.mode;
  const double barHeight = height;
  return EnvironmentReader([current, barHeight](const EnvironmentValues& env) {
    const bool full = fullColor(env);
    const bool publicIntents = usesPublicIntents();
    std::vector<View> segments;
    for (WexlMode mode : kAllWexlModes) {
      const bool selected = mode == current;
      View label = ViewThatFits(Axes::horizontalOnly(), {Text(title(mode)), Symbol(symbolName(mode))})
                       .font(Font::footnote().withWeight(FontWeight::semibold))
                       .lineLimit(1)
                       .frame(FlexFrame{.maxWidth = infinity, .minHeight = barHeight - 6})
                       .foregroundStyle(full ? ShapeStyle(selected ? Tokens::hero() : Tokens::heroSecondary())
                                             : ShapeStyle::primary());
      if (selected) {
        View chosen = full ? fill(Shape::roundedRectangle(9), Tokens::heroInk())
                           : fill(Shape::roundedRectangle(9), ShapeStyle::primary().opacity(0.25));
        label = label.background(chosen.widgetAccentable());
      }
      label = label.padding(Edges::vertical, 3).contentShape(Shape::rectangle());
      Action action =
          publicIntents ? ai::intentAction(SetModeIntent(mode)) : ai::intentAction(SetModeInAppIntent(mode));
      View segment = Button(std::move(action), label).accessibilityLabel(modeText(mode));
      if (selected) segment = segment.accessibilityAddTraits(AccessibilityTraits::selected());
      segments.push_back(segment);
    }
    View ground = full ? fill(Shape::roundedRectangle(12), Tokens::heroWell())
                       : fill(Shape::roundedRectangle(12), ShapeStyle::primary().opacity(0.08));
    return HStack(VerticalAlignment::center, 3, std::move(segments))
        .padding(Edges::horizontal, 3)
        .background(ground)
        .invalidatableContent();
  });
}

// --- ExitChip ---

std::string ExitChip::said(const ConnectionGlance::TailnetExit& exit) {
  if (exit.on) {
    return fnd::localizedFormat("Stop using %@", "The widget's exit node chip while the node is in use: its name",
                                {exit.title});
  }
  return fnd::localizedFormat("Use %@", "The widget's exit node chip while the node is not in use: its name",
                              {exit.title});
}

View ExitChip::Face::body() const {
  const bool isOn = on;
  const std::string text = title;
  return EnvironmentReader([isOn, text](const EnvironmentValues& env) {
    const bool full = fullColor(env);
    ShapeStyle colour = full ? ShapeStyle(isOn ? Tokens::hero() : Tokens::heroSecondary()) : ShapeStyle::primary();
    View capsule;
    if (isOn) {
      capsule = (full ? fill(Shape::capsule(), Tokens::heroInk())
                      : fill(Shape::capsule(), ShapeStyle::primary().opacity(0.25)))
                    .widgetAccentable();
    } else {
      capsule = full ? strokeBorder(Shape::capsule(), Tokens::heroInk().opacity(0.22), 1)
                     : strokeBorder(Shape::capsule(), ShapeStyle::primary().opacity(0.4), 1);
    }
    return HStack(VerticalAlignment::center, 5,
                  {TemplateImage(widgetAssets(), "TailscaleMark").frame(11, 11),
                   Text(text).font(Font::caption().withWeight(FontWeight::semibold)).lineLimit(1)})
        .foregroundStyle(colour)
        .padding(Edges::horizontal, 10)
        .frame(std::nullopt, 30)
        .background(capsule)
        .contentShape(Shape::capsule())
        .padding(Edges::vertical, 7)
        .contentShape(Shape::rectangle())
        .padding(Edges::vertical, -7);
  });
}

View ExitChip::Style::makeBody(bool isOn) const {
  return makeView(Face{isOn, title})
      .accessibilityElement(AccessibilityChildBehavior::ignore)
      .accessibilityLabel(said)
      .accessibilityAddTraits(AccessibilityTraits::button());
}

View ExitChip::body() const {
  const std::string spoken = said(exit);
  Action action = usesPublicIntents() ? ai::intentAction(SetExitNodeIntent(!exit.on))
                                      : ai::intentAction(SetExitNodeInAppIntent(!exit.on));
  return Toggle(exit.on, std::move(action), spoken, Style{exit.title, spoken}.makeBody(exit.on));
}

// --- TrafficValue ---

Color TrafficValue::teal() {
  return Color::rgb(62 / 255.0, 208 / 255.0, 154 / 255.0);
}

View TrafficValue::body() const {
  const bool isDown = down;
  const std::string figure = ConnectionGlance::Traffic::text(bytes);
  View arrow = EnvironmentReader([isDown](const EnvironmentValues& env) {
    ShapeStyle style = fullColor(env) ? ShapeStyle(isDown ? Tokens::lime() : teal()) : ShapeStyle::secondary();
    return Symbol(isDown ? "arrow.down" : "arrow.up")
        .font(Font::caption2().withWeight(FontWeight::bold))
        .foregroundStyle(style);
  });
  View number = ink(Text(figure).font(Font::subheadline().withWeight(FontWeight::semibold).monospacedDigits()),
                    Ink::Level::primary);
  std::string spoken =
      isDown ? fnd::localizedFormat("Downloaded %@", "The widget's traffic figure read aloud: bytes received", {figure})
             : fnd::localizedFormat("Uploaded %@", "The widget's traffic figure read aloud: bytes sent", {figure});
  return HStack(VerticalAlignment::center, 4, {arrow, number})
      .lineLimit(1)
      .accessibilityElement(AccessibilityChildBehavior::combine)
      .accessibilityLabel(spoken);
}

}  // namespace wexl
