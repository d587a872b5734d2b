// A small composed card that uses most of the layer at once: stacks with alignment and spacing, a
// spacer, texts in several styles with monospaced digits, a label with a symbol, a switch drawn from
// capsules and a circle with a tap band, padding, a continuous rounded container background with a
// masked gradient,
// accessibility combining, and privacy-sensitive, invalidatable and accentable content.
#pragma once

#include <string>

#include "UI/View.h"

namespace ui::testing {

inline Color sampleInk() { return Color::hex(0xEEF5EC); }
inline Color sampleSecondary() { return Color::hex(0xA8BDB4); }
inline Color sampleGround() { return Color::hex(0x12302A); }
inline Color sampleLime() { return Color::hex(0xB9F26B); }

inline View sampleSwitch(bool on) {
  View track = EnvironmentReader([on](const EnvironmentValues& env) {
    bool full = env.widgetRenderingMode == WidgetRenderingMode::fullColor;
    View fillView = full ? fill(Shape::capsule(), on ? sampleLime() : Color::hex(0x1F4039))
                         : fill(Shape::capsule(), ShapeStyle::primary().opacity(on ? 0.35 : 0)).widgetAccentable();
    return ZStack({fillView, strokeBorder(Shape::capsule(), sampleInk().opacity(on ? 0 : 0.22), 1)});
  });
  View knob = fill(Shape::circle(), on ? sampleGround() : sampleInk()).frame(24, 24).padding(3);
  View face = ZStack(on ? Alignment::trailing() : Alignment::leading(), {track, knob}).frame(52, 30);
  View padded = face.contentShape(Shape::capsule())
                    .padding(Edges::vertical, 7)
                    .contentShape(Shape::rectangle())
                    .padding(Edges::vertical, -7);
  return Toggle(on, Action::of(on, on ? "Disconnect()" : "Connect()"), on ? "Disconnect" : "Connect", padded)
      .accessibilityElement()
      .accessibilityLabel(on ? "Disconnect" : "Connect")
      .accessibilityAddTraits(AccessibilityTraits::button());
}

inline View sampleCard(std::string title, std::string caption, std::string elapsed, std::string down) {
  View titleBlock = VStack(HorizontalAlignment::leading, 2,
                           {Text(std::move(title)).font(Font::title3().withWeight(FontWeight::semibold)).foregroundStyle(sampleInk()),
                            Text(std::move(caption)).font(Font::subheadline()).foregroundStyle(sampleSecondary())})
                        .lineLimit(1)
                        .privacySensitive()
                        .invalidatableContent();
  View session = VStack(HorizontalAlignment::trailing, 2,
                        {Text(std::move(elapsed)).font(Font::callout().withWeight(FontWeight::semibold).monospacedDigits())
                             .foregroundStyle(sampleInk()),
                         Label(std::move(down), "arrow.down").font(Font::caption().monospacedDigits()).foregroundStyle(sampleSecondary())});
  LinearGradient fade{{{Color::black(), 0.3}, {Color::clear(), 0.72}}, UnitPoint::topTrailing(), UnitPoint::bottomLeading()};
  View bends = stroke(Shape::circle(), Color::hex(0x1F4039).opacity(0.6), StrokeStyle{10}).frame(60, 60)
                   .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topTrailing()})
                   .mask(View(fade));
  return HStack(VerticalAlignment::center, 14, {titleBlock, Spacer(0), session, sampleSwitch(true)})
      .padding(EdgeInsets{18, 20, 18, 20})
      .containerBackground(ZStack({fill(Shape::roundedRectangle(12), sampleGround()), bends}))
      .accessibilityElement(AccessibilityChildBehavior::combine);
}

}  // namespace ui::testing
