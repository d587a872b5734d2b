#include "OSLog/Logger.h"

#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "Format.h"

namespace oslog {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

int priorityOf(Level level) {
  switch (level) {
    case Level::debug: return LOG_DEBUG;
    case Level::info: return LOG_INFO;
    case Level::notice: return LOG_NOTICE;
    case Level::error: return LOG_ERR;
    case Level::fault: return LOG_CRIT;
  }
  return LOG_NOTICE;
}

const char* nameOf(Level level) {
  switch (level) {
    case Level::debug: return "Debug";
    case Level::info: return "Info";
    case Level::notice: return "Notice";
    case Level::error: return "Error";
    case Level::fault: return "Fault";
  }
  return "Notice";
}

bool environmentSays(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set != nullptr && value == set;
}

bool journalWanted() {
  if (environmentSays("OSLOG_DESTINATION", "stderr")) return false;
  if (environmentSays("OSLOG_DESTINATION", "journal")) return true;
  struct stat status {};
  return ::stat(kJournalSocket, &status) == 0 && S_ISSOCK(status.st_mode);
}

// Line breaks and other control characters as escapes, so that a message stays on its line.
void appendEscaped(std::string& line, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\\') {
      line += "\\\\";
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      line += escape;
    } else {
      line.push_back(c);
    }
  }
}

void writeLine(Level level, const std::string& subsystem, const std::string& category, const std::string& message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char stamp[64];
  const std::size_t used = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  std::snprintf(stamp + used, sizeof stamp - used, ".%06ld+0000", now.tv_nsec / 1000);

  std::string line = stamp;
  line += ' ';
  line += program_invocation_short_name;
  line += '[' + std::to_string(::getpid()) + ':' + std::to_string(::gettid()) + "] <";
  line += nameOf(level);
  line += "> [";
  appendEscaped(line, subsystem);
  line += ':';
  appendEscaped(line, category);
  line += "] ";
  appendEscaped(line, message);
  line += '\n';

  // One write for the whole line, so that lines of different threads do not interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::logv(Level level, const char* format, std::va_list arguments) const {
  const int savedErrno = errno;  // logging never disturbs the caller's error
  const bool showPrivate = environmentSays("OSLOG_PRIVATE_DATA", "1");
  const std::string message = detail::formatMessage(format, arguments, showPrivate);
  bool sent = false;
  if (journalWanted()) {
    sent = sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%i", priorityOf(level), "SYSLOG_IDENTIFIER=%s",
                           program_invocation_short_name, "SUBSYSTEM=%s", subsystem_.c_str(), "CATEGORY=%s",
                           category_.c_str(), nullptr) == 0;
  }
  if (!sent) writeLine(level, subsystem_, category_, message);
  errno = savedErrno;
}

void Logger::log(Level level, const char* format, ...) const {
  std::va_list arguments;
  va_start(arguments, format);
  logv(level, format, arguments);
  va_end(arguments);
}

#define OSLOG_LEVEL_METHOD(name)                     \
  void Logger::name(const char* format, ...) const { \
    std::va_list arguments;                          \
    va_start(arguments, format);                     \
    logv(Level::name, format, arguments);            \
    va_end(arguments);                               \
  }

OSLOG_LEVEL_METHOD(debug)
OSLOG_LEVEL_METHOD(info)
OSLOG_LEVEL_METHOD(notice)
OSLOG_LEVEL_METHOD(error)
OSLOG_LEVEL_METHOD(fault)

#undef OSLOG_LEVEL_METHOD

}  // namespace oslog
