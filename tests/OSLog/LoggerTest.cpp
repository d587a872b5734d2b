// Log messages: privacy markers, redaction and formatting to standard error, and the journal's fields.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "OSLog/Logger.h"
#include "support/TestSupport.h"

namespace {

using oslog::Level;
using oslog::Logger;
using wexl::testing::ScopedEnv;
using wexl::testing::TemporaryDirectory;

// Everything written to standard error while `body` runs.
std::string captureStderr(const std::function<void()>& body) {
  TemporaryDirectory temp;
  const std::string path = temp.path() + "/stderr";
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(file, 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  return wexl::testing::readFile(path);
}

// The message part of the single stderr line: what follows "[subsystem:category] ".
std::string messageOf(const std::string& line) {
  const std::string marker = "[co.example.test:unit] ";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos || line.empty() || line.back() != '\n') return "<no line: " + line + ">";
  return line.substr(at + marker.size(), line.size() - at - marker.size() - 1);
}

struct FormatCase {
  const char* what;
  std::function<void(const Logger&)> log;
  std::string expected;
};

TEST(OSLogFormat, MarkersRedactionAndConversions) {
  ScopedEnv destination("OSLOG_DESTINATION", "stderr");
  ScopedEnv privateData("OSLOG_PRIVATE_DATA", std::nullopt);
  const std::string longText(20000, 'a');
  const FormatCase cases[] = {
      {"public text shown", [](const Logger& l) { l.error("user %{public}s", "alice"); }, "user alice"},
      {"private text hidden", [](const Logger& l) { l.error("user %{private}s", "alice"); }, "user <private>"},
      {"text is private by default", [](const Logger& l) { l.error("user %s", "alice"); }, "user <private>"},
      {"sensitive is private", [](const Logger& l) { l.error("%{sensitive}s", "pin"); }, "<private>"},
      {"integers are public by default", [](const Logger& l) { l.error("%d items", 42); }, "42 items"},
      {"a private integer is hidden", [](const Logger& l) { l.error("%{private}d", 42); }, "<private>"},
      {"words with spaces and decorations", [](const Logger& l) { l.error("%{ public , name}s", "x"); }, "x"},
      {"arguments stay in step across redaction",
       [](const Logger& l) { l.error("%{public}s %{private}s %d %s %{public}u", "a", "b", 7, "c", 9u); },
       "a <private> 7 <private> 9"},
      {"a literal percent", [](const Logger& l) { l.error("100%% done"); }, "100% done"},
      {"width and precision", [](const Logger& l) { l.error("[%6.2f]", 3.14159); }, "[  3.14]"},
      {"star width and precision", [](const Logger& l) { l.error("[%*.*f]", 7, 1, 2.25); }, "[    2.2]"},
      {"negative star width pads right", [](const Logger& l) { l.error("[%*d]", -4, 7); }, "[7   ]"},
      {"long long", [](const Logger& l) { l.error("%lld", LLONG_MIN); }, std::to_string(LLONG_MIN)},
      {"size_t and hex", [](const Logger& l) { l.error("%zu %x %#X", std::size_t{12}, 255u, 255u); }, "12 ff 0XFF"},
      {"short and char", [](const Logger& l) { l.error("%hd %c", 5, 'Q'); }, "5 Q"},
      {"public text precision", [](const Logger& l) { l.error("%{public}.3s", "abcdef"); }, "abc"},
      {"null text", [](const Logger& l) { l.error("%{public}s", static_cast<const char*>(nullptr)); }, "(null)"},
      {"%n ends formatting and writes nothing", [](const Logger& l) { l.error("a %{public}s %n b", "x"); }, "a x %n b"},
      {"an unknown conversion ends formatting", [](const Logger& l) { l.error("x %@ %d", 5); }, "x %@ %d"},
      {"an unclosed marker", [](const Logger& l) { l.error("x %{public"); }, "x %{public"},
      {"a format ending in a conversion", [](const Logger& l) { l.error("x %l"); }, "x %l"},
      {"a huge width is clamped", [](const Logger& l) { l.error("%99999999999d|", 1); }, std::string(1023, ' ') + "1|"},
      {"line breaks and controls escaped", [](const Logger& l) { l.error("one\ntwo %{public}s", "a\tb\x01\\"); },
       "one\\ntwo a\tb\\x01\\\\"},
      {"a long message is cut at 16 KiB", [&longText](const Logger& l) { l.error("%{public}s", longText.c_str()); },
       std::string(16 * 1024, 'a')},
  };
  const Logger logger("co.example.test", "unit");
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string written = captureStderr([&] { c.log(logger); });
    EXPECT_EQ(messageOf(written), c.expected);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << "one line per message";
  }
}

TEST(OSLogFormat, PrivateDataSettingShowsPrivateValues) {
  ScopedEnv destination("OSLOG_DESTINATION", "stderr");
  const Logger logger("co.example.test", "unit");
  const auto line = [&] { return messageOf(captureStderr([&] { logger.error("%s %{private}d", "secret", 5); })); };
  {
    ScopedEnv privateData("OSLOG_PRIVATE_DATA", "1");
    EXPECT_EQ(line(), "secret 5");
  }
  {
    ScopedEnv privateData("OSLOG_PRIVATE_DATA", "0");
    EXPECT_EQ(line(), "<private> <private>");
  }
}

TEST(OSLogFormat, LineNamesProgramLevelSubsystemAndCategory) {
  ScopedEnv destination("OSLOG_DESTINATION", "stderr");
  const Logger logger("co.example.test", "unit");
  const std::pair<Level, const char*> levels[] = {
      {Level::debug, "<Debug>"}, {Level::info, "<Info>"},   {Level::notice, "<Notice>"},
      {Level::error, "<Error>"}, {Level::fault, "<Fault>"},
  };
  const std::string program = std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + ":";
  for (const auto& [level, name] : levels) {
    SCOPED_TRACE(name);
    int errnoAfter = 0;
    const std::string line = captureStderr([&, level = level] {
      errno = ENOENT;
      logger.log(level, "m");
      errnoAfter = errno;
    });
    EXPECT_EQ(errnoAfter, ENOENT) << "logging keeps the caller's errno";
    EXPECT_NE(line.find(program), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(" ") + name + " [co.example.test:unit] m\n"), std::string::npos) << line;
    // "2026-01-31 12:00:00.123456+0000 "
    ASSERT_GT(line.size(), 32u);
    EXPECT_EQ(line.substr(26, 6), "+0000 ") << line;
  }
  // The level methods go to the same place as `log`.
  EXPECT_NE(captureStderr([&] { logger.fault("f"); }).find("<Fault> [co.example.test:unit] f\n"), std::string::npos);
  EXPECT_NE(captureStderr([&] { logger.debug("d"); }).find("<Debug> [co.example.test:unit] d\n"), std::string::npos);
}

// One datagram of the journal's native protocol as fields: "KEY=value\n", or for values with line
// breaks "KEY\n" followed by a little-endian 64-bit length, the bytes and "\n".
std::map<std::string, std::string> journalFields(const std::string& datagram) {
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < datagram.size()) {
    const std::size_t end = datagram.find_first_of("=\n", at);
    if (end == std::string::npos) break;
    const std::string key = datagram.substr(at, end - at);
    if (datagram[end] == '=') {
      const std::size_t line = datagram.find('\n', end);
      fields[key] = datagram.substr(end + 1, line - end - 1);
      at = line + 1;
    } else {
      std::uint64_t size = 0;
      for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(datagram[end + 1 + i]);
      fields[key] = datagram.substr(end + 9, size);
      at = end + 9 + size + 1;
    }
  }
  return fields;
}

// In a mount namespace of its own, a child gets an empty /run: first no journal (standard error), then
// a journal socket of the test's own at the journal's path.
TEST(OSLogJournal, FieldsGoToTheJournalSocketWhenThereIsOne) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
      ::_exit(77);
    }
    ::unsetenv("OSLOG_DESTINATION");
    ::unsetenv("OSLOG_PRIVATE_DATA");
    const Logger logger("co.example.test", "journal");

    const std::string before = captureStderr([&] { logger.error("no journal %{public}s", "yet"); });
    EXPECT_NE(before.find("[co.example.test:journal] no journal yet\n"), std::string::npos) << before;

    ::mkdir("/run/systemd", 0755);
    ::mkdir("/run/systemd/journal", 0755);
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/systemd/journal/socket");
    EXPECT_EQ(::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    timeval limit{.tv_sec = 10, .tv_usec = 0};  // only so that a lost datagram fails instead of hanging
    ::setsockopt(journal, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    const std::string after = captureStderr([&] { logger.error("user %{public}s\nhas %s", "bob", "secret"); });
    EXPECT_EQ(after, "") << "nothing on standard error while the journal takes the message";
    std::string datagram(65536, '\0');
    const ssize_t got = ::recv(journal, datagram.data(), datagram.size(), 0);
    EXPECT_GT(got, 0) << std::strerror(errno);
    datagram.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const auto fields = journalFields(datagram);
    const std::map<std::string, std::string> expected = {
        {"MESSAGE", "user bob\nhas <private>"},
        {"PRIORITY", "3"},
        {"SYSLOG_IDENTIFIER", program_invocation_short_name},
        {"SUBSYSTEM", "co.example.test"},
        {"CATEGORY", "journal"},
    };
    for (const auto& [key, value] : expected) {
      const auto it = fields.find(key);
      EXPECT_TRUE(it != fields.end() && it->second == value) << key << " in " << datagram;
    }

    logger.fault("f");
    datagram.assign(65536, '\0');
    const ssize_t fault = ::recv(journal, datagram.data(), datagram.size(), 0);
    datagram.resize(fault > 0 ? static_cast<std::size_t>(fault) : 0);
    EXPECT_EQ(journalFields(datagram)["PRIORITY"], "2") << "a fault is critical";
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (unshare or mount refused)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

}  // namespace
