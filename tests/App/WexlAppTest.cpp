/*
 * Runs the wexl commands on a temporary app group container and checks their exit status, output,
 * error text and the files they leave. The tests feed JSON to write-status and publish-glance,
 * then read it back with status and glance, or directly through TunnelStatus. The glance merges
 * both stores: profile, mode and exit come from the published value, while phase, session start
 * and traffic come from the status record. Most commands go through runWexl; the locking tests use
 * runProgram or LockHolder where a separate process has to compete for the lock file beside the
 * record.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <Foundation/Clock.h>
#include <Foundation/Locale.h>
#include <Foundation/UserDefaults.h>

#include "Shared/TunnelStatusWriter.h"
#include "Shared/TunnelStatus.h"
#include "App/Commands.h"
#include "WexlIntents/ConnectionGlance.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/WexlSystem.h"
#include "support/ScopedLocale.h"
#include "support/TestSupport.h"
#include "support/WexlCommand.h"

namespace wexl {
namespace {

using testing::AppGroupRoot;
using testing::LockHolder;
using testing::ProgramResult;
using testing::runProgram;
using testing::CommandRun;
using testing::runWexl;

// Builds a status record by plain concatenation, without checks or escaping, so that tests can
// also make records the writer must refuse. What is passed as extra lands just before the closing
// brace and has to bring its own leading comma, as in `,"traffic":{...}`.
std::string record(std::uint64_t revision, std::string_view phase, double since, double at,
                   std::string_view extra = "") {
  std::ostringstream s;
  // 17 significant digits carry a double through text unchanged. The stream's default of 6 would
  // turn 794433600 into 7.94434e+08 and move the moment by hundreds of seconds.
  s.precision(17);
  s << R"({"session":{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},"revision":)" << revision << R"(,"phase":")" << phase
    << R"(","since":)" << since << R"(,"at":)" << at << extra << "}";
  return s.str();
}

// GoogleTest builds a new fixture for each test, so the root is set up again every time and a test
// starts without a status file.
class WexlAppTest : public ::testing::Test {
 protected:
  AppGroupRoot root_;
};

TEST_F(WexlAppTest, EveryCommandHasHelp) {
  for (const char* command : {"status", "glance", "write-status", "publish-glance"}) {
    const CommandRun run = runWexl({command, "--help"});
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_NE(run.out.find("Usage"), std::string::npos) << command;
  }
  const CommandRun top = runWexl({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* command : {"status", "glance", "write-status", "publish-glance"}) {
    EXPECT_NE(top.out.find(command), std::string::npos) << command;
  }
}

TEST_F(WexlAppTest, UsageErrorsFailWithAMessage) {
  // The three cases are no command at all, an unknown command, and a known command with an unknown
  // option.
  for (std::vector<const char*> args : std::vector<std::vector<const char*>>{{}, {"frobnicate"}, {"status", "--x"}}) {
    const CommandRun run = runWexl(args);
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(run.err.empty());
  }
}

TEST_F(WexlAppTest, StatusReportsEachCase) {
  // This has to come before the first write: a container with no status file is an ordinary
  // answer, "absent", and not an error.
  EXPECT_EQ(runWexl({"status", "--json"}).out, "{\"report\":\"absent\"}\n");

  // The id goes in as lower case and comes out as upper case below, so it is read as a UUID and
  // written anew rather than copied as text.
  const CommandRun write = runWexl({"write-status"}, record(4, "starting", 100, 100.5));
  ASSERT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(runWexl({"status", "--json"}).out,
            R"({"report":"snapshot","snapshot":{"session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},)"
            R"("revision":4,"phase":"starting","since":100,"at":100.5}})"
            "\n");

  // A file that exists but cannot be read as a record is "unavailable", which callers can tell
  // apart from "absent".
  testing::writeFile(root_.statusPath(), "not json");
  EXPECT_EQ(runWexl({"status", "--json"}).out, "{\"report\":\"unavailable\"}\n");

  // The override lasts to the end of the test, so checks that need the container belong above it.
  testing::ScopedEnv off("APP_GROUP_CONTAINERS", "");
  const CommandRun none = runWexl({"status", "--json"});
  EXPECT_EQ(none.status, 1) << "no container to read the status in is a failure";
  EXPECT_EQ(none.out, "{\"report\":\"no-container\"}\n");
}

TEST_F(WexlAppTest, WriteStatusRefusesBadRecordsAndWritesNothing) {
  struct Row {
    const char* what;
    std::string input;
    const char* message;
  };
  // Each of the middle rows breaks one rule and is otherwise well formed, so its message shows
  // which check refused it. The last row is 70000 spaces, over the limit of 65536 bytes; it is not
  // JSON either, so the size has to be judged before the text is parsed.
  const std::vector<Row> rows = {
      {"not JSON", "{", "not a status record"},
      {"unknown phase", record(1, "paused", 1, 2), "not a status record"},
      {"revision 0", record(0, "running", 1, 2), "revision is 0"},
      {"since after at", record(1, "running", 3, 2), "since is later than at"},
      {"traffic while off", record(1, "off", 1, 2, R"(,"traffic":{"up":1,"down":1})"), "traffic is present while off"},
      {"too large", std::string(70000, ' '), "larger than 64 KiB"},
  };
  for (const Row& row : rows) {
    const CommandRun run = runWexl({"write-status"}, row.input);
    EXPECT_EQ(run.status, 1) << row.what;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << row.what << ": " << run.err;
    // The existence check works for each row because no earlier row may have written the file
    // either.
    EXPECT_FALSE(std::filesystem::exists(root_.statusPath())) << row.what;
  }

  // Now a good record is in place, and the refusal has to leave its bytes as they were.
  ASSERT_EQ(runWexl({"write-status"}, record(1, "running", 1, 2)).status, 0);
  const std::string before = testing::readFile(root_.statusPath());
  EXPECT_EQ(runWexl({"write-status"}, record(0, "running", 1, 2)).status, 1);
  EXPECT_EQ(testing::readFile(root_.statusPath()), before) << "a refused record leaves the previous one";
}

TEST_F(WexlAppTest, WriterReplacesTheFileAndLeavesNoTemporaryFiles) {
  for (std::uint64_t revision = 1; revision <= 3; ++revision) {
    ASSERT_EQ(runWexl({"write-status"}, record(revision, "running", 1, 2)).status, 0);
  }
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_.container())) {
    names.insert(entry.path().filename().string());
  }
  // The lock file stays beside the record after the writes. An exact set comparison makes a
  // leftover temporary file fail the test under whatever name it has.
  EXPECT_EQ(names, (std::set<std::string>{"tunnel-status.json", "tunnel-status.json.lock"}));
  struct stat st {};
  ASSERT_EQ(::stat(root_.statusPath().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(TunnelStatus::shared()->report().snapshot()->revision, 3u);
}

TEST_F(WexlAppTest, PublishGlanceAndGlance) {
  const CommandRun publish = runWexl({"publish-glance"}, R"({"phase":"on","profile":"Home","mode":"global",)"
                                                      R"("exit":{"title":"Tokyo","caption":"Proxy"},"since":5,)"
                                                      R"("traffic":{"upBytes":1,"downBytes":2}})");
  ASSERT_EQ(publish.status, 0) << publish.err;
  // No status file: the phase cannot be told, and the published session time was never stored.
  EXPECT_EQ(runWexl({"glance", "--json"}).out,
            R"({"phase":"unknown","profile":"Home","mode":"global","exit":{"title":"Tokyo","caption":"Proxy"}})"
            "\n");

  // The record is stamped with the present moment, while its session start is a plain 1000 that is
  // easy to recognise in the output.
  const double now = fnd::Clock::system().now().timeIntervalSinceReferenceDate;
  ASSERT_EQ(runWexl({"write-status"}, record(9, "running", 1000, now, R"(,"traffic":{"up":10,"down":20})")).status, 0);
  // The status record now supplies what was missing: "running" shows as "on", the start is its
  // 1000 and not the published 5, and the traffic is its 10 and 20 and not the published 1 and 2.
  EXPECT_EQ(runWexl({"glance", "--json"}).out, R"({"phase":"on","profile":"Home","mode":"global",)"
                                  R"("exit":{"title":"Tokyo","caption":"Proxy"},"since":1000,)"
                                  R"("traffic":{"upBytes":10,"downBytes":20}})"
                                  "\n");

  const CommandRun bad = runWexl({"publish-glance"}, R"({"phase":"sideways","profile":"","mode":"rule"})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("phase"), std::string::npos) << bad.err;
  EXPECT_NE(runWexl({"glance", "--json"}).out.find("\"Home\""), std::string::npos) << "the previous glance stays";
}

// publish-glance read its value back to judge its write, so another publisher's value stored just after
// its own made it report a failed write: it reports the outcome of its own write.
TEST_F(WexlAppTest, PublishGlanceReportsItsOwnWriteWhileOthersPublish) {
  const std::optional<fnd::UserDefaults> defaults = fnd::UserDefaults::suite(WexlSystem::appGroupID);
  ASSERT_TRUE(defaults);
  ConnectionGlance other = ConnectionGlance::nothingPublished();
  other.profile = "Office";
  std::atomic<bool> publishing = true;
  // The thread stores "Office" in a tight loop, so that over 200 runs some of its writes are
  // likely to fall between a command's own write and its exit.
  std::thread otherPublisher([&] {
    while (publishing) other.publish(*defaults);
  });
  int failures = 0;
  std::string firstError;
  for (int i = 0; i < 200; ++i) {
    const CommandRun run = runWexl({"publish-glance"}, R"({"phase":"on","profile":"Home","mode":"global"})");
    if (run.status != 0) {
      // The first error is kept for the message; the count tells how often it happened.
      if (failures++ == 0) firstError = run.err;
    }
  }
  // The thread must be joined before it is destroyed, or the program terminates. It must also be
  // finished before the next part, or it could put the key's file back while a folder is being
  // made in its place.
  publishing = false;
  otherPublisher.join();
  EXPECT_EQ(failures, 0) << firstError;

  // A write of its own that fails is still a failure: a folder in the key's place cannot be replaced.
  std::filesystem::remove(defaults->directory() + "/connection-glance");
  // The inner folder keeps the one at the key's path from being empty, so it cannot be removed as
  // an empty folder could, and a file cannot be renamed over it.
  std::filesystem::create_directories(defaults->directory() + "/connection-glance/in-the-way");
  const CommandRun refused = runWexl({"publish-glance"}, R"({"phase":"on","profile":"Home","mode":"global"})");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the glance could not be stored in " + defaults->directory()), std::string::npos)
      << refused.err;
}

TEST_F(WexlAppTest, GlanceNowTakesOnlyAMomentInSeconds) {
  // "nan" and the infinities are numbers to many parsers but name no moment. "12abc" and " 5" show
  // that the whole text has to be the number, with nothing after it or before it. 1e12 is finite
  // but too large, while 1e10 is accepted below, so the limit lies between them.
  for (const char* bad : {"soon", "nan", "inf", "-inf", "1e12", "", "12abc", " 5"}) {
    SCOPED_TRACE(std::string("--now \"") + bad + "\"");
    const CommandRun run = runWexl({"glance", "--now", bad});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--now: not a moment in seconds"), std::string::npos) << run.err;
  }
  for (const char* good : {"0", "-1.5", "794433600", "1e10"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(runWexl({"glance", "--now", good}).status, 0);
  }
}

TEST_F(WexlAppTest, GlanceWordsAndControlValues) {
  fnd::Locale::setCurrent(fnd::Locale("en_US"));
  ASSERT_EQ(runWexl({"publish-glance"}, R"({"phase":"off","profile":"Home","mode":"global",)"
                                     R"("exit":{"title":"Tokyo","caption":"Proxy"}})")
                .status,
            0);
  const double now = fnd::Clock::system().now().timeIntervalSinceReferenceDate;
  // The glance was published as "off", but the running record decides, so the words below speak of
  // a connection.
  ASSERT_EQ(runWexl({"write-status"}, record(9, "running", 1000, now)).status, 0);
  // In global mode the global control is on and the direct one is off, and both name the current
  // mode as their off text. The exit control says "None chosen" although the glance has an exit,
  // so its value does not come from the glance's exit title.
  EXPECT_EQ(runWexl({"glance", "--words", "--json"}).out,
            R"({"phase":"on","profile":"Home","mode":"global","exit":{"title":"Tokyo","caption":"Proxy"},)"
            R"("since":1000,"words":{"title":"Connected","headline":"Tokyo","subline":"Proxy · Global",)"
            R"("stateLine":"Connected","inline":"Wexl · Tokyo",)"
            R"("sentence":"Wexl is connected through Tokyo in Global mode."},)"
            R"("controls":{"connection":{"shownOn":"Tokyo","shownOff":"Off"},)"
            R"("mode":{"global":{"shownOn":"On","shownOff":"Global mode"},)"
            R"("direct":{"shownOn":"On","shownOff":"Global mode"}},)"
            R"("modeIsOn":{"global":true,"direct":false},)"
            R"("exit":{"shownOn":"None chosen","shownOff":"None chosen"}}})"
            "\n");
  // Drops the locale override made at the start, so that tests run later do not inherit it.
  fnd::Locale::setCurrent(std::nullopt);
}

// The text form of `link parse`: which link, its group when it has one, or that it is none.
TEST_F(WexlAppTest, LinkParseForPeople) {
  const std::pair<const char*, const char*> cases[] = {
      {"wexl://proxies?group=Hong%20Kong", "Link: proxies\nGroup: Hong Kong\n"},
      {"wexl://home", "Link: home\n"},
      {"wexl://home/settings", "Not a link Wexl handles.\n"},
  };
  for (const auto& [url, expected] : cases) {
    const CommandRun run = runWexl({"link", "parse", url});
    EXPECT_EQ(run.status, 0) << url;
    EXPECT_EQ(run.out, expected) << url;
  }
}

// A date the formatters cannot show (a warning seen 1e15 s after 2001) leaves out its words and their
// separator instead of showing an empty time; a date more than half a year away shows its year.
TEST_F(WexlAppTest, GlanceTextLeavesOutWhatCannotBeShown) {
  const testing::ScopedLocale english{fnd::Locale("en_US")};
  const testing::ScopedTimeZone utc{fnd::TimeZone("UTC")};
  const fnd::FixedClock clock(fnd::Date{794433600});  // 2026-03-05T20:00:00Z
  ConnectionGlance glance{.phase = ConnectionGlance::Phase::on, .profile = "Home", .mode = WexlMode::global};
  glance.warning = "DNS is slow";
  glance.warningSeen = fnd::Date{1e15};
  glance.since = fnd::Date{1e15};
  std::string text = app::glanceText(glance, false, clock);
  // The newline right after the warning's text proves that the separator went along with the date.
  EXPECT_NE(text.find("Warning: DNS is slow\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Connected since"), std::string::npos) << text;
  // 400 days are 34560000 s, which takes the moment from 5 March 2026 back to 29 January 2025 at
  // the same hour. The expected text has a narrow no-break space, U+202F, before PM.
  glance.warningSeen = fnd::Date{794433600 - 400 * 86400.0};
  text = app::glanceText(glance, false, clock);
  EXPECT_NE(text.find("Warning: DNS is slow, seen Jan 29, 2025, 8:00\u202FPM (1 year ago)\n"), std::string::npos)
      << text;
}

TEST_F(WexlAppTest, LinkCommands) {
  // Other query items and the fragment are ignored, and the group is percent-decoded.
  EXPECT_EQ(runWexl({"link", "parse", "--json", "wexl://proxies?x=1&group=Hong%20Kong#top"}).out,
            "{\"link\":\"proxies\",\"group\":\"Hong Kong\"}\n");
  EXPECT_EQ(runWexl({"link", "parse", "--json", "wexl://tailscale/"}).out, "{\"link\":\"tailscale\",\"group\":null}\n");
  // The path, the case of the scheme and the host all count. A text that is no link is still an
  // answer, so the command exits with 0 and gives null for both fields.
  for (const char* notALink : {"wexl://home/settings", "WEXL://home", "wexl://send?folder=a", "%%", ""}) {
    const CommandRun run = runWexl({"link", "parse", "--json", notALink});
    EXPECT_EQ(run.status, 0) << notALink;
    EXPECT_EQ(run.out, "{\"link\":null,\"group\":null}\n") << notALink;
  }
  EXPECT_EQ(runWexl({"link", "proxies"}).out, "wexl://proxies\n");
  // An empty group is not the same as no group: it keeps its query item, with nothing after the
  // equals sign.
  EXPECT_EQ(runWexl({"link", "proxies", ""}).out, "wexl://proxies?group=\n");
  // A built link parses back to its group, however awkward the name.
  for (const char* group : {"Hong Kong", "a&b=c", "100% + #1", "\u6771\u4eac"}) {
    std::string url = runWexl({"link", "proxies", group}).out;
    ASSERT_FALSE(url.empty());
    // Takes off the newline the command prints, which is not part of the URL. The check above is
    // needed because pop_back on an empty string is undefined.
    url.pop_back();
    const std::string parsed = runWexl({"link", "parse", "--json", url.c_str()}).out;
    // The name is pasted into the expected JSON unescaped, which works while no group in the list
    // holds a quote or a backslash.
    EXPECT_EQ(parsed, "{\"link\":\"proxies\",\"group\":\"" + std::string(group) + "\"}\n") << url;
  }
  EXPECT_NE(runWexl({"link"}).status, 0);
  EXPECT_NE(runWexl({"link", "parse"}).status, 0);
}

// The tunnel commands read --address, --route and --exclude before they reach for the extension: a
// value that is no network is a usage error at once, saying what is wrong with it, and nothing is sent.
TEST_F(WexlAppTest, TunnelCommandsRefuseWhatIsNoNetwork) {
  const struct {
    const char* option;
    const char* value;
    std::string error;
  } cases[] = {
      {"--address", "10.77.0", "\u201C10.77.0\u201D is not an IPv4 or IPv6 address"},
      {"--address", "10.77.0.2/33", "\u201C10.77.0.2/33\u201D has no prefix length from 0 to 32"},
      {"--address", "fd77::2/129", "\u201Cfd77::2/129\u201D has no prefix length from 0 to 128"},
      {"--address", "10.77.0.2/", "\u201C10.77.0.2/\u201D has no prefix length from 0 to 32"},
      {"--route", "10.78.0.0/16x", "\u201C10.78.0.0/16x\u201D has no prefix length from 0 to 32"},
      {"--route", "10.78.0.0/1:6", "\u201C10.78.0.0/1:6\u201D is not an IPv4 or IPv6 address"},
      {"--route", "Default", "\u201CDefault\u201D is not an IPv4 or IPv6 address"},
      {"--exclude", "fd78::/+64", "\u201Cfd78::/+64\u201D has no prefix length from 0 to 128"},
      {"--exclude", "192.0.2.1 ", "\u201C192.0.2.1 \u201D is not an IPv4 or IPv6 address"},
  };
  for (const char* command : {"up", "apply"}) {
    for (const auto& c : cases) {
      const CommandRun run = runWexl({"tunnel", command, c.option, c.value});
      EXPECT_EQ(run.status, 2) << command << " " << c.option << " " << c.value;
      // Comparing the whole error text, not a part of it, shows that no second message follows,
      // such as one about reaching the extension.
      EXPECT_EQ(run.err, "wexl tunnel " + std::string(command) + ": " + c.error + "\n")
          << command << " " << c.option << " " << c.value;
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST_F(WexlAppTest, WritesFailClearlyWithoutAContainer) {
  testing::ScopedEnv off("APP_GROUP_CONTAINERS", "");
  for (const char* command : {"write-status", "publish-glance"}) {
    // The input is valid for its command, so the container is the one thing left to fail on.
    const std::string input = std::string(command) == "write-status"
                                  ? record(1, "running", 1, 2)
                                  : std::string(R"({"phase":"off","profile":"","mode":"rule"})");
    const CommandRun run = runWexl({command}, input);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_NE(run.err.find("container is not available"), std::string::npos) << run.err;
  }
}

// The writer in another process waits for a reader's shared lock to go before it replaces the file.
TEST_F(WexlAppTest, WriterWaitsForReadersInAnotherProcess) {
  ASSERT_EQ(runWexl({"write-status"}, record(1, "running", 1, 2)).status, 0);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited;
  {
    // The lock is taken on the separate ".lock" file and not on the record, which the writer
    // replaces. The holder keeps it for 500 ms.
    LockHolder reader(root_.statusPath() + ".lock", LockHolder::Mode::shared, std::chrono::milliseconds(500));
    const ProgramResult run = runProgram({WEXL_PROGRAM, "write-status"}, record(2, "running", 1, 3));
    // Measured inside the block, so that time spent destroying the holder does not pass for time
    // the writer waited.
    waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitStatus, 0) << run.err;
  }
  // The bound is 100 ms under the holder's 500 to leave room for timing differences; a writer that
  // ignored the lock would normally finish well before it.
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_EQ(TunnelStatus::shared()->report().snapshot()->revision, 2u);
}

// Readers here never see a torn or missing record while the app rewrites it from another process.
TEST_F(WexlAppTest, ReadersAlwaysSeeAWholeRecordWhileTheAppWrites) {
  // The first record has to exist before the reading starts, since a missing one counts as a
  // failure in the loop.
  ASSERT_EQ(runWexl({"write-status"}, record(1, "running", 1, 2)).status, 0);
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    for (int i = 2; i <= 21; ++i) {
      // Records of different lengths, so that a torn read would show.
      const std::string extra = i % 2 ? R"(,"traffic":{"up":1,"down":18446744073709551615})" : "";
      EXPECT_EQ(runProgram({WEXL_PROGRAM, "write-status"}, record(i, "running", 1, 2, extra)).exitStatus, 0);
    }
    writing = false;
  });
  const TunnelStatus::Store store = *TunnelStatus::shared();
  int reads = 0;
  std::uint64_t lastRevision = 0;
  while (writing) {
    const TunnelStatus::Store::Report report = store.report();
    ASSERT_EQ(report.kind(), TunnelStatus::Store::Report::Case::snapshot);
    // Equal revisions are allowed because the loop may read the same record several times between
    // two writes.
    EXPECT_GE(report.snapshot()->revision, lastRevision) << "records go forward only";
    lastRevision = report.snapshot()->revision;
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  // After the join the last write, revision 21, is complete and must be what a reader finds.
  EXPECT_EQ(store.report().snapshot()->revision, 21u);
}

TEST(TunnelStatusWriterTest, GivesUpWhenAnotherProcessHoldsTheLock) {
  // There is no fixture here, so the root is made by hand, before the store is looked up in it.
  AppGroupRoot root;
  const TunnelStatus::Store store = *TunnelStatus::shared();
  LockHolder other(root.statusPath() + ".lock", LockHolder::Mode::exclusive, std::chrono::milliseconds(1000));
  // The writer waits 200 ms at most while the other process holds the lock for 1000, so its
  // patience runs out first.
  const TunnelStatus::Writer writer(store.url(), std::chrono::milliseconds(200));
  const TunnelStatus::Snapshot s{.revision = 1, .phase = TunnelStatus::Phase::off, .since = {}, .at = {}};
  EXPECT_THROW(writer.write(s), std::system_error);
  // Giving up must leave nothing behind: no record appears without the lock.
  EXPECT_FALSE(std::filesystem::exists(root.statusPath()));
}

}  // namespace
}  // namespace wexl
