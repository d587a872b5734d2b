// A user defaults suite named after an app group, shared by every process of the group.
//
// The suite is the directory `<container>/Library/Preferences/<suite>`; each key is one file holding the
// value's bytes. A write goes to a temporary file in the same directory, is flushed, then renamed over
// the key's file, so a reader in any process sees either the old value or the new one, never a torn
// one, and writers of different keys never race (see AtomicReplace.h; every write also removes the
// temporaries that writers killed mid-write left behind). Values larger than `kMaxValueSize` are not read.
//
// Thread safety: a `UserDefaults` is an immutable handle; its operations may run on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Data.h"
#include "Foundation/URL.h"

namespace fnd {

class UserDefaults {
 public:
  static constexpr std::size_t kMaxValueSize = 4 * 1024 * 1024;

  // Opens the suite of the app group `suiteName`; none when the group has no container.
  static std::optional<UserDefaults> suite(std::string_view suiteName);
  // The same suite in `container`, the group's container as `FileManager::containerURL` gave it, for a
  // caller that looks the container up once for more than its defaults.
  static UserDefaults suite(std::string_view suiteName, const URL& container);

  // The bytes stored under `key`; none when there is no value or it cannot be read.
  std::optional<Data> data(std::string_view key) const;
  // Replaces the value under `key` atomically. False when it could not be stored; the old value stays.
  bool set(const Data& value, std::string_view key) const;
  // Removes the value under `key`. False when a value is there and could not be removed.
  bool removeObject(std::string_view key) const;

  // The suite's directory (it may not exist until the first write).
  const std::string& directory() const { return directory_; }

 private:
  UserDefaults(const std::string& container, std::string_view suiteName)
      : library_(container + "/Library"), directory_(library_ + "/Preferences/" + std::string(suiteName)) {}
  std::string pathForKey(std::string_view key) const;
  std::string library_;
  std::string directory_;
};

}  // namespace fnd
