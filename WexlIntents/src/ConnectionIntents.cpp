/*
 * Carries out the connection intents: on, off, toggle, set to a value, and report the status. Each
 * typeInfo describes its intent to the system and gives it a factory, while perform calls the
 * control and works from the glance that comes back. Except for the set intent, which returns an
 * empty result, the glance becomes a spoken sentence and a card; where a session may be running,
 * its start and traffic are first read from the tunnel status. The time is taken after the control
 * has answered, and one value serves both that reading and the card's wording. The status intent
 * also returns the glance flattened into an entity that shortcuts can read.
 */
#include "WexlIntents/ConnectionIntents.h"

#include "SharedWords.h"

#include "PublicIntent.h"

#include <algorithm>
#include <limits>

#include <Foundation/DateFormatter.h>
#include <Foundation/LocalizedString.h>

#include "ConnectionSnippet.h"
#include "WexlIntents/ConnectionGlanceReading.h"

namespace wexl {

namespace {

using Phase = ConnectionGlance::Phase;

// The first two search keywords are shared by the intents described here; the last one is what
// tells them apart in a search.
ai::IntentDescription connectionDescription(std::string text, std::string lastKeyword) {
  return ai::IntentDescription{
      .text = std::move(text),
      .categoryName = fnd::localized("Connection", ""),
      .searchKeywords = {fnd::localized("VPN", ""), fnd::localized("proxy", ""), std::move(lastKeyword)},
  };
}

// The returned glance with the live session of the status file at `now`, read off this thread.
ConnectionGlance withLiveSession(const ConnectionGlance& returned, fnd::Date now) {
  // Waits here until the read is done, so perform has the complete glance before it words the
  // answer.
  return returned.withLiveSessionReadAside(now).get();
}

// Siri says the glance's sentence and shows its card, worded at `now`.
ai::IntentResult answer(const ConnectionGlance& glance, fnd::Date now) {
  ConnectionSnippet card{glance};
  // The text and the view are made from the card before it is moved into the snippet below; taken
  // afterwards, they would come from a card already emptied.
  std::string text = card.text(now);
  ui::View view = card.body();
  return ai::IntentResult{
      .dialog = fnd::localizedFormat("%@", "", {glance.sentence()}),
      .snippet = ai::Snippet{std::string(ConnectionSnippet::kTypeName), std::move(card), std::move(text), std::move(view)},
  };
}

// The entity keeps signed counts. Capping keeps a value above 9223372036854775807 at that limit
// instead of letting it turn negative.
std::int64_t clamped(std::uint64_t bytes) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(bytes, kLargest));
}

}  // namespace

ai::IntentInfo ConnectIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "ConnectIntent", .title = fnd::localized("Connect Wexl", "")};
  info.description =
      connectionDescription(fnd::localized("Switches Wexl on with the profile in use, or with the profile given.", ""),
                            fnd::localized("on", ""));
  asPublicIntent(info);
  // With a profile chosen the sentence names it; without one it is plain "Connect Wexl" and the
  // profile is listed beside it, so it can still be filled in.
  info.parameterSummary = ai::ConditionalSummary{
      .parameter = "profile",
      .whenSet = ai::ParameterSummary{fnd::localized("Connect Wexl with ${profile}", "")},
      .otherwise = ai::ParameterSummary{fnd::localized("Connect Wexl", ""), {"profile"}},
  };
  info.parameters = {ai::parameter("profile", fnd::localized("Profile", ""), &ConnectIntent::profile, true)};
  info.make = [] { return std::make_unique<ConnectIntent>(); };
  return info;
}

ai::IntentResult ConnectIntent::perform() {
  // Comes before connect, so the connection starts with the chosen profile. Without one, the
  // profile in use stays.
  if (profile) wexl->useProfile(profile->id());  // the profile it returns is not needed
  const ConnectionGlance connected = wexl->connect();
  // Read only after connect has returned. A status record written during the call would be dated
  // after an earlier time, and isLive would reject it as lying in the future.
  const fnd::Date now = clock->now();
  return answer(withLiveSession(connected, now), now);
}

ai::IntentInfo DisconnectIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "DisconnectIntent", .title = fnd::localized("Disconnect Wexl", "")};
  info.description =
      connectionDescription(fnd::localized("Switches Wexl off, the tailnets with it.", ""), fnd::localized("off", ""));
  asPublicIntent(info);
  info.make = [] { return std::make_unique<DisconnectIntent>(); };
  return info;
}

ai::IntentResult DisconnectIntent::perform() {
  // Off has no live session to add: the returned glance is shown as it is.
  const ConnectionGlance disconnected = wexl->disconnect();
  // The time serves only the card's wording here, as no status is read.
  return answer(disconnected, clock->now());
}

ai::IntentInfo ToggleConnectionIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "ToggleConnectionIntent", .title = fnd::localized("Toggle Wexl", "")};
  info.description = connectionDescription(fnd::localized("Switches Wexl on when it's off, and off when it's on.", ""),
                                           fnd::localized("switch", ""));
  asPublicIntent(info);
  info.make = [] { return std::make_unique<ToggleConnectionIntent>(); };
  return info;
}

// The toggle may have gone either way. If Wexl is now off, withLiveSession returns the glance
// unchanged, so both outcomes can take the same path.
ai::IntentResult ToggleConnectionIntent::perform() {
  const ConnectionGlance toggled = wexl->toggle();
  const fnd::Date now = clock->now();
  return answer(withLiveSession(toggled, now), now);
}

ai::IntentInfo SetConnectionIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SetConnectionIntent", .title = fnd::localized("Set Wexl Connection", "")};
  // Kept out of the lists people browse, so it carries no description either; it takes the value
  // of a switch.
  info.isDiscoverable = false;
  asPublicIntent(info);
  info.parameters = {
      ai::parameter("value", fnd::localized("Connected", ""), &SetConnectionIntent::value),
      ai::parameter("statusKnown", fnd::localized("Status Is Known", ""), &SetConnectionIntent::statusKnown, false,
                    std::optional(true)),
  };
  // Marks the parameter that receives the switch's new state. It is found by position, so "value"
  // has to stay first in the list above.
  info.parameters.front().isSetValue = true;
  info.make = [] { return std::make_unique<SetConnectionIntent>(); };
  return info;
}

// With the status known, true connects and false disconnects, whatever the present state. With it
// unknown the value isn't even asked for, so a missing one does no harm there.
void SetConnectionIntent::apply(WexlControl& control) const {
  if (!ai::required(statusKnown, "Status Is Known")) {
    // The switch could not tell the state it showed, so its value means nothing: flip what there is.
    control.toggle();
  } else if (ai::required(value, "Connected")) {
    control.connect();
  } else {
    control.disconnect();
  }
}

// No dialog and no card: the switch that ran the intent shows the outcome itself.
ai::IntentResult SetConnectionIntent::perform() {
  apply(*wexl);
  return {};
}

ai::IntentInfo GetConnectionStatusIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "GetConnectionStatusIntent", .title = fnd::localized("Get Wexl Status", "")};
  info.description = connectionDescription(
      fnd::localized("Returns whether Wexl is connected, through which proxy and in which mode, with the profile "
                     "in use and what the session has moved.",
                     ""),
      fnd::localized("connected", ""));
  // Set afterwards because connectionDescription fills only the text, category and keywords. It
  // names the value that perform returns, which the other intents don't have.
  info.description->resultValueName = fnd::localized("Wexl Status", "");
  asPublicIntent(info);
  info.make = [] { return std::make_unique<GetConnectionStatusIntent>(); };
  return info;
}

ai::IntentResult GetConnectionStatusIntent::perform() {
  const ConnectionGlance status = wexl->status();
  const fnd::Date now = clock->now();
  const ConnectionGlance glance = withLiveSession(status, now);
  ai::IntentResult result = answer(glance, now);
  // Made from the same glance as the answer, so the value handed to a shortcut agrees with what is
  // spoken and shown.
  result.value = resultValue(ConnectionStatusEntity(glance));
  return result;
}

// Flattens the optional parts to plain values. The exit is named only while on, and is empty
// otherwise; missing traffic counts as 0 bytes, so here no figures and nothing moved look alike.
// The state is stored as words, in the language in use when the entity is made.
ConnectionStatusEntity::ConnectionStatusEntity(const ConnectionGlance& glance)
    : connected_(glance.phase == Phase::on),
      state_(glance.title()),
      profile_(glance.profile),
      mode_(glance.mode),
      exit_(glance.phase == Phase::on && glance.exit ? glance.exit->title : std::string()),
      sessionStarted_(glance.since),
      downloadedBytes_(glance.traffic ? clamped(glance.traffic->downBytes) : 0),
      uploadedBytes_(glance.traffic ? clamped(glance.traffic->upBytes) : 0) {}

ai::TypeDisplayRepresentation ConnectionStatusEntity::typeDisplayRepresentation() {
  return {fnd::localized("Wexl Status", "")};
}

// With an exit the subtitle reads like "Tokyo · Rule"; an empty exit, as in each phase but on,
// leaves the profile's name instead.
ai::DisplayRepresentation ConnectionStatusEntity::displayRepresentation() const {
  return ai::DisplayRepresentation{
      .title = fnd::localizedFormat("%@", "", {state_}),
      .subtitle = exit_.empty() ? fnd::localizedFormat("%@", "", {profile_})
                                : fnd::localizedFormat("%@ \u00B7 %@", "", {exit_, title(mode_)}),
  };
}

// Lists each property as text under a localized name, with the entity itself as the value. Byte
// counts stay plain digits, such as 1310000000, not "1.31 GB", so they can be calculated with.
// Without a session the start is an empty text, and the property stays in the list.
ai::ResultValue resultValue(const ConnectionStatusEntity& entity) {
  const std::optional<fnd::Date>& started = entity.sessionStarted();
  return ai::ResultValue{
      .type = ConnectionStatusEntity::typeDisplayRepresentation(),
      .display = entity.displayRepresentation(),
      .properties =
          {
              {fnd::localized("Connected", ""), words::yesNo(entity.connected())},
              {fnd::localized("State", ""), entity.state()},
              {fnd::localized("Profile", ""), entity.profile()},
              {fnd::localized("Mode", ""), title(entity.mode())},
              {fnd::localized("Exit", ""), entity.exit()},
              {fnd::localized("Session Started", ""),
               started ? fnd::DateFormatter::string(*started, "MMMdjmm") : std::string()},
              {fnd::localized("Downloaded Bytes", ""), std::to_string(entity.downloadedBytes())},
              {fnd::localized("Uploaded Bytes", ""), std::to_string(entity.uploadedBytes())},
          },
      .value = entity,
  };
}

}  // namespace wexl
