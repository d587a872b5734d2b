// How an entity, an enum case or a type is shown to the user: a title and an optional subtitle, or a
// type's name. Plain values, built with localized texts when they are read.
#pragma once

#include <optional>
#include <string>

namespace ai {

struct DisplayRepresentation {
  std::string title;
  std::optional<std::string> subtitle = std::nullopt;

  friend bool operator==(const DisplayRepresentation&, const DisplayRepresentation&) = default;
};

struct TypeDisplayRepresentation {
  std::string name;

  friend bool operator==(const TypeDisplayRepresentation&, const TypeDisplayRepresentation&) = default;
};

}  // namespace ai
