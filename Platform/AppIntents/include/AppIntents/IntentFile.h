// A file handed to an intent: its name, its type and its contents, either as bytes or as a file on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ai {

struct IntentFile {
  std::string filename;
  std::optional<std::string> typeIdentifier = std::nullopt;  // a uniform type identifier, "public.jpeg"
  std::optional<std::string> fileURL = std::nullopt;         // where the contents lie, when on disk
  std::vector<std::uint8_t> data = {};                       // the contents, when held in memory

  friend bool operator==(const IntentFile&, const IntentFile&) = default;
};

}  // namespace ai
