// The tunnel service as an installed system runs it: the app, the service and their units installed under
// /opt/wexl, enabled, and a container booted with systemd-nspawn whose systemd starts the service through
// its sockets, with the unit's sandbox. boot-check.sh runs in it right after boot and records what the
// users alice (in the group wexl) and bob (not in it) get; this test judges that, against what the
// installed unit file says.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace wexl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

constexpr const char* kNspawn = "/usr/bin/systemd-nspawn";
constexpr const char* kSystemd = "/usr/lib/systemd/systemd";
constexpr const char* kPrefix = "/opt/wexl";
constexpr auto kBootLimit = 180s;

// The directives of a unit file's [Service] section, each with its values in order.
std::map<std::string, std::vector<std::string>> serviceDirectives(const std::string& unit) {
  std::map<std::string, std::vector<std::string>> directives;
  std::istringstream lines(unit);
  std::string line;
  bool inService = false;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inService = line == "[Service]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (inService && equals != std::string::npos) directives[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return directives;
}

// Whether one of the directive's lines names `value` among its words.
bool says(const std::map<std::string, std::vector<std::string>>& directives, const std::string& key,
          const std::string& value) {
  const auto found = directives.find(key);
  if (found == directives.end()) return false;
  for (const std::string& line : found->second) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word == value) return true;
    }
  }
  return false;
}

// A capability set as capsh --decode prints it ("0x...=cap_a,cap_b"), or as the unit names it
// ("CAP_A CAP_B"): the names, lower case, sorted.
std::vector<std::string> capabilityNames(std::string text) {
  if (const std::size_t equals = text.find('='); equals != std::string::npos) text = text.substr(equals + 1);
  std::replace(text.begin(), text.end(), ',', ' ');
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  std::istringstream words(text);
  std::vector<std::string> names;
  for (std::string word; words >> word;) names.push_back(word);
  std::sort(names.begin(), names.end());
  return names;
}

struct Mount {
  std::string root;
  std::vector<std::string> options;  // the mount's own (ro, nosuid, ...)
  std::string type;
  std::vector<std::string> superOptions;
};

std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

// /proc/<pid>/mountinfo by mount point; of mounts stacked on one point, the visible (last) one.
std::map<std::string, Mount> mountsOf(const std::string& mountinfo) {
  std::map<std::string, Mount> mounts;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    if (!(fields >> id >> parent >> device >> root >> point >> options)) continue;
    while (fields >> field && field != "-") {
    }
    std::string type, source, superOptions;
    fields >> type >> source >> superOptions;
    mounts[point] = Mount{root, commaList(options), type, commaList(superOptions)};
  }
  return mounts;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// What one step of boot-check.sh gave.
struct Step {
  int status = -1;  // -1: the step did not run
  std::string out;
  std::string err;
};

class TunnelUnderSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "booting a container takes root";
    for (const char* program : {kNspawn, kSystemd, "/usr/bin/systemctl", "/usr/sbin/capsh"}) {
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is missing";
    }
    if (!fs::is_directory("/run/systemd")) GTEST_SKIP() << "no /run/systemd to hide nspawn's state in";
  }

  std::string out() const { return work_.path() + "/out"; }
  std::string stage() const { return work_.path() + "/stage"; }
  std::string units() const { return work_.path() + "/root/etc/systemd/system"; }
  std::string installedUnit(const std::string& name) const {
    return stage() + kPrefix + "/lib/systemd/system/" + name;
  }

  Step step(const std::string& name) const {
    Step s;
    const std::string base = out() + "/" + name;
    if (fs::exists(base + ".status")) s.status = std::stoi(readFile(base + ".status"));
    s.out = readFile(base + ".out");
    s.err = readFile(base + ".err");
    return s;
  }

  // The app, its libraries and the tunnel installed under the prefix (staged), and the container's
  // /etc/systemd/system: the installed units, enabled as `systemctl enable` does it, and the check.
  void install() {
    for (const char* component : {"runtime", "app", "tunnel"}) {
      const testing::ProgramResult installed =
          testing::runProgram({"/usr/bin/env", "DESTDIR=" + stage(), WEXL_CMAKE, "--install", WEXL_BUILD_DIR,
                               "--prefix", kPrefix, "--component", component});
      ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
    }
    fs::create_directories(units());
    for (const char* unit : {"wexl-tunnel.service", "wexl-tunnel.socket", "wexl-tunnel-session.socket"}) {
      fs::copy_file(installedUnit(unit), units() + "/" + unit);
    }
    const testing::ProgramResult enabled =
        testing::runProgram({"/usr/bin/systemctl", "--root=" + work_.path() + "/root", "enable", "wexl-tunnel.socket",
                             "wexl-tunnel-session.socket"});
    ASSERT_EQ(enabled.exitStatus, 0) << enabled.err;
    writeFile(units() + "/wexl-check.service",
              "[Unit]\nDescription=The tunnel's checks, after boot\nWants=multi-user.target\n"
              "After=multi-user.target\nSuccessAction=exit\nFailureAction=exit\n\n"
              "[Service]\nType=oneshot\nExecStartPre=/usr/bin/touch /check/out/started\n"
              "ExecStart=/bin/bash /check/boot-check.sh\n");
    if (WEXL_SANITIZED) {
      // LeakSanitizer stops the world with ptrace(2), which the unit's system call filter refuses; the
      // leak checks run outside the sandbox, in the other tunnel tests.
      fs::create_directories(units() + "/wexl-tunnel.service.d");
      writeFile(units() + "/wexl-tunnel.service.d/sanitizer.conf",
                "[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n");
    }
    // The group the package's postinst makes, a member of it and someone else.
    writeFile(work_.path() + "/sysusers.conf",
              "g wexl -\nu alice - \"In the group wexl\"\nm alice wexl\nu bob - \"Not in the group wexl\"\n");
    fs::create_directories(out());
  }

  // Boots the container; gives its exit status (the check's), or -1 when it did not end in time.
  int boot() {
    const std::vector<std::string> arguments = {
        kNspawn, "--quiet", "--directory=/", "--volatile=yes", "--register=no", "--keep-unit",
        "--private-network", "--console=pipe", "--machine=wexl-check-" + std::to_string(::getpid()),
        "--bind=" + out() + ":/check/out", "--bind-ro=" WEXL_BOOT_CHECK ":/check/boot-check.sh",
        "--bind-ro=" + work_.path() + "/sysusers.conf:/etc/sysusers.d/wexl-check.conf",
        "--bind-ro=" + units() + ":/etc/systemd/system", "--bind-ro=" + stage() + kPrefix + ":" + kPrefix, "--boot",
        "systemd.firstboot=off", "systemd.unit=wexl-check.service"};
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string console = work_.path() + "/console.log";
    const pid_t child = ::fork();
    if (child == 0) {
      // nspawn keeps its state under /run/systemd, which need not be a file system of its own: a fresh
      // one, in a mount namespace of nspawn's own, goes with it.
      const int log = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int none = ::open("/dev/null", O_RDONLY);
      if (log < 0 || none < 0 || ::dup2(none, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ::_exit(120);
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        ::_exit(121);
      }
      ::execv(kNspawn, argv.data());
      ::_exit(122);
    }
    const auto deadline = std::chrono::steady_clock::now() + kBootLimit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        console_ = readFile(console);
        return -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    console_ = readFile(console);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testing::TemporaryDirectory work_;
  std::string console_;
};

TEST_F(TunnelUnderSystemd, AfterBootEitherSocketStartsTheSandboxedServiceForTheGroup) {
  install();
  if (HasFatalFailure()) return;
  const int booted = boot();
  if (!fs::exists(out() + "/started")) {
    // The container never came as far as the checks: the machine cannot boot one (no cgroups for it, ...).
    GTEST_SKIP() << "systemd-nspawn could not boot a container here (exit " << booted << "):\n" << console_;
  }
  ASSERT_EQ(booted, 0) << "the checks did not finish:\n" << console_;
  ASSERT_TRUE(fs::exists(out() + "/journal.status")) << "the checks stopped early:\n" << console_;
  const Step journal = step("journal");
  SCOPED_TRACE("the service's journal:\n" + journal.out);
  const auto unit = serviceDirectives(readFile(installedUnit("wexl-tunnel.service")));

  // Right after boot both sockets listen and the service waits for its first client; the session's
  // socket alone starts it.
  EXPECT_EQ(step("booted").out, "active\nactive\ninactive\n");
  const Step status = step("status-member");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "status: disconnected\n");
  EXPECT_EQ(step("started").out, "active\n");

  // The sandbox holds for real: the capabilities, no new privileges, a system call filter, and the mounts
  // the unit's file system directives make.
  ASSERT_EQ(unit.count("CapabilityBoundingSet"), 1u);
  const std::vector<std::string> allowed = capabilityNames(unit.at("CapabilityBoundingSet").front());
  EXPECT_EQ(capabilityNames(step("caps").out), allowed) << "effective capabilities";
  EXPECT_EQ(capabilityNames(step("bounding").out), allowed) << "bounding set";
  const std::string process = step("process").out;
  EXPECT_TRUE(says(unit, "NoNewPrivileges", "yes"));
  EXPECT_NE(process.find("\nNoNewPrivs:\t1\n"), std::string::npos) << process;
  EXPECT_EQ(unit.count("SystemCallFilter"), 1u);
  EXPECT_NE(process.find("\nSeccomp:\t2\n"), std::string::npos) << process;
  ASSERT_EQ(unit.count("UMask"), 1u);
  EXPECT_NE(process.find("\nUmask:\t" + unit.at("UMask").front() + "\n"), std::string::npos) << process;
  // Namespaces of its own, but the system's network: the tunnel is made for it.
  struct Namespace {
    const char* name;
    const char* directive;
    bool own;
  };
  std::map<std::string, std::pair<std::string, std::string>> namespaces;  // the service's and PID 1's
  std::istringstream listed(step("namespaces").out);
  for (std::string name, service, system; listed >> name >> service >> system;) namespaces[name] = {service, system};
  for (const Namespace& ns : std::vector<Namespace>{{"uts", "ProtectHostname", true},
                                                    {"ipc", "PrivateIPC", true},
                                                    {"mnt", "PrivateMounts", true},
                                                    {"net", "PrivateNetwork", false}}) {
    SCOPED_TRACE(ns.name);
    EXPECT_EQ(says(unit, ns.directive, "yes"), ns.own);
    ASSERT_EQ(namespaces.count(ns.name), 1u) << step("namespaces").out << step("namespaces").err;
    EXPECT_EQ(namespaces.at(ns.name).first != namespaces.at(ns.name).second, ns.own) << step("namespaces").out;
  }
  const auto readOnly = [](const Mount& m) { return has(m.options, "ro"); };
  const auto inaccessible = [](const Mount& m) {
    return has(m.options, "ro") && m.root.size() >= 17 && m.root.ends_with("/inaccessible/dir");
  };
  const auto privateTmp = [](const Mount& m) {
    return m.root.find("systemd-private-") != std::string::npos &&
           m.root.find("-wexl-tunnel.service-") != std::string::npos;
  };
  struct MountRule {
    const char* directive;
    const char* value;
    const char* mountPoint;
    std::function<bool(const Mount&)> holds;
  };
  const std::vector<MountRule> rules = {
      {"ProtectSystem", "strict", "/", readOnly},
      {"ProtectSystem", "strict", "/usr", readOnly},
      {"ReadOnlyPaths", "/run", "/run", readOnly},
      {"ProtectHome", "yes", "/home", inaccessible},
      {"ProtectHome", "yes", "/root", inaccessible},
      {"ProtectHome", "yes", "/run/user", inaccessible},
      {"PrivateTmp", "yes", "/tmp", privateTmp},
      {"PrivateTmp", "yes", "/var/tmp", privateTmp},
      {"ProtectProc", "invisible", "/proc", [](const Mount& m) { return has(m.superOptions, "hidepid=invisible"); }},
      {"ProcSubset", "pid", "/proc", [](const Mount& m) { return has(m.superOptions, "subset=pid"); }},
      {"ReadOnlyPaths", "/proc", "/proc", readOnly},
      {"PrivateDevices", "yes", "/dev", [](const Mount& m) { return m.type == "tmpfs"; }},
      {"InaccessiblePaths", "-/dev/shm", "/dev/shm", inaccessible},
      {"BindPaths", "-/dev/net/tun", "/dev/net/tun", [](const Mount&) { return true; }},  // being there is it
      {"ProtectKernelTunables", "yes", "/sys", readOnly},
      {"ProtectControlGroups", "yes", "/sys/fs/cgroup", readOnly},
  };
  const std::map<std::string, Mount> mounts = mountsOf(step("mounts").out);
  for (const MountRule& rule : rules) {
    SCOPED_TRACE(std::string(rule.directive) + "=" + rule.value + " on " + rule.mountPoint);
    EXPECT_TRUE(says(unit, rule.directive, rule.value)) << "the unit no longer says so; change this check with it";
    const auto found = mounts.find(rule.mountPoint);
    ASSERT_NE(found, mounts.end()) << step("mounts").out;
    EXPECT_TRUE(rule.holds(found->second)) << step("mounts").out;
  }

  // A member of the group uses the tunnel through the sandboxed service: its device, the packets routed
  // into it, new settings, the status, and another claim refused while this one holds it.
  const Step up = step("up");
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_NE(up.out.find("The tunnel is up on utun0 "), std::string::npos) << up.out << up.err;
  std::smatch read;
  ASSERT_TRUE(std::regex_search(up.out, read, std::regex("Read ([0-9]+) packets"))) << up.out;
  EXPECT_GE(std::stoi(read[1]), 3) << "the three datagrams routed into the tunnel";
  const Step applied = step("apply");
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "The settings are applied.\n");
  EXPECT_NE(step("link").out.find(" mtu 1380 "), std::string::npos) << step("link").out;
  EXPECT_EQ(step("status-up").out, "status: connected\ninterface: utun0\n") << step("status-up").err;
  const Step again = step("claim-again");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("held by another connection"), std::string::npos) << again.err;
  EXPECT_NE(step("link-after").status, 0) << "the device outlived the tunnel: " << step("link-after").out;

  // Someone outside the group is refused by the service's peer check and told how to join.
  std::smatch bob;
  const std::string users = step("users").out;
  ASSERT_TRUE(std::regex_search(users, bob, std::regex("uid=([0-9]+)\\(bob\\)"))) << users;
  EXPECT_NE(users.find("(alice) groups="), std::string::npos) << users;
  EXPECT_NE(users.find("(wexl)"), std::string::npos) << users;
  const std::string advice =
      "The tunnel is for members of the group wexl, and you are not one: join it with `sudo usermod -aG wexl "
      "$USER`, then log out and back in.\n";
  for (const char* name : {"status-outsider", "up-outsider"}) {
    SCOPED_TRACE(name);
    const Step refused = step(name);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the service refused this program"), std::string::npos) << refused.err;
    EXPECT_TRUE(refused.err.ends_with(advice)) << refused.err;
  }
  EXPECT_NE(journal.out.find("uid " + bob[1].str() + ", /opt/wexl/bin/wexl) (co.vek.wexl): user " + bob[1].str() +
                             " is not allowed"),
            std::string::npos);

  // The same process served everything (nothing crashed and restarted), and stopped cleanly.
  EXPECT_EQ(step("same-process").out, step("main-pid").out);
  EXPECT_EQ(step("stopped").out, "Result=success\nExecMainCode=1\nExecMainStatus=0\n");

  // systemd's own assessment of the unit as it loaded it.
  const std::string security = step("security").out;
  std::smatch exposure;
  ASSERT_TRUE(std::regex_search(security, exposure,
                                std::regex("Overall exposure level for wexl-tunnel.service: ([0-9.]+)")))
      << security << step("security").err;
  std::cout << "systemd-analyze security wexl-tunnel.service in the booted container: " << exposure[1] << "\n";
  EXPECT_LE(std::stod(exposure[1]), 3.0) << security;
}

}  // namespace
}  // namespace wexl
