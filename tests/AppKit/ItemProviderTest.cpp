// Item providers: what is registered and in which order, conformance, loading URLs and file
// representations, and the promise that every completion runs exactly once on a thread of the layer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Foundation/Mutex.h>

#include "AppKit/ItemProvider.h"
#include "AppKit/MainActor.h"
#include "AppKit/UTType.h"
#include "support/TestSupport.h"

namespace {

using ak::ItemProvider;
using wexl::testing::ScopedEnv;
using wexl::testing::TemporaryDirectory;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr long kItemUnavailable = static_cast<long>(ak::ItemProviderErrorCode::itemUnavailable);
constexpr long kUnexpectedValueClass = static_cast<long>(ak::ItemProviderErrorCode::unexpectedValueClass);
constexpr long kUnavailableCoercion = static_cast<long>(ak::ItemProviderErrorCode::unavailableCoercion);

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

fnd::URL url(std::string_view text) {
  std::optional<fnd::URL> parsed = fnd::URL::fromString(text);
  if (!parsed) throw std::invalid_argument("bad test URL");
  return *parsed;
}

// What one completion saw.
struct Call {
  std::optional<fnd::URL> value = {};
  std::optional<fnd::Error> error = {};
  std::thread::id thread = {};
  bool onMainActor = false;
  bool fileExisted = false;  // file loads: the handed-over file was there during the completion
  std::string content = {};  // file loads: what it held
};

// Records the calls of completions and tells when the threads that made them have ended, after which
// no further call can come from them.
class Loads {
 public:
  std::function<void(std::optional<fnd::URL>, std::optional<fnd::Error>)> completion(int load, bool readsFile) {
    return [this, load, readsFile](std::optional<fnd::URL> value, std::optional<fnd::Error> error) {
      Call call{.value = value,
                .error = error,
                .thread = std::this_thread::get_id(),
                .onMainActor = ak::MainActor::isCurrent()};
      if (readsFile && value) {
        call.fileExisted = std::filesystem::is_regular_file(value->path());
        call.content = wexl::testing::readFile(value->path());
      }
      // Runs when this thread ends; one thread serving two loads would be counted once.
      struct ThreadEnd {
        std::function<void()> onExit;
        ~ThreadEnd() {
          if (onExit) onExit();
        }
      };
      static thread_local ThreadEnd end;
      end.onExit = [this] {
        fnd::MutexLock lock(mutex_);
        ++threadsEnded_;
        changed_.notifyAll();
      };
      fnd::MutexLock lock(mutex_);
      calls_[load].push_back(std::move(call));
      changed_.notifyAll();
    };
  }

  // Waits until `count` load threads have ended; false at the deadline.
  bool waitForThreads(std::size_t count) {
    fnd::MutexLock lock(mutex_);
    return changed_.waitFor(lock, kDeadline, [&]() REQUIRES(mutex_) { return threadsEnded_ >= count; });
  }

  std::vector<Call> callsOf(int load) {
    fnd::MutexLock lock(mutex_);
    return calls_[load];
  }

 private:
  fnd::Mutex mutex_;
  fnd::ConditionVariable changed_;
  std::map<int, std::vector<Call>> calls_ GUARDED_BY(mutex_);
  std::size_t threadsEnded_ GUARDED_BY(mutex_) = 0;
};

// The one call a load made, checked to be off the caller's thread and off the main actor.
Call onlyCall(Loads& loads, int load, std::thread::id caller) {
  const std::vector<Call> calls = loads.callsOf(load);
  EXPECT_EQ(calls.size(), 1u) << "load " << load;
  if (calls.empty()) return {};
  EXPECT_NE(calls[0].thread, caller);
  EXPECT_FALSE(calls[0].onMainActor);
  return calls[0];
}

TEST(AppKitItemProvider, RegisteredIdentifiersKeepRegistrationOrder) {
  TemporaryDirectory temporary;
  struct Case {
    const char* what;
    std::function<void(ItemProvider&)> registerAll;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a web link offers only a URL",
       [](ItemProvider& p) { p.registerURL(url("https://example.com/a")); },
       {"public.url"}},
      {"a file URL offers itself as a file URL first",
       [](ItemProvider& p) { p.registerURL(fnd::URL::fileURL("/srv/photo.jpg")); },
       {"public.file-url", "public.url"}},
      {"everything in the order given",
       [&](ItemProvider& p) {
         p.registerData("public.png", bytes("png"));
         p.registerText("hello");
         p.registerFile("public.jpeg", fnd::URL::fileURL(temporary.path() + "/x.jpg"));
         p.registerURL(url("https://example.com"));
       },
       {"public.png", "public.utf8-plain-text", "public.jpeg", "public.url"}},
      {"a second registration of a type changes nothing",
       [](ItemProvider& p) {
         p.registerText("first");
         p.registerData("public.png", bytes("png"));
         p.registerText("second");
       },
       {"public.utf8-plain-text", "public.png"}},
      {"nothing", [](ItemProvider&) {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItemProvider provider;
    c.registerAll(provider);
    EXPECT_EQ(provider.registeredTypeIdentifiers(), c.expected);
  }
  ItemProvider provider;
  EXPECT_THROW(provider.registerFile("public.jpeg", url("https://example.com/x.jpg")), std::invalid_argument);
  EXPECT_TRUE(provider.registeredTypeIdentifiers().empty());
}

TEST(AppKitItemProvider, ConformanceAsksEveryRegisteredType) {
  ItemProvider text;
  text.registerText("hello");
  ItemProvider file;
  file.registerURL(fnd::URL::fileURL("/srv/a.pdf"));
  ItemProvider custom;
  custom.registerData("com.example.thing", bytes("?"));
  custom.registerData("public.jpeg", bytes("jpeg"));
  struct Case {
    const ItemProvider* provider;
    const char* type;
    bool expected;
  };
  const Case cases[] = {
      {&text, "public.utf8-plain-text", true},
      {&text, "public.plain-text", true},
      {&text, "public.text", true},
      {&text, "public.data", true},
      {&text, "public.content", true},
      {&text, "public.url", false},
      {&text, "public.html", false},
      {&file, "public.file-url", true},
      {&file, "public.url", true},
      {&file, "public.data", true},
      {&file, "public.text", false},
      {&custom, "com.example.thing", true},
      {&custom, "public.image", true},
      {&custom, "public.text", false},
      {&custom, "com.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.provider->hasItemConformingTo(c.type), c.expected);
  }
}

struct URLCase {
  const char* what;
  std::function<void(ItemProvider&)> registerAll;
  std::optional<std::string> expected;  // the loaded URL's text; none: an error
  long errorCode = 0;
};

TEST(AppKitItemProvider, LoadsURLsFromURLsAndFromTextThatIsOne) {
  const URLCase cases[] = {
      {"a registered URL", [](ItemProvider& p) { p.registerURL(url("https://example.com/a?b=c#d")); },
       "https://example.com/a?b=c#d"},
      {"a file URL", [](ItemProvider& p) { p.registerURL(fnd::URL::fileURL("/srv/a b.txt")); },
       "file:///srv/a%20b.txt"},
      {"the URL before text",
       [](ItemProvider& p) {
         p.registerText("https://text.example");
         p.registerURL(url("https://url.example"));
       },
       "https://url.example"},
      {"data registered as a URL", [](ItemProvider& p) { p.registerData("public.url", bytes("wexl://home")); },
       "wexl://home"},
      {"data registered as a URL that holds no URL",
       [](ItemProvider& p) { p.registerData("public.url", bytes("not a url")); }, std::nullopt, kUnexpectedValueClass},
      {"text that is an absolute URL", [](ItemProvider& p) { p.registerText("mailto:someone@example.com"); },
       "mailto:someone@example.com"},
      {"text with words around a URL", [](ItemProvider& p) { p.registerText("see https://example.com"); }, std::nullopt,
       kUnavailableCoercion},
      {"text that is a relative reference", [](ItemProvider& p) { p.registerText("folder/file"); }, std::nullopt,
       kUnavailableCoercion},
      {"plain text in another encoding is not read",
       [](ItemProvider& p) { p.registerData("public.utf16-plain-text", bytes("https://example.com")); }, std::nullopt,
       kUnavailableCoercion},
      {"nothing textual", [](ItemProvider& p) { p.registerData("public.png", bytes("png")); }, std::nullopt,
       kUnavailableCoercion},
      {"nothing at all", [](ItemProvider&) {}, std::nullopt, kUnavailableCoercion},
  };
  Loads loads;
  const std::thread::id caller = std::this_thread::get_id();
  int load = 0;
  for (const URLCase& c : cases) {
    auto provider = std::make_shared<ItemProvider>();
    c.registerAll(*provider);
    provider->loadURL(loads.completion(load++, false));
    provider.reset();  // a load outlives its provider
  }
  ASSERT_TRUE(loads.waitForThreads(std::size(cases)));
  load = 0;
  for (const URLCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Call call = onlyCall(loads, load++, caller);
    ASSERT_EQ(call.value.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(call.value->absoluteString(), *c.expected);
      EXPECT_FALSE(call.error);
    } else {
      ASSERT_TRUE(call.error);
      EXPECT_EQ(call.error->domain, "NSItemProviderErrorDomain");
      EXPECT_EQ(call.error->code, c.errorCode);
    }
  }
}

TEST(AppKitItemProvider, LoadsURLsAsFutures) {
  ItemProvider link;
  link.registerText("https://example.com/page");
  EXPECT_EQ(link.loadURL().get().absoluteString(), "https://example.com/page");
  ItemProvider picture;
  picture.registerData("public.png", bytes("png"));
  try {
    picture.loadURL().get();
    ADD_FAILURE() << "a picture loaded as a URL";
  } catch (const fnd::ErrorException& e) {
    EXPECT_EQ(e.error().code, kUnavailableCoercion);
  }
}

class AppKitItemProviderFiles : public ::testing::Test {
 protected:
  // Temporary files go to a directory of the test's own, so that what is left behind shows.
  AppKitItemProviderFiles() : tmpdir_("TMPDIR", temporary_.path()) { std::filesystem::create_directory(sources_); }
  bool temporaryIsEmpty() const { return std::filesystem::is_empty(temporary_.path()); }

  TemporaryDirectory temporary_;
  TemporaryDirectory elsewhere_;
  const std::string sources_ = elsewhere_.path() + "/sources";
  ScopedEnv tmpdir_;
};

TEST_F(AppKitItemProviderFiles, WritesTheRepresentationIntoATemporaryFileForTheCompletionOnly) {
  wexl::testing::writeFile(sources_ + "/report.pdf", std::string("%PDF-1.7\0binary", 15));
  std::filesystem::create_directory(sources_ + "/folder");
  struct Case {
    const char* what;
    std::function<void(ItemProvider&)> registerAll;
    std::string requested;
    std::optional<std::string> content;  // none: an error
    std::string fileName = {};
    std::string errorDomain = {};
    long errorCode = 0;
  };
  const std::string binary("\x00\x01\xff\xfe", 4);
  const Case cases[] = {
      {"data", [&](ItemProvider& p) { p.registerData("public.png", bytes(binary)); }, "public.png", binary, "item.png"},
      {"text, asked for as plain text", [](ItemProvider& p) { p.registerText("Grüße\nzwei Zeilen"); },
       "public.plain-text", "Grüße\nzwei Zeilen", "item.txt"},
      {"the first conforming representation",
       [](ItemProvider& p) {
         p.registerData("public.png", bytes("png"));
         p.registerData("public.jpeg", bytes("jpeg"));
       },
       "public.image", "png", "item.png"},
      {"a copy of a registered file",
       [&](ItemProvider& p) { p.registerFile("com.adobe.pdf", fnd::URL::fileURL(sources_ + "/report.pdf")); },
       "public.data", std::string("%PDF-1.7\0binary", 15), "report.pdf"},
      {"a URL's text", [](ItemProvider& p) { p.registerURL(url("https://example.com/x")); }, "public.url",
       "https://example.com/x", "item"},
      {"a type not registered", [](ItemProvider& p) { p.registerText("words"); }, "public.jpeg", std::nullopt, "",
       "NSItemProviderErrorDomain", kItemUnavailable},
      {"a supertype is not a subtype", [](ItemProvider& p) { p.registerData("public.image", bytes("?")); },
       "public.png", std::nullopt, "", "NSItemProviderErrorDomain", kItemUnavailable},
      {"a registered file that is gone",
       [&](ItemProvider& p) { p.registerFile("com.adobe.pdf", fnd::URL::fileURL(sources_ + "/gone.pdf")); },
       "com.adobe.pdf", std::nullopt, "", "NSCocoaErrorDomain", 260},
      {"a registered folder",
       [&](ItemProvider& p) { p.registerFile("public.data", fnd::URL::fileURL(sources_ + "/folder")); }, "public.data",
       std::nullopt, "", "NSPOSIXErrorDomain", EISDIR},
  };
  Loads loads;
  const std::thread::id caller = std::this_thread::get_id();
  int load = 0;
  for (const Case& c : cases) {
    ItemProvider provider;
    c.registerAll(provider);
    provider.loadFileRepresentation(c.requested, loads.completion(load++, true));
  }
  ASSERT_TRUE(loads.waitForThreads(std::size(cases)));
  load = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Call call = onlyCall(loads, load++, caller);
    ASSERT_EQ(call.value.has_value(), c.content.has_value());
    if (c.content) {
      EXPECT_FALSE(call.error);
      EXPECT_TRUE(call.fileExisted);
      EXPECT_EQ(call.content, *c.content);
      const std::filesystem::path file = call.value->path();
      EXPECT_EQ(file.filename(), c.fileName);
      // In a folder of its own in the private temporary directory, both gone now.
      EXPECT_EQ(file.parent_path().parent_path(), temporary_.path());
      EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
    } else {
      ASSERT_TRUE(call.error);
      EXPECT_EQ(call.error->domain, c.errorDomain);
      EXPECT_EQ(call.error->code, c.errorCode);
    }
  }
  EXPECT_TRUE(temporaryIsEmpty());
  // The original of a copy is untouched.
  EXPECT_EQ(wexl::testing::readFile(sources_ + "/report.pdf"), std::string("%PDF-1.7\0binary", 15));
}

TEST_F(AppKitItemProviderFiles, FutureFormGivesWhatTheFunctionReturnedOnceTheFileIsGone) {
  ItemProvider provider;
  provider.registerText("kept words");
  std::string seen;
  const std::string path = provider
                               .loadFileRepresentation("public.utf8-plain-text",
                                                       [&](const fnd::URL& file) {
                                                         seen = wexl::testing::readFile(file.path());
                                                         return file.path();
                                                       })
                               .get();
  EXPECT_EQ(seen, "kept words");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(temporaryIsEmpty());

  EXPECT_THROW(
      provider.loadFileRepresentation("public.utf8-plain-text", [](const fnd::URL&) { throw std::runtime_error("no"); })
          .get(),
      std::runtime_error);
  try {
    provider.loadFileRepresentation("public.png", [](const fnd::URL&) {}).get();
    ADD_FAILURE() << "text loaded as a picture";
  } catch (const fnd::ErrorException& e) {
    EXPECT_EQ(e.error().code, kItemUnavailable);
  }
  EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(AppKitItemProviderFiles, ManyConcurrentLoadsEachCompleteOnceOffTheirCallers) {
  constexpr int kCallers = 8;
  constexpr int kLoadsPerCaller = 16;  // half URLs, half files
  auto provider = std::make_shared<ItemProvider>();
  provider->registerText("https://example.com/shared");
  Loads loads;
  std::vector<std::thread::id> callers(kCallers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&, t] {
      callers[t] = std::this_thread::get_id();
      for (int i = 0; i < kLoadsPerCaller; ++i) {
        const int load = t * kLoadsPerCaller + i;
        if (i % 2 == 0) {
          provider->loadURL(loads.completion(load, false));
        } else {
          provider->loadFileRepresentation("public.text", loads.completion(load, true));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(loads.waitForThreads(kCallers * kLoadsPerCaller));
  for (int t = 0; t < kCallers; ++t) {
    for (int i = 0; i < kLoadsPerCaller; ++i) {
      const Call call = onlyCall(loads, t * kLoadsPerCaller + i, callers[t]);
      ASSERT_TRUE(call.value);
      if (i % 2 == 0) {
        EXPECT_EQ(call.value->absoluteString(), "https://example.com/shared");
      } else {
        EXPECT_EQ(call.content, "https://example.com/shared");
      }
    }
  }
  EXPECT_TRUE(temporaryIsEmpty());
}

}  // namespace
