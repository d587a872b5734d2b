// An app of the tests' own, started by the runtime to perform one intent call. Its first argument says
// how it behaves: "answer" performs the call against its intents; the others misbehave the ways a real
// app can ("die" after reading the call, "exit" without answering, "hang", "flood" with an endless
// answer, "garbage" for an answer that is none, "odd-code CODE" for an error whose code is CODE). "serve APP-ID" is
// the app running: it takes APP-ID on the session bus, says "listening" on stdout and answers calls until its
// standard input ends.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <AppIntents/InApp.h>
#include <Bus/Bus.h>
#include <Foundation/Error.h>

namespace {

ai::ResultValue processValue(const std::string& title) {
  return ai::ResultValue{.type = {"Echo"},
                         .display = {title, "from the app"},
                         .properties = {{"Process", std::to_string(::getpid())}, {"Empty", ""}}};
}

// Public: allowed in the main app. Gives every part a result can have.
struct EchoIntent : ai::AnyIntent {
  std::optional<std::string> text;
  static ai::IntentInfo typeInfo() {
    ai::IntentInfo info{.typeName = "EchoIntent", .title = "Echo"};
    info.allowedExecutionTargets = std::set{ai::ExecutionTarget::main};
    info.parameters = {ai::parameter("text", "Text", &EchoIntent::text)};
    info.make = [] { return std::make_unique<EchoIntent>(); };
    return info;
  }
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override {
    ai::IntentResult result;
    result.dialog = "You said \u201C" + *text + "\u201D.";
    result.value = processValue(*text);
    result.snippet = ai::Snippet{.typeName = "EchoCard", .value = {}, .text = "Card: " + *text + "\nsecond line"};
    return result;
  }
};

// Fails as it is told: with a platform error (domain and code) or a plain message.
struct FailIntent : ai::AnyIntent {
  std::optional<std::string> domain;
  std::optional<std::string> message;
  static ai::IntentInfo typeInfo() {
    ai::IntentInfo info{.typeName = "FailIntent", .title = "Fail"};
    info.allowedExecutionTargets = std::set{ai::ExecutionTarget::main, ai::ExecutionTarget::widgetExtension};
    info.parameters = {ai::parameter("message", "Message", &FailIntent::message),
                       ai::parameter("domain", "Domain", &FailIntent::domain, true)};
    info.make = [] { return std::make_unique<FailIntent>(); };
    return info;
  }
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override {
    if (domain) throw fnd::ErrorException(fnd::Error{.domain = *domain, .code = -5, .localizedDescription = *message});
    throw std::runtime_error(*message);
  }
};

// An in-app variant: the default targets, continuing in the foreground when it must.
struct TwinIntent : ai::AnyIntent {
  std::optional<bool> value;
  static ai::IntentInfo typeInfo() {
    ai::IntentInfo info{.typeName = "TwinIntent", .title = "Twin", .isDiscoverable = false};
    info.supportedModes = {ai::IntentMode::background, ai::IntentMode::foregroundDynamic};
    info.parameters = {ai::parameter("value", "On", &TwinIntent::value)};
    info.make = [] { return std::make_unique<TwinIntent>(); };
    return info;
  }
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override {
    ai::IntentResult result;
    result.value = processValue(*value ? "on" : "off");
    return result;
  }
};

// Runs where it is called: only in a widget extension.
struct ExtensionIntent : ai::AnyIntent {
  static ai::IntentInfo typeInfo() {
    ai::IntentInfo info{.typeName = "ExtensionIntent", .title = "Extension"};
    info.allowedExecutionTargets = std::set{ai::ExecutionTarget::widgetExtension};
    info.make = [] { return std::make_unique<ExtensionIntent>(); };
    return info;
  }
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override { return {.dialog = "ran in the app"}; }
};

// The default targets, in the background only: performed by the caller itself.
struct LocalIntent : ai::AnyIntent {
  static ai::IntentInfo typeInfo() {
    ai::IntentInfo info{.typeName = "LocalIntent", .title = "Local"};
    info.supportedModes = {ai::IntentMode::background};
    info.make = [] { return std::make_unique<LocalIntent>(); };
    return info;
  }
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override { return {.dialog = "ran in the app"}; }
};

std::string readAll() {
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "answer";
  ai::IntentRegistry registry;
  registry.add<EchoIntent>();
  registry.add<FailIntent>();
  registry.add<TwinIntent>();
  registry.add<ExtensionIntent>();
  registry.add<LocalIntent>();
  if (mode == "serve" && argc > 2) {
    std::unique_ptr<bus::Connection> connection = bus::Connection::session();
    if (!connection) return 1;
    std::optional<ai::InAppService> service;
    service.emplace(*connection, registry, argv[2]);
    connection->requestName(argv[2]);
    std::cout << "listening" << std::endl;
    for (;;) {
      connection->process();
      pollfd fds[3] = {{0, POLLIN, 0},
                       {connection->descriptor(), connection->events(), 0},
                       {connection->wakeDescriptor(), POLLIN, 0}};
      const auto due = connection->deadline();
      const int wait =
          due ? static_cast<int>(std::max<long long>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now()).count()))
              : -1;
      if (::poll(fds, 3, wait) < 0) return 1;
      if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
        char c;
        if (::read(0, &c, 1) <= 0) break;
      }
    }
    service.reset();
    connection->process();
    return 0;
  }
  if (mode == "answer") {
    std::cout << ai::answerInAppRequest(registry, readAll()) << std::flush;
    return 0;
  }
  if (mode == "die") {
    readAll();
    std::cerr << "about to be killed" << std::endl;
    ::raise(SIGKILL);
  }
  if (mode == "exit") {
    readAll();
    std::cerr << "fixture: the store is locked\n";
    return 3;
  }
  if (mode == "hang") {
    for (;;) ::pause();
  }
  if (mode == "flood") {
    const std::string chunk(64 * 1024, 'x');
    for (;;) {
      if (!(std::cout << chunk)) return 1;
    }
  }
  if (mode == "odd-code") {
    readAll();
    std::cout << R"({"error": {"kind": "failed", "message": "Odd.", "domain": "X", "code": )" << argv[2] << "}}\n";
    return 0;
  }
  if (mode == "garbage") {
    readAll();
    std::cout << "this is not an answer\n";
    return 0;
  }
  std::cerr << "fixture: unknown mode " << mode << '\n';
  return 2;
}
