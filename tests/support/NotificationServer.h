// A notification server of the test's own: org.freedesktop.Notifications on the session bus at an
// address, served on a thread of its own for the object's life, recording every Notify it receives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wexl::testing {

struct ReceivedNotification {
  std::string appName;
  std::uint32_t replacesId = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // bytes and integers as decimal text, strings as they are
  std::int32_t expireTimeout = 0;
};

class NotificationServer {
 public:
  // Serves at `address` (a PrivateBus's) once this returns.
  explicit NotificationServer(const std::string& address);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  std::vector<ReceivedNotification> received() const;
  // Waits until `count` notifications came (at most 20 s); whether they did.
  bool waitFor(std::size_t count) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wexl::testing
