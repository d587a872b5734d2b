// `wexl open`: the app's deep-link handler, above all the send link of a share folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/NotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "support/WexlCommand.h"

namespace wexl {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::runWexl;

constexpr const char* kShare = "4F1C2E3A-9B8D-4C7E-A1B2-C3D4E5F60718";

class OpenCommand : public ::testing::Test {
 protected:
  std::string outbox() const { return root_.container() + "/tailscale/outbox"; }
  // A share folder as the share target leaves it: two files, one in a subfolder, and a link out.
  std::string makeShare(const std::string& name = kShare) {
    const std::string folder = outbox() + "/" + name;
    fs::create_directories(folder + "/pictures");
    testing::writeFile(folder + "/notes.txt", "notes");
    testing::writeFile(folder + "/pictures/photo.jpg", "jpeg");
    fs::create_symlink(root_.root() + "/secret", folder + "/escape");
    testing::writeFile(root_.root() + "/secret", "not to be sent");
    return folder;
  }
  std::string received(const std::string& device) const { return root_.container() + "/sample-received/" + device; }

  testing::AppGroupRoot root_;
};

TEST_F(OpenCommand, SendsAShareFolderAndRemovesIt) {
  const std::string folder = makeShare();
  const std::string link = std::string("wexl://send?folder=") + kShare;
  const CommandRun run = runWexl({"open", link.c_str(), "--device", "nas"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Sent 2 files to nas", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Skipped 1 item"), std::string::npos) << run.out;
  EXPECT_EQ(testing::readFile(received("nas") + "/notes.txt"), "notes");
  EXPECT_EQ(testing::readFile(received("nas") + "/photo.jpg"), "jpeg");
  EXPECT_FALSE(fs::exists(received("nas") + "/escape")) << "links are never followed";
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(testing::readFile(root_.root() + "/secret"), "not to be sent") << "removal never follows a link";
}

TEST_F(OpenCommand, WithoutADeviceTheFirstFileTargetReceives) {
  makeShare();
  const std::string link = std::string("wexl://send?folder=") + kShare;
  const CommandRun run = runWexl({"open", link.c_str()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Sent 2 files to ", 0), 0u) << run.out;
}

TEST_F(OpenCommand, OpensNothingButAShareFolderDirectlyUnderTheOutbox) {
  const std::string folder = makeShare();
  // A real directory elsewhere, reachable through a link that looks like a share folder.
  const std::string elsewhere = root_.root() + "/elsewhere";
  fs::create_directories(elsewhere);
  testing::writeFile(elsewhere + "/private.txt", "private");
  fs::create_symlink(elsewhere, outbox() + "/0A1B2C3D-0000-4000-8000-000000000001");
  struct Row {
    std::string folder;
    int status;
  };
  std::string lower = kShare;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Row& row : {
           Row{"../../elsewhere", 2}, Row{"", 2}, Row{lower, 2},  // not the canonical text the share target writes
           Row{std::string(kShare) + "/pictures", 2},
           Row{"0A1B2C3D-0000-4000-8000-000000000001", 1},  // a link, not a directory: refused
           Row{"0A1B2C3D-0000-4000-8000-000000000002", 1},  // no such folder
       }) {
    const std::string link = "wexl://send?folder=" + row.folder;
    const CommandRun run = runWexl({"open", link.c_str(), "--device", "nas"});
    EXPECT_EQ(run.status, row.status) << row.folder << ": " << run.err;
    EXPECT_FALSE(run.err.empty()) << row.folder;
  }
  EXPECT_TRUE(fs::exists(folder)) << "a refused link leaves the share alone";
  EXPECT_TRUE(fs::exists(elsewhere + "/private.txt"));
  EXPECT_FALSE(fs::exists(received("nas")));
}

TEST_F(OpenCommand, AFailedSendKeepsTheFolder) {
  const std::string folder = makeShare();
  const std::string link = std::string("wexl://send?folder=") + kShare;
  CommandRun run = runWexl({"open", link.c_str(), "--device", "truenas"});
  EXPECT_EQ(run.status, 1) << "not a device that takes files";
  EXPECT_NE(run.err.find("those are: "), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(folder));

  const std::string empty = outbox() + "/0A1B2C3D-0000-4000-8000-000000000003";
  fs::create_directories(empty);
  const std::string emptyLink = "wexl://send?folder=0A1B2C3D-0000-4000-8000-000000000003";
  run = runWexl({"open", emptyLink.c_str()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("holds no files"), std::string::npos) << run.err;
}

// What became of a share is told as the app, in a desktop notification: every file sent, some not
// (with why), or nothing at all.
TEST_F(OpenCommand, WhatBecameOfAShareIsNotified) {
  const testing::PrivateBus bus;
  const testing::NotificationServer server(bus.address());
  const std::string link = std::string("wexl://send?folder=") + kShare;
  struct Row {
    const char* name;
    std::function<void()> prepare;
    const char* device;
    int status;
    std::string summary;
    std::string body;  // a part of it
    std::string urgency;
  };
  const std::string folder = outbox() + "/" + kShare;
  const Row rows[] = {
      {"everything sent", [&] { makeShare(); }, "nas", 0, "Sent 2 files to nas", "", "1"},
      {"one of two not sent",
       [&] {
         fs::create_directories(folder);
         testing::writeFile(folder + "/a.txt", "a");
         testing::writeFile(folder + "/line\nfeed.txt", "b");
       },
       "nas", 1, "Could not send 1 of 2 files to nas", "line\\nfeed.txt: ", "2"},
      {"the one file left, not sent again", [] {}, "nas", 1, "Could not send the file to nas",
       "line\\nfeed.txt: ", "2"},
      {"no such device", [] {}, "truenas", 1, "Could not send the shared files", "those are: ", "2"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    row.prepare();
    const CommandRun run = runWexl({"open", link.c_str(), "--device", row.device});
    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    ASSERT_TRUE(server.waitFor(i + 1));
    const testing::ReceivedNotification n = server.received().at(i);
    EXPECT_EQ(n.appName, "Wexl");
    EXPECT_EQ(n.icon, "co.vek.wexl");
    EXPECT_EQ(n.summary, row.summary);
    if (row.body.empty()) {
      EXPECT_EQ(n.body, "");
    } else {
      EXPECT_NE(n.body.find(row.body), std::string::npos) << n.body;
    }
    EXPECT_EQ(n.hints.at("urgency"), row.urgency);
  }
  // Links that send nothing say nothing.
  EXPECT_EQ(runWexl({"open", "wexl://home"}).status, 0);
  EXPECT_EQ(server.received().size(), std::size(rows));
}

// A name that is not UTF-8 made the whole share fail (the file was looked for under a percent-encoded
// name), a name with a line feed did too, and every retry sent the good files again. Each file is sent
// at most once: one that was sent leaves the folder, one that cannot be sent stays with a line saying
// why, and the folder goes once no file is left to send.
TEST_F(OpenCommand, EachFileIsSentAtMostOnce) {
  const std::string folder = outbox() + "/" + kShare;
  fs::create_directories(folder + "/pictures");
  struct Row {
    std::string name;   // below the share folder
    bool sent;          // on the first run
    std::string shown;  // how a file that stays is named in its line
  };
  const Row rows[] = {
      {"a.txt", true, ""},
      {"b\xff.txt", true, ""},
      {"line\nfeed.txt", false, "line\\nfeed.txt"},
      {"pictures/photo.jpg", true, ""},
  };
  for (const Row& row : rows) testing::writeFile(folder + "/" + row.name, "contents of " + row.name);
  const std::string link = std::string("wexl://send?folder=") + kShare;

  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const CommandRun run = runWexl({"open", link.c_str(), "--device", "nas"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    if (attempt == 1) {
      EXPECT_EQ(run.out.rfind("Sent 3 files to nas", 0), 0u) << run.out;
    } else {
      EXPECT_EQ(run.out.find("Sent"), std::string::npos) << "nothing is left to send but the file that cannot be";
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const std::string base = fs::path(row.name).filename().string();
      EXPECT_EQ(fs::exists(folder + "/" + row.name), !row.sent) << "a file sent leaves the share, one not sent stays";
      EXPECT_EQ(fs::exists(received("nas") + "/" + base), row.sent);
      if (row.sent) {
        EXPECT_EQ(testing::readFile(received("nas") + "/" + base), "contents of " + row.name);
      } else {
        EXPECT_NE(run.err.find(row.shown + " was not sent: "), std::string::npos) << run.err;
      }
    }
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(received("nas")), fs::directory_iterator()), 3)
        << "nothing is sent twice";
  }

  fs::remove(folder + "/line\nfeed.txt");
  testing::writeFile(folder + "/last.txt", "last");
  const CommandRun run = runWexl({"open", link.c_str(), "--device", "nas"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Sent 1 file to nas", 0), 0u) << run.out;
  EXPECT_EQ(testing::readFile(received("nas") + "/last.txt"), "last");
  EXPECT_FALSE(fs::exists(folder)) << "the folder goes once everything in it was sent";
}

// `wexl open` listed the share without following links but then opened each file again by its path, so
// a file swapped for a link after the listing was sent as whatever the link led to. Each file is opened
// from the folder's descriptor without following a link, and only a regular file is read.
TEST_F(OpenCommand, AFileSwappedForALinkAfterTheListingIsNotFollowed) {
  const std::string folder = makeShare();
  const std::string secret = root_.root() + "/shadow";
  testing::writeFile(secret, "root:secret");
  const std::string link = std::string("wexl://send?folder=") + kShare;
  CommandRun run{};
  {
    // The state's lock held elsewhere keeps the send waiting after the listing.
    testing::LockHolder held(root_.container() + "/sample-wexl.json.lock", testing::LockHolder::Mode::exclusive,
                             std::chrono::milliseconds(1500));
    std::thread opener([&] { run = runWexl({"open", link.c_str(), "--device", "nas"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::remove(folder + "/notes.txt");
    fs::create_symlink(secret, folder + "/notes.txt");
    opener.join();
  }
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.err.find("notes.txt"), std::string::npos) << run.err;
  if (fs::exists(received("nas"))) {
    for (const fs::directory_entry& entry : fs::directory_iterator(received("nas"))) {
      EXPECT_NE(testing::readFile(entry.path()), "root:secret") << entry.path() << " holds what the link led to";
    }
  }
  EXPECT_TRUE(fs::is_symlink(folder + "/notes.txt")) << "the link is left where it was";
  EXPECT_EQ(testing::readFile(secret), "root:secret");
}

// A container another user made first in a root everyone may write was trusted: `wexl open` followed a
// planted link in it, changed the mode of the directory it led to and wrote the shared files there, and
// `wexl status` read a status file that user wrote. Such a container is refused, and the commands say why.
TEST_F(OpenCommand, RefusesAContainerAnotherUserMadeFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  const std::string target = root_.root() + "/target";
  fs::create_directories(target);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(root_.root().c_str(), 01777), 0);
  makeShare();
  fs::create_directories(root_.container() + "/sample-received");
  fs::create_symlink(target, received("nas"));
  testing::writeFile(root_.statusPath(), R"({"report":"planted"})");
  for (const std::string& path : {root_.container(), root_.container() + "/sample-received"}) {
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }

  const std::string link = std::string("wexl://send?folder=") + kShare;
  const CommandRun open = runWexl({"open", link.c_str(), "--device", "nas"});
  EXPECT_EQ(open.status, 1) << open.out;
  EXPECT_NE(open.err.find("the app group container is not available: " + root_.container() +
                          " is owned by another user (uid 65534)"),
            std::string::npos)
      << open.err;
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the linked directory keeps its mode";
  EXPECT_TRUE(fs::is_empty(target)) << "nothing is written through the planted link";
  EXPECT_TRUE(fs::exists(outbox() + "/" + kShare));

  const CommandRun status = runWexl({"status", "--json"});
  EXPECT_EQ(status.status, 1) << "no container to read the status in is a failure";
  EXPECT_EQ(status.out, "{\"report\":\"no-container\"}\n");
  EXPECT_NE(status.err.find("is owned by another user"), std::string::npos) << status.err;
}

TEST_F(OpenCommand, OtherLinksSayWhereTheAppGoes) {
  struct Row {
    const char* url;
    int status;
    const char* out;
  };
  for (const Row& row : {
           Row{"wexl://home", 0, "Wexl opens its home screen.\n"},
           Row{"wexl://proxies?group=Auto", 0, "Wexl opens its proxies, at the group Auto.\n"},
           Row{"wexl://proxies", 0, "Wexl opens its proxies.\n"},
           Row{"wexl://tailscale", 0, "Wexl opens its Tailscale screen.\n"},
           Row{"wexl://send", 2, ""},
           Row{"wexl://elsewhere", 2, ""},
           Row{"https://example.com/", 2, ""},
       }) {
    const CommandRun run = runWexl({"open", row.url});
    EXPECT_EQ(run.status, row.status) << row.url;
    EXPECT_EQ(run.out, row.out) << row.url;
  }
}

}  // namespace
}  // namespace wexl
