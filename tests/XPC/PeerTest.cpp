// Peer requirements checked for real: by executable and user, against early writers, forked writers and
// other processes, on either side of the connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "XPCTestSupport.h"

namespace {

using namespace xpc;
using namespace xpc::testing;

// The service name only finds the socket. Policy rules are matched on the identifier and team in
// the requirement below, so the two strings need not agree.
constexpr char kService[] = "co.vek.test.peers";
// Read by the policy as identifier co.vek.test and team TESTTEAM. A rule must name the same
// identifier and, if it names a team at all, the same team.
constexpr char kRequirement[] =
    "anchor apple generic and certificate leaf[subject.OU] = \"TESTTEAM\" and identifier \"co.vek.test\"";

// `who` is a whole clause such as "users nobody", and `extra` is joined to it without a space, so
// it has to bring its own. rule("/bin/sh", "users nobody") gives "identifier co.vek.test team
// TESTTEAM executable /bin/sh users nobody" and a newline, which ends the rule.
std::string rule(const std::string& executable, const std::string& who, const std::string& extra = "") {
  return "identifier co.vek.test team TESTTEAM executable " + executable + " " + who + extra + "\n";
}

class XPCPeer : public ::testing::Test {
 protected:
  ServiceEnvironment environment_;
};

TEST_F(XPCPeer, ThePolicyDecidesWhoMayTalk) {
  const std::string self = ownExecutable();
  const std::string user = ownUserName();
  struct Case {
    const char* name;
    std::string policy;
    bool allowed;
  };
  // The refused rows each break one condition of a match while the rest still hold, so a check
  // that skipped that condition would let the row through. The row for another identifier leaves
  // the team out, which would fit any team, so that only the identifier can refuse it. The group
  // row puts an unknown group first to show that it is passed over and the next name still counts.
  const std::vector<Case> cases = {
      {"this program, this user", rule(self, "users " + user), true},
      {"this program, by user id", rule(self, "users " + std::to_string(::geteuid())), true},
      {"this program, by group", rule(self, "groups nosuchgroup," + ownGroupName()), true},
      {"this program, a group we are not in", rule(self, "groups nosuchgroup"), false},
      {"another program", rule("/bin/sh", "users " + user), false},
      {"another user", rule(self, "users nobody"), false},
      {"another team", "identifier co.vek.test team OTHER executable " + self + " users " + user + "\n", false},
      {"another identifier", "identifier co.vek.other executable " + self + " users " + user + "\n", false},
      {"no policy at all", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before either end exists, so this row's policy is in place whenever it is read.
    environment_.writePolicy(c.policy);
    TestService service(kService, kRequirement);
    auto client = connectTo(kService);
    const Result r = client->callSync("echo:reply:", {Value("hi")});
    if (c.allowed) {
      ASSERT_TRUE(r.ok()) << r.error->message;
      EXPECT_EQ(service.object->calls, 1);
      // Client and service run in one process here, so the peer the service sees is the test
      // itself.
      EXPECT_EQ(service.accepted().at(0)->peer().pid, ::getpid());
    } else {
      // The refused client learns that it was refused and where the policy lives, not just that the
      // connection closed before the hello.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error->code, ErrorCode::peerRefused);
      EXPECT_NE(r.error->message.find("the service refused this program"), std::string::npos) << r.error->message;
      EXPECT_NE(r.error->message.find(environment_.policyPath()), std::string::npos) << r.error->message;
      // Waits for the service's end of the connection to go before the call count is read. Reading
      // it sooner could miss a call that was dispatched late.
      ASSERT_TRUE(waitUntil([&] { return service.invalidated() == 1; }));
      EXPECT_EQ(service.object->calls, 0) << "a refused peer's call was dispatched";
    }
    client->invalidate();
  }
}

TEST_F(XPCPeer, APeerThatWritesBeforeItIsCheckedIsRefused) {
  // It might have written, then exec'd the allowed program before the check looked at it. Its bytes
  // are written before the service even accepts, so they carry the checked process's own credentials:
  // only the check for bytes already waiting can tell.
  environment_.writePolicy(rule(ownExecutable(), "users " + ownUserName()));
  // The final false holds the service back until resume() below, so the frame is already queued in
  // the socket when the connection is accepted. A running service would race its check against the
  // write.
  TestService service(kService, kRequirement, true, false);
  RawClient early(kService);
  ASSERT_TRUE(early.send(callFrame("echo:reply:", {Value(1)})));
  service.resume();
  EXPECT_TRUE(early.closedByPeer());
  ASSERT_TRUE(waitUntil([&] { return service.invalidated() == 1; }));
  EXPECT_EQ(service.object->calls, 0);

  // A peer that waits for the hello is served.
  RawClient patient(kService);
  // The hello comes after the check for waiting bytes, so the same frame sent now is not early.
  // The count goes from 0 to 1 on the very service that refused the first client.
  ASSERT_TRUE(patient.readHello());
  ASSERT_TRUE(patient.send(callFrame("echo:reply:", {Value(1)})));
  EXPECT_TRUE(waitUntil([&] { return service.object->calls == 1; }));
}

TEST_F(XPCPeer, WritesFromAnotherProcessOnAPassedSocketAreRefused) {
  environment_.writePolicy(rule(ownExecutable(), "users " + ownUserName()));
  struct Case {
    const char* name;
    bool fromChild;
  };
  // Both rows send an identical frame over an identical connection after the hello. Only the
  // process that writes differs, so only the sender's credentials can explain a different outcome.
  const std::vector<Case> cases = {
      {"the checked process", false},
      {"a forked child holding the same socket", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestService service(kService, kRequirement);
    RawClient raw(kService);
    // Taken in the parent before any fork, so the connection itself has passed its check and a
    // later refusal cannot be blamed on early bytes.
    ASSERT_TRUE(raw.readHello());
    const std::vector<std::uint8_t> frame = callFrame("echo:reply:", {Value(5)});
    if (c.fromChild) {
      const pid_t child = ::fork();
      // A fork copies only the calling thread, and locks held by others stay locked in the child.
      // The child therefore just writes a frame built beforehand and leaves with _exit(), which
      // also skips the exit handlers and the rest of the tests.
      if (child == 0) {
        const ssize_t n = ::write(raw.fd(), frame.data(), frame.size());
        ::_exit(n == static_cast<ssize_t>(frame.size()) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // Exit status 0 means that the whole frame was written, so a short or failed write is not
      // mistaken for a refusal.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(raw.closedByPeer());
      ASSERT_TRUE(waitUntil([&] { return service.invalidated() == 1; }));
      EXPECT_EQ(service.object->calls, 0) << "the child's call was dispatched";
    } else {
      ASSERT_TRUE(raw.send(frame));
      EXPECT_TRUE(waitUntil([&] { return service.object->calls == 1; }));
      EXPECT_EQ(service.invalidated(), 0);
    }
  }
}

TEST_F(XPCPeer, AnotherProgramIsCheckedByItsOwnExecutable) {
  struct Case {
    const char* name;
    std::string executable;
    std::string expected;
  };
  // The same program makes the same call in both rows, and only the executable in the policy
  // changes. The peer runs as the same user, so the user clause cannot decide it.
  const std::vector<Case> cases = {
      {"the policy names the test program", ownExecutable(), "error peerRefused"},
      {"the policy names the peer program", PeerProgram::path(), "reply across"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment_.writePolicy(rule(c.executable, "users " + ownUserName()));
    TestService service(kService, kRequirement);
    PeerProgram peer({"call", kService, "across"});
    EXPECT_EQ(peer.readLine(), c.expected);
    // rfind(..., 0) == 0 asks whether the text starts with "reply". "reply across" thus expects
    // exit status 0 and one call, and "error peerRefused" expects exit status 1 and none.
    EXPECT_EQ(peer.wait(), c.expected.rfind("reply", 0) == 0 ? 0 : 1);
    EXPECT_EQ(service.object->calls, c.expected.rfind("reply", 0) == 0 ? 1 : 0);
  }
}

TEST_F(XPCPeer, ClientsCheckTheServiceToo) {
  struct Case {
    const char* name;
    bool serviceInOtherProcess;
    std::string executable;
    bool allowed;
  };
  // Neither kind of service is given a requirement here, so the client's check alone decides each
  // row.
  const std::vector<Case> cases = {
      {"in this process, allowed", false, ownExecutable(), true},
      {"in this process, another program", false, "/bin/sh", false},
      {"in the peer program, allowed", true, PeerProgram::path(), true},
      {"in the peer program, not the one named", true, ownExecutable(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment_.writePolicy(rule(c.executable, "users " + ownUserName()));
    // One of the two is filled in each round. The client is declared after them and so lets go of
    // the connection before the service is destroyed.
    std::optional<TestService> local;
    std::optional<PeerProgram> remote;
    if (c.serviceInOtherProcess) {
      remote.emplace(std::vector<std::string>{"serve", kService});
      // The peer prints this line after its listener has resumed, so connecting is possible from
      // here on. The 0 says that it bound its own socket and was not passed one.
      ASSERT_EQ(remote->readLine(), "ready 0");
    } else {
      local.emplace(kService);
    }
    auto client = Connection::toService(kService);
    client->setRemoteInterface(testInterface());
    // Shared with the handler by value, so the counter stays valid if the handler runs after this
    // round of the loop has ended.
    auto invalidated = std::make_shared<std::atomic<int>>(0);
    client->setInvalidationHandler([invalidated] { ++*invalidated; });
    client->setPeerRequirement(kRequirement);
    // Queued before the connection starts, so that it is outstanding when the check decides.
    Outcome outcome;
    client->call("echo:reply:", {Value("checked")}, [&](Result result) { outcome.set(std::move(result)); });
    client->resume();
    // The requirement is fixed once the connection has started. Changing it later could not undo a
    // check already made.
    EXPECT_THROW(client->setPeerRequirement(kRequirement), std::logic_error);
    const std::optional<Result> answer = outcome.wait();
    ASSERT_TRUE(answer.has_value());
    const Result& r = *answer;
    if (c.allowed) {
      ASSERT_TRUE(r.ok()) << r.error->message;
      EXPECT_EQ(r.values, std::vector<Value>{Value("checked")});
      EXPECT_NE(client->peer().pid, 0);
      client->invalidate();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error->code, ErrorCode::peerRefused);
      // Nobody calls invalidate() in this branch: the refusal itself ends the connection, and the
      // handler must hear of it once.
      EXPECT_TRUE(waitUntil([&] { return *invalidated == 1; }));
      if (local) {
        EXPECT_EQ(local->object->calls, 0);
      }
    }
  }
}

TEST_F(XPCPeer, ARestartedServiceInterruptsAndIsReachedAgain) {
  PeerProgram first({"serve", kService});
  ASSERT_EQ(first.readLine(), "ready 0");
  auto client = connectTo(kService);
  auto interruptions = std::make_shared<std::atomic<int>>(0);
  auto invalidations = std::make_shared<std::atomic<int>>(0);
  client->setInterruptionHandler([interruptions] { ++*interruptions; });
  client->setInvalidationHandler([invalidations] { ++*invalidations; });
  ASSERT_TRUE(client->callSync("echo:reply:", {Value("one")}).ok());

  first.kill();  // leaves its socket file behind
  ASSERT_TRUE(waitUntil([&] { return *interruptions == 1; }));
  // A killed process has no chance to unlink its socket. The file has to be there for the next
  // step to test anything, because bind() fails on a path that exists.
  EXPECT_EQ(::access(socketPath(kService).c_str(), F_OK), 0) << "the dead service's socket file is gone";

  PeerProgram second({"serve", kService});
  ASSERT_EQ(second.readLine(), "ready 0") << "the stale socket file was not replaced";
  // The same connection object is used without any call to reconnect, so making a call is enough
  // to reach the new process.
  const Result r = client->callSync("echo:reply:", {Value("two")});
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.values, std::vector<Value>{Value("two")});
  // The death of a service counts as an interruption, which a connection survives. An invalidation
  // would have been final, and the call above could not have succeeded.
  EXPECT_EQ(*interruptions, 1);
  EXPECT_EQ(*invalidations, 0);
  client->invalidate();
}

}  // namespace
