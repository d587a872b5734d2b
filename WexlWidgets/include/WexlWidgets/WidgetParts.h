// The drawing pieces the widgets are made of: the painted ground, the mark, the colouring rule for text
// and marks, the headline block, the power switch, the mode bar, the exit node chip and the traffic
// figures.
//
// Each piece is a plain value built afresh from its inputs every time a widget is drawn; `body()` gives
// its view. Pieces that depend on the rendering mode, the text size or the moment read them from the
// environment they are laid out in, so one value draws right in every mode. Two cases of rendering mode
// are told apart: full colour (the design tokens) and any tinted mode (the hierarchical primary and
// secondary styles at the opacities below; shapes marked accentable take the accent tint).
//
// The interactive pieces (the power switch, each mode segment, the exit chip) carry an intent of the
// framework as their action: the public intent on system version 27 or later, its in-app twin before,
// decided each time the piece is built (`fnd::operatingSystemVersion()`).
//
// Sizes are in points. Main actor: `body()` and the views' builders run where layout runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "UI/AssetCatalog.h"
#include "UI/Font.h"
#include "UI/Geometry.h"
#include "UI/Shape.h"
#include "UI/View.h"
#include "WexlIntents/ConnectionGlance.h"

namespace wexl {

// The widgets' template images ("WexlGlyph", "TailscaleMark"), read once from the compiled Assets folder
// beside the module that holds this code, else from the build tree's. Null when neither can be read: the
// images then draw nothing.
const std::shared_ptr<const ui::AssetCatalog>& widgetAssets();

// How the pieces round: to the nearest whole number, halves away from zero.
double roundHalfAway(double value);

// The background of the connection and group widgets: the hero colour with five concentric bends
// about a point off the top-trailing corner, fading out toward the bottom-leading corner.
struct HeroGround {
  double scale = 1;

  // One quarter circle of `radius` about (right − centre.x, top + centre.y), with a straight lead-in from
  // above the top edge and a lead-out past the right edge, in the rectangle it is drawn in.
  struct Bend {
    double radius = 0;
    ui::Point centre;
    ui::Path path(const ui::Rect& rect) const;
    ui::Shape shape() const;
  };
  // Radius and line width of each bend before scaling, in drawing order.
  struct BendSpec {
    double radius, width;
  };
  static constexpr BendSpec kBends[] = {{50, 26}, {92, 10}, {124, 40}, {178, 14}, {214, 48}};
  // The bends' common centre before scaling, relative to the top-right corner (x to the left, y down).
  static constexpr ui::Point kCentre{-10, -30};

  ui::View body() const;
};

// The product mark, a template image taking the foreground style, fitted into size × size.
struct WexlMark {
  double size = 22;
  ui::View body() const;
};

// The colouring rule for text and marks: the ink tokens in full colour, the hierarchical styles in the
// tinted modes.
struct Ink {
  enum class Level { primary, secondary };
  Level level = Level::primary;
  ui::View apply(ui::View content) const;
};
ui::View ink(ui::View content, Ink::Level level);

// The headline block: the glance's headline over its subline at the environment's moment. At an
// accessibility text size the headline takes the headline font (capped at the second accessibility
// size) on up to three lines, and the subline is left out while on through an exit. One accessibility
// element: label the headline, value the subline.
struct Words {
  ConnectionGlance glance;
  ui::Font title = ui::Font::title3().withWeight(ui::FontWeight::semibold);
  int lines = 1;
  ui::View body() const;
};

// The power switch's drawing: a capsule track and a knob with the power symbol, width × round(width×4/7).
struct SwitchFace {
  bool on = false;
  double width = 52;

  static double height(double width) { return roundHalfAway(width * 4 / 7); }
  // The extra hit band above and below that makes the switch answer in at least 44 points.
  static double tapPad(double width) { return std::max(0.0, (44 - height(width)) * 0.5); }

  ui::View body() const;
};

// The connect/disconnect switch of the connection widget. While Wexl waits for proxies it is a link to
// the app's home screen; otherwise a toggle running the connection intent with `on` = not switched on and
// `statusKnown` = the phase is known.
struct PowerToggle {
  ConnectionGlance glance;
  double width = 52;

  // Draws the toggle in the state it is shown in, as one accessibility element with trait button.
  struct Style {
    double width = 52;
    bool statusKnown = true;
    ui::View makeBody(bool isOn) const;
  };

  // "Toggle Wexl" when the phase is unknown, else "Disconnect" when switched on, else "Connect".
  static std::string label(bool isOn, bool statusKnown);
  ui::View body() const;
};

// The three-segment mode switch: Rule, Global, Direct, the glance's mode selected; each segment runs the
// mode intent for its mode and shows its title, or its symbol when the title does not fit.
struct ModeBar {
  ConnectionGlance glance;
  double height = 44;

  static const char* symbolName(WexlMode mode);
  ui::View body() const;
};

// The chip that starts or stops using the tailnet exit node: a toggle in the state `exit.on` running the
// exit node intent with `on` = not `exit.on`. 30 tall in the layout, answering in a 44-point band.
struct ExitChip {
  ConnectionGlance::TailnetExit exit;

  struct Style {
    std::string title;
    std::string said;
    ui::View makeBody(bool isOn) const;
  };
  struct Face {
    bool on = false;
    std::string title;
    ui::View body() const;
  };

  // "Stop using <title>" while on, "Use <title>" otherwise.
  static std::string said(const ConnectionGlance::TailnetExit& exit);
  ui::View body() const;
};

// One traffic figure: an arrow down (received) or up (sent) and the byte count.
struct TrafficValue {
  std::uint64_t bytes = 0;
  bool down = true;

  static ui::Color teal();  // the sent figure's arrow in full colour: sRGB (62, 208, 154)
  ui::View body() const;
};

}  // namespace wexl
