#include "AppKit/Extension.h"

#include <atomic>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "AppKit/MainActor.h"

namespace ak {

ExtensionContext::ExtensionContext(std::vector<std::any> inputItems) : inputItems_(std::move(inputItems)) {}

bool ExtensionContext::end(Outcome outcome, const char* operation) {
  {
    fnd::MutexLock lock(mutex_);
    if (outcome_) {
      std::cerr << "ak::ExtensionContext::" << operation << ": the request has already been "
                << (outcome_->completed ? "completed" : "cancelled") << "; this call is ignored\n";
      return false;
    }
    outcome_ = std::move(outcome);
  }
  ended_.notifyAll();
  // The main run loop of `extensionMain` waits for exactly this.
  MainActor::wake();
  return true;
}

void ExtensionContext::completeRequest(std::vector<ExtensionItem> returning,
                                       std::function<void(bool expired)> completion) {
  if (end(Outcome{.completed = true, .error = std::nullopt, .returned = std::move(returning)}, "completeRequest") &&
      completion) {
    completion(false);
  }
}

void ExtensionContext::cancelRequest(const fnd::Error& error) {
  end(Outcome{.completed = false, .error = error, .returned = {}}, "cancelRequest");
}

ExtensionContext::Outcome ExtensionContext::waitForOutcome() {
  fnd::MutexLock lock(mutex_);
  ended_.wait(lock, [this]() REQUIRES(mutex_) { return outcome_.has_value(); });
  return *outcome_;
}

std::optional<ExtensionContext::Outcome> ExtensionContext::outcome() const {
  fnd::MutexLock lock(mutex_);
  return outcome_;
}

ExtensionContext::Outcome extensionMain(std::function<std::unique_ptr<ViewController>()> makePrincipal,
                                        std::vector<std::any> inputItems) {
  // Shared with the set-up job, which may outlive this call when the loop ends by an exception first.
  struct Request {
    explicit Request(std::vector<std::any> items) : context(std::move(items)) {}
    ExtensionContext context;
    std::unique_ptr<ViewController> principal;
    std::atomic<bool> abandoned = false;
  };
  const auto request = std::make_shared<Request>(std::move(inputItems));
  // Destroys the controller on the way out, also when a job throws; this is still the main thread.
  struct Release {
    Request& request;
    ~Release() {
      request.abandoned = true;
      request.principal.reset();
    }
  } release{*request};

  MainActor::post([request, makePrincipal = std::move(makePrincipal)] {
    if (request->abandoned) return;
    request->principal = makePrincipal();
    if (!request->principal) throw std::invalid_argument("extensionMain: no principal view controller");
    request->principal->setExtensionContext(&request->context);
    (void)request->principal->view();
  });
  MainActor::runUntil([&] { return request->context.outcome().has_value(); });
  return *request->context.outcome();
}

}  // namespace ak
