// A second program for the cross-process tests: a service, or a client that makes one call.
//
//   xpc-test-peer serve <service>            listens until its standard input closes; says "ready <activated>"
//   xpc-test-peer call <service> <text> [requirement]
//                                            calls echo:reply: with <text>; says "reply <text>" or "error <code>"
//   xpc-test-peer origin                     says "origin <dir>", what $ORIGIN stands for in a policy read
//                                            here, or "refused <why>"
//
// With XPC_TEST_CLAIM_LISTEN_FDS set, `serve` first sets LISTEN_PID to its own pid, as the service manager
// does between fork and exec, so that sockets passed to it count as its own.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "XPC/Connection.h"
#include "XPC/Listener.h"
#include "XPC/PeerPolicy.h"

namespace {

using namespace xpc;

Interface echoInterface() {
  Interface i("TestProtocol");
  i.method("echo:reply:", {ValueKind::any}, {{ValueKind::any}});
  return i;
}

class Echo : public ExportedObject {
 public:
  void invoke(const std::string&, std::vector<Value> arguments, Reply reply) override { reply(std::move(arguments)); }
};

class Accept : public ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    connection->setExportedInterface(echoInterface());
    connection->setExportedObject(std::make_shared<Echo>());
    connection->resume();
    return true;
  }
};

int serve(const std::string& service) {
  if (::getenv("XPC_TEST_CLAIM_LISTEN_FDS") != nullptr) ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
  try {
    Accept delegate;
    Listener listener(service);
    listener.setDelegate(&delegate);
    listener.resume();
    ::printf("ready %d\n", listener.activated() ? 1 : 0);
    ::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    listener.invalidate();
    return 0;
  } catch (const std::exception& e) {
    ::printf("failed %s\n", e.what());
    return 2;
  }
}

int call(const std::string& service, const std::string& text, const char* requirement) {
  auto connection = Connection::toService(service);
  connection->setRemoteInterface(echoInterface());
  if (requirement != nullptr) connection->setPeerRequirement(requirement);
  connection->resume();
  const Result r = connection->callSync("echo:reply:", {Value(text)}, std::chrono::seconds(20));
  connection->invalidate();
  if (!r.ok()) {
    ::printf("error %s\n", std::string(fnd::rawValue(r.error->code)).c_str());
    return 1;
  }
  ::printf("reply %s\n", r.values.at(0).asString()->c_str());
  return 0;
}

int origin() {
  try {
    ::printf("origin %s\n", PeerPolicy::programDirectory().c_str());
    return 0;
  } catch (const std::runtime_error& e) {
    ::printf("refused %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "origin" && argc == 2) return origin();
  if (command == "serve" && argc == 3) return serve(argv[2]);
  if (command == "call" && (argc == 4 || argc == 5)) return call(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  ::fprintf(stderr, "usage: xpc-test-peer serve <service> | call <service> <text> [requirement]\n");
  return 64;
}
