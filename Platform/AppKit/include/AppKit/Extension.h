// App extensions: the items a host hands to an extension, the request that the extension ends, and the
// entry point that runs an extension's principal view controller.
//
// The host makes an `ExtensionContext` with its input items (extension items, or values of any other
// type) and waits for the outcome. The extension ends the request once, by completing it (optionally
// returning items) or by cancelling it with an error. Only the first of these counts; a later call is a
// programming error, reported on stderr and otherwise ignored.
//
// Thread safety: `ExtensionItem` is a plain value. Every operation of `ExtensionContext` may be called
// from any thread.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Foundation/Error.h>
#include <Foundation/Mutex.h>

#include "AppKit/ItemProvider.h"
#include "AppKit/ViewController.h"

namespace ak {

// One shared item: its attachments (each an item provider) and text that came with it.
class ExtensionItem {
 public:
  std::optional<std::vector<std::shared_ptr<ItemProvider>>> attachments;
  std::optional<std::string> contentText;
};

class ExtensionContext {
 public:
  // How the request ended.
  struct Outcome {
    bool completed = false;                          // false: cancelled
    std::optional<fnd::Error> error = std::nullopt;  // the cancellation's error
    std::vector<ExtensionItem> returned = {};        // the items a completion returned
  };

  explicit ExtensionContext(std::vector<std::any> inputItems);
  ExtensionContext(const ExtensionContext&) = delete;
  ExtensionContext& operator=(const ExtensionContext&) = delete;

  // The items the host handed over, unchanged and in order.
  const std::vector<std::any>& inputItems() const { return inputItems_; }

  // Ends the request successfully, returning `returning` to the host. `completion`, when given, is
  // called once the host has the outcome, on the calling thread, with `expired` false (an extension here
  // is never suspended).
  void completeRequest(std::vector<ExtensionItem> returning, std::function<void(bool expired)> completion = {});
  // Ends the request with `error`.
  void cancelRequest(const fnd::Error& error);

  // Host side: blocks until the request has ended, then gives how.
  Outcome waitForOutcome();
  // Host side: how the request ended; none while it has not.
  std::optional<Outcome> outcome() const;

 private:
  // Records the outcome when it is the first; false when the request had already ended.
  bool end(Outcome outcome, const char* operation) EXCLUDES(mutex_);

  const std::vector<std::any> inputItems_;
  mutable fnd::Mutex mutex_;
  fnd::ConditionVariable ended_;
  std::optional<Outcome> outcome_ GUARDED_BY(mutex_);
};

// Runs an extension as the platform's extension entry point does: makes the request's context from
// `inputItems`; on the main actor (the calling thread, which runs the main run loop from here on) makes
// the principal controller with `makePrincipal`, gives it the context and loads its view (so that its
// `viewDidLoad` runs); then runs the main run loop until the controller ends the request, and gives the
// outcome. The controller is destroyed on the main thread before this returns. Waits as long as the
// controller takes; what `makePrincipal` or a main-actor job throws propagates (std::invalid_argument
// when `makePrincipal` gives no controller).
ExtensionContext::Outcome extensionMain(std::function<std::unique_ptr<ViewController>()> makePrincipal,
                                        std::vector<std::any> inputItems);

}  // namespace ak
