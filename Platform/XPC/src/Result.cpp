#include "XPC/Result.h"

#include <array>
#include <utility>

namespace xpc {

namespace {

constexpr std::array<std::pair<ErrorCode, std::string_view>, 7> kCodeNames = {{
    {ErrorCode::connectionInterrupted, "connectionInterrupted"},
    {ErrorCode::connectionInvalid, "connectionInvalid"},
    {ErrorCode::peerRefused, "peerRefused"},
    {ErrorCode::timedOut, "timedOut"},
    {ErrorCode::noReply, "noReply"},
    {ErrorCode::badReply, "badReply"},
    {ErrorCode::invalidCall, "invalidCall"},
}};

}  // namespace

std::string_view rawValue(ErrorCode code) {
  for (const auto& [c, name] : kCodeNames) {
    if (c == code) return name;
  }
  return "unknown";
}

std::optional<ErrorCode> errorCodeFromRaw(std::string_view text) {
  for (const auto& [c, name] : kCodeNames) {
    if (name == text) return c;
  }
  return std::nullopt;
}

}  // namespace xpc
