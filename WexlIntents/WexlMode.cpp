#include "WexlIntents/WexlMode.h"

namespace wexl {

std::string_view rawValue(WexlMode mode) {
  switch (mode) {
    case WexlMode::rule: return "rule";
    case WexlMode::global: return "global";
    case WexlMode::direct: return "direct";
  }
  return "rule";
}

std::optional<WexlMode> wexlModeFromRawValue(std::string_view raw) {
  for (WexlMode mode : kAllWexlModes) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

}  // namespace wexl
