/*
 * Builds and throws errors whose text names the failed call and, if given, its subject, as in
 * "open /tmp/x". throwPOSIXError throws an ErrorException, the other two throwing functions a
 * std::system_error.
 */
#include "Foundation/Error.h"

#include <errno.h>

namespace fnd {

namespace {

std::string described(std::string_view call, std::string_view subject) {
  std::string what(call);
  if (!subject.empty()) {
    what.push_back(' ');
    what.append(subject);
  }
  return what;
}

}  // namespace

std::system_error systemError(int error, std::string_view call, std::string_view subject) {
  // The generic category reads `error` as an errno value.
  return std::system_error(error, std::generic_category(), described(call, subject));
}

void throwSystemError(int error, std::string_view call, std::string_view subject) {
  throw systemError(error, call, subject);
}

void throwErrno(std::string_view call, std::string_view subject) {
  const int error = errno;  // before anything else can change it
  throw systemError(error, call, subject);
}

void throwPOSIXError(int error, std::string_view call, std::string_view subject) {
  throw ErrorException(posixError(error, described(call, subject)));
}

}  // namespace fnd
