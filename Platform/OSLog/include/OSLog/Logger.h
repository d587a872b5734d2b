// A logger of the unified logging system: messages of a subsystem and category, at a level, with
// private values redacted.
//
// Formats are printf's, with a privacy marker allowed after the percent sign: `%{public}s` shows the
// value, `%{private}d` hides it. Without a marker, text (`%s`) is private and scalars (integers,
// floating point, characters, pointers) are public. A private value is written as "<private>" unless
// the environment variable OSLOG_PRIVATE_DATA is "1" (read once per message). `%n` and conversions the
// logger does not know end the formatting: the rest of the format is written as it stands, and no
// further argument is read.
//
// Where messages go: to the systemd journal when its socket exists (fields MESSAGE, PRIORITY,
// SYSLOG_IDENTIFIER, SUBSYSTEM and CATEGORY), otherwise to standard error as one line
//   2026-01-31 12:00:00.000000+0000 program[pid:tid] <Error> [subsystem:category] message
// with line breaks and other control characters escaped. OSLOG_DESTINATION set to "stderr" or
// "journal" chooses instead. A message longer than 16 KiB is cut.
//
// Thread safety: a logger is immutable; log from any thread. Lines from different threads never mix.
#pragma once

#include <cstdarg>
#include <string>

namespace oslog {

// Journal priorities: debug 7, info 6, notice 5, error 3, fault 2.
enum class Level { debug, info, notice, error, fault };

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  void debug(const char* format, ...) const;
  void info(const char* format, ...) const;
  void notice(const char* format, ...) const;  // the default level
  void error(const char* format, ...) const;
  void fault(const char* format, ...) const;
  void log(Level level, const char* format, ...) const;
  void logv(Level level, const char* format, std::va_list arguments) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace oslog
