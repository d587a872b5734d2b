// Views and view controllers, as far as an extension's principal controller needs them.
//
// A view is a rectangle in its superview's coordinates. A view controller owns one view, made on first
// use: `view()` calls `loadView` (which must set the view; by default it sets a view of zero frame) and
// then `viewDidLoad`, once. A controller that serves an extension request reaches the request through
// `extensionContext`, which the host sets and which the controller does not own.
//
// Thread safety: main-actor confined. Every operation but destruction must be called on the main actor
// (`MainActor::isCurrent`); a call from elsewhere is a programming error, reported on stderr before the
// process aborts.
#pragma once

#include <memory>

namespace ak {

class ExtensionContext;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class View {
 public:
  explicit View(Rect frame = {}) : frame(frame) {}
  virtual ~View() = default;

  Rect frame;
};

class ViewController {
 public:
  ViewController() = default;
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // Makes the view and sets it with `setView`. The default sets a `View` of zero frame.
  virtual void loadView();
  // Called once the view is loaded. The default does nothing.
  virtual void viewDidLoad();

  // The view, loaded first when there is none. Throws std::logic_error when `loadView` set no view.
  View& view();
  bool isViewLoaded() const;
  // Replaces the view (none: unloaded, so that the next `view()` loads it again).
  void setView(std::unique_ptr<View> view);

  ExtensionContext* extensionContext() const;
  void setExtensionContext(ExtensionContext* context);

 private:
  std::unique_ptr<View> view_;
  ExtensionContext* extensionContext_ = nullptr;
};

}  // namespace ak
