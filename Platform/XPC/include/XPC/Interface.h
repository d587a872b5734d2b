// A named set of methods that one side of an XPC connection exports and the other calls.
//
// A method is its selector (for example "claim:reply:"), the kinds of its arguments and, for a method
// that answers, the kinds of its reply. A method without a reply is one-way: the caller hears nothing
// back. A connection refuses an incoming call whose selector its exported interface does not declare,
// or whose arguments do not match the declared kinds: it closes the connection. Interfaces are plain
// values; copy them freely.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "XPC/Value.h"

namespace xpc {

class Interface {
 public:
  static constexpr std::size_t kMaxSelectorSize = 256;

  struct Method {
    std::string selector = {};
    std::vector<ValueKind> arguments = {};
    std::optional<std::vector<ValueKind>> reply = {};  // none: one-way
    friend bool operator==(const Method&, const Method&) = default;
  };

  explicit Interface(std::string name);

  // Declares a method. Throws std::invalid_argument for a selector that is empty, longer than
  // kMaxSelectorSize, not UTF-8, or already declared.
  Interface& method(std::string selector, std::vector<ValueKind> arguments,
                    std::optional<std::vector<ValueKind>> reply);

  const std::string& name() const { return name_; }
  const std::vector<Method>& methods() const { return methods_; }
  // The method declared with `selector`, or null.
  const Method* find(std::string_view selector) const;

  friend bool operator==(const Interface&, const Interface&) = default;

 private:
  std::string name_;
  std::vector<Method> methods_;
};

}  // namespace xpc
