/*
 * Turns one connection glance into a card, either as plain text or as a view. body() hands over to
 * card(), which takes its words from firstLine(), secondLine() and connectedTime(), while text()
 * asks the glance for its headline and subline directly. Small helpers word the connected and the
 * not connected state separately. The current moment is passed in rather than read from a clock,
 * and the glance is never changed.
 */
#include "ConnectionSnippet.h"

#include <Foundation/DateFormatter.h>
#include <Foundation/LocalizedString.h>

#include "WexlIntents/ConnectionGlanceWording.h"

namespace wexl {

std::string ConnectionSnippet::text(fnd::Date now) const {
  std::string out = glance.headline();
  // The separator goes in only with a subline behind it, so a glance without one gives the bare
  // headline.
  if (const std::string subline = glance.subline(now); !subline.empty()) {
    out += kSeparator;
    out += subline;
  }
  // The card shows the session only while connected, whatever else the glance carries.
  if (glance.phase != ConnectionGlance::Phase::on) return out;
  if (glance.since) {
    out += '\n';
    out += fnd::localizedFormat("Connected since %@", "Siri's card as text: when the running session began",
                                {fnd::DateFormatter::shortTime(*glance.since)});
  }
  // Start time and traffic are tested apart, so either line can appear without the other.
  if (glance.traffic) {
    out += '\n';
    out += fnd::localizedFormat("Down %@ \u00B7 Up %@",
                                "Siri's card as text: the bytes the running session downloaded, then uploaded",
                                {ConnectionGlance::Traffic::text(glance.traffic->downBytes),
                                 ConnectionGlance::Traffic::text(glance.traffic->upBytes)});
  }
  return out;
}

}  // namespace wexl

#include <cmath>
#include <limits>

#include <Foundation/DateComponentsFormatter.h>

#include "DesignSystem/Tokens.h"
#include "SharedWords.h"
#include "WexlIntents/WexlMode.h"

namespace wexl {

namespace {

using Phase = ConnectionGlance::Phase;

// The large line while connected: the direct mode's title, the exit in use, or "Connected".
std::string onHeadline(const ConnectionGlance& g) {
  // Direct mode is tested before the exit, so an exit the glance still carries is not named in
  // that mode.
  if (g.mode == WexlMode::direct) return title(WexlMode::direct);
  if (g.exit) return g.exit->title;
  return fnd::localized("Connected", "Siri's card while Wexl is connected through no named exit");
}

// The second line while connected.
std::string onCaption(const ConnectionGlance& g) {
  // Same order of cases as onHeadline(), which keeps the two lines of the card about the same
  // thing.
  if (g.mode == WexlMode::direct) return fnd::localized("Direct mode", "Siri's card under \"Direct\" while connected");
  if (g.exit) {
    std::string s = g.exit->caption;
    s += kSeparator;
    s += title(g.mode);
    return s;
  }
  return words::modeText(g.mode);
}

// The profile, or "Wexl" without one, while not connected.
std::string offHeadline(const ConnectionGlance& g) { return g.profile.empty() ? std::string("Wexl") : g.profile; }

std::string offCaption(const ConnectionGlance& g) {
  if (g.profile.empty()) return {};
  return fnd::localizedKey("snippet.profile.caption", "Profile",
                           "Under a profile's name in Siri's card while Wexl is off: what the name is");
}

}  // namespace

std::string ConnectionSnippet::firstLine() const {
  return glance.phase == Phase::on ? onHeadline(glance) : glance.headline();
}

// While not connected, joins the profile and its caption and drops the parts that add nothing.
// Profile "Home" gives Home, the separator and the caption. Without a profile, offHeadline() gives
// "Wexl" and the caption is empty, so both are skipped and the line is empty.
std::string ConnectionSnippet::secondLine() const {
  if (glance.phase == Phase::on) return onCaption(glance);
  std::string out;
  for (const std::string& part : {offHeadline(glance), offCaption(glance)}) {
    if (part.empty() || part == "Wexl") continue;
    if (!out.empty()) out += kSeparator;
    out += part;
  }
  return out;
}

// Nullopt means the glance has no start time; an empty string means it has one whose span cannot
// be shown. card() adds a row for the second but not for the first.
std::optional<std::string> ConnectionSnippet::connectedTime(fnd::Date now) const {
  if (!glance.since) return std::nullopt;
  // Whole seconds, truncated towards zero. A span that no signed 64-bit count holds, or that is not a
  // number, shows as nothing when it lies in the past and as "0s" when it lies in the future.
  double elapsed = now.timeIntervalSince(*glance.since);
  constexpr double kBound = 9.2e18;
  // NaN needs its own test: ordered comparisons with it are false, and casting it to an integer is
  // undefined.
  if (std::isnan(elapsed) || elapsed > kBound) return std::string();
  // kBound lies just under 2^63, about 9.223e18, so after this clamp the cast cannot overflow.
  auto t = static_cast<std::int64_t>(std::trunc(std::max(elapsed, -kBound)));
  using F = fnd::DateComponentsFormatter;
  // The units follow the size of the span: 59.9 seconds truncates to 59 and shows seconds, 3599
  // shows minutes only, 3600 and up shows hours with minutes. A negative span also takes the
  // seconds branch, and the max below turns it into 0.
  F::Units units = t < 60 ? F::Units(F::Unit::second) : t < 3600 ? F::Units(F::Unit::minute) : F::Unit::hour | F::Unit::minute;
  return F::abbreviated(static_cast<double>(std::max<std::int64_t>(t, 0)), units, 2);
}

ui::View ConnectionSnippet::body() const {
  // The closure holds its own copy because it runs at layout, when the snippet it came from may be
  // gone.
  ConnectionSnippet self = *this;
  return ui::EnvironmentReader(
      [self](const ui::EnvironmentValues& env) { return self.card(env.dynamicTypeSize, env.now); });
}

ui::View ConnectionSnippet::card(ui::DynamicTypeSize typeSize, fnd::Date now) const {
  using namespace ui;
  const bool large = isAccessibilitySize(typeSize);
  // No value means no line limit. The fixedSize below then keeps the wrapped text at its full
  // height instead of letting it be squeezed.
  std::optional<int> lines = large ? std::nullopt : std::optional<int>(1);

  auto line = [&](std::string text, Font font, const Color& colour) {
    View v = Text(std::move(text)).font(font).foregroundStyle(colour).lineLimit(lines);
    return large ? v.fixedSize(false, true) : v;
  };
  View titleBlock = VStack(HorizontalAlignment::leading, 2,
                           {line(firstLine(), Font::title3().withWeight(FontWeight::semibold), Tokens::heroInk()),
                            line(secondLine(), Font::subheadline(), Tokens::heroSecondary())});

  std::vector<View> children{titleBlock};
  // In the horizontal layout the spacer takes up the free width and pushes the session column to
  // the trailing edge.
  if (!large) children.push_back(Spacer(0));
  // With neither a start time nor traffic the column is left out, so the layout adds no gap for an
  // empty stack.
  if (glance.phase == Phase::on && (glance.since || glance.traffic)) {
    std::vector<View> session;
    if (auto time = connectedTime(now)) {
      session.push_back(Text(*time)
                            .font(Font::callout().withWeight(FontWeight::semibold).monospacedDigits())
                            .foregroundStyle(Tokens::heroInk()));
    }
    if (glance.traffic) {
      session.push_back(Label(ConnectionGlance::Traffic::text(glance.traffic->downBytes), "arrow.down")
                            .font(Font::caption().monospacedDigits())
                            .foregroundStyle(Tokens::heroSecondary()));
    }
    children.push_back(
        VStack(large ? HorizontalAlignment::leading : HorizontalAlignment::trailing, 2, std::move(session)));
  }
  StackLayout layout = large ? StackLayout::vstack(HorizontalAlignment::leading, 8)
                             : StackLayout::hstack(VerticalAlignment::center, 14);
  return AnyLayout(layout, std::move(children))
      .padding(EdgeInsets{18, 20, 18, 20})
      .background(fill(Shape::roundedRectangle(12, RoundedCornerStyle::continuous), Tokens::hero()))
      .accessibilityElement(AccessibilityChildBehavior::combine);
}

}  // namespace wexl
