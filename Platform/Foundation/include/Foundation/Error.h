// Errors as the platform reports them: a domain, a code in that domain and a sentence for people.
//
// Cocoa file errors carry the platform's own codes and default wording. POSIX errors carry the error
// number of this system (ENOENT, EEXIST, ...) and say which call failed. `errorFrom` turns any exception
// into an error: an `ErrorException` gives its error back, a `std::system_error` of the generic or system
// category a POSIX error, any other exception an error in a domain named after its type, code 1, as the
// platform bridges an error type it knows nothing about.
//
// A failed system call is turned into an exception in one place: `systemError` and the functions that
// throw it make a `std::system_error` of the generic category whose what() is "<call> <subject>: <the
// system's message>", so that `errorFrom` gives the same POSIX error however deep it was thrown.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <utility>

namespace fnd {

struct Error {
  std::string domain;
  long code = 0;
  std::string localizedDescription = {};

  friend bool operator==(const Error&, const Error&) = default;
};

inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

// Codes of the Cocoa error domain, as the platform numbers them.
enum class CocoaErrorCode : long {
  fileNoSuchFile = 4,
  fileReadUnknown = 256,
  fileReadNoPermission = 257,
  fileReadNoSuchFile = 260,
  fileWriteUnknown = 512,
  fileWriteNoPermission = 513,
  fileWriteFileExists = 516,
  fileWriteOutOfSpace = 640,
};

// The Cocoa error `code` with the platform's default description.
inline Error cocoaError(CocoaErrorCode code) {
  const char* text = nullptr;
  switch (code) {
    case CocoaErrorCode::fileNoSuchFile: text = "The file doesn\u2019t exist."; break;
    case CocoaErrorCode::fileReadUnknown: text = "The file couldn\u2019t be opened."; break;
    case CocoaErrorCode::fileReadNoPermission:
      text = "The file couldn\u2019t be opened because you don\u2019t have permission to view it.";
      break;
    case CocoaErrorCode::fileReadNoSuchFile:
      text = "The file couldn\u2019t be opened because there is no such file.";
      break;
    case CocoaErrorCode::fileWriteUnknown: text = "The file couldn\u2019t be saved."; break;
    case CocoaErrorCode::fileWriteNoPermission: text = "You don\u2019t have permission to save the file."; break;
    case CocoaErrorCode::fileWriteFileExists:
      text = "The file couldn\u2019t be saved because a file with the same name already exists.";
      break;
    case CocoaErrorCode::fileWriteOutOfSpace:
      text = "The file couldn\u2019t be saved because there isn\u2019t enough space.";
      break;
  }
  const long number = static_cast<long>(code);
  std::string description =
      text != nullptr ? std::string(text)
                      : "The operation couldn\u2019t be completed. (Cocoa error " + std::to_string(number) + ".)";
  return Error{.domain = kCocoaErrorDomain, .code = number, .localizedDescription = std::move(description)};
}

// The POSIX error `errnum`. `what` names the call or the step that failed ("open /a/b"); the description
// is "<what>: <the system's message>", or the platform's sentence when `what` is empty.
inline Error posixError(int errnum, std::string what) {
  const std::string message = std::generic_category().message(errnum);
  std::string description =
      what.empty() ? "The operation couldn\u2019t be completed. " + message : std::move(what) + ": " + message;
  return Error{.domain = kPOSIXErrorDomain, .code = errnum, .localizedDescription = std::move(description)};
}

// An exception that carries an error; what() is its description.
class ErrorException : public std::exception {
 public:
  explicit ErrorException(Error error) : error_(std::move(error)) {}
  const Error& error() const noexcept { return error_; }
  const char* what() const noexcept override { return error_.localizedDescription.c_str(); }

 private:
  Error error_;
};

// The failure of `call` on `subject` with error number `error`: a std::system_error of the generic
// category; what() is "<call> <subject>: <message>", or "<call>: <message>" without a subject. The call
// may be a step in words ("create a temporary file in") when no single call names it.
std::system_error systemError(int error, std::string_view call, std::string_view subject = {});
// Throws `systemError(error, call, subject)`.
[[noreturn]] void throwSystemError(int error, std::string_view call, std::string_view subject = {});
// Throws `systemError(errno, call, subject)`: for the line right after the failed call.
[[noreturn]] void throwErrno(std::string_view call, std::string_view subject = {});
// Throws the same failure as an `ErrorException` carrying `posixError`, for layers whose callers
// catch platform errors rather than system errors. `errorFrom` gives the same error for both.
[[noreturn]] void throwPOSIXError(int error, std::string_view call, std::string_view subject = {});

// The error an exception stands for (see above).
inline Error errorFrom(const std::exception& exception) {
  if (const auto* carried = dynamic_cast<const ErrorException*>(&exception)) return carried->error();
  if (const auto* system = dynamic_cast<const std::system_error*>(&exception)) {
    const std::error_code& code = system->code();
    const bool posix = code.category() == std::generic_category() || code.category() == std::system_category();
    return Error{.domain = posix ? kPOSIXErrorDomain : code.category().name(),
                 .code = code.value(),
                 .localizedDescription = system->what()};
  }
  const char* mangled = typeid(exception).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string domain = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  return Error{.domain = std::move(domain), .code = 1, .localizedDescription = exception.what()};
}

}  // namespace fnd
