// Numbers as text in the decimal style of a locale: "1,234.5" in en_US, "1.234,5" in de_DE, with the
// locale's grouping, from ICU's number data.
//
// The number is rounded half-even in the shortest decimal form that reads back as the same double, so
// 0.35 with one fraction digit is "0.4" and 0.25 is "0.2", as they read, not as the binary values lie.
//
// Thread safety: the operations may run on any thread; each thread keeps its own ICU formatters.
#pragma once

#include <string>

#include "Foundation/Locale.h"

namespace fnd {

class NumberFormatter {
 public:
  NumberFormatter() = delete;

  // Fraction digits beyond this are not shown; it is enough for any double in its shortest form.
  static constexpr int kMaxFractionDigits = 340;

  // `value` with at least `minimumFractionDigits` and at most `maximumFractionDigits` digits after the
  // decimal separator: 9.96 is "10.0" with one digit exactly and "10" with at most one. Digit counts are
  // kept within 0 and `kMaxFractionDigits`, and a maximum below the minimum is raised to it. A negative
  // value that rounds to zero, and negative zero itself, keep the sign ("-0"). Not-a-number and the
  // infinities are the locale's symbols ("NaN", "∞", "-∞").
  static std::string decimal(double value, int minimumFractionDigits, int maximumFractionDigits,
                             const Locale& locale = Locale::current());
};

}  // namespace fnd
