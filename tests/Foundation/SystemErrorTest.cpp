// A failed system call as an exception: the text names the call and its subject, and either form gives
// the same POSIX error.
#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>

#include "Foundation/Error.h"

namespace {

struct Row {
  int error;
  const char* call;
  const char* subject;
  const char* text;  // what() of the exception
};

constexpr Row kRows[] = {
    {ENOENT, "open", "/a/b", "open /a/b: No such file or directory"},
    {EWOULDBLOCK, "flock", "/a/b.lock (held by another process)",
     "flock /a/b.lock (held by another process): Resource temporarily unavailable"},
    {EIO, "poll", "", "poll: Input/output error"},
    {ENOSPC, "create a temporary file in", "/a", "create a temporary file in /a: No space left on device"},
};

// Runs `thrower` and gives the error it threw; fails the test when it threw nothing or something else.
template <class Exception>
fnd::Error caught(const std::function<void()>& thrower, std::string& what) {
  try {
    thrower();
  } catch (const Exception& e) {
    what = e.what();
    return fnd::errorFrom(e);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "threw another kind: " << e.what();
    return {};
  }
  ADD_FAILURE() << "threw nothing";
  return {};
}

TEST(FoundationSystemError, EveryFormNamesTheCallAndGivesThePOSIXError) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    const std::string named = std::string(row.text).substr(0, std::string(row.text).rfind(": "));
    const fnd::Error expected = fnd::posixError(row.error, named);
    ASSERT_EQ(expected.localizedDescription, row.text);

    const std::system_error made = fnd::systemError(row.error, row.call, row.subject);
    EXPECT_EQ(made.code(), std::error_code(row.error, std::generic_category()));
    EXPECT_STREQ(made.what(), row.text);
    EXPECT_EQ(fnd::errorFrom(made), expected);

    std::string what;
    EXPECT_EQ(caught<std::system_error>([&] { fnd::throwSystemError(row.error, row.call, row.subject); }, what),
              expected);
    EXPECT_EQ(what, row.text);
    EXPECT_EQ(caught<std::system_error>(
                  [&] {
                    errno = row.error;
                    fnd::throwErrno(row.call, row.subject);
                  },
                  what),
              expected);
    EXPECT_EQ(what, row.text);
    EXPECT_EQ(caught<fnd::ErrorException>([&] { fnd::throwPOSIXError(row.error, row.call, row.subject); }, what),
              expected);
    EXPECT_EQ(what, row.text);
  }
}

}  // namespace
