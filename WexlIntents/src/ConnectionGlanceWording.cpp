// The words of a connection glance: every text the displays show, by phase and fields.
#include "WexlIntents/ConnectionGlanceWording.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <Foundation/ByteCountFormatter.h>
#include <Foundation/Calendar.h>
#include <Foundation/DateFormatter.h>
#include <Foundation/LocalizedString.h>

#include "SharedWords.h"

namespace wexl {

namespace {

using Phase = ConnectionGlance::Phase;

// Neither part is checked for being empty, so callers pass two texts that both have something to
// show.
std::string joined(std::string_view a, std::string_view b) {
  std::string out(a);
  out += kSeparator;
  out += b;
  return out;
}

}  // namespace

std::string words::off() {
  return fnd::localizedKey("connection.state.off", "Off",
                           "Wexl's connection (the VPN) is off: Home's large title and the Control Center switch's "
                           "value");
}
std::string words::connected() {
  return fnd::localized("Connected", "");
}
std::string words::connecting() {
  return fnd::localized("Connecting\u2026", "");
}
// The mode's title is localized first and then placed in the localized pattern; Rule gives "Rule
// mode" in English.
std::string words::modeText(WexlMode mode) {
  return fnd::localizedFormat("%@ mode", "", {title(mode)});
}
std::string words::yesNo(bool value) {
  return value ? fnd::localized("Yes", "") : fnd::localized("No", "");
}

// A missing stopped flag counts as false, so a glance without it says Off. The phase isn't looked
// at here; title calls this only when it is off.
std::string ConnectionGlance::offWord() const {
  if (stopped.value_or(false)) {
    return fnd::localizedKey("connection.state.stopped", "Stopped",
                             "Wexl's connection is off because something stopped it (a session ended or couldn't "
                             "start), not by choice: Home's large title and the widgets' state");
  }
  return words::off();
}

std::string ConnectionGlance::title() const {
  switch (phase) {
    case Phase::off: return offWord();
    case Phase::connecting: return words::connecting();
    case Phase::on: return words::connected();
    case Phase::disconnecting: return fnd::localized("Disconnecting\u2026", "");
    case Phase::unavailable: return fnd::localized("VPN Unavailable", "");
    case Phase::unknown: return fnd::localized("Status Unavailable", "");
  }
  // Reached only by a value outside the enumeration, which reads the same as unknown.
  return fnd::localized("Status Unavailable", "");
}

// Direct is tested before the exit, since traffic then passes no proxy even if an exit is still
// recorded. When on in rule mode with exit Tokyo the headline is "Tokyo"; in direct mode it is
// "Direct"; while connecting it is the state.
std::string ConnectionGlance::headline() const {
  if (phase == Phase::on && mode == WexlMode::direct) return wexl::title(WexlMode::direct);
  if (phase == Phase::on && exit) return exit->title;
  return title();
}

std::string ConnectionGlance::offLine() const {
  if (mode == WexlMode::direct) return wexl::title(WexlMode::direct);
  if (exit) {
    // An exit titled "By rule" already says the mode, so adding "Rule" would repeat it. The
    // comparison is between localized texts and holds only if the title was made in the language
    // now in use.
    if (mode == WexlMode::rule && exit->title == fnd::localized("By rule", "")) return exit->title;
    return joined(exit->title, wexl::title(mode));
  }
  return words::modeText(mode);
}

// The order of the tests is the order of importance. A warning counts only while on, missing
// proxies only while off, and the direct test comes after the off cases because offLine words that
// mode itself.
std::string ConnectionGlance::subline(fnd::Date now) const {
  if (phase == Phase::on && warning) return warningSeen ? seen(*warningSeen, *warning, now) : *warning;
  if (phase == Phase::off && needsProxies.value_or(false)) return addProxiesFirst();
  if (phase == Phase::off) return nextStart(offLine());
  if (mode == WexlMode::direct) return fnd::localized("No proxy", "");
  // While on, the headline already shows the exit's title, so the line under it takes the caption:
  // "Tokyo" above, "Proxy" with "Rule" below. In the other phases the headline is the state, so
  // the exit's title goes here.
  if (exit) return joined(phase == Phase::on ? exit->caption : exit->title, wexl::title(mode));
  if (phase != Phase::on && !profile.empty()) return profile;
  return words::modeText(mode);
}

std::string ConnectionGlance::subline(const fnd::Clock& clock) const {
  return subline(clock.now());
}

// While off this joins the state and the next start, as "Off" with "Next start · Rule". It names
// just the mode, where subline would also name the exit.
std::string ConnectionGlance::stateLine() const {
  if (phase != Phase::off) return title();
  if (needsProxies.value_or(false)) return addProxiesFirst();
  return joined(title(), nextStart(wexl::title(mode)));
}

// The request for proxies goes before the stopped state, because it names what the user has to do.
// While on, the exit's title follows the app's name, or "Connected" when there is no exit.
std::string ConnectionGlance::inlineText() const {
  if (phase == Phase::off) {
    if (needsProxies.value_or(false)) return addProxiesFirst();
    if (stopped.value_or(false)) return title();
    return fnd::localized("Wexl \u00B7 Off", "Lock Screen inline widget: Wexl is off");
  }
  if (phase == Phase::on) {
    if (mode == WexlMode::direct) return fnd::localized("Wexl \u00B7 Direct", "Routing mode: send everything direct");
    return fnd::localizedFormat("Wexl \u00B7 %@", "", {exit ? exit->title : words::connected()});
  }
  return title();
}

// The exit is named only when on and not in direct mode. A stopped connection is still spoken of
// as off; the difference shows in title, not here.
std::string ConnectionGlance::sentence() const {
  switch (phase) {
    case Phase::off: return fnd::localized("Wexl is off.", "");
    case Phase::connecting: return fnd::localized("Wexl is connecting.", "");
    case Phase::on:
      if (mode != WexlMode::direct && exit) {
        return fnd::localizedFormat("Wexl is connected through %@ in %@ mode.", "", {exit->title, wexl::title(mode)});
      }
      return fnd::localizedFormat("Wexl is connected in %@ mode.", "", {wexl::title(mode)});
    case Phase::disconnecting: return fnd::localized("Wexl is disconnecting.", "");
    case Phase::unavailable: return fnd::localized("Wexl's VPN isn't available. Open Wexl to set it up again.", "");
    case Phase::unknown: return fnd::localized("Open Wexl to check its connection.", "");
  }
  return fnd::localized("Open Wexl to check its connection.", "");
}

std::string ConnectionGlance::addProxiesFirst() {
  return fnd::localized("Add proxies in Wexl",
                        "Widgets and the Control Center switch while Wexl has no proxies yet: a start would be "
                        "refused");
}

// The value must already be localized, since it goes into the pattern as it is.
std::string ConnectionGlance::nextStart(std::string_view value) {
  return fnd::localizedFormat("Next start \u00B7 %@", "Home while Wexl is off: where the next start goes",
                              {std::string(value)});
}

// A warning from the same day shows just its time, an older one the month and day too. The zone is
// read once, so the day comparison and the printed time can't disagree if the device's zone
// changes in between.
std::string ConnectionGlance::seen(fnd::Date at, std::string_view warning, fnd::Date now) {
  const fnd::TimeZone zone = fnd::TimeZone::current();
  const std::string time = fnd::Calendar::isDateInSameDay(at, now, zone)
                               ? fnd::DateFormatter::shortTime(at, fnd::Locale::current(), zone)
                               : fnd::DateFormatter::string(at, "MMMdjmm", fnd::Locale::current(), zone);
  // A date beyond what the formatters take gives no time, and then no separator either.
  if (time.empty()) return std::string(warning);
  return fnd::localizedFormat("%@ \u00B7 %@",
                              "Widgets and the Live Activity: when the app saw a warning, then the warning",
                              {time, std::string(warning)});
}

// Zero has a text of its own and skips the formatter. The formatter takes a signed count, so
// larger values are capped first: 9223372036854775808 becomes 9223372036854775807 where a plain
// cast would turn negative.
std::string ConnectionGlance::Traffic::text(std::uint64_t bytes) {
  if (bytes == 0) return fnd::localized("0 KB", "No bytes at all");
  constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return fnd::ByteCountFormatter::string(static_cast<std::int64_t>(std::min(bytes, kLargest)));
}

}  // namespace wexl
