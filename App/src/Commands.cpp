#include "App/Commands.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <AppIntents/Dependency.h>
#include <Foundation/Clock.h>
#include <Foundation/FileManager.h>
#include <Foundation/JSON.h>
#include <Foundation/UserDefaults.h>

#include "App/IntentCommands.h"
#include "App/OpenCommand.h"
#include "App/SampleWexl.h"
#include "App/Serve.h"
#include "App/TunnelCommand.h"
#include "Shared/TunnelStatusWriter.h"
#include "Shared/TunnelStatus.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/ConnectionGlanceWording.h"
#include "WexlIntents/ControlValues.h"
#include "WexlIntents/WexlSystem.h"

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

void status(std::ostream& out, std::ostream& err) {
  StatusOutput output;
  if (std::optional<TunnelStatus::Store> store = TunnelStatus::shared()) {
    TunnelStatus::Store::Report report = store->report();
    output.report = fnd::rawValue(report.kind());
    output.snapshot = report.snapshot();
  } else {
    output.report = "no-container";
    err << "wexl status: " << noContainer() << '\n';
  }
  printJSON(out, fnd::JSONEncoder().encode(output));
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

// `now`: the moment to judge and word the glance at, in place of the system clock's.
void glance(std::ostream& out, bool withWords, std::optional<fnd::Date> now) {
  std::optional<fnd::FixedClock> fixed;
  if (now) fixed.emplace(*now);
  const fnd::Clock& clock = fixed ? static_cast<const fnd::Clock&>(*fixed) : fnd::Clock::system();
  out << glanceJSON(ConnectionGlance::current(clock).get(), withWords, clock);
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

void parseLink(std::ostream& out, const std::string& text) {
  LinkOutput output;
  if (std::optional<fnd::URL> url = fnd::URL::fromString(text)) {
    if (std::optional<WexlSystem::Link> link = WexlSystem::link(*url)) output.link = fnd::rawValue(*link);
    output.group = WexlSystem::group(*url);
  }
  printJSON(out, fnd::JSONEncoder().encode(output));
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
}

}  // namespace

std::string glanceJSON(const ConnectionGlance& glance, bool withWords, const fnd::Clock& clock) {
  return std::string(fnd::stringView(fnd::JSONEncoder().encode(glanceOutput(glance, withWords, clock)))) + "\n";
}

int runCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "The reference Wexl app: writes and reads the state it shares with its companion pieces.\n"
      "Every command uses the app group container under $APP_GROUP_CONTAINERS."};
  app.name("wexl");
  app.set_version_flag("--version", "wexl " WEXL_VERSION, "Print the version and exit");
  app.require_subcommand(1);

  CLI::App* statusCommand =
      app.add_subcommand("status", "Print the tunnel status report as JSON: {\"report\": ..., \"snapshot\": ...}");
  CLI::App* glanceCommand = app.add_subcommand("glance", "Print the connection glance to display now, as JSON");
  bool words = false;
  glanceCommand->add_flag("--words", words,
                          "Add the texts the displays show (\"words\") and the control values (\"controls\")");
  std::optional<double> glanceNow;
  glanceCommand
      ->add_option("--now", glanceNow,
                   "Judge the status file and word the glance at this moment instead of the clock's: seconds "
                   "since 2001-01-01T00:00:00Z, as the dates in the records")
      ->check(CLI::Validator(checkMoment, "SECONDS"));
  CLI::App* writeCommand =
      app.add_subcommand("write-status", "Replace tunnel-status.json with the status record read from stdin");
  CLI::App* publishCommand =
      app.add_subcommand("publish-glance", "Publish the connection glance read from stdin (JSON)");
  CLI::App* linkCommand = app.add_subcommand("link", "Parse and build the app's deep links");
  linkCommand->require_subcommand(1);
  CLI::App* parseCommand =
      linkCommand->add_subcommand("parse", "Print what URL stands for: {\"link\": ..., \"group\": ...}");
  std::string linkText;
  parseCommand->add_option("URL", linkText, "The URL to parse")->required();
  CLI::App* proxiesCommand = linkCommand->add_subcommand("proxies", "Print the proxies link, for GROUP if given");
  std::optional<std::string> groupName;
  proxiesCommand->add_option("GROUP", groupName, "The proxy group the link opens");
  for (CLI::App* command : {statusCommand, glanceCommand, writeCommand, publishCommand}) command->fallthrough(false);
  CLI::App* serveCommand =
      app.add_subcommand("serve", "Keep a running session's status record fresh until SIGINT or SIGTERM");
  ServeOptions serveOptions;
  serveCommand->add_option("--interval", serveOptions.interval, "Seconds between two refreshes (0.1 to 60; default 30)")
      ->check(CLI::Range(ServeOptions::kMinInterval, ServeOptions::kMaxInterval));
  serveCommand->fallthrough(false);
  IntentCommandOptions intentOptions;
  CLI::App* intentsCommand = addIntentCommands(app, intentOptions);
  OpenOptions openOptions;
  CLI::App* openCommand = addOpenCommand(app, openOptions);
  TunnelOptions tunnelOptions;
  CLI::App* tunnelCommand = addTunnelCommands(app, tunnelOptions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err);
  }

  try {
    if (*serveCommand) return serve(serveOptions, out, err);
    if (*intentsCommand) {
      // Intents reach the app through its control, registered before any of them runs.
      ai::AppDependencyManager::shared().add<WexlControl>(std::make_shared<SampleWexl>(err));
      return runIntentCommand(*intentsCommand, intentOptions, in, out, err);
    }
    if (*tunnelCommand) return runTunnelCommand(*tunnelCommand, tunnelOptions, out, err);
    if (*openCommand) {
      SampleWexl wexl(err);
      return runOpenCommand(openOptions, wexl, out, err);
    }
    if (*statusCommand) status(out, err);
    if (*glanceCommand) glance(out, words, glanceNow ? std::optional(fnd::Date{*glanceNow}) : std::nullopt);
    if (*writeCommand) writeStatus(in);
    if (*publishCommand) publishGlance(in);
    if (*parseCommand) parseLink(out, linkText);
    if (*proxiesCommand) proxiesLink(out, groupName);
    out.flush();
    return 0;
  } catch (const CommandError& e) {
    err << "wexl " << app.get_subcommands().front()->get_name() << ": " << e.what() << '\n';
  } catch (const std::system_error& e) {
    err << "wexl " << app.get_subcommands().front()->get_name() << ": " << e.what() << '\n';
  } catch (const std::exception& e) {
    err << "wexl " << app.get_subcommands().front()->get_name() << ": unexpected failure: " << e.what() << '\n';
  }
  return 1;
}

}  // namespace wexl::app
