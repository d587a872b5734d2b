// A text measurer with exact, font-free figures for layout tests: every character is half the font
// size wide, lines break at spaces (inside a word when it alone is too wide), each line is the font's
// line height tall; a limit or a short height cuts lines and marks the text truncated.
#pragma once

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "UI/Layout.h"

namespace ui::testing {

class FakeMeasurer final : public TextMeasurer {
 public:
  TextMeasure measure(const TextRequest& r) override {
    const double cw = r.font.size * 0.5;
    std::vector<std::string> words;
    std::istringstream in(r.text);
    for (std::string w; in >> w;) words.push_back(w);
    TextMeasure m;
    double ideal = static_cast<double>(r.text.size()) * cw;
    if (!r.width) {
      m.size = {ideal, r.font.lineHeight};
      return m;
    }
    // Greedy breaking.
    std::vector<double> lines;
    double current = -1;
    for (const auto& w : words) {
      double ww = static_cast<double>(w.size()) * cw;
      if (current < 0) {
        current = ww;
      } else if (current + cw + ww <= *r.width + 1e-9) {
        current += cw + ww;
      } else {
        lines.push_back(current);
        current = ww;
      }
    }
    if (current >= 0) lines.push_back(current);
    if (lines.empty()) lines.push_back(0);
    int maxLines = r.lineLimit ? *r.lineLimit : 0;
    if (r.height) {
      int fit = std::max(1, static_cast<int>(std::floor(*r.height / r.font.lineHeight + 1e-9)));
      maxLines = maxLines ? std::min(maxLines, fit) : fit;
    }
    bool truncated = false;
    if (maxLines && static_cast<int>(lines.size()) > maxLines) {
      lines.resize(static_cast<size_t>(maxLines));
      truncated = true;
    }
    double widest = 0;
    for (double l : lines) widest = std::max(widest, l);
    if (widest > *r.width) truncated = true;
    m.size = {std::min(widest, *r.width), static_cast<double>(lines.size()) * r.font.lineHeight};
    m.lines = static_cast<int>(lines.size());
    m.truncated = truncated;
    m.wrapWidth = r.width;
    m.maxLines = maxLines;
    return m;
  }
};

}  // namespace ui::testing
