// The seam between the framework and the Wexl app: every intent and query reaches the app only through
// this protocol, which the app implements and registers with the intents runtime.
//
// Every operation is a blocking call that the intents runtime makes off the caller's thread. An
// operation that may fail throws; callers pass every failure on unchanged (no catching, wrapping or
// retrying). The app chooses which threads it uses inside each operation.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <AppIntents/IntentFile.h>
#include <Foundation/UUID.h>

#include "WexlIntents/ConnectionGlance.h"
#include "WexlIntents/Entities.h"
#include "WexlIntents/WexlMode.h"

namespace wexl {

class WexlControl {
 public:
  virtual ~WexlControl() = default;

  // 0: the connection as the app sees it now.
  virtual ConnectionGlance status() = 0;
  // 1: starts the connection with the profile in use; the glance afterwards. May fail.
  virtual ConnectionGlance connect() = 0;
  // 2: stops the connection and the tailnets with it; the glance afterwards. May fail.
  virtual ConnectionGlance disconnect() = 0;
  // 3: on when off, off when on; the glance afterwards. May fail. The default asks `status()`, then
  // disconnects a connecting or connected Wexl and connects it otherwise.
  virtual ConnectionGlance toggle();
  // 4: makes `mode` the routing mode, in use now or at the next start; the glance afterwards. May fail.
  virtual ConnectionGlance setMode(WexlMode mode) = 0;
  // 5: every profile in the app's order, the one in use marked.
  virtual std::vector<ProfileEntity> profiles() = 0;
  // 6: makes the profile the one in use (a running Wexl switches at once); the profile afterwards.
  virtual ProfileEntity useProfile(const fnd::UUID& id) = 0;
  // 7: the proxy groups of the profile in use, in the app's order, each with all its members.
  virtual std::vector<ProxyGroupEntity> proxyGroups() = 0;
  // 8: the group goes through that proxy afterwards. May fail.
  virtual void selectProxy(const std::string& proxy, const std::string& group) = 0;
  // 9: every tailnet account signed in, in the app's order. May fail.
  virtual std::vector<TailnetAccountEntity> tailnetAccounts() = 0;
  // 10: turns the account on and the others off; the text is shown as the dialog. May fail.
  virtual std::string switchTailnetAccount(const TailnetAccountEntity& account) = 0;
  // 11: the devices of the tailnets that are on. May fail.
  virtual std::vector<TailnetDeviceEntity> tailnetDevices() = 0;
  // 12: the devices that can receive files with Taildrop now. May fail.
  virtual std::vector<TailnetDeviceEntity> fileTargets() = 0;
  // 13: the exit node candidates. May fail.
  virtual std::vector<TailnetExitNodeEntity> exitNodes() = 0;
  // 14: pings the device through the tunnel. May fail.
  virtual TailnetPingEntity ping(const TailnetDeviceEntity& device) = 0;
  // 15: sends the files with Taildrop; the text is the dialog. May fail.
  virtual std::string send(const std::vector<ai::IntentFile>& files, const TailnetDeviceEntity& device) = 0;
  // 16: starts using the exit node; the text is the dialog. May fail.
  virtual std::string useExitNode(const TailnetExitNodeEntity& node) = 0;
  // 17: stops using the exit node (the profile decides again); the text is the dialog. May fail.
  virtual std::string stopUsingExitNode() = 0;
  // 18: turns use of the chosen exit node on or off. May fail.
  virtual void setExitNode(bool on) = 0;
  // 19: the connected accounts and the exit node in use.
  virtual TailnetStatusEntity tailnetStatus() = 0;
  // 20: sets Tailscale DNS for every account that is on; the text is the dialog. May fail.
  virtual std::string setTailscaleDNS(TailnetDNSChoice choice) = 0;
};

// The one error the intents raise themselves. Its message is already localized and shows verbatim.
class WexlIntentError : public std::exception {
 public:
  explicit WexlIntentError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  // The text shown to the user: the message alone, with nothing added.
  std::string localizedStringResource() const;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace wexl
