// What a button, a toggle or a link does when clicked: an opaque value the caller supplies (an intent,
// for example), or a URL to open.
//
// The layer never looks inside a payload: it keeps it, hands it back to whoever handles the click, and
// shows its description in dumps. Immutable and cheap to copy (copies share the payload).
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace ui {

class Action {
 public:
  Action() = default;

  // An action carrying `payload`, described as `description` (e.g. "SetModeIntent(mode: global)").
  template <class T>
  static Action of(T payload, std::string description) {
    Action a;
    a.payload_ = std::make_shared<const T>(std::move(payload));
    a.type_ = &typeid(T);
    a.description_ = std::move(description);
    return a;
  }
  // An action that opens `url`.
  static Action openURL(std::string url) {
    Action a;
    a.url_ = url;
    a.description_ = "open " + url;
    return a;
  }

  const std::string& description() const { return description_; }
  bool isURL() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  bool empty() const { return !payload_ && url_.empty(); }

  // The payload when it is a T, else nullptr.
  template <class T>
  const T* payload() const {
    return (type_ && *type_ == typeid(T)) ? static_cast<const T*>(payload_.get()) : nullptr;
  }

 private:
  std::shared_ptr<const void> payload_;
  const std::type_info* type_ = nullptr;
  std::string url_;
  std::string description_;
};

}  // namespace ui
