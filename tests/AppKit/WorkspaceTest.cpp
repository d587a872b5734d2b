// Opening URLs: the opener gets the URL as its one argument, untouched by any shell, with nothing of
// this process but its output; its exit status is the answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppKit/Workspace.h"
#include "Foundation/FileDescriptor.h"
#include "support/TestSupport.h"

namespace {

using wexl::testing::ScopedEnv;
using wexl::testing::TemporaryDirectory;

// Records its arguments (count first, one per line), its standard input and whether descriptor
// $WEXL_LEAK_FD reached it; exits with $WEXL_EXIT.
constexpr char kRecorder[] = R"(#!/bin/sh
{
  printf '%s\n' "$#"
  for argument in "$@"; do printf '%s\n' "$argument"; done
} > "$WEXL_RECORD"
readlink /proc/$$/fd/0 > "$WEXL_RECORD.stdin"
if [ -e "/proc/$$/fd/$WEXL_LEAK_FD" ]; then echo leaked > "$WEXL_RECORD.leak"; fi
exit "${WEXL_EXIT:-0}"
)";

class AppKitWorkspace : public ::testing::Test {
 protected:
  AppKitWorkspace()
      : record_(directory_.path() + "/record"),
        recordEnv_("WEXL_RECORD", record_),
        leak_(::open("/dev/null", O_RDONLY)),  // deliberately without O_CLOEXEC
        leakEnv_("WEXL_LEAK_FD", std::to_string(leak_.get())),
        exitEnv_("WEXL_EXIT", std::nullopt) {
    std::filesystem::create_directory(directory_.path() + "/bin dir; $(x)");
    // This process reads a pipe, so that an opener inheriting standard input would show it.
    int pipe[2];
    EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    pipeRead_ = fnd::FileDescriptor(pipe[0]);
    pipeWrite_ = fnd::FileDescriptor(pipe[1]);
    savedStdin_ = fnd::FileDescriptor(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    ::dup2(pipeRead_.get(), STDIN_FILENO);
  }
  ~AppKitWorkspace() override { ::dup2(savedStdin_.get(), STDIN_FILENO); }

  // Writes the recorder as `name` in a directory whose name a shell would split and expand.
  std::string installRecorder(const std::string& name) {
    const std::string path = bin() + "/" + name;
    wexl::testing::writeFile(path, kRecorder);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string bin() const { return directory_.path() + "/bin dir; $(x)"; }

  // The arguments the recorder got; none when it did not run.
  std::optional<std::vector<std::string>> recordedArguments() const {
    if (!std::filesystem::exists(record_)) return std::nullopt;
    std::istringstream lines(wexl::testing::readFile(record_));
    std::string line;
    std::getline(lines, line);
    const std::size_t count = std::stoul(line);
    std::vector<std::string> arguments;
    while (std::getline(lines, line)) arguments.push_back(line);
    EXPECT_EQ(arguments.size(), count);
    return arguments;
  }
  void forget() const {
    for (const char* suffix : {"", ".stdin", ".leak"}) std::filesystem::remove(record_ + suffix);
  }

  TemporaryDirectory directory_;
  std::string record_;
  ScopedEnv recordEnv_;
  fnd::FileDescriptor leak_;
  ScopedEnv leakEnv_;
  ScopedEnv exitEnv_;
  fnd::FileDescriptor pipeRead_;
  fnd::FileDescriptor pipeWrite_;
  fnd::FileDescriptor savedStdin_;
};

fnd::URL url(std::string_view text) {
  std::optional<fnd::URL> parsed = fnd::URL::fromString(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(fnd::URL::fileURL("/"));
}

TEST_F(AppKitWorkspace, HandsTheURLOverAsOneArgumentNoShellTouches) {
  const std::string opener = installRecorder("opener");
  ScopedEnv env("URL_OPENER", opener);
  const fnd::URL urls[] = {
      url("wexl://send?folder=E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
      url("https://example.com/a;b?x=$(touch%20pwned)&y='z'*"),
      url("wexl://x?a=;rm&b=$HOME!(c)"),
      fnd::URL::fileURL("/tmp/with space/and;semicolon"),
  };
  for (const fnd::URL& u : urls) {
    SCOPED_TRACE(u.absoluteString());
    forget();
    EXPECT_TRUE(ak::ProgramURLOpener().open(u));
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{u.absoluteString()}));
    EXPECT_EQ(wexl::testing::readFile(record_ + ".stdin"), "/dev/null\n");
    EXPECT_FALSE(std::filesystem::exists(record_ + ".leak")) << "descriptor " << leak_.get() << " reached the opener";
  }
}

TEST_F(AppKitWorkspace, FindsTheOpenerOnThePathAndFallsBackToXdgOpen) {
  installRecorder("wexl-test-opener");
  installRecorder("xdg-open");
  const char* path = std::getenv("PATH");
  ScopedEnv searchPath("PATH", bin() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  const fnd::URL link = url("https://example.com/");
  struct Case {
    const char* what;
    std::optional<std::string> opener;
  };
  const Case cases[] = {
      {"a name on PATH", "wexl-test-opener"},
      {"unset: xdg-open", std::nullopt},
      {"empty: xdg-open", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    ScopedEnv env("URL_OPENER", c.opener);
    EXPECT_TRUE(ak::ProgramURLOpener().open(link));
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"https://example.com/"}));
  }
}

// Each failure says why, as an error with a domain and a code and nothing printed: the opener once
// wrote "ak::Workspace: cannot start ..." on stderr, naming an internal class, and gave only false.
TEST_F(AppKitWorkspace, SaysWhetherTheOpenerSucceededAndWhyNot) {
  const std::string opener = installRecorder("opener");
  struct Case {
    const char* what;
    std::string program;
    std::optional<std::string> exitStatus;
    fnd::URL link;
    bool ran;
    std::optional<fnd::Error> error;  // none: opened
  };
  const std::string missing = directory_.path() + "/missing";
  const auto refused = [](long code, std::string text) {
    return fnd::Error{.domain = "NSOSStatusErrorDomain", .code = code, .localizedDescription = std::move(text)};
  };
  const Case cases[] = {
      {"exit 0", opener, "0", url("https://example.com"), true, std::nullopt},
      {"exit 1", opener, "1", url("https://example.com"), true,
       refused(-10810, opener + " could not open https://example.com: it exited with status 1.")},
      {"exit 3", opener, "3", url("https://example.com"), true,
       refused(-10810, opener + " could not open https://example.com: it exited with status 3.")},
      {"no such program", missing, std::nullopt, url("https://example.com"), false,
       fnd::posixError(ENOENT, "start " + missing)},
      {"a program that is not executable", record_ + ".stdin", std::nullopt, url("https://example.com"), false,
       fnd::posixError(EACCES, "start " + record_ + ".stdin")},
      {"a URL without a scheme is not handed over", opener, "0", url("-n/relative"), false,
       refused(-10810, "The link -n/relative could not be opened.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    wexl::testing::writeFile(record_ + ".stdin", "");  // exists, not executable
    ScopedEnv env("URL_OPENER", c.program);
    ScopedEnv status("WEXL_EXIT", c.exitStatus);
    ::testing::internal::CaptureStderr();
    const std::optional<fnd::Error> error = ak::ProgramURLOpener().openReportingError(c.link);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the caller tells why, not the layer";
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(recordedArguments().has_value(), c.ran);
    forget();
    wexl::testing::writeFile(record_ + ".stdin", "");
    EXPECT_EQ(ak::ProgramURLOpener().open(c.link), !c.error.has_value());
  }
}

TEST_F(AppKitWorkspace, SharedWorkspaceRecordsEveryURLAndUsesItsOpener) {
  class Refusing final : public ak::URLOpener {
   public:
    bool open(const fnd::URL& u) override {
      seen.push_back(u.absoluteString());
      return false;
    }
    std::vector<std::string> seen;
  };
  ak::Workspace& workspace = ak::Workspace::shared();
  const std::size_t before = workspace.opened().size();
  auto refusing = std::make_shared<Refusing>();
  workspace.setOpener(refusing);
  EXPECT_FALSE(workspace.open(url("wexl://home")));
  EXPECT_EQ(refusing->seen, (std::vector<std::string>{"wexl://home"}));

  workspace.setOpener(nullptr);  // the default again
  ScopedEnv env("URL_OPENER", installRecorder("opener"));
  EXPECT_TRUE(workspace.open(url("wexl://proxies")));
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"wexl://proxies"}));

  const std::vector<fnd::URL> opened = workspace.opened();
  ASSERT_EQ(opened.size(), before + 2);
  EXPECT_EQ(opened[before].absoluteString(), "wexl://home");
  EXPECT_EQ(opened[before + 1].absoluteString(), "wexl://proxies");
}

}  // namespace
