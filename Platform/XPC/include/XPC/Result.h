// What a call over an XPC connection gives back: the reply's values, or an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Foundation/EnumNames.h>

#include "XPC/Value.h"

namespace xpc {

enum class ErrorCode : std::uint16_t {
  // The service went away while the call was outstanding (a client connection; the connection stays
  // usable and the next call connects again).
  connectionInterrupted = 1,
  // The connection ended for good, or could never be made.
  connectionInvalid = 2,
  // The peer did not meet the connection's peer requirement.
  peerRefused = 3,
  // A synchronous call's deadline passed first.
  timedOut = 4,
  // The remote object let go of the reply without answering.
  noReply = 5,
  // The remote object answered with values its interface does not declare.
  badReply = 6,
  // The call does not fit the remote interface, or is too large to send; it was not sent.
  invalidCall = 7,
};

// The raw names are the codes' names as written in code ("connectionInterrupted").
constexpr fnd::EnumNames<ErrorCode, 7> enumNames(ErrorCode) {
  return {
      {ErrorCode::connectionInterrupted, "connectionInterrupted"},
      {ErrorCode::connectionInvalid, "connectionInvalid"},
      {ErrorCode::peerRefused, "peerRefused"},
      {ErrorCode::timedOut, "timedOut"},
      {ErrorCode::noReply, "noReply"},
      {ErrorCode::badReply, "badReply"},
      {ErrorCode::invalidCall, "invalidCall"},
  };
}
static_assert(fnd::enumNamesCover(ErrorCode::connectionInterrupted, ErrorCode::invalidCall));

struct Error {
  ErrorCode code = ErrorCode::connectionInvalid;
  std::string message = {};
  friend bool operator==(const Error&, const Error&) = default;
};

struct Result {
  std::vector<Value> values = {};
  std::optional<Error> error = {};

  bool ok() const { return !error.has_value(); }
  static Result failure(ErrorCode code, std::string message) {
    return {.values = {}, .error = Error{code, std::move(message)}};
  }
  friend bool operator==(const Result&, const Result&) = default;
};

}  // namespace xpc
