// The app's side of performing in the app: one request answered on standard output, or every call of the
// session bus answered by the running app's service.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <Bus/Bus.h>
#include <Foundation/Error.h>

#include "AppIntents/InApp.h"
#include "AppIntents/Runner.h"
#include "InAppCommon.h"

namespace ai {

namespace {

using detail::quoted;

wire::Reply errorReply(std::string_view kind, std::string message, std::optional<fnd::Error> platform = std::nullopt) {
  wire::Error e{.kind = std::string(kind), .message = std::move(message)};
  if (platform) {
    e.domain = platform->domain;
    e.code = static_cast<double>(platform->code);
  }
  return {.result = std::nullopt, .error = std::move(e)};
}

std::string encodeReply(const wire::Reply& reply) {
  try {
    return std::string(fnd::stringView(fnd::JSONEncoder().encode(reply))) + "\n";
  } catch (const fnd::EncodingError&) {
    // A message that is not valid UTF-8.
    const std::string kind = reply.error ? reply.error->kind : std::string(detail::kFailed);
    return std::string(fnd::stringView(fnd::JSONEncoder().encode(
               errorReply(kind, reply.error ? "The intent failed with an unreadable message."
                                            : "The intent's result cannot be handed back.")))) +
           "\n";
  }
}

}  // namespace

bool runsInApp(const IntentInfo& info) {
  if (info.allowedExecutionTargets) return info.allowedExecutionTargets->contains(ExecutionTarget::main);
  return info.supportedModes.contains(IntentMode::foregroundDynamic);
}

wire::Reply detail::perform(const IntentRegistry& registry, wire::Request call) {
  // By type name only: a title is for people, a call names the type.
  const std::optional<IntentInfo> info = registry.find(call.type);
  if (!info || info->typeName != call.type) {
    return errorReply(kRefused, "This app has no intent " + quoted(call.type) + ".");
  }
  if (!runsInApp(*info)) {
    return errorReply(kRefused, quoted(info->title) + " (" + info->typeName +
                                    ") does not run in the app's process; it is performed where it is called.");
  }
  std::vector<std::pair<std::string, std::string>> arguments;
  for (wire::Pair& p : call.parameters) arguments.emplace_back(std::move(p.name), std::move(p.value));
  try {
    const IntentResult result = IntentRunner().run(*info, arguments);
    wire::Result r{.dialog = result.dialog, .value = std::nullopt, .snippet = std::nullopt};
    if (result.value) {
      wire::Value v{.type = result.value->type.name,
                    .title = result.value->display.title,
                    .subtitle = result.value->display.subtitle,
                    .properties = {}};
      for (const auto& [title, value] : result.value->properties) v.properties.push_back({title, value});
      r.value = std::move(v);
    }
    if (result.snippet) r.snippet = wire::Snippet{result.snippet->typeName, result.snippet->text};
    return {.result = std::move(r), .error = std::nullopt};
  } catch (const ParameterError& e) {
    return errorReply(kParameter, e.what());
  } catch (const fnd::ErrorException& e) {
    return errorReply(kFailed, e.error().localizedDescription, e.error());
  } catch (const std::system_error& e) {
    const fnd::Error error = fnd::errorFrom(e);
    return errorReply(kFailed, error.localizedDescription, error);
  } catch (const std::exception& e) {
    return errorReply(kFailed, e.what());
  }
}

std::string answerInAppRequest(const IntentRegistry& registry, std::string_view request) {
  if (request.size() > kMaxInAppRequest) {
    return encodeReply(
        errorReply(detail::kFailed, "The request is larger than " + std::to_string(kMaxInAppRequest) + " bytes."));
  }
  wire::Request call;
  try {
    call = fnd::JSONDecoder().decode<wire::Request>(request);
  } catch (const fnd::DecodingError& e) {
    return encodeReply(errorReply(detail::kFailed, std::string("The request is not an intent call: ") + e.what()));
  }
  return encodeReply(detail::perform(registry, std::move(call)));
}

std::string inAppInterface(std::string_view appIdentifier) {
  return std::string(appIdentifier) + ".Intents1";
}

std::string inAppErrorName(std::string_view appIdentifier, InAppError::Reason reason) {
  const char* name = "Failed";
  switch (reason) {
    case InAppError::Reason::refused: name = "Refused"; break;
    case InAppError::Reason::busy: name = "Busy"; break;
    default: break;
  }
  return inAppInterface(appIdentifier) + ".Error." + name;
}

// ---- The service

struct InAppService::Job {
  std::string sender;
  bus::Call call;
  wire::Request request;
};

// Calls waiting, one line per caller, and the callers in the order they are served.
struct InAppService::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::map<std::string, std::deque<Job>> waiting;  // by caller
  std::map<std::string, std::size_t> held;          // by caller: waiting or running
  std::deque<std::string> turns;                    // callers with a call waiting, next first
  bool stopping = false;
};

namespace {

std::int64_t ticks(std::chrono::steady_clock::time_point t) {
  return t.time_since_epoch().count();
}

void answer(bus::Call& call, const std::string& app, const wire::Reply& reply) {
  if (reply.error) {
    const wire::Error& e = *reply.error;
    const std::string name = app + ".Intents1.Error." +
                             (e.kind == detail::kRefused     ? "Refused"
                              : e.kind == detail::kParameter ? "Parameter"
                              : e.kind == detail::kBusy      ? "Busy"
                                                             : "Failed");
    const std::string domain = e.domain.value_or("");
    const auto code = static_cast<std::int64_t>(e.code.value_or(0));
    call.fail(name, e.message, [domain, code](bus::Writer& w) { w.add(std::string_view(domain)).add(code); });
    return;
  }
  std::vector<std::pair<std::string, std::string>> result;
  std::vector<std::pair<std::string, std::string>> properties;
  const wire::Result& r = *reply.result;
  if (r.dialog) result.emplace_back("dialog", *r.dialog);
  if (r.value) {
    result.emplace_back("value.type", r.value->type);
    result.emplace_back("value.title", r.value->title);
    if (r.value->subtitle) result.emplace_back("value.subtitle", *r.value->subtitle);
    for (const wire::Property& p : r.value->properties) properties.emplace_back(p.title, p.value);
  }
  if (r.snippet) {
    result.emplace_back("snippet.type", r.snippet->type);
    result.emplace_back("snippet.text", r.snippet->text);
  }
  call.reply([result = std::move(result), properties = std::move(properties)](bus::Writer& w) {
    w.add(result);
    w.open('a', "(ss)");
    for (const auto& [title, value] : properties) {
      w.open('r', "ss").add(std::string_view(title)).add(std::string_view(value)).close();
    }
    w.close();
  });
}

}  // namespace

InAppService::InAppService(bus::Connection& connection, const IntentRegistry& registry, std::string appIdentifier)
    : InAppService(connection, registry, std::move(appIdentifier), Options{}) {}

InAppService::InAppService(bus::Connection& connection, const IntentRegistry& registry, std::string appIdentifier,
                           Options options)
    : registry_(registry),
      appIdentifier_(std::move(appIdentifier)),
      options_(options),
      queue_(std::make_unique<Queue>()),
      lastActivity_(ticks(std::chrono::steady_clock::now())) {
  if (!detail::validAppIdentifier(appIdentifier_) || !bus::validBusName(appIdentifier_)) {
    throw InAppError(InAppError::Reason::notDeclared, quoted(appIdentifier_) + " is not an app identifier.");
  }
  bus::Interface interface{.name = inAppInterface(appIdentifier_)};
  interface.methods.push_back(bus::Method{
      .name = "Perform",
      .in = "sa(ss)",
      .inNames = {"type", "parameters"},
      .out = "a{ss}a(ss)",
      .outNames = {"result", "properties"},
      .handler = [this](bus::Call& call) {
        wire::Request request;
        bus::Reader r = call.arguments();
        request.type = r.string();
        r.enter('a', "(ss)");
        while (r.enter('r', "ss")) {
          std::string name = r.string();
          std::string value = r.string();
          request.parameters.push_back({std::move(name), std::move(value)});
          r.exit();
        }
        r.exit();
        lastActivity_ = ticks(std::chrono::steady_clock::now());
        std::unique_lock lock(queue_->mutex);
        std::size_t& held = queue_->held[call.sender()];
        if (held >= options_.maxPerCaller) {
          if (held == 0) queue_->held.erase(call.sender());
          lock.unlock();
          answer(call, appIdentifier_,
                 errorReply(detail::kBusy, "The app is still performing " + std::to_string(options_.maxPerCaller) +
                                               " calls of this caller; this one was not performed."));
          return;
        }
        ++held;
        ++outstanding_;
        std::deque<Job>& line = queue_->waiting[call.sender()];
        if (line.empty()) queue_->turns.push_back(call.sender());
        std::string sender = call.sender();
        line.push_back(Job{std::move(sender), std::move(call), std::move(request)});
        lock.unlock();
        queue_->ready.notify_one();
      }});
  registration_ = std::make_unique<bus::Registration>(
      connection.exportInterface(bus::objectPathFor(appIdentifier_), std::move(interface)));
  for (std::size_t i = 0; i < std::max<std::size_t>(options_.workers, 1); ++i) workers_.emplace_back([this] { work(); });
}

InAppService::~InAppService() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
  for (std::thread& t : workers_) t.join();
  // Calls still waiting were not performed.
  for (auto& [sender, line] : queue_->waiting) {
    for (Job& job : line) {
      answer(job.call, appIdentifier_, errorReply(detail::kBusy, "The app is ending; the call was not performed."));
    }
  }
  registration_.reset();
}

std::chrono::steady_clock::time_point InAppService::lastActivity() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastActivity_.load()));
}

void InAppService::work() {
  for (;;) {
    std::unique_lock lock(queue_->mutex);
    queue_->ready.wait(lock, [&] { return queue_->stopping || !queue_->turns.empty(); });
    if (queue_->stopping) return;
    // The caller whose turn it is gives one call; it goes to the back of the line if it has more.
    const std::string sender = std::move(queue_->turns.front());
    queue_->turns.pop_front();
    std::deque<Job>& line = queue_->waiting[sender];
    Job job = std::move(line.front());
    line.pop_front();
    if (line.empty()) {
      queue_->waiting.erase(sender);
    } else {
      queue_->turns.push_back(sender);
    }
    lock.unlock();

    const wire::Reply reply = detail::perform(registry_, std::move(job.request));
    answer(job.call, appIdentifier_, reply);

    lock.lock();
    if (--queue_->held[sender] == 0) queue_->held.erase(sender);
    --outstanding_;
    lastActivity_ = ticks(std::chrono::steady_clock::now());
  }
}

}  // namespace ai
