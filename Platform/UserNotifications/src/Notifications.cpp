/*
 * Puts a message together and makes one blocking Notify call on the calling thread's session bus,
 * turning exceptions into a reason in the result. Both texts and the app's name first go through
 * one cleaner, which cuts the input into pieces that are each a whole character or a replacement,
 * then joins those that fit. The body is escaped only after that, so its limit counts unescaped
 * bytes.
 */
#include "UserNotifications/Notifications.h"

#include <exception>
#include <vector>

#include "Bus/Bus.h"
#include "Foundation/Unicode.h"

namespace un {

namespace {

constexpr std::string_view kPath = "/org/freedesktop/Notifications";
constexpr std::string_view kInterface = "org.freedesktop.Notifications";
constexpr std::string_view kReplacement = "\uFFFD";
constexpr std::string_view kEllipsis = "\u2026";

// The length of the UTF-8 sequence at `at`, 0 when it is not one.
std::size_t sequenceAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length: 0xE2 is at least 0xE0 and below 0xF0, so 3. Continuation bytes
  // (0x80 to 0xBF) and 0xF8 upwards cannot start a character and give 0.
  const std::size_t length = c < 0x80 ? 1 : c >= 0xF8 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (length <= 1) return length;
  if (at + length > text.size() || !fnd::isValidUTF8(text.substr(at, length))) return 0;
  return length;
}

// `text` as valid UTF-8 without control characters (line breaks and tabs kept unless `oneLine`, which
// turns them into spaces), at most `maxBytes` long.
std::string cleaned(std::string_view text, std::size_t maxBytes, bool oneLine) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequenceAt(text, i);
    if (length == 0) {
      pieces.push_back(kReplacement);
      // Only the one bad byte is skipped, so what follows a broken lead is kept: the bytes E2 41
      // give the replacement and then A.
      ++i;
      continue;
    }
    const char c = text[i];
    if (length == 1 && (c == '\n' || c == '\t')) {
      pieces.push_back(oneLine ? std::string_view(" ") : text.substr(i, 1));
    } else if (length > 1 || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) {
      pieces.push_back(text.substr(i, length));
    }
    i += length;
  }
  std::size_t total = 0;
  for (const std::string_view p : pieces) total += p.size();
  std::string out;
  const bool cut = total > maxBytes;
  // The ellipsis takes 3 bytes, so a cut summary has 197 left of its 200. maxBytes must be at
  // least 3, or the subtraction wraps round.
  const std::size_t room = cut ? maxBytes - kEllipsis.size() : maxBytes;
  for (const std::string_view p : pieces) {
    if (out.size() + p.size() > room) break;
    out += p;
  }
  if (cut) out += kEllipsis;
  return out;
}

}  // namespace

std::string summaryText(std::string_view text) { return cleaned(text, kMaxSummaryBytes, true); }

std::string bodyText(std::string_view text) {
  // Escaping comes after the cut, so an entity is never split; the result can be longer than the
  // limit, as 2000 ampersands become 10000 bytes.
  const std::string clean = cleaned(text, kMaxBodyBytes, false);
  std::string out;
  out.reserve(clean.size());
  for (const char c : clean) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

PostResult post(const Sender& sender, const Notification& notification, std::chrono::milliseconds deadline) {
  try {
    bus::Connection* connection = bus::Connection::sessionForThisThread();
    if (connection == nullptr) return {.why = "there is no session bus"};
    const std::string summary = summaryText(notification.summary);
    const std::string body = bodyText(notification.body);
    const std::string appName = summaryText(sender.appName);
    const bus::Message reply = connection->call(
        kServerName, kPath, kInterface, "Notify",
        [&](bus::Writer& w) {
          // The order is fixed by Notify: app name, the id to replace (0 for none), icon, summary,
          // body, actions (none here), then hints and expiry.
          w.add(appName).add(std::uint32_t{0}).add(sender.icon).add(summary).add(body).add(std::vector<std::string>{});
          w.open('a', "{sv}");
          w.open('e', "sv").add("urgency").open('v', "y").addByte(static_cast<std::uint8_t>(notification.urgency));
          w.close().close();
          if (!sender.desktopEntry.empty()) {
            w.open('e', "sv").add("desktop-entry").open('v', "s").add(sender.desktopEntry).close().close();
          }
          w.close();
          w.add(std::int32_t{-1});  // the server's own expiry
        },
        deadline);
    return {.posted = true, .id = reply.reader().uint32()};
  } catch (const bus::Error& e) {
    if (e.name() == bus::kServiceUnknown || e.name() == bus::kNameHasNoOwner) {
      return {.why = "no notification server runs on the session bus"};
    }
    return {.why = "the notification server did not take it: " + std::string(e.what())};
  } catch (const std::exception& e) {
    return {.why = e.what()};
  }
}

}  // namespace un
