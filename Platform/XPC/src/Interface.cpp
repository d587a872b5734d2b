#include "XPC/Interface.h"

#include <stdexcept>

#include <Foundation/Unicode.h>

namespace xpc {

Interface::Interface(std::string name) : name_(std::move(name)) {}

Interface& Interface::method(std::string selector, std::vector<ValueKind> arguments,
                             std::optional<std::vector<ValueKind>> reply) {
  if (selector.empty() || selector.size() > kMaxSelectorSize || !fnd::isValidUTF8(selector)) {
    throw std::invalid_argument("interface " + name_ + ": bad selector \"" + selector + "\"");
  }
  if (find(selector) != nullptr) {
    throw std::invalid_argument("interface " + name_ + ": " + selector + " declared twice");
  }
  methods_.push_back(Method{std::move(selector), std::move(arguments), std::move(reply)});
  return *this;
}

const Interface::Method* Interface::find(std::string_view selector) const {
  for (const Method& m : methods_) {
    if (m.selector == selector) return &m;
  }
  return nullptr;
}

}  // namespace xpc
