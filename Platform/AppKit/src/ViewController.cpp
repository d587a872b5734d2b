#include "AppKit/ViewController.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "AppKit/MainActor.h"

namespace ak {

namespace {

void requireMainActor(const char* operation) {
  if (MainActor::isCurrent()) return;
  std::cerr << "ak::ViewController::" << operation << " called off the main actor\n";
  std::abort();
}

}  // namespace

ViewController::~ViewController() = default;

void ViewController::loadView() {
  requireMainActor("loadView");
  setView(std::make_unique<View>());
}

void ViewController::viewDidLoad() {
  requireMainActor("viewDidLoad");
}

View& ViewController::view() {
  requireMainActor("view");
  if (!view_) {
    loadView();
    if (!view_) throw std::logic_error("loadView did not set a view");
    viewDidLoad();
  }
  return *view_;
}

bool ViewController::isViewLoaded() const {
  requireMainActor("isViewLoaded");
  return view_ != nullptr;
}

void ViewController::setView(std::unique_ptr<View> view) {
  requireMainActor("setView");
  view_ = std::move(view);
}

ExtensionContext* ViewController::extensionContext() const {
  requireMainActor("extensionContext");
  return extensionContext_;
}

void ViewController::setExtensionContext(ExtensionContext* context) {
  requireMainActor("setExtensionContext");
  extensionContext_ = context;
}

}  // namespace ak
