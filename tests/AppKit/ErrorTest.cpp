// Errors: the platform's Cocoa codes and wording, POSIX errors, and errors taken from exceptions.
#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Foundation/Error.h"

namespace {

using fnd::CocoaErrorCode;

TEST(AppKitError, CocoaErrorsCarryThePlatformsCodeAndWording) {
  const std::pair<CocoaErrorCode, std::pair<long, const char*>> cases[] = {
      {CocoaErrorCode::fileNoSuchFile, {4, "The file doesn\u2019t exist."}},
      {CocoaErrorCode::fileReadNoSuchFile, {260, "The file couldn\u2019t be opened because there is no such file."}},
      {CocoaErrorCode::fileWriteFileExists,
       {516, "The file couldn\u2019t be saved because a file with the same name already exists."}},
      {CocoaErrorCode::fileReadNoPermission,
       {257, "The file couldn\u2019t be opened because you don\u2019t have permission to view it."}},
      {static_cast<CocoaErrorCode>(9999), {9999, "The operation couldn\u2019t be completed. (Cocoa error 9999.)"}},
  };
  for (const auto& [code, expected] : cases) {
    const fnd::Error error = fnd::cocoaError(code);
    EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
    EXPECT_EQ(error.code, expected.first);
    EXPECT_EQ(error.localizedDescription, expected.second);
  }
}

TEST(AppKitError, PosixErrorsNameTheFailedCall) {
  const fnd::Error named = fnd::posixError(ENOENT, "open /nowhere");
  EXPECT_EQ(named, (fnd::Error{.domain = "NSPOSIXErrorDomain",
                               .code = ENOENT,
                               .localizedDescription = "open /nowhere: No such file or directory"}));
  EXPECT_EQ(fnd::posixError(EEXIST, "").localizedDescription, "The operation couldn\u2019t be completed. File exists");
}

TEST(AppKitError, ErrorsFromExceptions) {
  const fnd::Error carried = fnd::cocoaError(CocoaErrorCode::fileReadNoSuchFile);
  const fnd::ErrorException thrown(carried);
  EXPECT_STREQ(thrown.what(), carried.localizedDescription.c_str());
  EXPECT_EQ(fnd::errorFrom(thrown), carried);

  const std::system_error system(EACCES, std::generic_category(), "mkdir /root/x");
  const fnd::Error fromSystem = fnd::errorFrom(system);
  EXPECT_EQ(fromSystem.domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(fromSystem.code, EACCES);
  EXPECT_EQ(fromSystem.localizedDescription, system.what());

  // A file system error is a system error too.
  const std::filesystem::filesystem_error copy("cannot copy", std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(fnd::errorFrom(copy).domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(fnd::errorFrom(copy).code, EEXIST);

  const std::system_error future(std::make_error_code(std::future_errc::broken_promise));
  EXPECT_EQ(fnd::errorFrom(future).domain, "future");

  const fnd::Error other = fnd::errorFrom(std::runtime_error("boom"));
  EXPECT_EQ(other, (fnd::Error{.domain = "std::runtime_error", .code = 1, .localizedDescription = "boom"}));
}

}  // namespace
