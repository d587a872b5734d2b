#include "IOLoop.h"

#include <sys/epoll.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <Foundation/Error.h>

#include "Log.h"

namespace xpc::detail {

IOLoop& IOLoop::shared() {
  static IOLoop* const loop = new IOLoop;
  return *loop;
}

IOLoop::IOLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) fnd::throwErrno("epoll_create1");
  std::thread([this] { run(); }).detach();
}

std::uint64_t IOLoop::add(int fd, std::uint32_t events, std::shared_ptr<Handler> handler) {
  std::uint64_t id;
  {
    fnd::MutexLock lock(mutex_);
    id = next_++;
    handlers_.emplace(id, std::move(handler));
  }
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    const std::system_error error = fnd::systemError(errno, "epoll_ctl(ADD)");
    std::shared_ptr<Handler> dropped;
    {
      fnd::MutexLock lock(mutex_);
      auto it = handlers_.find(id);
      dropped = std::move(it->second);
      handlers_.erase(it);
    }
    throw error;
  }
  return id;
}

void IOLoop::modify(std::uint64_t registration, int fd, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = registration;
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0) log(std::string("epoll_ctl(MOD): ") + std::strerror(errno));
}

std::shared_ptr<IOLoop::Handler> IOLoop::remove(std::uint64_t registration, int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  fnd::MutexLock lock(mutex_);
  auto it = handlers_.find(registration);
  if (it == handlers_.end()) return nullptr;
  std::shared_ptr<Handler> handler = std::move(it->second);
  handlers_.erase(it);
  return handler;
}

void IOLoop::run() {
  std::array<epoll_event, 64> events{};
  for (;;) {
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0) {
      if (errno != EINTR) log(std::string("epoll_wait: ") + std::strerror(errno));
      continue;
    }
    for (int i = 0; i < n; ++i) {
      // epoll_event is packed on some architectures: copy its fields out before using them.
      const std::uint64_t id = events[i].data.u64;
      const std::uint32_t ready = events[i].events;
      std::shared_ptr<Handler> handler;
      {
        fnd::MutexLock lock(mutex_);
        auto it = handlers_.find(id);
        if (it != handlers_.end()) handler = it->second;
      }
      if (handler) handler->onEvents(id, ready);
    }
  }
}

}  // namespace xpc::detail
