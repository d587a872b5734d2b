// The reference app's state file, `<container>/sample-wexl.json`, and its lock.
//
// Writers serialise on an exclusive flock of `sample-wexl.json.lock` held across the whole
// read-modify-write, and replace the file atomically (fnd::replaceFile: a temporary file and a rename), so
// a reader never sees a torn state and no change is lost between processes or threads.
//
// Thread safety: a store is an immutable handle; what it guards is serialised by the lock.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include <Foundation/Date.h>
#include <Foundation/FileLock.h>

#include "App/SampleState.h"

namespace wexl::app {

// The state file and its lock, in one container.
class SampleStore {
 public:
  static constexpr std::string_view kFileName = "sample-wexl.json";
  // Larger files are not read.
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;

  // Held exclusive lock on the state's lock file; released on destruction.
  class Lock {
   public:
    Lock(Lock&& other) noexcept = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;

   private:
    friend class SampleStore;
    explicit Lock(fnd::FileLock held) : held_(std::move(held)) {}
    fnd::FileLock held_;
  };

  struct Loaded {
    SampleState state;
    bool fresh = false;  // no usable state was on disk; this one has not been saved yet
  };

  // `warnings` receives a line whenever an unreadable state is set aside.
  SampleStore(std::string container, std::ostream& warnings);

  const std::string& container() const { return container_; }
  std::string path() const { return container_ + "/" + std::string(kFileName); }

  // Takes the exclusive lock, waiting up to ten seconds for another writer. Throws std::system_error.
  Lock lock() const;
  // Reads the state while `lock` is held. No file gives a fresh state; a file that cannot be read as a
  // state (too large, not JSON, not valid) is renamed to `sample-wexl.json.corrupt`, said so on the
  // warnings stream, and replaced by a fresh state. Throws std::system_error when the file cannot be
  // opened or set aside, so nothing is discarded unseen.
  Loaded load(const Lock& lock, fnd::Date now) const;
  // Replaces the state file atomically while `lock` is held. Throws std::system_error.
  void save(const Lock& lock, const SampleState& state) const;

 private:
  std::string container_;
  std::ostream* warnings_;
};

}  // namespace wexl::app
