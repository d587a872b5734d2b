// A session through `wexl intents run`, as Shortcuts would run the intents, against the sample app in
// a fresh container: after each step the status file and the published glance say what the app did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Foundation/Locale.h>
#include <Foundation/TimeZone.h>
#include <Foundation/UserDefaults.h>

#include "Shared/TunnelStatus.h"
#include "WexlIntents/ConnectionGlance.h"
#include "WexlIntents/GroupsGlance.h"
#include "WexlIntents/WexlSystem.h"
#include "support/ScopedLocale.h"
#include "support/TestSupport.h"
#include "support/WexlCommand.h"

namespace wexl {
namespace {

using testing::CommandRun;
using testing::runWexl;

// Commands run one after another through `runWexl`, and the checks compare their output with what
// the status store and the published glance then hold in the app group container. The container
// carries the state from one command to the next, so within a test the order of steps matters: a
// later answer often depends on the mode, profile or session an earlier step left. Locale and time
// zone are fixed because many answers are compared word for word. Runs that should succeed go
// through `intent`; those expected to fail call `runWexl` directly and check the exit status
// themselves.
class IntentsSession : public ::testing::Test {
 protected:
  testing::ScopedLocale locale_{fnd::Locale("en_US")};
  testing::ScopedTimeZone zone_{fnd::TimeZone("UTC")};

  // The expectation makes a missing or unreadable record fail the test; the off returned after
  // that only lets the test go on without reading an empty optional.
  TunnelStatus::Phase statusPhase() const {
    const TunnelStatus::Store::Report report = TunnelStatus::shared()->report();
    EXPECT_EQ(report.kind(), TunnelStatus::Store::Report::Case::snapshot);
    return report.snapshot() ? report.snapshot()->phase : TunnelStatus::Phase::off;
  }
  // Reads the stored glance afresh at each call, so call it again after a step instead of keeping
  // an earlier result. A missing glance fails the test, and the default one stands in for it.
  ConnectionGlance published() const {
    const std::optional<ConnectionGlance> glance =
        ConnectionGlance::published(*fnd::UserDefaults::suite(WexlSystem::appGroupID));
    EXPECT_TRUE(glance.has_value());
    return glance.value_or(ConnectionGlance{});
  }
  // Puts `intents run` before the arguments and expects exit status 0. `input` is what the command
  // reads as standard input, where the answers to its questions come from. The arguments are bare
  // pointers, so their strings must live until the call returns.
  CommandRun intent(std::vector<const char*> args, const std::string& input = "") {
    args.insert(args.begin(), {"intents", "run"});
    CommandRun run = runWexl(args, input);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }

  // GoogleTest builds a new fixture for each test, so no test sees the session or glance another
  // one left.
  testing::AppGroupRoot root_;
};

TEST_F(IntentsSession, ConnectStatusModeProfileProxyDisconnect) {
  using Phase = ConnectionGlance::Phase;

  CommandRun run = intent({"ConnectIntent"});
  // The dialog is the first line and has to be the very sentence the new glance gives, so the two
  // can't drift apart in wording.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), published().sentence());
  EXPECT_EQ(statusPhase(), TunnelStatus::Phase::running);
  EXPECT_EQ(published().phase, Phase::on);
  EXPECT_NE(run.out.find("Connected since"), std::string::npos) << "the live session is read aside: " << run.out;

  // The intent is named by its title here; the JSON shows that it was resolved to the type name.
  run = intent({"Get Wexl Status", "--json"});
  EXPECT_NE(run.out.find(R"("intent":"GetConnectionStatusIntent")"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"({"title":"Connected","value":"Yes"})"), std::string::npos) << run.out;

  run = intent({"SetModeIntent", "mode=global"});
  EXPECT_EQ(run.out, "Wexl is in Global mode.\n");
  EXPECT_EQ(published().mode, WexlMode::global);

  run = intent({"UseProfileIntent", "profile=Work"});
  EXPECT_EQ(run.out, "Wexl uses Work now.\n");
  EXPECT_EQ(published().profile, "Work");
  EXPECT_EQ(statusPhase(), TunnelStatus::Phase::running) << "a running Wexl switches at once";

  // Group and proxy are given by their plain titles; the tests of a refused choice pass the full
  // identifier, with the group before a newline.
  run = intent({"SelectProxyIntent", "group=Proxy", "proxy=Toronto"});
  EXPECT_EQ(run.out, "Proxy uses Toronto now.\n");
  ASSERT_TRUE(published().exit.has_value());
  EXPECT_EQ(published().exit->title, "Toronto");
  // The groups glance follows: the Work profile's groups, Proxy featured and going through Toronto.
  const std::optional<GroupsGlance> groups = GroupsGlance::current();
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(groups->featured, "Proxy");
  EXPECT_EQ(groups->groups.size(), 2u);
  // Asked for no group by name, it is expected to answer with the featured one, Proxy, whose pick
  // was just changed.
  EXPECT_EQ(groups->group(std::nullopt)->entity().picked(), "Toronto");

  run = intent({"DisconnectIntent"});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Wexl is off.");
  EXPECT_EQ(statusPhase(), TunnelStatus::Phase::off);
  EXPECT_EQ(published().phase, Phase::off);
}

// A session another writer put in the status file (`wexl write-status`) and a glance published by hand:
// the looks report that session and leave both files byte for byte as they were; the app's next change
// carries the session on.
TEST_F(IntentsSession, LooksReportTheRecordAndLeaveItAndTheGlanceAsTheyAre) {
  const std::string record =
      R"({"session":{"id":"6F1C2A9E-3B7D-4E51-9A08-C4D2E7F31B65","began":787000000},"revision":4,)"
      R"("phase":"running","since":787000000,"at":787003600,"traffic":{"up":48000000,"down":1310000000}})";
  ASSERT_EQ(runWexl({"write-status"}, record).status, 0);
  ASSERT_EQ(runWexl({"publish-glance"}, R"({"phase":"on","profile":"Default","mode":"rule"})").status, 0);
  // The glance is a file of its own in the suite's directory, named by its key, which lets the
  // test compare its raw bytes.
  const std::string glanceFile = fnd::UserDefaults::suite(WexlSystem::appGroupID)->directory() + "/connection-glance";
  const std::string statusBefore = testing::readFile(root_.statusPath());
  const std::string glanceBefore = testing::readFile(glanceFile);

  // The third word of each command names the intent or query and labels its failures below, so an
  // entry needs at least three words.
  const std::vector<std::vector<const char*>> looks = {
      {"intents", "run", "GetConnectionStatusIntent"},
      {"intents", "run", "GetTailnetStatusIntent"},
      {"intents", "run", "PingTailnetDeviceIntent", "device=nas"},
      {"intents", "query", "ProfileEntity"},
      {"intents", "query", "TailnetDeviceEntity", "--limit", "3"},
      {"intents", "run", "ConnectIntent"},  // already running: nothing to do
  };
  for (const std::vector<const char*>& look : looks) {
    const CommandRun run = runWexl(look);
    EXPECT_EQ(run.status, 0) << look[2] << ": " << run.err;
    // Compared after each command, not once at the end, so that a failure names the command that
    // wrote.
    EXPECT_EQ(testing::readFile(root_.statusPath()), statusBefore) << look[2];
    EXPECT_EQ(testing::readFile(glanceFile), glanceBefore) << look[2];
  }
  CommandRun run = intent({"GetConnectionStatusIntent", "--json"});
  EXPECT_NE(run.out.find(R"({"title":"Connected","value":"Yes"})"), std::string::npos) << run.out;
  // `rfind` with position 0 can match only at the start, so a result of 0 means that the output
  // begins with this text.
  EXPECT_EQ(intent({"GetTailnetStatusIntent"}).out.rfind("Connected to ", 0), 0u);

  // Disconnecting is the app's change: it ends that session, and the glance says so.
  run = intent({"DisconnectIntent"});
  const TunnelStatus::Store::Report report = TunnelStatus::shared()->report();
  ASSERT_TRUE(report.snapshot().has_value());
  // The identifier is the one from the record written above: the app took up that session and did
  // not begin a new one to end.
  EXPECT_EQ(report.snapshot()->session.id.uuidString(), "6F1C2A9E-3B7D-4E51-9A08-C4D2E7F31B65");
  EXPECT_EQ(report.snapshot()->phase, TunnelStatus::Phase::off);
  // The looks left the record at revision 4, so the step to 6 comes from the disconnect alone.
  EXPECT_EQ(report.snapshot()->revision, 6u);
  EXPECT_EQ(published().phase, ConnectionGlance::Phase::off);
}

TEST_F(IntentsSession, AsksForARequiredValueAndShowsFailuresVerbatim) {
  // The mode is required and not given: the runner lists the modes and reads the answer.
  CommandRun run = intent({"SetModeIntent"}, "3\n");
  // No session is running, so the answer speaks of the next start; with one running, the same
  // intent says that Wexl is in the mode.
  EXPECT_EQ(run.out, "Wexl starts in Direct mode next time.\n");
  // The question and its choices go to standard error, which keeps standard output to the result
  // alone.
  EXPECT_NE(run.err.find("3. Direct"), std::string::npos) << run.err;
  EXPECT_EQ(published().mode, WexlMode::direct);

  // A proxy of another group never reaches the app.
  CommandRun refused =
      runWexl({"intents", "run", "SelectProxyIntent", "group=Auto", "proxy=Proxy\n\U0001F1EF\U0001F1F5 Tokyo"});
  // Status 1 is an intent that was understood but refused or failed; 2, further down, is a command
  // line that could not be understood.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("isn't one of Auto's proxies."), std::string::npos) << refused.err;

  // The app's own refusal, as it said it: no proxies in the profile in use.
  ASSERT_EQ(intent({"UseProfileIntent", "profile=New Profile"}).status, 0);
  CommandRun failed = runWexl({"intents", "run", "ConnectIntent"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(failed.err.empty());
  // A failed intent prints nothing to standard output, so a script reading it never takes an error
  // for a result.
  EXPECT_EQ(failed.out, "");

  CommandRun unknown = runWexl({"intents", "run", "FlyToTheMoonIntent"});
  EXPECT_EQ(unknown.status, 2) << "a name no intent has is a usage error";
  EXPECT_NE(unknown.err.find("no intent is called"), std::string::npos);
}

TEST_F(IntentsSession, TailnetIntentsAndTheirInAppTwins) {
  // Needed first: with Wexl off no tailnet is connected, as the last check of this test shows.
  ASSERT_EQ(intent({"ConnectIntent"}).status, 0);

  CommandRun run = intent({"PingTailnetDeviceIntent", "device=NAS"});
  // The name is matched without regard to case and answered in the device's own spelling. The time
  // between the two checked pieces is left out of the comparison.
  EXPECT_EQ(run.out.rfind("nas answered in ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(" ms (Direct).\n"), std::string::npos) << run.out;
  run = intent({"Ping Tailnet Device", "device=surface-laptop"});
  EXPECT_NE(run.out.find(" ms (Relay, Frankfurt).\n"), std::string::npos) << run.out;

  // No account given: the intent asks which, the answer picks the third one listed.
  run = intent({"SwitchTailnetAccountIntent"}, "3\n");
  EXPECT_NE(run.err.find("3. Homelab"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Which account?"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.rfind("Switched to Homelab", 0), 0u) << run.out;
  // "Connected to Homelab." is 21 characters, the newline makes 22, and the T is the 23rd. The
  // full stop right after the name shows that no exit node is in use, and the T that more lines
  // follow.
  EXPECT_EQ(intent({"GetTailnetStatusIntent"}).out.substr(0, 23), "Connected to Homelab.\nT");
  // Input that ends without an answer cancels the intent, which counts as a failure and not as a
  // usage error.
  CommandRun cancelled = runWexl({"intents", "run", "SwitchTailnetAccountIntent"}, "");
  EXPECT_EQ(cancelled.status, 1);
  EXPECT_NE(cancelled.err.find("was cancelled"), std::string::npos) << cancelled.err;

  // Files go to a file target of the tailnet now on, by their paths.
  const std::string photo = root_.root() + "/photo.jpg";
  testing::writeFile(photo, "jpeg bytes");
  // The string joined here is a temporary that lives to the end of the full expression, so the
  // pointer holds for the whole call.
  run = intent({"SendTailnetFileIntent", ("files=" + photo).c_str(), "device=framework-laptop"});
  EXPECT_EQ(run.out.rfind("Sent 1 file to framework-laptop", 0), 0u) << run.out;
  // The sample app leaves what a device receives in the container, in a folder per device, so the
  // delivery can be checked by content and not just by the dialog.
  EXPECT_EQ(testing::readFile(root_.container() + "/sample-received/framework-laptop/photo.jpg"), "jpeg bytes");
  CommandRun notATarget =
      runWexl({"intents", "run", "SendTailnetFileIntent", ("files=" + photo).c_str(), "device=truenas"});
  // The device is turned down while the parameter is being resolved, before the intent runs, hence
  // 2 and not 1.
  EXPECT_EQ(notATarget.status, 2) << "only file targets are offered and resolved";

  run = intent({"UseExitNodeIntent", "node=proxmox"});
  EXPECT_EQ(run.out, "Using proxmox as exit node\n");
  EXPECT_EQ(intent({"GetTailnetStatusIntent"}).out.substr(0, 39), "Connected to Homelab, through proxmox.\n");
  EXPECT_EQ(intent({"SetExitNodeInAppIntent", "value=false"}).out, "") << "the twins show no dialog";
  EXPECT_EQ(intent({"GetTailnetStatusIntent"}).out.substr(0, 22), "Connected to Homelab.\n");
  // No node is named: switching off kept proxmox as the choice, and switching on takes it up
  // again, as the next answer shows by naming it.
  EXPECT_EQ(intent({"SetExitNodeIntent", "value=true"}).out, "");
  EXPECT_EQ(intent({"StopUsingExitNodeIntent"}).out, "Stopped using proxmox as exit node\n");
  EXPECT_NE(intent({"SetTailscaleDNSIntent", "choice=on"}).out.find("Tailscale DNS is on for Homelab"),
            std::string::npos);

  // The twins print nothing, so their effect has to be read from the glance.
  EXPECT_EQ(intent({"SetModeInAppIntent", "mode=direct"}).out, "");
  EXPECT_EQ(published().mode, WexlMode::direct);
  // Switching a mode off goes to rule mode, not back to the one before: the mode was direct,
  // global is switched off, and the result is rule.
  EXPECT_EQ(intent({"SetModeSwitchInAppIntent", "mode=global", "value=false"}).out, "");
  EXPECT_EQ(published().mode, WexlMode::rule);
  EXPECT_EQ(intent({"SelectProxyInAppIntent", "group=Proxy", "proxy=Singapore"}).out, "");
  EXPECT_EQ(published().exit->title, "Singapore");
  EXPECT_EQ(intent({"SetConnectionInAppIntent", "value=false"}).out, "");
  EXPECT_EQ(statusPhase(), TunnelStatus::Phase::off);
  EXPECT_EQ(intent({"GetTailnetStatusIntent"}).out.substr(0, 25), "No tailnet is connected.\n");
}

// No session is started here: the queries find their entities without one.
TEST_F(IntentsSession, QueriesRunOnTheirOwn) {
  // Find: the online devices of the tailnets that are on whose names hold "mac", the first three by name.
  CommandRun run = runWexl({"intents", "query", "TailnetDeviceEntity", "--where", "name contains MAC", "--where",
                            "online = true", "--sort", "name", "--limit", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> titles;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    // An entity's title starts at the margin and its details are indented, so lines that begin
    // with a space are skipped.
    if (!line.empty() && line[0] != ' ') titles.push_back(line);
    at = end + 1;
  }
  // The order is by name, with "alex-m" before "alex-w", and the limit counts after sorting.
  EXPECT_EQ(titles, (std::vector<std::string>{"alex-macbook-pro \u2014 macOS", "alex-work-macbook \u2014 macOS",
                                              "mac-mini \u2014 macOS"}))
      << run.out;

  // The search ignores case and accents: ZOE finds zoë-ipad.
  run = runWexl({"intents", "query", "TailnetDeviceQuery", "--matching", "ZOE", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(R"("title":"zoë-ipad","subtitle":"iPadOS")"), std::string::npos) << run.out;
  // The 6 is the length of the searched text `"id":"`, so `id` lands on the first character of the
  // value, which runs to the next quote.
  const std::size_t id = run.out.find(R"("id":")") + 6;
  const std::string zoe = run.out.substr(id, run.out.find('"', id) - id);
  ASSERT_NE(zoe.find("\\n"), std::string::npos) << "the identifier joins account and peer: " << zoe;
  // In the JSON text the newline is two characters, a backslash and an n. The command line takes
  // the identifier itself, so they are replaced by one real newline, and the 2 skips both.
  const std::string raw = zoe.substr(0, zoe.find("\\n")) + "\n" + zoe.substr(zoe.find("\\n") + 2);
  // An identifier that no device has is passed along as well, to show that it doesn't keep the
  // known one from being found.
  run = runWexl({"intents", "query", "TailnetDeviceQuery", "--id", raw.c_str(), "--id", "nobody\nnothing"});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "zo\u00EB-ipad \u2014 iPadOS");

  // Four different refusals: a property that can't be compared, one that can't be sorted by, a
  // query without a search by properties, and a name no query has.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<const char*>, std::string>>{
           {{"intents", "query", "TailnetDeviceQuery", "--where", "system = Linux"}, "is not a property to compare"},
           {{"intents", "query", "TailnetDeviceQuery", "--sort", "tailnet"}, "Cannot sort by"},
           {{"intents", "query", "TailnetExitNodeQuery", "--limit", "3"}, "cannot find by properties"},
           {{"intents", "query", "NoSuchQuery"}, "no query is called"},
       }) {
    const CommandRun failed = runWexl(args);
    EXPECT_EQ(failed.status, 2) << message << ": what the query does not take is a usage error";
    EXPECT_NE(failed.err.find(message), std::string::npos) << failed.err;
  }
}

TEST_F(IntentsSession, ListShowsDiscoverableIntentsAndAllOnRequest) {
  const CommandRun list = runWexl({"intents", "list"});
  // Listed as the title people see, with the type name that `run` also accepts in brackets.
  EXPECT_NE(list.out.find("Connect Wexl (ConnectIntent)"), std::string::npos);
  EXPECT_EQ(list.out.find("SetConnectionIntent"), std::string::npos) << "hidden from users";
  // What --all --json lists, hidden intents and all, is compared whole with tests/golden/intents/.
  EXPECT_NE(runWexl({"intents", "list", "--all"}).out.find("SetConnectionIntent"), std::string::npos);
}

}  // namespace
}  // namespace wexl
