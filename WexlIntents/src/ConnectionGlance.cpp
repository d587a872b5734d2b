/*
 * Gives the connection glance its JSON form and its stock values. encodeGlance and decodeGlance
 * hand the work to the Codable specializations at the end, where the encode and decode of each
 * type must spell the same keys. What gets stored is the glance's published form, which leaves the
 * running session out. Readers with nothing stored start from a fixed glance that is off, and
 * previews get a sample session whose start is set back from the time given.
 */
#include "WexlIntents/ConnectionGlance.h"

#include <Foundation/LocalizedString.h>

namespace wexl {

namespace {

using Phase = ConnectionGlance::Phase;

}  // namespace

fnd::Data encodeGlance(const ConnectionGlance& glance) {
  return fnd::JSONEncoder().encode(glance);
}

ConnectionGlance decodeGlance(std::string_view json) {
  return fnd::JSONDecoder().decode<ConnectionGlance>(json);
}

// Works on a copy and drops the session's start and traffic, which change while the tunnel runs.
// ConnectionGlance::seen puts them back from the tunnel status, so an old stored value can't pass
// for the present session.
ConnectionGlance ConnectionGlance::publishedForm() const {
  ConnectionGlance stored = *this;
  stored.since.reset();
  stored.traffic.reset();
  return stored;
}

// Built on the first call and kept for the life of the process, so a caller may hold the
// reference. With no profile and no exit, its wording falls back to the mode alone.
const ConnectionGlance& ConnectionGlance::nothingPublished() {
  static const ConnectionGlance glance{.phase = Phase::off, .profile = "", .mode = WexlMode::rule};
  return glance;
}

// The start is counted back from now, so the sample session has the same age whenever it is drawn.
// The traffic reads as 48 MB up and 1.31 GB down in decimal units.
ConnectionGlance ConnectionGlance::preview(fnd::Date now) {
  return ConnectionGlance{
      .phase = Phase::on,
      .profile = fnd::localizedKey(
          "widget.sample.profile.name", "Default",
          "Sample profile name shown in the widget gallery preview: a name, as a user might call a profile."),
      .mode = WexlMode::rule,
      .exit =
          Exit{
              .title = fnd::localized("Tokyo", "The widget gallery's sample proxy"),
              .caption = fnd::localized("Proxy", "What a proxy is called, under its name"),
          },
      .since = now - kPreviewSessionAge,
      .traffic = Traffic{.upBytes = 48000000, .downBytes = 1310000000},
  };
}

// The start is fixed at the first call, so the sample's age grows in a process that keeps running;
// a caller that needs a steady age passes its own time to the other overload.
const ConnectionGlance& ConnectionGlance::preview() {
  // The real clock, explicitly: the kept sample is for the process's own first use.
  static const ConnectionGlance glance = preview(fnd::Clock::system().now());
  return glance;
}

}  // namespace wexl

using wexl::ConnectionGlance;

ConnectionGlance::Exit fnd::Codable<ConnectionGlance::Exit>::decode(const KeyedDecodingContainer& c) {
  return {c.decode<std::string>("title"), c.decode<std::string>("caption")};
}
void fnd::Codable<ConnectionGlance::Exit>::encode(const ConnectionGlance::Exit& e, KeyedEncodingContainer& c) {
  c.encode("title", e.title);
  c.encode("caption", e.caption);
}

ConnectionGlance::TailnetExit fnd::Codable<ConnectionGlance::TailnetExit>::decode(const KeyedDecodingContainer& c) {
  return {c.decode<std::string>("title"), c.decode<bool>("on")};
}
void fnd::Codable<ConnectionGlance::TailnetExit>::encode(const ConnectionGlance::TailnetExit& e,
                                                         KeyedEncodingContainer& c) {
  c.encode("title", e.title);
  c.encode("on", e.on);
}

ConnectionGlance::Traffic fnd::Codable<ConnectionGlance::Traffic>::decode(const KeyedDecodingContainer& c) {
  return {c.decode<std::uint64_t>("upBytes"), c.decode<std::uint64_t>("downBytes")};
}
void fnd::Codable<ConnectionGlance::Traffic>::encode(const ConnectionGlance::Traffic& t, KeyedEncodingContainer& c) {
  c.encode("upBytes", t.upBytes);
  c.encode("downBytes", t.downBytes);
}

// Phase, profile and mode must be there; the other fields may be missing, so JSON written without
// them still decodes and leaves them empty.
ConnectionGlance fnd::Codable<ConnectionGlance>::decode(const KeyedDecodingContainer& c) {
  return ConnectionGlance{
      .phase = c.decode<ConnectionGlance::Phase>("phase"),
      .profile = c.decode<std::string>("profile"),
      .mode = c.decode<wexl::WexlMode>("mode"),
      .exit = c.decodeIfPresent<ConnectionGlance::Exit>("exit"),
      .tailnetExit = c.decodeIfPresent<ConnectionGlance::TailnetExit>("tailnetExit"),
      .warning = c.decodeIfPresent<std::string>("warning"),
      .warningSeen = c.decodeIfPresent<Date>("warningSeen"),
      .needsProxies = c.decodeIfPresent<bool>("needsProxies"),
      .stopped = c.decodeIfPresent<bool>("stopped"),
      .since = c.decodeIfPresent<Date>("since"),
      .traffic = c.decodeIfPresent<ConnectionGlance::Traffic>("traffic"),
  };
}
// Optional fields go through encodeIfPresent, the counterpart of decodeIfPresent above. A new
// field needs a line in both functions, or it is lost between publishing and reading.
void fnd::Codable<ConnectionGlance>::encode(const ConnectionGlance& g, KeyedEncodingContainer& c) {
  c.encode("phase", g.phase);
  c.encode("profile", g.profile);
  c.encode("mode", g.mode);
  c.encodeIfPresent("exit", g.exit);
  c.encodeIfPresent("tailnetExit", g.tailnetExit);
  c.encodeIfPresent("warning", g.warning);
  c.encodeIfPresent("warningSeen", g.warningSeen);
  c.encodeIfPresent("needsProxies", g.needsProxies);
  c.encodeIfPresent("stopped", g.stopped);
  c.encodeIfPresent("since", g.since);
  c.encodeIfPresent("traffic", g.traffic);
}
