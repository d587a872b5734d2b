// The card the connection intents show under their sentence: a value holding the glance it is drawn
// from. Internal to the framework; only the connection intents build it.
//
// Plain value; thread safe.
#pragma once

#include <string>
#include <string_view>

#include <Foundation/Date.h>

#include "WexlIntents/ConnectionGlance.h"

namespace wexl {

struct ConnectionSnippet {
  // The name the card is returned under in an intent's result.
  static constexpr std::string_view kTypeName = "ConnectionSnippet";

  ConnectionGlance glance{};

  // The card in words, for terminals, one line each: the headline and subline at `now` joined with
  // " · "; then, while connected, the connected-since time and the traffic down and up, when the
  // glance has them.
  std::string text(fnd::Date now) const;

  friend bool operator==(const ConnectionSnippet&, const ConnectionSnippet&) = default;
};

}  // namespace wexl
