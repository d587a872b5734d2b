// What the caller's and the app's sides of performing in the app share.
#pragma once

#include <string>
#include <string_view>

#include "AppIntents/Intent.h"
#include "AppIntents/Registry.h"
#include "InAppWire.h"

namespace ai::detail {

// "“text”": names and titles in messages.
inline std::string quoted(std::string_view text) {
  return "\u201C" + std::string(text) + "\u201D";
}

// A reverse-domain name: letters, digits, '.', '-', '_'; not starting with a dot.
bool validAppIdentifier(std::string_view id);

// The app's side of one call: fills the intent `request` names from `registry` and performs it here.
// Never throws: a refusal or failure is the reply's error.
wire::Reply perform(const IntentRegistry& registry, wire::Request request);

// The error kinds of the wire, and the reasons they stand for.
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kParameter = "parameter";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kBusy = "busy";

// The caller's side: the result a reply stands for, or its error thrown (see performInApp).
IntentResult outcome(const std::string& app, const wire::Reply& reply);

}  // namespace ai::detail
