"""GNOME Shell 43 headless, on buses of its own, for the tests and the pictures of the quick settings.

The shell runs inside a mount and PID namespace of the caller's (root only): an empty tmpfs on
/run/systemd, so that it does not ask logind for a seat, and every process started inside ends with
the namespace however the caller ends. It gets a private session bus (the build tree's services and the
standard session service folders) and a private "system" bus, a fresh HOME with accessibility on and
the given extensions enabled, and runs in unsafe mode so that org.gnome.Shell.Eval and the screenshot
interface answer.

    in_namespace(argv)                 re-runs the program inside the namespace; returns there
    ShellSession(build, extensions)    a context manager: the buses, the settings, the shell, the app's places
"""
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
_MARKER = "HEADLESS_SHELL_NAMESPACE"
APP = "co.vek.wexl"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"


class Skipped(Exception):
    pass


def skip(reason):
    print("SKIPPED: " + reason, flush=True)
    sys.exit(SKIP)


def _die_with_parent():
    # The namespace's first process (unshare) goes when the caller goes: PR_SET_PDEATHSIG, SIGKILL.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def in_namespace(argv):
    """Makes sure the rest of the program runs inside a mount and PID namespace with /run/systemd empty:
    outside, runs `argv` again inside one and exits with its status (77 when it cannot be had here)."""
    if os.environ.get(_MARKER) == "inside":
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run/systemd"],
                          capture_output=True).returncode != 0:
            skip("an empty /run/systemd cannot be mounted in the namespace")
        return
    if os.geteuid() != 0:
        skip("the headless shell needs root, for a mount namespace of its own")
    for program in ("gnome-shell", "unshare", "dbus-daemon", "gsettings"):
        if not shutil.which(program):
            skip(program + " is not installed")
    if not os.path.isdir("/run/systemd"):
        skip("there is no /run/systemd to cover")
    probe = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc", "--",
                            "mount", "-t", "tmpfs", "tmpfs", "/run/systemd"], capture_output=True, text=True)
    if probe.returncode != 0:
        skip("unshare cannot make a mount namespace here: " + probe.stderr.strip()[:200])
    env = dict(os.environ, **{_MARKER: "inside"})
    child = subprocess.Popen(["unshare", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child", "--",
                              sys.executable, *argv], env=env, preexec_fn=_die_with_parent)
    try:
        sys.exit(child.wait())
    except KeyboardInterrupt:
        child.kill()
        sys.exit(child.wait())


def _bus_config(kind, directory, service_dirs, standard):
    lines = ['<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"',
             ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">',
             "<busconfig>", "  <type>%s</type>" % kind, "  <keep_umask/>",
             "  <listen>unix:dir=%s</listen>" % directory, "  <auth>EXTERNAL</auth>"]
    lines += ["  <servicedir>%s</servicedir>" % d for d in service_dirs]
    if standard:
        lines.append("  <standard_session_servicedirs/>")
    lines += ['  <policy context="default">', '    <allow send_destination="*" eavesdrop="true"/>',
              '    <allow eavesdrop="true"/>', '    <allow own="*"/>', "  </policy>", "</busconfig>"]
    return "\n".join(lines) + "\n"


class ShellSession:
    """The shell and what it needs, from __enter__ to __exit__. `extensions` maps a uuid to its folder
    (None for one installed on the machine)."""

    def __init__(self, build, extensions, plugin=None, wexl=None, size="1280x800", services=True, settings=(),
                 enabled=None, log=None):
        self.build = os.path.abspath(build)
        self.services = services  # whether the bus starts the build tree's services
        self.extensions = extensions
        self.enabled = list(extensions) if enabled is None else enabled  # the uuids enabled at the start
        self.wexl = wexl or os.path.join(self.build, "bin", "wexl")
        self.host = os.path.join(self.build, "bin", "widget-host")
        self.plugin = plugin or os.path.join(self.build, "lib", "wexl", "widgets", "WexlWidgets.so")
        self.size = size
        self.settings = list(settings)  # more (schema, key, value) to set before the shell starts
        self.log = log
        self.processes = []
        self.root = None

    # ---- Setting up

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _start(self):
        self.root = tempfile.mkdtemp(prefix="headless-shell-")
        os.chmod(self.root, 0o700)
        self.home = os.path.join(self.root, "home")
        data = os.path.join(self.home, ".local", "share")
        for d in ("home", "run", "containers", "system", "session"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        os.makedirs(os.path.join(data, "app-intents", "apps"))
        os.makedirs(os.path.join(data, "gnome-shell", "extensions"))
        with open(os.path.join(data, "app-intents", "apps", APP + ".json"), "w") as f:
            json.dump({"program": self.wexl, "arguments": ["intents", "perform"]}, f)
        # The shell has told this user once that it cannot lock the screen without GDM: no banner.
        open(os.path.join(data, "gnome-shell", "lock-warning-shown"), "w").close()
        # The build's icons (the app's status icons among them), as an installed app's would be found.
        os.makedirs(os.path.join(data, "icons"))
        os.symlink(os.path.join(self.build, "share", "icons", "hicolor"), os.path.join(data, "icons", "hicolor"))
        for uuid, folder in self.extensions.items():
            if folder:
                os.symlink(os.path.abspath(folder), os.path.join(data, "gnome-shell", "extensions", uuid))

        keep = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "TZ", "TERM")}
        self.env = dict(keep, HOME=self.home, XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
                        APP_GROUP_CONTAINERS=os.path.join(self.root, "containers"), WIDGET_PLUGIN=self.plugin,
                        LC_ALL="C.UTF-8", XDG_CURRENT_DESKTOP="GNOME", ASAN_OPTIONS="detect_leaks=0")
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self._bus("system", [], False)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._bus(
            "session", [os.path.join(self.build, "share", "dbus-1", "services")] if self.services else [], True)

        enabled = "[%s]" % ", ".join("'%s'" % u for u in self.enabled)
        for schema, key, value in (("org.gnome.desktop.interface", "toolkit-accessibility", "true"),
                                   ("org.gnome.desktop.interface", "enable-animations", "false"),
                                   ("org.gnome.shell", "disable-user-extensions", "false"),
                                   ("org.gnome.shell", "enabled-extensions", enabled), *self.settings):
            r = subprocess.run(["gsettings", "set", schema, key, value], env=self.env, capture_output=True,
                               text=True, timeout=30)
            if r.returncode != 0:
                raise RuntimeError("gsettings set %s %s failed: %s" % (schema, key, r.stderr))

        from gi.repository import Gio  # late: only inside the namespace
        self.Gio = Gio
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

        self.shell_log = os.path.join(self.root, "shell.log")
        log = open(self.shell_log, "w")
        shell = subprocess.Popen(["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", self.size,
                                  "--unsafe-mode"], env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, preexec_fn=_no_core)
        log.close()
        self.shell = shell
        self.processes.append(shell)
        self.wait_for(lambda: self._started(), 30, "the shell on the session bus")

    def _bus(self, kind, service_dirs, standard):
        directory = os.path.join(self.root, kind)
        config = os.path.join(directory, "bus.conf")
        with open(config, "w") as f:
            f.write(_bus_config(kind, directory, service_dirs, standard))
        with open(os.path.join(self.root, kind + "-bus.log"), "w") as log:
            daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                       "--print-address=1"], env=self.env, stdout=subprocess.PIPE, stderr=log,
                                      stdin=subprocess.DEVNULL, text=True)
        self.processes.append(daemon)
        address = daemon.stdout.readline().strip()
        if not address:
            raise RuntimeError("the %s bus did not start" % kind)
        return address

    def _started(self):
        if self.shell.poll() is not None:
            raise RuntimeError("the shell exited with %s:\n%s" % (self.shell.returncode, self.shell_output()))
        try:
            return self.eval("Main.layoutManager._startingUp") is False
        except Exception:
            return False

    # ---- Using it

    def call(self, name, path, interface, method, parameters=None, reply=None, timeout=30):
        from gi.repository import GLib
        result = self.bus.call_sync(name, path, interface, method, parameters,
                                    GLib.VariantType(reply) if reply else None, self.Gio.DBusCallFlags.NONE,
                                    int(timeout * 1000), None)
        return result.unpack() if result is not None else None

    @staticmethod
    def variant(signature, value):
        from gi.repository import GLib
        return GLib.Variant(signature, value)

    def eval(self, script):
        """What `script` evaluates to in the shell, through JSON."""
        from gi.repository import GLib
        ok, out = self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                            GLib.Variant("(s)", (script,)), "(bs)")
        if not ok:
            raise RuntimeError("Eval failed: %s\n%s" % (out, script))
        return json.loads(out) if out else None

    def extension_info(self, uuid):
        from gi.repository import GLib
        return self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                         GLib.Variant("(s)", (uuid,)), "(a{sv})")[0]

    def run(self, *command, check=True):
        r = subprocess.run(list(command), env=self.env, capture_output=True, text=True, timeout=60)
        if check and r.returncode != 0:
            raise RuntimeError("%s failed (%d): %s%s" % (" ".join(command), r.returncode, r.stdout, r.stderr))
        return r

    def app(self, *arguments):
        return self.run(self.wexl, *arguments)

    def widget_host(self, *arguments):
        return self.run(self.host, *arguments)

    def start(self, *command, **options):
        """A process of the caller's on the session, ended at the close."""
        p = subprocess.Popen(list(command), env=self.env, stdin=subprocess.DEVNULL, **options)
        self.processes.append(p)
        return p

    def screenshot(self, path):
        from gi.repository import GLib
        ok, used = self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                             "org.gnome.Shell.Screenshot", "Screenshot", GLib.Variant("(bbs)", (False, False, path)),
                             "(bs)")
        if not ok:
            raise RuntimeError("the shell took no screenshot")
        return used

    def wait_for(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = condition()
            if last:
                return last
            time.sleep(0.1)
        raise TimeoutError("waited %g s for %s (last: %r)" % (timeout, what, last))

    def shell_output(self, lines=40):
        try:
            with open(self.shell_log, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    # ---- Ending

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # What the buses started (the services, dconf, the accessibility bus) is ours to end too: inside the
        # PID namespace every other process is.
        _end_others()
        if self.root:
            if self.log and os.path.exists(os.path.join(self.root, "shell.log")):
                shutil.copy(os.path.join(self.root, "shell.log"), self.log)
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None


def _no_core():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def _end_others():
    if os.environ.get(_MARKER) != "inside" or os.getpid() != 1:
        return
    others = lambda: [int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) != 1]
    for sig, wait in ((signal.SIGTERM, 3), (signal.SIGKILL, 3)):
        for pid in others():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                while os.waitpid(-1, os.WNOHANG)[0] > 0:
                    pass
            except ChildProcessError:
                pass
            if not others():
                return
            time.sleep(0.05)
