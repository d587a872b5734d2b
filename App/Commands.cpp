#include "App/Commands.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <Foundation/JSON.h>
#include <Foundation/UserDefaults.h>

#include "App/TunnelStatusWriter.h"
#include "Shared/TunnelStatus.h"
#include "WexlIntents/ConnectionGlance.h"
#include "WexlIntents/WexlSystem.h"

namespace wexl::app {

namespace {

// Standard input is a record of at most a few kilobytes; anything far larger is refused unread.
constexpr std::size_t kMaxInput = 64 * 1024;

struct StatusOutput {
  std::string report;
  std::optional<TunnelStatus::Snapshot> snapshot;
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

std::string_view reportName(TunnelStatus::Store::Report::Case c) {
  switch (c) {
    case TunnelStatus::Store::Report::Case::snapshot: return "snapshot";
    case TunnelStatus::Store::Report::Case::absent: return "absent";
    case TunnelStatus::Store::Report::Case::unavailable: return "unavailable";
  }
  return "unavailable";
}

void status(std::ostream& out) {
  StatusOutput output;
  if (std::optional<TunnelStatus::Store> store = TunnelStatus::shared()) {
    TunnelStatus::Store::Report report = store->report();
    output.report = reportName(report.kind());
    output.snapshot = report.snapshot();
  } else {
    output.report = "no-container";
  }
  printJSON(out, fnd::JSONEncoder().encode(output));
}

void glance(std::ostream& out) {
  printJSON(out, encodeGlance(ConnectionGlance::current().get()));
}

void writeStatus(std::istream& in) {
  TunnelStatus::Snapshot snapshot;
  try {
    snapshot = TunnelStatus::decodeSnapshot(readInput(in));
  } catch (const fnd::DecodingError& e) {
    throw CommandError(std::string("the input is not a status record: ") + e.what());
  }
  std::optional<TunnelStatus::Store> store = TunnelStatus::shared();
  if (!store) throw CommandError("the app group container is not available");
  try {
    TunnelStatusWriter(store->url()).write(snapshot);
  } catch (const InvalidRecord& e) {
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
  try {
    (void)encodeGlance(glance);
  } catch (const fnd::EncodingError& e) {
    throw CommandError(std::string("the glance cannot be encoded: ") + e.what());
  }
  std::optional<fnd::UserDefaults> defaults = fnd::UserDefaults::suite(WexlSystem::appGroupID);
  if (!defaults) throw CommandError("the app group container is not available");
  glance.publish(*defaults);
  // Publishing reports nothing by design; the app checks that the value it meant is the one stored.
  ConnectionGlance expected = glance;
  expected.since.reset();
  expected.traffic.reset();
  if (ConnectionGlance::published(*defaults) != expected) {
    throw CommandError("the glance could not be stored in " + defaults->directory());
  }
}

}  // namespace

int runCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "The reference Wexl app: writes and reads the state it shares with its companion pieces.\n"
      "Every command uses the app group container under $APP_GROUP_CONTAINERS."};
  app.name("wexl");
  app.require_subcommand(1);

  CLI::App* statusCommand =
      app.add_subcommand("status", "Print the tunnel status report as JSON: {\"report\": ..., \"snapshot\": ...}");
  CLI::App* glanceCommand = app.add_subcommand("glance", "Print the connection glance to display now, as JSON");
  CLI::App* writeCommand =
      app.add_subcommand("write-status", "Replace tunnel-status.json with the status record read from stdin");
  CLI::App* publishCommand =
      app.add_subcommand("publish-glance", "Publish the connection glance read from stdin (JSON)");
  for (CLI::App* command : {statusCommand, glanceCommand, writeCommand, publishCommand}) command->fallthrough(false);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err);
  }

  try {
    if (*statusCommand) status(out);
    if (*glanceCommand) glance(out);
    if (*writeCommand) writeStatus(in);
    if (*publishCommand) publishGlance(in);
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
