// The card the connection intents show under their sentence: a value holding the glance it is drawn
// from, and a view of the view layer. Internal to the framework; only the connection intents build it.
//
// The card shows the state or the proxy in use in large type over a second line (mode, profile or
// caption), and while connected, on the trailing side, how long the session has run and how much it has
// downloaded. At an accessibility text size the parts stack vertically and the lines wrap freely.
//
// Plain value; thread safe. `body()` may be called on any thread: it gives a view whose content is built
// when it is laid out, on the main actor, from the text size and "now" of the environment it is drawn in.
#pragma once

#include <string>
#include <optional>
#include <string_view>

#include <Foundation/Date.h>

#include "AppIntents/Intent.h"
#include "UI/Environment.h"
#include "UI/View.h"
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

  // The card as a view; its size comes from the width the runtime proposes (`kCardWidth`) and its
  // ideal height.
  ui::View body() const;
  // The card for a given text size and moment, as `body()` builds it from its environment.
  ui::View card(ui::DynamicTypeSize typeSize, fnd::Date now) const;

  // The first line, the second line and the connected time as the card shows them.
  std::string firstLine() const;
  std::string secondLine() const;
  std::optional<std::string> connectedTime(fnd::Date now) const;

  // The width the runtime offers the card under a sentence, in points.
  static constexpr double kCardWidth = ai::Snippet::kWidth;

  friend bool operator==(const ConnectionSnippet&, const ConnectionSnippet&) = default;
};

}  // namespace wexl
