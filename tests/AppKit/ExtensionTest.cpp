// Extension requests end once; view controllers load their view once, on the main actor; the extension
// entry point runs a principal controller until it ends the request.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AppKit/Extension.h"
#include "AppKit/MainActor.h"
#include "AppKit/ViewController.h"

namespace {

using ak::ExtensionContext;
using ak::ExtensionItem;

ExtensionItem textItem(std::string text) {
  ExtensionItem item;
  item.contentText = std::move(text);
  return item;
}

const fnd::Error kFirstError = fnd::cocoaError(fnd::CocoaErrorCode::fileReadNoSuchFile);
const fnd::Error kSecondError = fnd::posixError(EIO, "write");

TEST(AppKitExtensionContext, OnlyTheFirstEndCounts) {
  using Step = std::function<void(ExtensionContext&, int& handlerCalls)>;
  const Step completeA = [](ExtensionContext& c, int& calls) {
    c.completeRequest({textItem("A")}, [&](bool expired) {
      EXPECT_FALSE(expired);
      ++calls;
    });
  };
  const Step completeB = [](ExtensionContext& c, int& calls) {
    c.completeRequest({textItem("B")}, [&](bool) { ++calls; });
  };
  const Step cancelFirst = [](ExtensionContext& c, int&) { c.cancelRequest(kFirstError); };
  const Step cancelSecond = [](ExtensionContext& c, int&) { c.cancelRequest(kSecondError); };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool completed;
    std::optional<fnd::Error> error;
    std::optional<std::string> returnedText;
    int handlerCalls;
  };
  const Case cases[] = {
      {"completed", {completeA}, true, std::nullopt, "A", 1},
      {"completed, then cancelled", {completeA, cancelFirst}, true, std::nullopt, "A", 1},
      {"completed twice", {completeA, completeB}, true, std::nullopt, "A", 1},
      {"cancelled", {cancelFirst}, false, kFirstError, std::nullopt, 0},
      {"cancelled, then completed", {cancelFirst, completeB}, false, kFirstError, std::nullopt, 0},
      {"cancelled twice", {cancelFirst, cancelSecond}, false, kFirstError, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExtensionContext context({});
    EXPECT_FALSE(context.outcome());
    int handlerCalls = 0;
    ::testing::internal::CaptureStderr();
    for (const Step& step : c.steps) step(context, handlerCalls);
    const std::string complaints = ::testing::internal::GetCapturedStderr();
    // Every call after the first is reported as the programming error it is.
    EXPECT_EQ(complaints.empty(), c.steps.size() == 1) << complaints;
    const std::optional<ExtensionContext::Outcome> outcome = context.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->completed, c.completed);
    EXPECT_EQ(outcome->error, c.error);
    ASSERT_EQ(outcome->returned.size(), c.returnedText ? 1u : 0u);
    if (c.returnedText) {
      EXPECT_EQ(outcome->returned[0].contentText, c.returnedText);
    }
    EXPECT_EQ(handlerCalls, c.handlerCalls);
  }
}

TEST(AppKitExtensionContext, TheHostWaitsForTheOutcomeAndSeesItsItems) {
  ExtensionContext context({std::any(textItem("shared")), std::any(7)});
  ASSERT_EQ(context.inputItems().size(), 2u);
  EXPECT_EQ(std::any_cast<ExtensionItem>(context.inputItems()[0]).contentText, "shared");
  EXPECT_EQ(std::any_cast<int>(context.inputItems()[1]), 7);
  std::thread extension([&] { context.cancelRequest(kFirstError); });
  const ExtensionContext::Outcome outcome = context.waitForOutcome();
  extension.join();
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(outcome.error, kFirstError);
}

// Records what the platform calls on it, in order.
class RecordingController : public ak::ViewController {
 public:
  explicit RecordingController(std::vector<std::string>& log) : log_(log) {}
  void loadView() override {
    log_.push_back("loadView");
    setView(std::make_unique<ak::View>(ak::Rect{.x = 0, .y = 0, .width = 1, .height = 1}));
  }
  void viewDidLoad() override {
    ak::ViewController::viewDidLoad();
    log_.push_back("viewDidLoad");
    (void)view();  // the view is there already; no second load
  }

 private:
  std::vector<std::string>& log_;
};

TEST(AppKitViewController, LoadsItsViewOnceOnFirstUse) {
  std::vector<std::string> log;
  RecordingController controller(log);
  EXPECT_FALSE(controller.isViewLoaded());
  EXPECT_EQ(controller.view().frame, (ak::Rect{.x = 0, .y = 0, .width = 1, .height = 1}));
  ak::View* first = &controller.view();
  EXPECT_TRUE(controller.isViewLoaded());
  EXPECT_EQ(log, (std::vector<std::string>{"loadView", "viewDidLoad"}));
  EXPECT_EQ(&controller.view(), first);

  // Unloaded, the view is loaded again on the next use.
  controller.setView(nullptr);
  EXPECT_FALSE(controller.isViewLoaded());
  (void)controller.view();
  EXPECT_EQ(log.size(), 4u);
}

TEST(AppKitViewController, DefaultsAndTheirFailures) {
  ak::ViewController plain;
  EXPECT_EQ(plain.view().frame, ak::Rect{});
  EXPECT_EQ(plain.extensionContext(), nullptr);
  ExtensionContext context({});
  plain.setExtensionContext(&context);
  EXPECT_EQ(plain.extensionContext(), &context);

  struct Viewless : ak::ViewController {
    void loadView() override {}
  } viewless;
  EXPECT_THROW(viewless.view(), std::logic_error);
}

TEST(AppKitViewControllerDeathTest, UseOffTheMainActorIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ak::ViewController controller;
  EXPECT_DEATH(std::thread([&] { (void)controller.view(); }).join(), "called off the main actor");
}

// A principal that does what a share controller does: starts its flow from viewDidLoad on the main
// actor, waits there for an attachment to load, and ends the request with what it found.
class AwaitingController : public ak::ViewController {
 public:
  struct Seen {
    std::vector<std::string> steps;
    std::thread::id flowThread;
    bool hadContext = false;
  };
  explicit AwaitingController(Seen& seen) : seen_(seen) {}

  void loadView() override {
    seen_.steps.push_back("loadView");
    ak::ViewController::loadView();
  }
  void viewDidLoad() override {
    seen_.steps.push_back("viewDidLoad");
    ak::MainActor::post([this] { flow(); });
  }

 private:
  void flow() {
    seen_.flowThread = std::this_thread::get_id();
    ExtensionContext* context = extensionContext();
    seen_.hadContext = context != nullptr;
    if (context == nullptr) return;
    for (const std::any& input : context->inputItems()) {
      const auto* item = std::any_cast<ExtensionItem>(&input);
      if (item == nullptr || !item->attachments) continue;
      for (const auto& provider : *item->attachments) {
        try {
          const fnd::URL url = provider->loadURL().get();  // blocks the main actor, as the flow does
          ExtensionItem found;
          found.contentText = url.absoluteString();
          context->completeRequest({found});
          return;
        } catch (const fnd::ErrorException&) {
        }
      }
    }
    context->cancelRequest(fnd::cocoaError(fnd::CocoaErrorCode::fileReadNoSuchFile));
  }

  Seen& seen_;
};

std::shared_ptr<ak::ItemProvider> provider(const std::function<void(ak::ItemProvider&)>& registerAll) {
  auto made = std::make_shared<ak::ItemProvider>();
  registerAll(*made);
  return made;
}

TEST(AppKitExtensionMain, RunsThePrincipalUntilItEndsTheRequest) {
  struct Case {
    const char* what;
    std::vector<std::any> inputs;
    bool completed;
    std::optional<std::string> returnedText;
  };
  ExtensionItem link;
  link.attachments = {provider([](ak::ItemProvider& p) {
                        p.registerData("public.png", {1, 2});
                      }),
                      provider([](ak::ItemProvider& p) { p.registerText("https://example.com/shared"); })};
  ExtensionItem picture;
  picture.attachments = {provider([](ak::ItemProvider& p) { p.registerData("public.png", {1, 2}); })};
  const Case cases[] = {
      {"a link among other things",
       {std::any(std::string("not an item")), std::any(textItem("")), std::any(link)},
       true,
       "https://example.com/shared"},
      {"nothing that is a link", {std::any(picture)}, false, std::nullopt},
      {"no input at all", {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AwaitingController::Seen seen;
    bool destroyedBeforeReturn = false;
    struct Tracked : AwaitingController {
      Tracked(Seen& seen, bool& destroyed) : AwaitingController(seen), destroyed_(destroyed) {}
      ~Tracked() override { destroyed_ = true; }
      bool& destroyed_;
    };
    const ExtensionContext::Outcome outcome =
        ak::extensionMain([&] { return std::make_unique<Tracked>(seen, destroyedBeforeReturn); }, c.inputs);
    EXPECT_EQ(outcome.completed, c.completed);
    EXPECT_EQ(outcome.error.has_value(), !c.completed);
    if (c.returnedText) {
      ASSERT_EQ(outcome.returned.size(), 1u);
      EXPECT_EQ(outcome.returned[0].contentText, c.returnedText);
    }
    EXPECT_EQ(seen.steps, (std::vector<std::string>{"loadView", "viewDidLoad"}));
    EXPECT_TRUE(seen.hadContext);
    EXPECT_EQ(seen.flowThread, std::this_thread::get_id());  // the caller's thread is the main actor
    EXPECT_TRUE(destroyedBeforeReturn);
  }
}

TEST(AppKitExtensionMain, APrincipalIsRequired) {
  EXPECT_THROW(ak::extensionMain([] { return std::unique_ptr<ak::ViewController>(); }, {}), std::invalid_argument);
}

}  // namespace
