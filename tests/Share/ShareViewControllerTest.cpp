// The share flow as the system runs it: items in, one outbox folder and one send link out, or a
// cancelled request.
#include "WexlShare/ShareViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <AppKit/Extension.h>
#include <AppKit/ItemProvider.h>
#include <AppKit/Workspace.h>
#include <Foundation/Error.h>
#include <Foundation/URLComponents.h>
#include <Foundation/UUID.h>
#include <Foundation/Mutex.h>

#include "support/TestSupport.h"

namespace wexl {
namespace {

namespace fs = std::filesystem;

// Notes the links the flow opens instead of starting a program.
class RecordingOpener : public ak::URLOpener {
 public:
  bool open(const fnd::URL& url) override {
    fnd::MutexLock lock(mutex_);
    opened_.push_back(url.absoluteString());
    return true;
  }
  std::vector<std::string> opened() const {
    fnd::MutexLock lock(mutex_);
    return opened_;
  }

 private:
  mutable fnd::Mutex mutex_;
  std::vector<std::string> opened_ GUARDED_BY(mutex_);
};

class ShareFlow : public ::testing::Test {
 protected:
  ShareFlow() : opener_(std::make_shared<RecordingOpener>()) { ak::Workspace::shared().setOpener(opener_); }
  ~ShareFlow() override { ak::Workspace::shared().setOpener(nullptr); }

  static std::shared_ptr<ak::ItemProvider> file(const std::string& path) {
    auto provider = std::make_shared<ak::ItemProvider>();
    provider->registerURL(fnd::URL::fileURL(path));
    return provider;
  }
  static std::shared_ptr<ak::ItemProvider> link(const std::string& text) {
    auto provider = std::make_shared<ak::ItemProvider>();
    provider->registerURL(*fnd::URL::fromString(text));
    return provider;
  }
  static std::shared_ptr<ak::ItemProvider> text(const std::string& words) {
    auto provider = std::make_shared<ak::ItemProvider>();
    provider->registerText(words);
    return provider;
  }
  // Runs the flow with the attachments spread over extension items as given, plus a stray non-item.
  static ak::ExtensionContext::Outcome share(std::vector<std::vector<std::shared_ptr<ak::ItemProvider>>> items) {
    std::vector<std::any> input{std::any(std::string("not an extension item"))};
    for (auto& attachments : items) {
      ak::ExtensionItem item;
      item.attachments = std::move(attachments);
      input.emplace_back(std::move(item));
    }
    input.emplace_back(ak::ExtensionItem{});  // an item without attachments adds none
    return ak::extensionMain([] { return std::make_unique<ShareViewController>(); }, std::move(input));
  }
  std::vector<fs::path> folders(const std::string& outbox) const {
    std::vector<fs::path> found;
    if (fs::exists(outbox)) {
      for (const auto& entry : fs::directory_iterator(outbox)) found.push_back(entry.path());
    }
    return found;
  }
  // The folder a send link names, under `outbox`.
  static std::string folderOf(const std::string& link, const std::string& outbox) {
    const auto items = fnd::URLComponents(*fnd::URL::fromString(link)).queryItems().value();
    EXPECT_EQ(items.size(), 1u);
    return outbox + "/" + items.front().value.value_or("");
  }
  std::vector<std::string> namesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::AppGroupRoot root_;
  std::shared_ptr<RecordingOpener> opener_;
};

TEST_F(ShareFlow, FilesLinksAndTextLandInOneFolderNamedByTheLink) {
  const std::string a = root_.root() + "/a.txt", b = root_.root() + "/b.txt";
  testing::writeFile(a, "A");
  testing::writeFile(b, "B");
  const ak::ExtensionContext::Outcome outcome =
      share({{file(a), file(b)}, {link("https://www.example.org/x"), text("hello")}, {file(a)}});
  ASSERT_TRUE(outcome.completed) << (outcome.error ? outcome.error->localizedDescription : "");
  EXPECT_TRUE(outcome.returned.empty());
  const std::vector<std::string> opened = opener_->opened();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened.front().rfind("wexl://send?folder=", 0), 0u);
  const std::string name = opened.front().substr(19);
  EXPECT_EQ(name.size(), 36u);
  EXPECT_EQ(fnd::UUID::fromString(name)->uuidString(), name) << "the folder's own, upper-case name";
  const std::string outbox = root_.container() + "/tailscale/outbox";
  const std::string folder = folderOf(opened.front(), outbox);
  EXPECT_EQ(namesIn(folder),
            (std::vector<std::string>{"Shared Text.txt", "a 2.txt", "a.txt", "b.txt", "www.example.org.url"}));
  EXPECT_EQ(testing::readFile(folder + "/a 2.txt"), "A");
}

TEST_F(ShareFlow, LooksAtTheFirstSixtyFourAttachmentsOnly) {
  std::vector<std::shared_ptr<ak::ItemProvider>> many;
  for (int i = 0; i < 70; ++i) {
    const std::string path = root_.root() + "/file-" + std::to_string(i) + ".txt";
    testing::writeFile(path, std::to_string(i));
    many.push_back(file(path));
  }
  ASSERT_TRUE(share({many}).completed);
  const std::string folder = folderOf(opener_->opened().at(0), root_.container() + "/tailscale/outbox");
  const std::vector<std::string> names = namesIn(folder);
  EXPECT_EQ(names.size(), 64u);
  EXPECT_TRUE(fs::exists(folder + "/file-63.txt"));
  EXPECT_FALSE(fs::exists(folder + "/file-64.txt"));
}

TEST_F(ShareFlow, NothingUsableCancelsWithNoSuchFileAndOpensNothing) {
  auto picture = std::make_shared<ak::ItemProvider>();
  picture->registerData("public.jpeg", {0xff, 0xd8, 0xff});
  const fnd::Error noSuchFile = fnd::cocoaError(fnd::CocoaErrorCode::fileReadNoSuchFile);
  for (auto& attachments : std::vector<std::vector<std::shared_ptr<ak::ItemProvider>>>{
           {picture},                           // neither a file, a link nor text
           {file(root_.root() + "/gone.txt")},  // a file that is not there
           {},                                  // nothing at all
       }) {
    const ak::ExtensionContext::Outcome outcome = share({attachments});
    EXPECT_FALSE(outcome.completed);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, "NSCocoaErrorDomain");
    EXPECT_EQ(outcome.error->code, 260);
    EXPECT_EQ(*outcome.error, noSuchFile);
  }
  EXPECT_TRUE(opener_->opened().empty());
  // Each cancelled share leaves its (empty) folder behind.
  const std::vector<fs::path> left = folders(root_.container() + "/tailscale/outbox");
  EXPECT_EQ(left.size(), 3u);
  for (const fs::path& folder : left) EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ShareFlow, WithoutAContainerTheTemporaryDirectoryHoldsTheOutbox) {
  testing::TemporaryDirectory temporary;
  testing::ScopedEnv noGroup("APP_GROUP_CONTAINERS", "");
  testing::ScopedEnv tmp("TMPDIR", temporary.path());
  ASSERT_TRUE(share({{text("offline")}}).completed);
  const std::string folder = folderOf(opener_->opened().at(0), temporary.path() + "/tailscale/outbox");
  EXPECT_EQ(testing::readFile(folder + "/Shared Text.txt"), "offline");
}

TEST_F(ShareFlow, AnOutboxThatCannotBeMadeCancelsWithTheFileSystemsError) {
  fs::create_directories(root_.container());
  testing::writeFile(root_.container() + "/tailscale", "a file where the outbox should be");
  const ak::ExtensionContext::Outcome outcome = share({{text("lost")}});
  EXPECT_FALSE(outcome.completed);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(outcome.error->code, ENOTDIR);
  EXPECT_TRUE(opener_->opened().empty());
}

// The send link that could not be opened was ignored and the share completed, so the share target said
// "opened" for a folder nobody would send. Now the request is cancelled with the opener's reason, and
// the folder stays in the outbox with everything that was kept.
TEST_F(ShareFlow, ALinkThatCannotBeOpenedCancelsWithTheOpenersError) {
  class Refusing final : public ak::URLOpener {
   public:
    bool open(const fnd::URL&) override { return false; }
    std::optional<fnd::Error> openReportingError(const fnd::URL&) override { return reason; }
    fnd::Error reason{.domain = "NSPOSIXErrorDomain", .code = ENOENT, .localizedDescription = "start xdg-open: gone"};
  };
  ak::Workspace::shared().setOpener(std::make_shared<Refusing>());
  const ak::ExtensionContext::Outcome outcome = share({{text("kept anyway")}});
  EXPECT_FALSE(outcome.completed);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(*outcome.error, Refusing().reason);
  const std::vector<fs::path> left = folders(root_.container() + "/tailscale/outbox");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(testing::readFile(left.front().string() + "/Shared Text.txt"), "kept anyway");
}

TEST(ShareViewControllerView, IsOneByOne) {
  ShareViewController controller;
  controller.loadView();
  const ak::Rect frame = controller.view().frame;
  EXPECT_EQ(frame.x, 0);
  EXPECT_EQ(frame.y, 0);
  EXPECT_EQ(frame.width, 1);
  EXPECT_EQ(frame.height, 1);
}

}  // namespace
}  // namespace wexl
