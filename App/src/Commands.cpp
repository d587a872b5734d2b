#include "App/Commands.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <AppIntents/Dependency.h>
#include <CommandLine/CommandLine.h>
#include <Foundation/Clock.h>
#include <Foundation/DateFormatter.h>
#include <Foundation/FileManager.h>
#include <Foundation/JSON.h>
#include <Foundation/LocalizedString.h>
#include <Foundation/RelativeDateTimeFormatter.h>
#include <Foundation/UserDefaults.h>

#include "App/IntentCommands.h"
#include "App/OpenCommand.h"
#include "App/SampleWexl.h"
#include "App/Serve.h"
#include "App/TunnelCommand.h"
#include "Shared/TunnelStatus.h"
#include "Shared/TunnelStatusWriter.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/ConnectionGlanceWording.h"
#include "WexlIntents/ControlValues.h"
#include "WexlIntents/WexlSystem.h"
#include "WidgetKit/WidgetCenter.h"

namespace wexl::app {

namespace {

// Standard input is a record of at most a few kilobytes; anything far larger is refused unread.
constexpr std::size_t kMaxInput = 64 * 1024;

struct StatusOutput {
  std::string report;
  std::optional<TunnelStatus::Snapshot> snapshot;
};

// `wexl glance --words`: the glance's stored form, then the texts the displays draw from it.
struct Shown {
  std::string shownOn;
  std::string shownOff;
};
struct Words {
  std::string title, headline, subline, stateLine, inlineText, sentence;
};
struct Controls {
  Shown connection, modeGlobal, modeDirect;
  bool modeIsOnGlobal = false, modeIsOnDirect = false;
  Shown exit;
};
struct GlanceOutput {
  ConnectionGlance glance;
  std::optional<Words> words = std::nullopt;
  std::optional<Controls> controls = std::nullopt;
};

// `wexl link parse`: what a URL stands for, with explicit nulls.
struct LinkOutput {
  std::optional<std::string> link = std::nullopt;
  std::optional<std::string> group = std::nullopt;
};

}  // namespace
}  // namespace wexl::app

template <>
struct fnd::Codable<wexl::app::StatusOutput> {
  static void encode(const wexl::app::StatusOutput& o, KeyedEncodingContainer& c) {
    c.encode("report", o.report);
    c.encodeIfPresent("snapshot", o.snapshot);
  }
};

template <>
struct fnd::Codable<wexl::app::Shown> {
  static void encode(const wexl::app::Shown& o, KeyedEncodingContainer& c) {
    c.encode("shownOn", o.shownOn);
    c.encode("shownOff", o.shownOff);
  }
};

template <>
struct fnd::Codable<wexl::app::Words> {
  static void encode(const wexl::app::Words& o, KeyedEncodingContainer& c) {
    c.encode("title", o.title);
    c.encode("headline", o.headline);
    c.encode("subline", o.subline);
    c.encode("stateLine", o.stateLine);
    c.encode("inline", o.inlineText);
    c.encode("sentence", o.sentence);
  }
};

// The two mode switches, keyed by the mode each stands for.
template <>
struct fnd::Codable<std::pair<wexl::app::Shown, wexl::app::Shown>> {
  static void encode(const std::pair<wexl::app::Shown, wexl::app::Shown>& o, KeyedEncodingContainer& c) {
    c.encode("global", o.first);
    c.encode("direct", o.second);
  }
};
template <>
struct fnd::Codable<std::pair<bool, bool>> {
  static void encode(const std::pair<bool, bool>& o, KeyedEncodingContainer& c) {
    c.encode("global", o.first);
    c.encode("direct", o.second);
  }
};

template <>
struct fnd::Codable<wexl::app::Controls> {
  static void encode(const wexl::app::Controls& o, KeyedEncodingContainer& c) {
    c.encode("connection", o.connection);
    c.encode("mode", std::pair(o.modeGlobal, o.modeDirect));
    c.encode("modeIsOn", std::pair(o.modeIsOnGlobal, o.modeIsOnDirect));
    c.encode("exit", o.exit);
  }
};

template <>
struct fnd::Codable<wexl::app::LinkOutput> {
  static void encode(const wexl::app::LinkOutput& o, KeyedEncodingContainer& c) {
    o.link ? c.encode("link", *o.link) : c.encodeNull("link");
    o.group ? c.encode("group", *o.group) : c.encodeNull("group");
  }
};

template <>
struct fnd::Codable<wexl::app::GlanceOutput> {
  static void encode(const wexl::app::GlanceOutput& o, KeyedEncodingContainer& c) {
    fnd::Codable<wexl::ConnectionGlance>::encode(o.glance, c);
    c.encodeIfPresent("words", o.words);
    c.encodeIfPresent("controls", o.controls);
  }
};

namespace wexl::app {
namespace {

// A failure the user caused or can fix: printed as one line, exit status 1.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string readInput(std::istream& in) {
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxInput) throw CommandError("the input is larger than 64 KiB");
  }
  return text;
}

void printJSON(std::ostream& out, const fnd::Data& json) {
  out << fnd::stringView(json) << '\n';
}

// Why the app group has no container, for a message.
std::string noContainer() {
  return "the app group container is not available: " +
         fnd::FileManager::defaultManager().lookUpContainer(WexlSystem::appGroupID).problem;
}

// The clock that `--now` names, or the system's.
class MomentClock {
 public:
  explicit MomentClock(std::optional<double> now) {
    if (now) fixed_.emplace(fnd::Date{*now});
  }
  const fnd::Clock& clock() const { return fixed_ ? static_cast<const fnd::Clock&>(*fixed_) : fnd::Clock::system(); }

 private:
  std::optional<fnd::FixedClock> fixed_;
};

// `date` for people, in the current locale and time zone, and how long before or after `now` it is:
// "Dec 18, 8:31 PM (2 hours ago)"; the year too when it is not within half a year of `now`. Empty for
// a date the formatters cannot show (beyond ICU's range): the caller leaves its words out.
std::string momentText(fnd::Date date, fnd::Date now) {
  const bool near = std::fabs(date.timeIntervalSince(now)) < 183 * 86400.0;
  const std::string shown = fnd::DateFormatter::string(date, near ? "MMMdjmm" : "yMMMdjmm");
  const std::string ago = fnd::RelativeDateTimeFormatter::localizedString(date, now);
  if (shown.empty()) return {};
  return ago.empty() ? shown : shown + " (" + ago + ")";
}

// A byte count in the words the displays use.
std::string bytesText(std::uint64_t bytes) {
  return ConnectionGlance::Traffic::text(bytes);
}

std::string trafficText(std::uint64_t up, std::uint64_t down) {
  return fnd::localizedFormat("Traffic: %@ up, %@ down", "wexl status and wexl glance: bytes sent and received",
                              {bytesText(up), bytesText(down)});
}

std::string statusText(const StatusOutput& output, fnd::Date now) {
  std::ostringstream text;
  if (output.report == "no-container") return {};  // the error line says why
  if (output.report == "absent") return fnd::localized("No status record: the app has not written one.", "wexl status: there is no status file yet") + "\n";
  if (!output.snapshot) return fnd::localized("The status record cannot be read.", "wexl status: the status file is unreadable or invalid") + "\n";
  const TunnelStatus::Snapshot& s = *output.snapshot;
  const std::string phase(fnd::rawValue(s.phase));
  if (const std::string since = momentText(s.since, now); !since.empty()) {
    text << fnd::localizedFormat("Phase: %@, since %@", "wexl status: the tunnel's phase and when it began", {phase, since});
  } else {
    text << fnd::localizedFormat("Phase: %@", "wexl status and wexl glance: the phase, a fixed word such as running or on", {phase});
  }
  text << '\n';
  if (const std::string written = momentText(s.at, now); !written.empty()) {
    text << fnd::localizedFormat("Written: %@", "wexl status: when the app wrote the status record", {written}) << '\n';
  }
  const std::string id = s.session.id.uuidString();
  const std::string began = s.session.began ? momentText(*s.session.began, now) : std::string();
  text << (began.empty() ? fnd::localizedFormat("Session: %@", "wexl status: the session's identifier", {id})
                         : fnd::localizedFormat("Session: %@, began %@", "wexl status: the session's identifier and when it began", {id, began}))
       << '\n';
  text << fnd::localizedFormat("Revision: %lld", "wexl status: how many records the session has written", {static_cast<long long>(s.revision)}) << '\n';
  if (s.traffic) text << trafficText(s.traffic->up, s.traffic->down) << '\n';
  return text.str();
}

// `wexl status`: the report of the status file; a failure when there is no container to read it in.
int status(std::ostream& out, std::ostream& err, bool json, const fnd::Clock& clock) {
  StatusOutput output;
  int result = cmd::kSuccess;
  if (std::optional<TunnelStatus::Store> store = TunnelStatus::shared()) {
    TunnelStatus::Store::Report report = store->report();
    output.report = fnd::rawValue(report.kind());
    output.snapshot = report.snapshot();
  } else {
    output.report = "no-container";
    cmd::printError(err, "wexl status", noContainer());
    result = cmd::kFailure;
  }
  if (json) {
    printJSON(out, fnd::JSONEncoder().encode(output));
  } else {
    out << statusText(output, clock.now());
  }
  return result;
}

GlanceOutput glanceOutput(const ConnectionGlance& g, bool withWords, const fnd::Clock& clock) {
  GlanceOutput output{.glance = g};
  if (!withWords) return output;
  output.words = Words{g.title(), g.headline(), g.subline(clock), g.stateLine(), g.inlineText(), g.sentence()};
  auto shown = [&](auto value) { return Shown{value(true), value(false)}; };
  output.controls = Controls{
      .connection = shown([&](bool on) { return ControlValue::connection(g, on); }),
      .modeGlobal = shown([&](bool on) { return ControlValue::mode(ControlMode::global, g, on); }),
      .modeDirect = shown([&](bool on) { return ControlValue::mode(ControlMode::direct, g, on); }),
      .modeIsOnGlobal = ControlValue::modeIsOn(ControlMode::global, g),
      .modeIsOnDirect = ControlValue::modeIsOn(ControlMode::direct, g),
      .exit = shown([&](bool on) { return ControlValue::exit(g, on); }),
  };
  return output;
}

// `wexl glance`: the glance to display at the clock's now.
void glance(std::ostream& out, bool withWords, bool json, const fnd::Clock& clock) {
  const ConnectionGlance current = ConnectionGlance::current(clock).get();
  out << (json ? glanceJSON(current, withWords, clock) : glanceText(current, withWords, clock));
}

// `--now`: a finite number of seconds since the reference date, within about 3000 years of it.
std::string checkMoment(const std::string& text) {
  constexpr double kLimit = 1e11;
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop != end || !std::isfinite(seconds) || std::fabs(seconds) > kLimit) {
    return "not a moment in seconds since 2001-01-01T00:00:00Z: " + text;
  }
  return {};
}

void parseLink(std::ostream& out, const std::string& text, bool json) {
  LinkOutput output;
  if (std::optional<fnd::URL> url = fnd::URL::fromString(text)) {
    if (std::optional<WexlSystem::Link> link = WexlSystem::link(*url)) output.link = fnd::rawValue(*link);
    output.group = WexlSystem::group(*url);
  }
  if (json) {
    printJSON(out, fnd::JSONEncoder().encode(output));
  } else if (!output.link) {
    out << "Not a link Wexl handles.\n";
  } else {
    out << "Link: " << *output.link << '\n';
    if (output.group) out << "Group: " << *output.group << '\n';
  }
}

void proxiesLink(std::ostream& out, const std::optional<std::string>& group) {
  out << WexlSystem::proxies(group).absoluteString() << '\n';
}

void writeStatus(std::istream& in) {
  TunnelStatus::Snapshot snapshot;
  try {
    snapshot = TunnelStatus::decodeSnapshot(readInput(in));
  } catch (const fnd::DecodingError& e) {
    throw CommandError(std::string("the input is not a status record: ") + e.what());
  }
  std::optional<TunnelStatus::Store> store = TunnelStatus::shared();
  if (!store) throw CommandError(noContainer());
  try {
    TunnelStatus::Writer(store->url()).write(snapshot);
  } catch (const TunnelStatus::InvalidRecord& e) {
    throw CommandError(e.what());
  }
}

void publishGlance(std::istream& in) {
  ConnectionGlance glance;
  try {
    glance = decodeGlance(readInput(in));
  } catch (const fnd::DecodingError& e) {
    throw CommandError(std::string("the input is not a connection glance: ") + e.what());
  }
  fnd::Data json;
  try {
    json = encodeGlance(glance.publishedForm());
  } catch (const fnd::EncodingError& e) {
    throw CommandError(std::string("the glance cannot be encoded: ") + e.what());
  }
  std::optional<fnd::UserDefaults> defaults = fnd::UserDefaults::suite(WexlSystem::appGroupID);
  if (!defaults) throw CommandError(noContainer());
  // What `ConnectionGlance::publish` stores, written here so that the outcome of this very write is
  // what counts: reading the value back would see another publisher's value stored just after.
  if (!defaults->set(json, ConnectionGlance::kDefaultsKey)) {
    throw CommandError("the glance could not be stored in " + defaults->directory());
  }
  wk::WidgetCenter::reloadAllTimelines();
  wk::ControlCenter::reloadAllControls();
}

}  // namespace

std::string glanceJSON(const ConnectionGlance& glance, bool withWords, const fnd::Clock& clock) {
  return std::string(fnd::stringView(fnd::JSONEncoder().encode(glanceOutput(glance, withWords, clock)))) + "\n";
}

std::string glanceText(const ConnectionGlance& g, bool withWords, const fnd::Clock& clock) {
  const fnd::Date now = clock.now();
  std::ostringstream text;
  const std::string none = fnd::localized("none", "wexl glance: no profile is in use");
  text << fnd::localizedFormat("Phase: %@", "wexl status and wexl glance: the phase, a fixed word such as running or on",
                               {std::string(fnd::rawValue(g.phase))})
       << '\n';
  text << fnd::localizedFormat("Profile: %@", "wexl glance: the profile in use", {g.profile.empty() ? none : g.profile}) << '\n';
  text << fnd::localizedFormat("Mode: %@", "wexl glance: the routing mode", {title(g.mode)}) << '\n';
  if (g.exit) {
    text << fnd::localizedFormat("Exit: %@ (%@)", "wexl glance: the exit's name and its caption", {g.exit->title, g.exit->caption})
         << '\n';
  }
  if (g.tailnetExit) {
    text << (g.tailnetExit->on
                 ? fnd::localizedFormat("Tailnet exit: %@, in use", "wexl glance: the tailnet exit node, in use", {g.tailnetExit->title})
                 : fnd::localizedFormat("Tailnet exit: %@, not in use", "wexl glance: the tailnet exit node, chosen but not in use",
                                        {g.tailnetExit->title}))
         << '\n';
  }
  if (g.warning) {
    const std::string seen = g.warningSeen ? momentText(*g.warningSeen, now) : std::string();
    text << (seen.empty() ? fnd::localizedFormat("Warning: %@", "wexl glance: the app's warning", {*g.warning})
                          : fnd::localizedFormat("Warning: %@, seen %@", "wexl glance: the app's warning and when it was seen",
                                                 {*g.warning, seen}))
         << '\n';
  }
  if (g.needsProxies.value_or(false)) {
    text << fnd::localized("Needs proxies before it can connect", "wexl glance: the profile has no proxies to connect through") << '\n';
  }
  if (g.stopped.value_or(false)) {
    text << fnd::localized("Stopped by something other than the user", "wexl glance: the tunnel was stopped, not by the user") << '\n';
  }
  if (g.since) {
    if (const std::string since = momentText(*g.since, now); !since.empty())
      text << fnd::localizedFormat("Connected since: %@", "wexl glance: when the connection began", {since}) << '\n';
  }
  if (g.traffic) text << trafficText(g.traffic->upBytes, g.traffic->downBytes) << '\n';
  if (!withWords) return text.str();
  const GlanceOutput output = glanceOutput(g, true, clock);
  const Words& w = *output.words;
  auto line = [&](const std::string& shown) { text << "  " << shown << '\n'; };
  text << '\n' << fnd::localized("Words:", "wexl glance --words: heading of the texts the displays draw") << '\n';
  line(fnd::localizedFormat("Title: %@", "wexl glance --words: the widget's title", {w.title}));
  line(fnd::localizedFormat("Headline: %@", "wexl glance --words: the widget's headline", {w.headline}));
  line(fnd::localizedFormat("Subline: %@", "wexl glance --words: the widget's subline", {w.subline}));
  line(fnd::localizedFormat("State line: %@", "wexl glance --words: the one-line state", {w.stateLine}));
  line(fnd::localizedFormat("Inline: %@", "wexl glance --words: the inline text", {w.inlineText}));
  line(fnd::localizedFormat("Sentence: %@", "wexl glance --words: the spoken sentence", {w.sentence}));
  const Controls& c = *output.controls;
  auto shown = [&](const std::string& name, const Shown& value, std::optional<bool> isOn = std::nullopt) {
    text << "  "
         << fnd::localizedFormat("%@: \u201C%@\u201D when on, \u201C%@\u201D when off",
                                 "wexl glance --words: a control's name, the value it shows when on and when off",
                                 {name, value.shownOn, value.shownOff});
    if (isOn) {
      text << (*isOn ? fnd::localized("; on now", "wexl glance --words: the control is on now")
                     : fnd::localized("; off now", "wexl glance --words: the control is off now"));
    }
    text << '\n';
  };
  text << '\n' << fnd::localized("Controls:", "wexl glance --words: heading of the Control Center values") << '\n';
  shown(fnd::localized("Connection", "wexl glance --words: the connection control"), c.connection);
  shown(fnd::localized("Mode Global", "wexl glance --words: the mode control set to Global"), c.modeGlobal, c.modeIsOnGlobal);
  shown(fnd::localized("Mode Direct", "wexl glance --words: the mode control set to Direct"), c.modeDirect, c.modeIsOnDirect);
  shown(fnd::localized("Exit", "wexl glance --words: the exit node control"), c.exit);
  return text.str();
}

int runCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "The reference Wexl app: writes and reads the state it shares with its companion pieces.\n"
      "Every command uses the app group container under $APP_GROUP_CONTAINERS. Commands that print\n"
      "something print text for people; with --json, one JSON object for programs."};
  cmd::configure(app, "wexl", WEXL_VERSION);
  app.require_subcommand(1);

  // `--now` of the commands that show times: the moment to judge and word them at.
  auto addNow = [](CLI::App* command, std::optional<double>& now, const char* what) {
    command
        ->add_option("--now", now,
                     std::string(what) +
                         " at this moment instead of the clock's: seconds since "
                         "2001-01-01T00:00:00Z, as the dates in the records")
        ->check(CLI::Validator(checkMoment, "SECONDS"));
  };
  bool json = false;
  CLI::App* statusCommand = app.add_subcommand(
      "status",
      "Print the tunnel status report: the phase, the session and its traffic (--json: {\"report\": ..., "
      "\"snapshot\": ...})");
  cmd::addJSONFlag(*statusCommand, json);
  std::optional<double> statusNow;
  addNow(statusCommand, statusNow, "Say how long ago the record's dates are");
  CLI::App* glanceCommand = app.add_subcommand("glance", "Print the connection glance to display now");
  bool words = false;
  glanceCommand->add_flag("--words", words,
                          "Add the texts the displays show (\"words\") and the control values (\"controls\")");
  cmd::addJSONFlag(*glanceCommand, json);
  std::optional<double> glanceNow;
  addNow(glanceCommand, glanceNow, "Judge the status file and word the glance");
  CLI::App* writeCommand =
      app.add_subcommand("write-status", "Replace tunnel-status.json with the status record read from stdin");
  CLI::App* publishCommand =
      app.add_subcommand("publish-glance", "Publish the connection glance read from stdin (JSON)");
  CLI::App* linkCommand = app.add_subcommand("link", "Parse and build the app's deep links");
  linkCommand->require_subcommand(1);
  CLI::App* parseCommand =
      linkCommand->add_subcommand("parse", "Print what URL stands for (--json: {\"link\": ..., \"group\": ...})");
  std::string linkText;
  parseCommand->add_option("URL", linkText, "The URL to parse")->required();
  cmd::addJSONFlag(*parseCommand, json);
  CLI::App* proxiesCommand = linkCommand->add_subcommand("proxies", "Print the proxies link, for GROUP if given");
  std::optional<std::string> groupName;
  proxiesCommand->add_option("GROUP", groupName, "The proxy group the link opens");
  for (CLI::App* command : {statusCommand, glanceCommand, writeCommand, publishCommand}) command->fallthrough(false);
  CLI::App* serveCommand = app.add_subcommand(
      "serve",
      "Run the app: keep a running session's status record fresh and, on the session bus, be the service "
      "co.vek.wexl (intents, links, desktop actions) until SIGINT or SIGTERM");
  ServeOptions serveOptions;
  serveCommand->add_option("--interval", serveOptions.interval, "Seconds between two refreshes (default 30)")
      ->check(cmd::number(ServeOptions::kMinInterval, ServeOptions::kMaxInterval));
  serveCommand
      ->add_option("--idle-exit", serveOptions.idleExit,
                   "End once the connection is off and nothing was asked for this many seconds (as the bus starts it)")
      ->check(cmd::number(ServeOptions::kMinIdle, ServeOptions::kMaxIdle));
  serveCommand->fallthrough(false);
  IntentCommandOptions intentOptions;
  CLI::App* intentsCommand = addIntentCommands(app, intentOptions);
  OpenOptions openOptions;
  CLI::App* openCommand = addOpenCommand(app, openOptions);
  TunnelOptions tunnelOptions;
  CLI::App* tunnelCommand = addTunnelCommands(app, tunnelOptions);

  if (const std::optional<int> early = cmd::parse(app, argc, argv, out, err)) return *early;

  const std::string who = cmd::commandPath(app);
  try {
    if (*serveCommand) return serve(serveOptions, out, err);
    if (*intentsCommand) {
      // Intents reach the app through its control, registered before any of them runs.
      ai::AppDependencyManager::shared().add<WexlControl>(std::make_shared<SampleWexl>(err));
      const int status = runIntentCommand(*intentsCommand, intentOptions, in, out, err);
      if (intentsCommand->got_subcommand("run")) keepRunningSessionServed();
      return status;
    }
    if (*tunnelCommand) return runTunnelCommand(*tunnelCommand, tunnelOptions, out, err);
    if (*openCommand) {
      SampleWexl wexl(err);
      const int status = runOpenCommand(openOptions, wexl, out, err);
      keepRunningSessionServed();
      return status;
    }
    int result = cmd::kSuccess;
    if (*statusCommand) result = status(out, err, json, MomentClock(statusNow).clock());
    if (*glanceCommand) glance(out, words, json, MomentClock(glanceNow).clock());
    if (*writeCommand) writeStatus(in);
    if (*publishCommand) publishGlance(in);
    if (*parseCommand) parseLink(out, linkText, json);
    if (*proxiesCommand) proxiesLink(out, groupName);
    out.flush();
    return result;
  } catch (const CommandError& e) {
    cmd::printError(err, who, e.what());
  } catch (const fnd::ErrorException& e) {
    cmd::printError(err, who, e.error());
  } catch (const std::system_error& e) {
    cmd::printError(err, who, fnd::errorFrom(e));
  } catch (const std::exception& e) {
    cmd::printError(err, who, std::string("unexpected failure: ") + e.what());
  }
  return cmd::kFailure;
}

}  // namespace wexl::app
