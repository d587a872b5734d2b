// Whether this machine draws texts the layer's fonts lack (through its own fonts), so that a case of names
// in such scripts is skipped, saying why, where it has none.
#pragma once

#include <string>
#include <vector>

#include "UI/Font.h"
#include "UI/TextSystem.h"

namespace wexl::testing {

// The texts that still have glyphs drawn as boxes after the machine's fonts were asked, quoted and
// joined; empty when every text draws.
inline std::string undrawableTexts(const std::vector<std::string>& texts) {
  ui::TextSystem probe;
  std::string out;
  for (const std::string& t : texts) {
    ui::TextRequest r;
    r.text = t;
    r.font = ui::resolve(ui::Font::body());
    if (probe.missingGlyphs(r) > 0) out += (out.empty() ? "\"" : ", \"") + t + "\"";
  }
  return out;
}

}  // namespace wexl::testing
