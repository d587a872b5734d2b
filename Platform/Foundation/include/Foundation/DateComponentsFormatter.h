// A duration as text in the abbreviated units style: each unit directly after its number, "42s", "5m",
// "1h 2m" in English. English in every region uses those symbols; other languages use ICU's narrow
// unit forms and the locale's way of joining units ("1 Std., 2 Min." in German).
//
// The duration is split into the allowed units, largest first, each a whole number: what a unit that is
// not allowed would hold is carried into the next smaller allowed unit, and what is left below the
// smallest allowed unit is dropped, never rounded (3599 seconds with minutes alone is "59m").
//
// Thread safety: the operations may run on any thread; each thread keeps its own ICU formatters.
#pragma once

#include <cstdint>
#include <string>

#include "Foundation/Locale.h"

namespace fnd {

class DateComponentsFormatter {
 public:
  DateComponentsFormatter() = delete;

  enum class Unit : std::uint8_t { second = 1 << 0, minute = 1 << 1, hour = 1 << 2 };

  // A set of units: `Unit::hour | Unit::minute`.
  class Units {
   public:
    constexpr Units() = default;
    constexpr Units(Unit unit) : bits_(static_cast<std::uint8_t>(unit)) {}  // a set of one
    constexpr bool contains(Unit unit) const { return (bits_ & static_cast<std::uint8_t>(unit)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    friend constexpr Units operator|(Units a, Units b) { return Units(static_cast<std::uint8_t>(a.bits_ | b.bits_)); }
    friend constexpr bool operator==(Units, Units) = default;

   private:
    constexpr explicit Units(std::uint8_t bits) : bits_(bits) {}
    std::uint8_t bits_ = 0;
  };
  friend constexpr Units operator|(Unit a, Unit b) { return Units(a) | Units(b); }

  // `seconds` in the `allowed` units, at most `maximumUnitCount` of them (none or fewer than one: no
  // limit): the largest units whose values are not zero; smaller ones are dropped, not rounded. When every
  // value is zero, the smallest allowed unit with 0 ("0s"). A negative duration has its sign on the first
  // unit ("-1h 2m"). Empty when no unit is allowed or `seconds` is not finite.
  static std::string abbreviated(double seconds, Units allowed, int maximumUnitCount = 2,
                                 const Locale& locale = Locale::current());
};

}  // namespace fnd
