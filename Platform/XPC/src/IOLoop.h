// The process's one I/O thread: an epoll loop that tells registered handlers when their descriptors are
// ready. Handlers are kept alive while registered and while an event is being handed to them; each
// registration has its own id, so an event that was already collected for a removed registration is
// dropped, never delivered to a later one on the same descriptor number. Handlers run on the loop
// thread and must not block. Created on first use and never destroyed.
// Thread safety: every operation may be called from any thread, including from a handler.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include <Foundation/Mutex.h>

namespace xpc::detail {

class IOLoop {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void onEvents(std::uint64_t registration, std::uint32_t events) = 0;
  };

  static IOLoop& shared();

  // Watches `fd` for `events` (EPOLLIN, EPOLLOUT; level-triggered). Throws std::system_error.
  std::uint64_t add(int fd, std::uint32_t events, std::shared_ptr<Handler> handler) EXCLUDES(mutex_);
  void modify(std::uint64_t registration, int fd, std::uint32_t events);
  // Stops watching. The handler is given back so that the caller lets go of it outside its own locks.
  std::shared_ptr<Handler> remove(std::uint64_t registration, int fd) EXCLUDES(mutex_);

 private:
  IOLoop();
  ~IOLoop() = delete;
  void run() EXCLUDES(mutex_);

  int epoll_;
  fnd::Mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Handler>> handlers_ GUARDED_BY(mutex_);
  std::uint64_t next_ GUARDED_BY(mutex_) = 1;
};

}  // namespace xpc::detail
