// What the `wexl` program prints, compared whole with the golden files under tests/golden/: the intents
// and queries it declares, and the glance with every text the displays draw from it, over a table of
// published glances and status records judged at one fixed moment. The program runs as a child process
// in English, in New York's time zone, with a fresh app group container per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <Foundation/Clock.h>

#include "App/Commands.h"
#include "WexlIntents/ConnectionGlance.h"
#include "support/Golden.h"
#include "support/TestSupport.h"
#include "support/WexlCommand.h"

namespace wexl {
namespace {

using testing::AppGroupRoot;
using testing::expectMatchesGolden;
using testing::prettyJSON;
using testing::ScopedEnv;

// 15:00 on 5 March 2026 in New York: the moment every case is judged and worded at.
constexpr double kNow = 794433600;
// 09:41 the same morning, and the day before.
constexpr double kMorning = 794414460;
constexpr double kDayBefore = 794328060;

std::string number(double seconds) {
  std::ostringstream s;
  s.precision(17);
  s << seconds;
  return s.str();
}

// A status record of a session begun an hour before the record, written `age` seconds before the moment
// (negative: after it).
std::string record(const char* phase, double age, bool withTraffic = false) {
  return std::string(R"({"session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},"revision":7,"phase":")") + phase +
         R"(","since":)" + number(kNow - age - 3600) + R"(,"at":)" + number(kNow - age) +
         (withTraffic ? R"(,"traffic":{"up":48000000,"down":1310000000})" : "") + "}";
}

// The program's environment: English, New York, nothing else that changes texts.
class GoldenOutput : public ::testing::Test {
 protected:
  std::string program(const std::vector<std::string>& args) {
    std::vector<std::string> argv{WEXL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const testing::ProgramResult run = testing::runProgram(argv);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  ScopedEnv zone_{"TZ", "America/New_York"};
  ScopedEnv locale_{"LC_ALL", "en_US.UTF-8"};
  ScopedEnv languages_{"LANGUAGE", std::nullopt};
  ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
  ScopedEnv lang_{"LANG", std::nullopt};
  ScopedEnv catalogs_{"TEXTDOMAINDIR", std::nullopt};
};

TEST_F(GoldenOutput, IntentsAndQueriesAsDeclared) {
  AppGroupRoot root;
  expectMatchesGolden(prettyJSON(program({"intents", "list", "--json"})), "intents/list.json");
  expectMatchesGolden(prettyJSON(program({"intents", "list", "--all", "--json"})), "intents/list-all.json");
  expectMatchesGolden(prettyJSON(program({"intents", "queries", "--json"})), "intents/queries.json");
}

struct GlanceCase {
  const char* name;
  std::optional<std::string> published;  // the app's published glance, if any
  std::optional<std::string> status;     // the status file's contents, if any
};

std::vector<GlanceCase> glanceCases() {
  const std::string tokyo = R"("exit":{"title":"Tokyo","caption":"Proxy"})";
  const std::string onTokyo = R"({"phase":"on","profile":"Home","mode":"global",)" + tokyo;
  const std::string needsProxies = R"({"phase":"off","profile":"Empty","mode":"rule","needsProxies":true})";
  return {
      {"nothing published, no status file", std::nullopt, std::nullopt},
      {"waiting for proxies, no status file", needsProxies, std::nullopt},
      {"waiting for proxies, but a session running", needsProxies, record("running", 10, true)},
      {"off by choice in rule mode, the exit by rule, the record a day old",
       R"({"phase":"off","profile":"Home","mode":"rule","exit":{"title":"By rule","caption":"Rules"}})",
       record("off", 86400)},
      {"off in rule mode through Tokyo", R"({"phase":"off","profile":"Home","mode":"rule",)" + tokyo + "}",
       record("off", 5)},
      {"stopped in global mode through Tokyo, a tailnet exit chosen but not in use",
       R"({"phase":"off","profile":"Home","mode":"global",)" + tokyo +
           R"(,"tailnetExit":{"title":"nas","on":false},"stopped":true})",
       record("off", 5)},
      {"off in direct mode with an exit", R"({"phase":"off","profile":"Home","mode":"direct",)" + tokyo + "}",
       record("off", 5)},
      {"off in global mode without an exit", R"({"phase":"off","profile":"","mode":"global"})", record("off", 5)},
      {"connecting with a profile and no exit", R"({"phase":"off","profile":"Home","mode":"rule"})",
       record("starting", 1)},
      {"connecting through Tokyo in global mode", onTokyo + "}", record("starting", 1)},
      {"on through Tokyo in global mode, a tailnet exit in use, traffic",
       onTokyo + R"(,"tailnetExit":{"title":"nas","on":true}})", record("running", 2, true)},
      {"on in direct mode with an exit, no traffic", R"({"phase":"on","profile":"Home","mode":"direct",)" + tokyo + "}",
       record("running", 2)},
      {"on in rule mode without an exit", R"({"phase":"on","profile":"","mode":"rule"})", record("running", 2)},
      {"on with a warning seen this morning", onTokyo + R"(,"warning":"DNS is slow","warningSeen":)" + number(kMorning) + "}",
       record("running", 2, true)},
      {"on with a warning seen the day before",
       onTokyo + R"(,"warning":"DNS is slow","warningSeen":)" + number(kDayBefore) + "}", record("running", 2, true)},
      {"on with a warning never dated", onTokyo + R"(,"warning":"DNS is slow"})", record("running", 2, true)},
      {"off with a warning: only a session shows it",
       R"({"phase":"off","profile":"Home","mode":"global","warning":"DNS is slow","warningSeen":)" + number(kMorning) +
           "}",
       record("off", 5)},
      {"disconnecting", onTokyo + "}", record("stopping", 3)},
      {"a running record 119.9 s old", onTokyo + "}", record("running", 119.9, true)},
      {"a running record 120 s old: stale", onTokyo + "}", record("running", 120, true)},
      {"a record dated 5 s after the moment", onTokyo + "}", record("starting", -5)},
      {"an unreadable status file", onTokyo + "}", std::string("{")},
  };
}

TEST_F(GoldenOutput, GlanceWordsAtAFixedMoment) {
  std::string golden =
      "wexl glance --words --now " + number(kNow) + " (15:00 on 5 March 2026 in New York), one case each:\n";
  for (const GlanceCase& c : glanceCases()) {
    SCOPED_TRACE(c.name);
    AppGroupRoot root;
    if (c.published) {
      const testing::CommandRun published = testing::runWexl({"publish-glance"}, *c.published);
      ASSERT_EQ(published.status, 0) << published.err;
    }
    // Written as a file, so that a record the app would refuse (an unreadable one) can be given too.
    if (c.status) testing::writeFile(root.statusPath(), *c.status);
    golden += "\n# " + std::string(c.name) + "\npublished: " + c.published.value_or("nothing") +
              "\nstatus file: " + c.status.value_or("none") + "\n";
    golden += prettyJSON(program({"glance", "--words", "--json", "--now", number(kNow)}));
  }

  // The status file never makes a glance unavailable; the app's control returns one, and its words are
  // the same function's.
  const ConnectionGlance unavailable{.phase = ConnectionGlance::Phase::unavailable, .profile = "Home",
                                     .mode = WexlMode::global, .exit = ConnectionGlance::Exit{"Tokyo", "Proxy"}};
  const fnd::FixedClock clock(fnd::Date{kNow});
  golden += "\n# unavailable, as the app's control returns it (the words of the same output)\n";
  golden += prettyJSON(app::glanceJSON(unavailable, true, clock));
  expectMatchesGolden(golden, "glance/words.txt");
}

// The same glances as people see them, the default form: a line per field that is set, dates in New
// York's time and how long before the moment they are, then the words and the control values.
TEST_F(GoldenOutput, GlanceForPeopleAtAFixedMoment) {
  std::string golden = "wexl glance --words --now " + number(kNow) + " (15:00 on 5 March 2026 in New York):\n";
  for (const GlanceCase& c : glanceCases()) {
    SCOPED_TRACE(c.name);
    AppGroupRoot root;
    if (c.published) {
      ASSERT_EQ(testing::runWexl({"publish-glance"}, *c.published).status, 0);
    }
    if (c.status) testing::writeFile(root.statusPath(), *c.status);
    golden += "\n# " + std::string(c.name) + "\n";
    golden += program({"glance", "--words", "--now", number(kNow)});
  }
  expectMatchesGolden(golden, "glance/human.txt");
}

// `wexl status` for people: each report, a session's dates in the local time zone with how long ago
// they are, its traffic; and one record in German, whose dates and words follow the locale.
TEST_F(GoldenOutput, StatusForPeopleAtAFixedMoment) {
  struct Case {
    const char* name;
    std::optional<std::string> status;  // the status file's contents, if any
    const char* locale = "en_US.UTF-8";
  };
  const std::string began = R"("session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","began":)" + number(kMorning) + "}";
  const Case cases[] = {
      {"no status file", std::nullopt},
      {"an unreadable status file", std::string("{")},
      {"running since the morning, written 2 s before the moment, with traffic",
       "{" + began + R"(,"revision":12,"phase":"running","since":)" + number(kMorning) + R"(,"at":)" +
           number(kNow - 2) + R"(,"traffic":{"up":48000000,"down":1310000000}})"},
      {"off since the day before", std::string(R"({"session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},)") +
                                       R"("revision":3,"phase":"off","since":)" + number(kDayBefore) + R"(,"at":)" +
                                       number(kDayBefore) + "}"},
      {"starting, written 5 s after the moment", record("starting", -5)},
      {"running since the morning, in German",
       "{" + began + R"(,"revision":12,"phase":"running","since":)" + number(kMorning) + R"(,"at":)" +
           number(kNow - 2) + R"(,"traffic":{"up":48000000,"down":1310000000}})",
       "de_DE.UTF-8"},
  };
  std::string golden = "wexl status --now " + number(kNow) + " (15:00 on 5 March 2026 in New York):\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppGroupRoot root;
    ScopedEnv locale("LC_ALL", c.locale);
    if (c.status) {
      // The container as the app makes it: the user's own, mode 0700.
      std::filesystem::create_directory(root.container());
      std::filesystem::permissions(root.container(), std::filesystem::perms::owner_all);
      testing::writeFile(root.statusPath(), *c.status);
    }
    golden += "\n# " + std::string(c.name) + "\nstatus file: " + c.status.value_or("none") + "\n";
    golden += program({"status", "--now", number(kNow)});
  }
  expectMatchesGolden(golden, "status/human.txt");
}

}  // namespace
}  // namespace wexl
