// The dependency manager: services a program registers once (by type) and intents and queries resolve
// when they run, through `AppDependency<T>` fields. A field may name a fallback, the service it stands
// for while the program registered none (the wall clock for a clock), so that a test or a host can put
// its own in place without every program having to register the usual one.
//
// Thread safety: registration and resolution may happen from any thread. Register every dependency
// before the first intent or query runs.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "Foundation/Mutex.h"

namespace ai {

// Resolving a dependency nobody registered.
class DependencyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AppDependencyManager {
 public:
  // The manager of the process; created on first use.
  static AppDependencyManager& shared();

  // Registers the service of type T, replacing an earlier one.
  template <class T>
  void add(std::shared_ptr<T> service) EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    services_[std::type_index(typeid(T))] = std::move(service);
  }
  // Forgets the service of type T (tests use this to start clean).
  template <class T>
  void remove() EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    services_.erase(std::type_index(typeid(T)));
  }
  // The service of type T; throws DependencyError naming `typeName` when there is none.
  template <class T>
  std::shared_ptr<T> resolve(const char* typeName) const EXCLUDES(mutex_) {
    std::shared_ptr<T> service = registered<T>();
    if (!service) {
      throw DependencyError(std::string("No dependency of type ") + typeName +
                            " is registered: the app must register it before intents run.");
    }
    return service;
  }
  // The service of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> registered() const EXCLUDES(mutex_) {
    fnd::MutexLock lock(mutex_);
    auto it = services_.find(std::type_index(typeid(T)));
    if (it == services_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable fnd::Mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_ GUARDED_BY(mutex_);
};

// A field of an intent or query that stands for a registered service. Nothing is resolved until the
// field is used, so an intent can be built, listed and filled in before the service exists; once
// resolved, the field keeps the service it found for the rest of its life.
template <class T>
class AppDependency {
 public:
  explicit AppDependency(const char* typeName, AppDependencyManager& manager = AppDependencyManager::shared())
      : typeName_(typeName), manager_(&manager) {}
  // Stands for `fallback` while no service of type T is registered. `fallback` is not owned: it must
  // outlive the field (a process-wide object such as the system clock).
  AppDependency(const char* typeName, T& fallback, AppDependencyManager& manager = AppDependencyManager::shared())
      : typeName_(typeName), manager_(&manager), fallback_(&fallback) {}

  T& operator*() const { return *get(); }
  T* operator->() const { return get().get(); }
  // Resolves the service: the registered one, else the fallback; throws DependencyError when there is
  // neither.
  std::shared_ptr<T> get() const {
    if (resolved_) return resolved_;
    if (fallback_ == nullptr) {
      resolved_ = manager_->resolve<T>(typeName_);
    } else if (!(resolved_ = manager_->registered<T>())) {
      resolved_ = std::shared_ptr<T>(std::shared_ptr<T>(), fallback_);  // not owned
    }
    return resolved_;
  }

 private:
  const char* typeName_;
  AppDependencyManager* manager_;
  T* fallback_ = nullptr;
  mutable std::shared_ptr<T> resolved_;
};

}  // namespace ai
