#include "SessionProtocol.h"

#include "NetworkExtension/SettingsArchive.h"
#include "NetworkExtension/VPNError.h"

namespace ne::detail {

namespace {

const xpc::Value* member(const xpc::Value::Dictionary& dictionary, const char* key) {
  const auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

}  // namespace

xpc::Value encodeError(const std::optional<fnd::Error>& error) {
  if (!error) return xpc::Value();
  return xpc::Value::Dictionary{
      {"domain", error->domain},
      {"code", static_cast<std::int64_t>(error->code)},
      {"localizedDescription", error->localizedDescription},
  };
}

std::optional<fnd::Error> decodeError(const xpc::Value& value) {
  if (value.isNone()) return std::nullopt;
  const xpc::Value::Dictionary* dictionary = value.asDictionary();
  const xpc::Value* domain = dictionary ? member(*dictionary, "domain") : nullptr;
  const xpc::Value* code = dictionary ? member(*dictionary, "code") : nullptr;
  const xpc::Value* description = dictionary ? member(*dictionary, "localizedDescription") : nullptr;
  if (!domain || !domain->asString() || !code || !code->asInteger() || !description || !description->asString()) {
    return vpnError(VPNErrorCode::connectionFailed, "The tunnel extension sent an error that could not be read.");
  }
  return fnd::Error{.domain = *domain->asString(),
                    .code = static_cast<long>(*code->asInteger()),
                    .localizedDescription = *description->asString()};
}

xpc::Value encodeStatus(const TunnelState& status) {
  xpc::Value::Dictionary out{
      {"status", static_cast<std::int64_t>(status.status)},
      {"dns", std::string(fnd::rawValue(status.dns))},
  };
  if (status.interfaceName) out.emplace("interfaceName", *status.interfaceName);
  if (status.settings) out.emplace("settings", archive(*status.settings));
  if (status.lastDisconnectError) out.emplace("lastDisconnectError", encodeError(status.lastDisconnectError));
  return out;
}

std::optional<TunnelState> decodeStatus(const xpc::Value& value) {
  const xpc::Value::Dictionary* dictionary = value.asDictionary();
  if (!dictionary) return std::nullopt;
  const xpc::Value* raw = member(*dictionary, "status");
  const xpc::Value* dns = member(*dictionary, "dns");
  if (!raw || !raw->asInteger() || *raw->asInteger() < 0 ||
      *raw->asInteger() > static_cast<std::int64_t>(VPNStatus::disconnecting) || !dns || !dns->asString()) {
    return std::nullopt;
  }
  TunnelState status{.status = static_cast<VPNStatus>(*raw->asInteger())};
  const std::optional<DNSState> state = fnd::fromRawValue<DNSState>(*dns->asString());
  if (!state) return std::nullopt;
  status.dns = *state;
  if (const xpc::Value* name = member(*dictionary, "interfaceName")) {
    if (!name->asString()) return std::nullopt;
    status.interfaceName = *name->asString();
  }
  if (const xpc::Value* settings = member(*dictionary, "settings")) {
    if (!settings->asBytes()) return std::nullopt;
    status.settings = unarchive(*settings->asBytes());
    if (!status.settings) return std::nullopt;
  }
  if (const xpc::Value* error = member(*dictionary, "lastDisconnectError")) {
    status.lastDisconnectError = decodeError(*error);
  }
  return status;
}

}  // namespace ne::detail
