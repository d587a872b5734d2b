// Every intent type a program offers, by name, for listing and running.
//
// Thread safety: register everything at start-up, before the registry is read from several threads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppIntents/Intent.h"

namespace ai {

class IntentRegistry {
 public:
  // Adds the intent type I (one with `static IntentInfo typeInfo()`).
  template <class I>
  void add() {
    types_.push_back(&I::typeInfo);
  }

  // Every registered intent's declaration, in the order of registration, its texts in the current
  // locale.
  std::vector<IntentInfo> all() const;
  // The intent whose type name is `name`, or else whose title is `name` (ignoring case); none when
  // there is no such intent.
  std::optional<IntentInfo> find(std::string_view name) const;

 private:
  std::vector<IntentInfo (*)()> types_;
};

}  // namespace ai
