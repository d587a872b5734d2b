// Desktop notifications: one message at a time to the session's notification server, the
// org.freedesktop.Notifications service on the session bus (`Notify`).
//
// Posting is a courtesy to the person, never a step an operation depends on: without a session bus, or
// with no server on it, or when the server does not answer within the deadline, nothing is shown and
// `post` says why in its result; it never throws. Who posts (the app's name, icon and desktop entry) is
// the caller's to say.
//
// Texts: the summary is plain text and the body may hold the servers' small markup subset, so both are
// cleaned before they leave (bytes that are not UTF-8 become U+FFFD, control characters other than line
// breaks and tabs are dropped, the summary is kept on one line) and bounded (`kMaxSummaryBytes`,
// `kMaxBodyBytes`, cut at a character with "…"); the body's '&', '<' and '>' are then escaped, so that
// it shows as written.
//
// Thread safety: `post` may be called from any thread; it uses that thread's own session connection
// and blocks it at most `deadline`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace un {

// The "urgency" hint's byte.
enum class Urgency : std::uint8_t { low = 0, normal = 1, critical = 2 };

// Who the notification comes from, as the server shows it.
struct Sender {
  std::string appName;
  std::string icon = {};          // an icon name or a file:// URI; empty: none
  std::string desktopEntry = {};  // the "desktop-entry" hint: the app's desktop file without ".desktop"; empty: none
};

struct Notification {
  std::string summary;
  std::string body = {};
  Urgency urgency = Urgency::normal;
};

struct PostResult {
  bool posted = false;
  std::uint32_t id = 0;  // the server's identifier of the notification, when posted
  std::string why = {};  // why it was not, when not
};

inline constexpr std::size_t kMaxSummaryBytes = 200;
inline constexpr std::size_t kMaxBodyBytes = 2000;  // before escaping
inline constexpr std::chrono::milliseconds kDefaultDeadline{1000};

// The well-known name the notification server owns.
inline constexpr std::string_view kServerName = "org.freedesktop.Notifications";

// Posts `notification` from `sender` (see above).
PostResult post(const Sender& sender, const Notification& notification,
                std::chrono::milliseconds deadline = kDefaultDeadline);

// The texts as `post` sends them.
std::string summaryText(std::string_view text);
std::string bodyText(std::string_view text);

}  // namespace un
