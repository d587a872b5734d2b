// Byte counts as text in the binary style: units of 1024, the number in the locale's form, "1,023
// bytes", "879 KB", "1.15 GB" in en_US and "1,22 GB" in de_DE.
//
// The unit is the largest of bytes, KB, MB, GB, TB, PB and EB that the count reaches. The count in that
// unit is rounded half-even to no fraction digits for bytes and KB, at most one for MB and at most two
// for GB and above, trailing zeros dropped; when that rounds up to 1024 of the unit, the next unit takes
// over (1023.97 KB is "1 MB"). The word for bytes comes from ICU's unit names for the locale ("byte" for
// one and "bytes" in English, "Byte" in German), always a plain space away from the number; the symbols
// KB to EB are the same in every locale. A negative count reads like its size with a minus sign.
//
// Thread safety: the operations may run on any thread; each thread keeps its own ICU formatters.
#pragma once

#include <cstdint>
#include <string>

#include "Foundation/Locale.h"

namespace fnd {

class ByteCountFormatter {
 public:
  ByteCountFormatter() = delete;

  // `byteCount` as text: "0 bytes", "1 byte", "1,023 bytes", "1 KB", "11.8 MB", "8 EB" for the largest
  // count (en_US).
  static std::string string(std::int64_t byteCount, const Locale& locale = Locale::current());
};

}  // namespace fnd
