// Joining text for dumps and JSON by appending: g++ 12 misreads `"literal" + std::string(...)` as an
// overlapping copy (-Wrestrict).
#pragma once

#include <string>
#include <string_view>

namespace ui::detail {

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

}  // namespace ui::detail
