// Who holds the tunnel: the link that claimed it and, until the tunnel's start is seen, the start token
// of that claim. A plain value; the link service guards it with its lock.
#pragma once

#include <cstdint>
#include <optional>

#include <Foundation/UUID.h>

namespace wexl {

struct TunnelHolder {
  std::optional<std::int64_t> owner = std::nullopt;  // the link number of the holder
  std::optional<fnd::UUID> pending = std::nullopt;   // the start token of a claim not yet started

  // A start with `start`: true exactly when it is the pending token, which is then cleared.
  bool began(const fnd::UUID& start) {
    if (!pending || *pending != start) return false;
    pending.reset();
    return true;
  }
  // Whether link `link` holds a started tunnel.
  bool owns(std::int64_t link) const { return owner == link && !pending; }

  friend bool operator==(const TunnelHolder&, const TunnelHolder&) = default;
};

}  // namespace wexl
