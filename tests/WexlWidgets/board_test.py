#!/usr/bin/python3
"""The desktop board on a virtual X display, with the real plug-in and the reference app.

  board_test.py CASE --host WIDGET_HOST --plugin WEXL_WIDGETS --wexl WEXL [--test-plugin TEST_WIDGETS] [--shots DIR]

Cases: click (a mouse click on the power switch connects and the switch is redrawn on), onereload (on a
session bus, where the app's reload request also comes, a click still draws the widget once), invalidated
(while the intent runs the widget's invalidatable content is dimmed), menu (the window's menu changes the
rendering mode), notify (a click that fails is told with a desktop notification), appearance (the desktop's dark preference is followed), timeline (with the tests' own
plug-in, --test-plugin: redraws at entry and reload dates), idle (no CPU
time while nothing happens), keyboard (Tab to the switch, Space connects), accessibility (the accessible
objects a screen reader reads match the host's accessibility tree). Exits 77 (skipped) with the reason
when a piece it needs cannot run here.
"""
import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
CONNECTION = "co.vek.wexl.widget.connection"
APP = "co.vek.wexl"


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Environment:
    """A fresh app group container, runtime and data folders, and the app registered for intents."""

    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="board-test-")
        for d in ("containers", "data/app-intents/apps", "none", "run"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        with open(os.path.join(self.root, "data/app-intents/apps", APP + ".json"), "w") as f:
            json.dump({"program": args.wexl, "arguments": ["intents", "perform"]}, f)
        self.env = dict(os.environ)
        self.env.update({
            "APP_GROUP_CONTAINERS": os.path.join(self.root, "containers"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_DATA_DIRS": os.path.join(self.root, "none"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "WIDGET_PLUGIN": args.plugin,
            "GSK_RENDERER": "cairo",
            "GDK_BACKEND": "x11",
            # GTK keeps its caches for the life of the process; the leak checker is no help here.
            "ASAN_OPTIONS": "detect_leaks=0",
            "LC_ALL": "C.UTF-8",
        })
        for name in ("APP_INTENTS_MAIN_APP", "SYSTEM_VERSION_MAJOR", "WAYLAND_DISPLAY", "URL_OPENER"):
            self.env.pop(name, None)
        self.processes = []

    def start_display(self):
        if not shutil.which("Xvfb"):
            skip("Xvfb is not installed")
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(xvfb)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            skip("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def host(self, *arguments):
        return subprocess.run([self.args.host, *arguments], env=self.env, capture_output=True, text=True, timeout=60)

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class Board:
    """The board program, its JSON events read as they come."""

    def __init__(self, environment, *arguments, env=None):
        self.process = subprocess.Popen([environment.args.host, "board", "--json", *arguments],
                                        env=env or environment.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        environment.processes.append(self.process)
        self.events = queue.Queue()
        self.seen = []
        self.errors = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.events.put(json.loads(line))
        self.events.put(None)

    def _read_errors(self):
        for line in self.process.stderr:
            self.errors.append(line)

    def wait_for(self, matches, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                event = self.events.get(timeout=max(left, 0.01))
            except queue.Empty:
                event = "timeout"
            if event is None or event == "timeout":
                fail("no %s within %g s (exit %s); events %s; stderr %s" %
                     (what, timeout, self.process.poll(), self.seen[-6:], "".join(self.errors[-10:])))
            self.seen.append(event)
            if matches(event):
                return event

    def next_event(self, timeout):
        """The next event within `timeout` seconds, or None."""
        try:
            event = self.events.get(timeout=timeout)
        except queue.Empty:
            return None
        if event is not None:
            self.seen.append(event)
        return event

    def window(self, env):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)], env=env,
                             capture_output=True, text=True, timeout=10).stdout.split()
        check(out, "the board's window is not visible")
        return out[0]


def require_tools(*names):
    for name in names:
        if not shutil.which(name):
            skip(name + " is not installed")


def switch_of(environment, family="small"):
    """The power switch's action and accessibility element in `widget-host render --json`."""
    result = environment.host("render", CONNECTION, "--family", family, "--json")
    check(result.returncode == 0, "render failed: " + result.stderr)
    doc = json.loads(result.stdout)
    action = next((a for a in doc["actions"] if a.get("intent", {}).get("type") == "SetConnectionIntent"), None)
    check(action is not None, "the render shows no power switch: " + result.stdout[:400])
    return action, doc


def screenshot_region(env, window_origin, frame, path):
    """The screen's pixels in `frame` (points = pixels here) as RGB bytes; the whole screen kept in `path`."""
    subprocess.run(["import", "-window", "root", path], env=env, check=True, timeout=20)
    x, y = int(window_origin[0] + frame["x"]), int(window_origin[1] + frame["y"])
    crop = "%dx%d+%d+%d" % (int(frame["width"]), int(frame["height"]), x, y)
    return subprocess.run(["convert", path, "-crop", crop, "+repage", "-depth", "8", "rgb:-"], env=env,
                          capture_output=True, check=True, timeout=20).stdout


def png_region(env, path, frame):
    crop = "%dx%d+%d+%d" % (int(frame["width"]), int(frame["height"]), int(frame["x"]), int(frame["y"]))
    return subprocess.run(["convert", path, "-crop", crop, "+repage", "-depth", "8", "rgb:-"], env=env,
                          capture_output=True, check=True, timeout=20).stdout


def difference(a, b):
    """The mean absolute difference of two RGB byte strings of the same size, 0 … 255."""
    check(len(a) == len(b) and a, "regions of different sizes: %d and %d bytes" % (len(a), len(b)))
    return sum(abs(p - q) for p, q in zip(a, b)) / len(a)


def shown_origin(shown, family="small"):
    tile = next(w for w in shown["widgets"] if w["kind"] == CONNECTION and w["family"] == family)
    return tile["x"], tile["y"]


def fresh_redraw(event, family="small"):
    return (event.get("event") == "redraw" and event.get("family") == family and event.get("reason") == "fresh timeline"
            and not event.get("pending"))


def click_middle(environment, window, origin, frame):
    """A mouse click in the middle of `frame` of the tile at `origin` in the board's `window`."""
    x = int(frame["x"] + frame["width"] / 2 + origin[0])
    y = int(frame["y"] + frame["height"] / 2 + origin[1])
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], env=environment.env,
                   check=True, timeout=10)


def is_on(environment):
    action, _ = switch_of(environment)
    return action.get("isOn")


def case_click(environment):
    require_tools("xdotool", "import", "convert")
    environment.start_display()
    action, _ = switch_of(environment)
    check(action["isOn"] is False, "a fresh container should show the switch off")
    board = Board(environment, "--widget", CONNECTION + ":small")
    shown = board.wait_for(lambda e: e.get("event") == "shown", 30, "board on screen")
    origin = shown_origin(shown)
    shots = environment.args.shots or environment.root
    off = screenshot_region(environment.env, origin, action["frame"], os.path.join(shots, "board-off.png"))

    # The pixels of the switch as the host's renderer draws it off: the board shows the same.
    environment.host("render", CONNECTION, "--scale", "1", "--png", os.path.join(environment.root, "off.png"))
    drawn_off = png_region(environment.env, os.path.join(environment.root, "off.png"), action["frame"])
    check(difference(off, drawn_off) < 8, "the board's switch does not look like the rendered one: %.1f"
          % difference(off, drawn_off))

    window = board.window(environment.env)
    clicked = time.monotonic()
    click_middle(environment, window, origin, action["frame"])
    board.wait_for(lambda e: e.get("event") == "click" and "SetConnectionIntent" in e.get("intent", ""), 5, "click")
    performed = board.wait_for(lambda e: e.get("event") == "performed", 10, "intent performed")
    check(performed["performed"], "the intent failed: " + performed["message"])
    board.wait_for(fresh_redraw, 5, "redraw from a fresh timeline")
    took = time.monotonic() - clicked
    check(took < 1.0, "the switch was redrawn %.2f s after the click, not within a second" % took)
    on = screenshot_region(environment.env, origin, action["frame"], os.path.join(shots, "board-on.png"))
    check(is_on(environment), "the app does not report the connection on")

    environment.host("render", CONNECTION, "--scale", "1", "--png", os.path.join(environment.root, "on.png"))
    drawn_on = png_region(environment.env, os.path.join(environment.root, "on.png"), action["frame"])
    check(difference(off, on) > 20, "the switch's pixels hardly changed: %.1f" % difference(off, on))
    check(difference(on, drawn_on) < 8, "the board's switch does not look like the rendered on switch: %.1f"
          % difference(on, drawn_on))


def case_onereload(environment):
    """On a session bus, the app's reload request and the intent's answer both arrive after a click: the
    widget is asked for one timeline and drawn once, not once for each."""
    if not os.environ.get("BOARD_TEST_SESSION"):
        if not shutil.which("dbus-run-session"):
            skip("dbus-run-session is not installed")
        env = dict(os.environ, BOARD_TEST_SESSION="1")
        result = subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env, timeout=120)
        sys.exit(result.returncode)
    require_tools("xdotool")
    environment.start_display()
    environment.env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    # No accessibility bus here: GTK would have this bus start one of the machine's, beside the one the
    # accessibility case runs.
    environment.env["GTK_A11Y"] = "none"
    action, _ = switch_of(environment)
    board = Board(environment, "--widget", CONNECTION + ":small", "--no-controls")
    shown = board.wait_for(lambda e: e.get("event") == "shown", 30, "board on screen")
    origin = shown_origin(shown)
    window = board.window(environment.env)
    click_middle(environment, window, origin, action["frame"])
    board.wait_for(lambda e: e.get("event") == "click", 5, "click")
    start = len(board.seen)
    performed = board.wait_for(lambda e: e.get("event") == "performed", 10, "intent performed")
    check(performed["performed"], "the intent failed: " + performed["message"])
    board.wait_for(fresh_redraw, 5, "redraw from a fresh timeline")
    # And whatever else comes within two seconds.
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        board.next_event(max(deadline - time.monotonic(), 0.01))
    reasons = [e.get("reason") for e in board.seen[start - 1:] if e.get("event") == "redraw"]
    check(reasons == ["click", "fresh timeline"],
          "a click should draw the widget dimmed, then once from a fresh timeline; it drew: %s" % reasons)
    check(is_on(environment), "the app does not report the connection on")


class NotificationServer:
    """org.freedesktop.Notifications on the session bus, on a thread of its own: each Notify's summary and
    body, in order."""

    INTERFACE = """<node><interface name="org.freedesktop.Notifications">
      <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
        <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
        <arg type="u" direction="out"/></method>
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
        <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
    </interface></node>"""

    def __init__(self):
        try:
            from gi.repository import Gio, GLib
        except ImportError:
            skip("python3-gi is not installed")
        self.Gio, self.GLib = Gio, GLib
        self.received = queue.Queue()
        self.owned = threading.Event()
        self.loop = None
        threading.Thread(target=self._serve, daemon=True).start()
        check(self.owned.wait(10), "the test's notification server did not take its name")

    def _serve(self):
        Gio, GLib = self.Gio, self.GLib
        context = GLib.MainContext.new()
        context.push_thread_default()
        self.loop = GLib.MainLoop.new(context, False)
        connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(self.INTERFACE).interfaces[0]

        def called(_connection, _sender, _path, _interface, method, parameters, invocation):
            if method == "Notify":
                values = parameters.unpack()
                self.received.put({"app": values[0], "summary": values[3], "body": values[4]})
                invocation.return_value(GLib.Variant("(u)", (1,)))
            elif method == "GetCapabilities":
                invocation.return_value(GLib.Variant("(as)", (["body"],)))
            else:
                invocation.return_value(GLib.Variant("(ssss)", ("test", "wexl", "1", "1.2")))

        connection.register_object("/org/freedesktop/Notifications", info, called, None, None)
        reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "RequestName", GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)),
                                     None, Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] == 1:
            self.owned.set()
        self.loop.run()

    def next(self, timeout):
        try:
            return self.received.get(timeout=timeout)
        except queue.Empty:
            return None


def case_notify(environment):
    """A click whose intent fails is told with a desktop notification: titled with what was clicked, the
    app's message as its body. One that works tells nothing."""
    if not os.environ.get("BOARD_TEST_SESSION"):
        if not shutil.which("dbus-run-session"):
            skip("dbus-run-session is not installed")
        env = dict(os.environ, BOARD_TEST_SESSION="1")
        result = subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env, timeout=120)
        sys.exit(result.returncode)
    require_tools("xdotool")
    environment.start_display()
    environment.env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    environment.env["GTK_A11Y"] = "none"
    server = NotificationServer()
    action, _ = switch_of(environment)
    board = Board(environment, "--widget", CONNECTION + ":small", "--no-controls")
    shown = board.wait_for(lambda e: e.get("event") == "shown", 30, "board on screen")
    origin = shown_origin(shown)
    window = board.window(environment.env)

    # The app works: the click connects, and nothing is told.
    click_middle(environment, window, origin, action["frame"])
    performed = board.wait_for(lambda e: e.get("event") == "performed", 10, "intent performed")
    check(performed["performed"], "the intent failed: " + performed["message"])
    board.wait_for(fresh_redraw, 5, "redraw from a fresh timeline")
    told = server.next(1)
    check(told is None, "a click that worked was notified: %s" % told)

    # The app is declared as a program that ends without an answer: the click fails, and is told.
    declared = os.path.join(environment.root, "data/app-intents/apps", APP + ".json")
    with open(declared, "w") as f:
        json.dump({"program": "/bin/false"}, f)
    click_middle(environment, window, origin, action["frame"])
    performed = board.wait_for(lambda e: e.get("event") == "performed", 10, "intent answered")
    check(not performed["performed"], "a click through a broken app was performed")
    told = server.next(10)
    check(told is not None, "the failed click was not notified")
    check(told["summary"].startswith("Could not "), "the notification's title: %r" % told["summary"])
    check(told["body"] == performed["message"], "the notification says %r, the click %r"
          % (told["body"], performed["message"]))
    check(told["app"] == "Wexl", "the notification comes from %r" % told["app"])
    print("notified: %s / %s" % (told["summary"], told["body"]))


def case_invalidated(environment):
    """While the intent runs (the app is slow to start), the invalidatable content is drawn dimmed."""
    require_tools("xdotool", "import", "convert")
    slow = os.path.join(environment.root, "slow-app.sh")
    with open(slow, "w") as f:
        f.write('#!/bin/sh\nsleep 2\nexec "%s" "$@"\n' % environment.args.wexl)
    os.chmod(slow, 0o700)
    with open(os.path.join(environment.root, "data/app-intents/apps", APP + ".json"), "w") as f:
        json.dump({"program": slow, "arguments": ["intents", "perform"]}, f)
    environment.start_display()
    action, doc = switch_of(environment)
    headline = next(e for e in doc["accessibility"] if e["role"] != "toggle")
    board = Board(environment, "--widget", CONNECTION + ":small", "--no-controls")
    shown = board.wait_for(lambda e: e.get("event") == "shown", 30, "board on screen")
    origin = shown_origin(shown)
    shots = environment.args.shots or environment.root
    before = screenshot_region(environment.env, origin, headline["frame"], os.path.join(shots, "board-before.png"))
    switch_before = screenshot_region(environment.env, origin, action["frame"], os.path.join(shots, "board-before.png"))
    window = board.window(environment.env)
    click_middle(environment, window, origin, action["frame"])
    board.wait_for(lambda e: e.get("event") == "redraw" and e.get("pending"), 5, "redraw of the invalidated widget")
    during = screenshot_region(environment.env, origin, headline["frame"], os.path.join(shots, "board-pending.png"))
    switch_during = screenshot_region(environment.env, origin, action["frame"], os.path.join(shots, "board-pending.png"))
    check(board.events.empty() or all(e is None or e.get("event") != "performed" for e in list(board.events.queue)),
          "the intent finished before the invalidated widget was photographed")
    check(difference(before, during) > 3, "the headline was not dimmed while the intent ran: %.1f"
          % difference(before, during))
    check(difference(switch_before, switch_during) < 2, "the switch changed before the app answered: %.1f"
          % difference(switch_before, switch_during))
    performed = board.wait_for(lambda e: e.get("event") == "performed", 15, "intent performed")
    check(performed["performed"], "the intent failed: " + performed["message"])
    board.wait_for(fresh_redraw, 5, "redraw from a fresh timeline")
    check(is_on(environment), "the app does not report the connection on")


def case_menu(environment):
    """The window's menu, driven by keys: Accented redraws the widgets in the accented mode, as the host draws it."""
    require_tools("xdotool", "import", "convert")
    environment.start_display()
    board = Board(environment, "--widget", CONNECTION + ":small", "--no-controls")
    shown = board.wait_for(lambda e: e.get("event") == "shown", 30, "board on screen")
    origin = shown_origin(shown)
    inner = {"x": 22, "y": 22, "width": 126, "height": 126}  # inside the corners, where the desk does not show
    shots = environment.args.shots or environment.root
    before = screenshot_region(environment.env, origin, inner, os.path.join(shots, "board-menu-before.png"))
    window = board.window(environment.env)
    for _ in range(6):
        subprocess.run(["xdotool", "key", "--window", window, "Tab"], env=environment.env, check=True, timeout=10)
        focus = board.wait_for(lambda e: e.get("event") == "focus", 5, "focus")
        while (later := board.next_event(0.3)) is not None:
            if later.get("event") == "focus":
                focus = later
        if focus.get("name") == "view-options":
            break
    else:
        fail("Tab never reached the menu button: %s" % board.seen[-8:])
    # The menu opens on its first item (Automatic); Accented is the fifth.
    keys = ["Return"] + ["Down"] * 4 + ["Return"]
    for key in keys:
        subprocess.run(["xdotool", "key", key], env=environment.env, check=True, timeout=10)
        time.sleep(0.15)
    redraw = board.wait_for(lambda e: e.get("event") == "redraw" and e.get("reason") == "rendering", 5, "redraw")
    check(redraw["rendering"] == "accented", "the menu chose %s, not accented" % redraw["rendering"])
    after = screenshot_region(environment.env, origin, inner, os.path.join(shots, "board-menu-accented.png"))
    environment.host("render", CONNECTION, "--scale", "1", "--rendering", "accented", "--png",
                     os.path.join(environment.root, "accented.png"))
    drawn = png_region(environment.env, os.path.join(environment.root, "accented.png"),
                       {"x": inner["x"], "y": inner["y"], "width": inner["width"], "height": inner["height"]})
    check(difference(before, after) > 5, "the widget looks the same after the menu: %.1f" % difference(before, after))
    check(difference(after, drawn) < 8, "the board's accented widget is not the host's: %.1f" % difference(after, drawn))


def case_appearance(environment):
    """The desktop's dark preference (GTK's settings) makes the board draw dark; --appearance overrides it."""
    environment.start_display()
    config = os.path.join(environment.root, "config")
    os.makedirs(os.path.join(config, "gtk-4.0"))
    for prefer, arguments, expected in (("0", [], "light"), ("1", [], "dark"), ("1", ["--appearance", "light"], "light"),
                                        ("0", ["--appearance", "dark"], "dark")):
        with open(os.path.join(config, "gtk-4.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-application-prefer-dark-theme=%s\n" % prefer)
        env = dict(environment.env, XDG_CONFIG_HOME=config)
        board = Board(environment, "--widget", CONNECTION + ":small", "--no-controls", *arguments, env=env)
        first = board.wait_for(lambda e: e.get("event") == "redraw", 30, "first redraw")
        check(first["appearance"] == expected, "prefer-dark %s with %s drew %s, not %s" %
              (prefer, arguments, first["appearance"], expected))
        board.process.terminate()
        board.process.wait(timeout=10)


def case_timeline(environment):
    """With the tests' own plug-in: a redraw at the second entry's date and a new timeline at the reload date,
    each when it comes due."""
    if not environment.args.test_plugin:
        fail("the timeline case needs --test-plugin")
    environment.start_display()
    env = dict(environment.env, WIDGET_PLUGIN=environment.args.test_plugin, TEST_WIDGET_ENTRIES="0,1",
               TEST_WIDGET_RELOAD="after:2")
    board = Board(environment, "--widget", "co.example.test.counter:small", "--no-controls", env=env)
    first = board.wait_for(lambda e: e.get("event") == "redraw", 30, "first redraw")
    check(first["reason"] == "first timeline" and first["entry"] == 0 and first["count"] == 2,
          "the first redraw is %s" % first)
    second = board.wait_for(lambda e: e.get("event") == "redraw", 5, "redraw at the second entry")
    check(second["reason"] == "entry date" and second["entry"] == 1, "the second redraw is %s" % second)
    check(0.9 <= second["at"] - first["at"] <= 2, "the second entry was drawn %.2f s after the first" %
          (second["at"] - first["at"]))
    third = board.wait_for(lambda e: e.get("event") == "redraw", 5, "redraw at the reload date")
    check(third["reason"] == "reload date" and third["entry"] == 0, "the third redraw is %s" % third)
    check(1.9 <= third["at"] - first["at"] <= 3.5, "the new timeline came %.2f s after the first" %
          (third["at"] - first["at"]))


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def case_idle(environment):
    environment.start_display()
    board = Board(environment)
    board.wait_for(lambda e: e.get("event") == "shown", 30, "board on screen")
    time.sleep(1)  # the first frames and the a11y set-up settle
    before = cpu_ticks(board.process.pid)
    time.sleep(10)
    used = cpu_ticks(board.process.pid) - before
    hz = os.sysconf("SC_CLK_TCK")
    print("idle CPU time over 10 s: %d ticks (%d per second)" % (used, hz))
    check(used <= hz // 20, "the board used %d ticks of CPU time in ten idle seconds" % used)
    check(board.process.poll() is None, "the board exited")


def case_keyboard(environment):
    require_tools("xdotool")
    environment.start_display()
    action, doc = switch_of(environment)
    label = next(e["label"] for e in doc["accessibility"] if e["role"] == "toggle")
    board = Board(environment, "--widget", CONNECTION + ":small", "--widget", CONNECTION + ":medium")
    board.wait_for(lambda e: e.get("event") == "shown", 30, "board on screen")
    window = board.window(environment.env)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=environment.env, timeout=10)
    for _ in range(8):
        subprocess.run(["xdotool", "key", "--window", window, "Tab"], env=environment.env, check=True, timeout=10)
        focus = board.wait_for(lambda e: e.get("event") == "focus", 5, "focus")
        # A move may be told in steps (out of one widget, into the next): the last one counts.
        while (later := board.next_event(0.3)) is not None:
            if later.get("event") == "focus":
                focus = later
        if focus.get("family") == "small" and focus.get("label") == label:
            break
    else:
        fail("Tab never reached the small widget's switch; focus went to %s" % board.seen[-8:])
    check(focus["role"] == "toggle", "the focused element is no toggle: %s" % focus)
    subprocess.run(["xdotool", "key", "--window", window, "space"], env=environment.env, check=True, timeout=10)
    performed = board.wait_for(lambda e: e.get("event") == "performed", 10, "intent performed")
    check(performed["performed"] and "value: true" in performed["intent"], "space did not connect: %s" % performed)
    board.wait_for(fresh_redraw, 5, "redraw from a fresh timeline")
    check(is_on(environment), "the app does not report the connection on")


ROLES = {"toggle": "push button", "button": "push button", "link": "link", "image": "image", "text": "label",
         "element": "panel", "group": "panel"}


def flatten(elements):
    for e in elements:
        yield e
        yield from flatten(e.get("children", []))


def case_accessibility(environment):
    if not os.environ.get("BOARD_TEST_SESSION"):
        # A session bus of our own, with the accessibility bus in it.
        if not shutil.which("dbus-run-session"):
            skip("dbus-run-session is not installed")
        env = dict(os.environ, BOARD_TEST_SESSION="1")
        result = subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env, timeout=120)
        sys.exit(result.returncode)
    launcher = next((p for p in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
                     if os.path.exists(p)), None)
    if not launcher:
        skip("at-spi2-core's bus launcher is not installed")
    try:
        import pyatspi  # noqa: F401  (imported late: it connects to the session bus)
    except ImportError as e:
        skip("python3-pyatspi cannot be imported: %s" % e)
    environment.start_display()
    environment.env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    bus = subprocess.Popen([launcher, "--launch-immediately"], env=environment.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    environment.processes.append(bus)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                "org.a11y.Bus.GetAddress"], env=environment.env, capture_output=True, timeout=10)
        if probe.returncode == 0:
            break
        if bus.poll() is not None:
            skip("the accessibility bus cannot run here: " + bus.stderr.read().decode(errors="replace")[:300])
        time.sleep(0.1)
    else:
        skip("the accessibility bus did not come up within 10 s")
    os.environ["DISPLAY"] = environment.env["DISPLAY"]
    import pyatspi

    board = Board(environment, "--widget", CONNECTION + ":small", "--widget", CONNECTION + ":medium")
    shown = board.wait_for(lambda e: e.get("event") == "shown", 30, "board on screen")

    def objects_of(name):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            for app in pyatspi.Registry.getDesktop(0):
                if app is None or app.get_process_id() != board.process.pid:
                    continue
                tile = pyatspi.findDescendant(app, lambda o: o.name == name)
                if tile is not None:
                    return [tile.getChildAtIndex(i) for i in range(tile.childCount)]
            time.sleep(0.2)
        fail("no accessible object named %r on the bus" % name)

    def compare(family):
        _, doc = switch_of(environment, family)
        expected = list(flatten(doc["accessibility"]))
        objects = objects_of("Connection, " + family)
        offsets = []
        got = [(o.getRoleName(), o.name, o.description, o.getState().contains(pyatspi.STATE_SELECTED)) for o in objects]
        want = [(ROLES[e["role"]], e["label"], e["value"], "selected" in e["traits"]) for e in expected]
        check(got == want, "%s: the accessible objects %s do not match the tree %s" % (family, got, want))
        for o, e in zip(objects, expected):
            extents = o.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
            check((extents.width, extents.height) == (round(e["frame"]["width"]), round(e["frame"]["height"])),
                  "%s is %dx%d, its element %s" % (e["label"], extents.width, extents.height, e["frame"]))
            # Window coordinates leave out the window's frame: one offset for every element.
            x, y = shown_origin(shown, family)
            offsets.append((extents.x - (x + e["frame"]["x"]), extents.y - (y + e["frame"]["y"])))
            state = o.getState()
            check(state.contains(pyatspi.STATE_FOCUSABLE) == (e["role"] in ("button", "toggle", "link")),
                  "%s: focusable should follow its role" % e["label"])
            if e["role"] == "toggle":
                check(state.contains(pyatspi.STATE_PRESSED) == (e["value"] == "1"),
                      "%s: pressed should say the value %s" % (e["label"], e["value"]))
        for axis in (0, 1):
            values = [o[axis] for o in offsets]
            check(max(values) - min(values) <= 1 and -12 <= min(values) <= 1,
                  "%s: the objects are not where their elements are drawn (offsets %s)" % (family, offsets))
        print("%s read back: %s" % (family, got))
        return got

    def compare_control(kind, name):
        result = environment.host("control", kind, "--json")
        check(result.returncode == 0, "widget-host control failed: " + result.stderr)
        doc = json.loads(result.stdout)
        objects = objects_of(name + ", control")
        got = [(o.getRoleName(), o.name, o.description, o.getState().contains(pyatspi.STATE_SELECTED),
                o.getState().contains(pyatspi.STATE_PRESSED)) for o in objects]
        want = [(ROLES[e["role"]], e["label"], e["value"], "selected" in e["traits"], doc["isOn"])
                for e in doc["accessibility"]]
        check(got == want, "the control %s reads %s, not %s" % (kind, got, want))
        return got

    listed = json.loads(environment.host("list", "--json").stdout)
    controls = [(c["kind"], c["displayName"]) for c in listed["controls"]]
    for kind, name in controls:
        compare_control(kind, name)
    check(any(selected for *_, selected in compare("medium")), "the medium widget shows no selected mode")
    before = compare("small")
    # The app connects (a click through the host alone); its reload request reaches the board, and the
    # objects follow the new tree.
    action, _ = switch_of(environment)
    x = action["frame"]["x"] + action["frame"]["width"] / 2
    y = action["frame"]["y"] + action["frame"]["height"] / 2
    clicked = environment.host("click", CONNECTION, str(x), str(y))
    check(clicked.returncode == 0, "widget-host click failed: " + clicked.stderr)
    board.wait_for(lambda e: e.get("event") == "redraw" and e.get("family") == "small" and
                   e.get("reason") == "reload requested", 10, "redraw on the app's reload request")
    after = compare("small")
    check(after != before, "the accessible objects did not change when the connection did: %s" % after)
    compare("medium")
    connection = next((c for c in controls if c[0] == "co.vek.wexl.control.connection"), None)
    if connection:
        redrawn = lambda e: (e.get("event") == "redraw" and e.get("kind") == connection[0] and
                             e.get("reason") == "reload requested")
        if not any(redrawn(e) for e in board.seen):
            board.wait_for(redrawn, 10, "the connection control redrawn on the app's reload request")
        check(compare_control(*connection)[0][4], "the connection control does not read as pressed once connected")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["click", "invalidated", "timeline", "idle", "keyboard", "menu", "appearance",
                                           "accessibility", "onereload", "notify"])
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--wexl", required=True)
    parser.add_argument("--test-plugin")
    parser.add_argument("--shots")
    args = parser.parse_args()
    args.host, args.plugin, args.wexl = (os.path.abspath(p) for p in (args.host, args.plugin, args.wexl))
    if args.test_plugin:
        args.test_plugin = os.path.abspath(args.test_plugin)
    environment = Environment(args)
    try:
        globals()["case_" + args.case](environment)
    finally:
        environment.close()
    print("passed")


if __name__ == "__main__":
    main()
