// What a link service holds at a moment, read under its lock: for the service's tests, which see the
// claims, starts and ends through it. Not part of the service's surface.
#pragma once

#include "WexlTunnel/LinkService.h"

namespace wexl {

struct LinkServiceProbe {
  static TunnelHolder holder(const LinkService& service) EXCLUDES(service.lock_) {
    fnd::MutexLock guard(service.lock_);
    return service.holder_;
  }
  // Whether a provider runs for the service.
  static bool running(const LinkService& service) EXCLUDES(service.lock_) {
    fnd::MutexLock guard(service.lock_);
    return !service.provider_.expired();
  }
};

}  // namespace wexl
