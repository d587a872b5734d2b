// The reference app's implementation of the control protocol, over the sample world of SampleCatalog.h
// and SampleState.h, kept by SampleStore.h.
//
// Every operation is one look at, or one read-modify-write of, the state file under its lock, so
// successive runs of `wexl` and concurrent callers see each other's changes and none is lost. The
// connection is a state machine, off → starting → running → stopping → off, and the tunnel status file is
// its truth: every operation takes the connection from the record there (whoever wrote it), and each step
// writes the next record (a fresh session id on every start, the revision counting up from 1) and
// publishes the connection glance in the shared defaults. Only changes write what others read: the
// operations that look (`status`, the lists, `ping`, `tailnetStatus`) leave the status file and the
// glances as they are. Tailnet pings, Taildrop and Tailscale DNS are simulated and say so in their texts.
//
// Refusals throw `Refusal` (a std::runtime_error) with a one-line message; failures of the file system
// throw std::system_error. The operations that may not fail (`status`, `profiles`, `proxyGroups`,
// `tailnetStatus`) report such a failure on the warnings stream and give a fallback instead.
//
// Every operation reads "now" once, from the clock the object was given (the system clock by default),
// for the records it writes, the glances it publishes and the times it reports.
//
// Thread safety: the object holds no mutable state; its operations may run on any thread at once.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include <Foundation/Clock.h>
#include <Foundation/Date.h>
#include <Foundation/FileDescriptor.h>

#include "App/SampleStore.h"
#include "WexlIntents/WexlControl.h"

namespace wexl::app {

class SampleWexl final : public WexlControl {
 public:
  // Uses the app group's container and reads the time from `clock`, which must outlive the object.
  // Throws Refusal when the app group has no container.
  explicit SampleWexl(std::ostream& warnings, const fnd::Clock& clock = fnd::Clock::system());
  SampleWexl();  // warnings to stderr, the system clock

  ConnectionGlance status() override;
  ConnectionGlance connect() override;
  ConnectionGlance disconnect() override;
  ConnectionGlance setMode(WexlMode mode) override;
  std::vector<ProfileEntity> profiles() override;
  ProfileEntity useProfile(const fnd::UUID& id) override;
  std::vector<ProxyGroupEntity> proxyGroups() override;
  void selectProxy(const std::string& proxy, const std::string& group) override;
  std::vector<TailnetAccountEntity> tailnetAccounts() override;
  std::string switchTailnetAccount(const TailnetAccountEntity& account) override;
  std::vector<TailnetDeviceEntity> tailnetDevices() override;
  std::vector<TailnetDeviceEntity> fileTargets() override;
  std::vector<TailnetExitNodeEntity> exitNodes() override;
  TailnetPingEntity ping(const TailnetDeviceEntity& device) override;
  std::string send(const std::vector<ai::IntentFile>& files, const TailnetDeviceEntity& device) override;
  std::string useExitNode(const TailnetExitNodeEntity& node) override;
  std::string stopUsingExitNode() override;
  void setExitNode(bool on) override;
  TailnetStatusEntity tailnetStatus() override;
  std::string setTailscaleDNS(TailnetDNSChoice choice) override;

  // A file to send whose contents are opened only when it is copied.
  struct OutgoingFile {
    std::string filename;                       // the name it is received under (its last component)
    std::function<fnd::FileDescriptor()> open;  // its contents, a regular file; throws when it cannot
  };

  // What became of the files of `sendOpened`.
  struct Delivery {
    std::string words;                  // as `send` words it, for the files that arrived; empty when none did
    std::vector<std::string> failures;  // per file, why it was not sent; empty for one that arrived
  };

  // As `send`, for files given by how to open them, so that what is sent is what `open` gives at the
  // moment of copying, whatever became of a path in between; and file by file: one that cannot be sent
  // (its name, opening or reading it, writing its copy) leaves no partial copy, and the others still go.
  // `arrived(i)` runs as soon as file i is wholly received, before the next is sent. Throws as `send`
  // does when the device takes no files, or there are none or too many; then nothing was sent.
  Delivery sendOpened(const std::vector<OutgoingFile>& files, const TailnetDeviceEntity& device,
                      const std::function<void(std::size_t)>& arrived);

  // While a session is running: rewrites its status record with the next revision, `at` now and the
  // traffic grown since. Gives whether a record was written (false while not running).
  bool refresh();

  // Where Taildrop sends to a device land: `<container>/sample-received/<device>`.
  std::string receivedFolder(const std::string& deviceName) const;
  const std::string& container() const { return store_.container(); }

  // Bytes a session has moved `elapsed` seconds after it began; grows with time.
  static TunnelStatus::Traffic trafficAfter(double elapsed);

 private:
  class Transaction;

  // The checks and the copies of both sends: file i is received under `nameOf(i)` and written by
  // `write(i, fd, path)` into the new file `fd` at `path`. Without `failures`, the first file that fails
  // fails the whole send; with it, each file's failure is recorded there and `arrived` told of the others.
  std::string receive(std::size_t count, const std::function<std::string(std::size_t)>& nameOf,
                      const std::function<void(std::size_t, int, const std::string&)>& write,
                      const TailnetDeviceEntity& device, std::vector<std::string>* failures = nullptr,
                      const std::function<void(std::size_t)>* arrived = nullptr);

  fnd::FileDescriptor openReceivedFolder(const std::string& deviceName) const;

  std::ostream* warnings_;
  const fnd::Clock* clock_;
  SampleStore store_;
};

}  // namespace wexl::app
