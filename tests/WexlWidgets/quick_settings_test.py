#!/usr/bin/python3
"""The quick settings extension in a real GNOME Shell 43, headless, with the real plug-in and the reference app.

  quick_settings_test.py CASE --build BUILD_DIR --extension EXTENSION_DIR [--uuid UUID] [--log FILE]

Cases: states (the toggle that screen readers read says what the connection control says, fresh, connected,
in Direct mode and disconnected, and follows the app's changes; its menu is the service's; a press through
the shell connects; the panel icon shows only while connected), lifecycle (no service: no toggle and no
error; the service appearing brings it; disabling takes away all it added, enabling brings it back), tray
(`widget-host tray` registers with the AppIndicator extension's watcher, its menu reads back). Exits 77
(skipped) with the reason when the shell cannot run here: not root, no gnome-shell, no mount namespace.
"""
import argparse
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import headless_shell  # noqa: E402

CONNECTION = "co.vek.wexl.control.connection"
MODE = "co.vek.wexl.control.mode"
HOST_NAME = "co.vek.wexl.WidgetHost"
HOST_PATH = "/co/vek/wexl/WidgetHost"
SETTLE = 10  # seconds for a change of the app's to reach the shell


def fail(message):
    raise AssertionError(message)


def check(condition, message):
    if not condition:
        fail(message)


# ---- What the shell shows, read through Eval (the JS below runs in the shell)

TOGGLE_JS = """
(() => {
    const qs = Main.panel.statusArea.quickSettings;
    const t = qs.menu._grid.get_children().find(c => c instanceof imports.ui.quickSettings.QuickMenuToggle &&
        (c.title ?? c.label) === %s);
    return t ?? null;
})()"""


def toggle_js(title):
    return TOGGLE_JS % json.dumps(title)


def shown_menu(session, title):
    """The toggle's menu as the shell holds it: each item's kind, label, ornament or switch state, sensitivity."""
    return session.eval("""
(() => {
    const t = %s;
    if (!t) return null;
    const PopupMenu = imports.ui.popupMenu;
    const read = menu => menu._getMenuItems().map(i => {
        if (i instanceof PopupMenu.PopupSeparatorMenuItem) return {kind: 'separator'};
        const item = {label: i.label?.text ?? '', sensitive: i.getSensitive()};
        if (i instanceof PopupMenu.PopupSubMenuMenuItem) return {...item, kind: 'submenu', items: read(i.menu)};
        if (i instanceof PopupMenu.PopupSwitchMenuItem) return {...item, kind: 'switch', on: i.state};
        return {...item, kind: 'item', dot: i._ornament === PopupMenu.Ornament.DOT};
    });
    return {items: read(t.menu), header: [t.menu._headerTitle.text, t.menu._headerSubtitle.text],
            menuEnabled: t.menuEnabled};
})()""" % toggle_js(title))


def dotted(session, title):
    """The labels of the menu's items that carry the dot."""
    return [i["label"] for i in shown_menu(session, title)["items"] if i.get("dot")]


INDICATOR_JS = """
(() => {
    const box = Main.panel.statusArea.quickSettings._indicators;
    const i = box.get_children().find(c => c.constructor.name === 'WexlHostIndicator');
    if (!i) return null;
    const icon = i.get_children()[0];
    return {shown: i.visible && icon.visible && icon.is_mapped(), icon: icon.gicon?.get_names?.() ?? []};
})()"""


# ---- Through AT-SPI, as a screen reader reads it

class Accessibility:
    def __init__(self, session):
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = session.env["DBUS_SESSION_BUS_ADDRESS"]
        try:
            import pyatspi
        except ImportError as e:
            headless_shell.skip("python3-pyatspi cannot be imported: %s" % e)
        self.pyatspi = pyatspi

    def toggles(self):
        """Every toggle button of the shell: (name, description, checked)."""
        p = self.pyatspi
        for app in p.Registry.getDesktop(0):
            if app is not None and app.name == "gnome-shell":
                found = p.findAllDescendants(app, lambda o: o.getRoleName() == "toggle button")
                return [(o.name, o.description, o.getState().contains(p.STATE_CHECKED)) for o in found]
        return []


def control_json(session):
    doc = json.loads(session.widget_host("control", CONNECTION, "--json").stdout)
    return doc["title"], doc["valueLabel"]["text"], doc["isOn"]


def surface(session):
    return json.loads(session.call(HOST_NAME, HOST_PATH, "co.vek.wexl.WidgetHost1", "Surface", None, "(s)")[0])


def expected_menu(items):
    """What the extension is to make of the service's items (the first is the toggle itself)."""
    out = []
    for i in items:
        if i["role"] == "separator":
            out.append({"kind": "separator"})
            continue
        sensitive = i["enabled"] and i["action"] is not None
        if i["role"] == "submenu":
            out.append({"kind": "submenu", "label": i["label"], "sensitive": True, "items": expected_menu(i["items"])})
        elif i["toggle"] == "checkmark":
            out.append({"kind": "switch", "label": i["label"], "sensitive": sensitive, "on": i["on"]})
        else:
            out.append({"kind": "item", "label": i["label"], "sensitive": sensitive, "dot": i["toggle"] == "radio" and i["on"]})
    return out


def no_extension_errors(session, uuid):
    errors = [line for line in session.shell_output(100000).splitlines()
              if uuid in line or "JS ERROR" in line or "JS WARNING" in line]
    check(not errors, "the shell logged errors of the extension:\n" + "\n".join(errors[:20]))


def wait_toggle(session, a11y, expected, what):
    """The toggle read through AT-SPI comes to say `expected` (title, value, checked)."""
    last = []

    def matches():
        nonlocal last
        last = a11y.toggles()
        return expected in last
    try:
        session.wait_for(matches, SETTLE, what)
    except TimeoutError:
        fail("%s: the shell's toggles read %s, not %s" % (what, [t for t in last if t[0]], expected))


class SurfaceReads:
    """Counts the calls of Surface on the session bus from now on (dbus-monitor, which the tests' bus allows)."""

    def __init__(self, session):
        self.lines = []
        self.monitor = session.start("dbus-monitor", "--address", session.env["DBUS_SESSION_BUS_ADDRESS"],
                                     "type='method_call',member='Surface'", stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        # It is listening once it has said so (the NameAcquired signal of its own connection).
        session.wait_for(lambda: self.lines, SETTLE, "dbus-monitor")
        self.start = len(self.lines)

    def _read(self):
        for line in self.monitor.stdout:
            self.lines.append(line)

    def count(self):
        return sum(1 for line in self.lines[self.start:] if "member=Surface" in line)


def extension_enabled(session, uuid):
    info = session.extension_info(uuid)
    check(info.get("state") == 1 and info.get("error", "") == "",
          "%s is not enabled: state %s, error %r" % (uuid, info.get("state"), info.get("error")))


def case_states(session, args):
    extension_enabled(session, args.uuid)
    a11y = Accessibility(session)
    seen = {}

    def look(name):
        title, value, on = control_json(session)
        wait_toggle(session, a11y, (title, value, on), name)
        indicator = session.wait_for(lambda: (i := session.eval(INDICATOR_JS)) and i["shown"] == on and i,
                                     SETTLE, "the panel icon %s" % ("shown" if on else "hidden"))
        if on:
            named = surface(session)["iconName"]
            check(indicator["icon"][:1] == [named], "the panel icon is %s, not the surface's %s" % (indicator["icon"], named))
            themed = os.path.join(session.build, "share", "icons", "hicolor", "symbolic", "apps", named + ".svg")
            check(os.path.exists(themed), "the panel's icon %s is not in the build's icon theme" % named)
        seen[name] = (title, value, on)
        print("%s: %s" % (name, seen[name]), flush=True)
        return title, value, on

    title, _, on = look("fresh")
    check(not on, "a fresh app should be off")
    session.app("intents", "run", "ConnectIntent")
    title, value, on = look("connected")
    check(on, "the app did not connect")

    # The menu: the service's items, as radio items, switches and a submenu, the header the control's.
    model = surface(session)
    check(model["primary"]["title"] == title and model["primary"]["value"] == value,
          "Surface and the control disagree: %s" % model["primary"])
    want = expected_menu(model["items"][1:])
    try:
        session.wait_for(lambda: (shown_menu(session, title) or {}).get("items") == want, SETTLE, "the menu")
    except TimeoutError:
        fail("the toggle's menu is\n%s\nnot the service's\n%s" % (json.dumps(shown_menu(session, title)), json.dumps(want)))
    menu = shown_menu(session, title)
    check(menu["menuEnabled"], "the toggle's menu cannot be opened")
    check(menu["header"] == [title, value], "the menu's header is %s" % menu["header"])
    check(dotted(session, title) == ["Rule"], "the mode in use is not the one dotted: %s" % dotted(session, title))

    # A radio item runs its widget's click through the service: the app switches to Global mode.
    chosen = session.eval("""(() => { const t = %s;
        const item = t.menu._getMenuItems().find(i => i.label?.text === 'Global');
        item?.activate(null); return !!item; })()""" % toggle_js(title))
    check(chosen, "the menu has no Global item")
    def in_global():
        mode = json.loads(session.widget_host("control", MODE, "--json").stdout)
        return mode["title"] == "Global" and mode["isOn"]
    session.wait_for(in_global, SETTLE, "Global mode, chosen in the menu")
    session.wait_for(lambda: dotted(session, title) == ["Global"], SETTLE, "Global dotted in the menu")

    session.app("intents", "run", "SetModeIntent", "mode=direct")
    look("direct")
    session.wait_for(lambda: dotted(session, title) == ["Direct"], SETTLE, "Direct dotted in the menu")
    check(seen["direct"] != seen["connected"], "Direct mode reads as the same as Rule: %s" % (seen["direct"],))

    session.app("intents", "run", "DisconnectIntent")
    title, _, on = look("disconnected")
    check(not on, "the app did not disconnect")

    # A press as the shell's own click gives it: the toggle's clicked signal. The app connects.
    pressed = session.eval("(() => { const t = %s; if (!t) return false; t.emit('clicked', 1); return true; })()"
                           % toggle_js(title))
    check(pressed, "the toggle was not found to press")
    session.wait_for(lambda: control_json(session)[2], SETTLE, "the app connected by the press")
    look("pressed")
    no_extension_errors(session, args.uuid)


def match_rules(session):
    """How many match rules the shell's connection holds on the session bus."""
    owner = session.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         session.variant("(s)", ("org.gnome.Shell",)), "(s)")[0]
    return session.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats",
                        "GetConnectionStats", session.variant("(s)", (owner,)), "(a{sv})")[0]["MatchRules"]


def set_enabled(session, uuid, on):
    session.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                 "EnableExtension" if on else "DisableExtension", session.variant("(s)", (uuid,)), "(b)")


def case_lifecycle(session, args):
    """The shell starts with the extension installed, not enabled, and a bus with no widget host service
    until the test starts one by hand."""
    added = "[Main.panel.statusArea.quickSettings.menu._grid, Main.panel.statusArea.quickSettings.menu._overlay," \
            " Main.panel.statusArea.quickSettings._indicators].map(a => a.get_n_children())"
    shown = "Main.panel.statusArea.quickSettings.menu._grid.get_children()" \
            ".filter(c => c instanceof imports.ui.quickSettings.QuickMenuToggle && c.visible).map(c => c.title ?? c.label)"
    before = (session.eval(added), match_rules(session))
    set_enabled(session, args.uuid, True)
    extension_enabled(session, args.uuid)
    with_it = session.eval(added)
    check([b + 1 for b in before[0]] == with_it, "enabling added %s to the grid, overlay and indicators (from %s)"
          % (with_it, before[0]))
    time.sleep(1)  # the first Surface call has been answered (no such service)
    check(session.eval(shown) == [], "a toggle is shown with no service: %s" % session.eval(shown))
    check(not session.eval(INDICATOR_JS)["shown"], "the panel icon is shown with no service")
    no_extension_errors(session, args.uuid)

    service = session.start(session.host, "serve", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    title = session.wait_for(lambda: session.eval(shown), SETTLE, "the toggle once the service appeared")
    check(title == [control_json(session)[0]], "the toggle shows %s" % title)

    # Nothing changes, nothing is read: the extension does not poll.
    reads = SurfaceReads(session)
    time.sleep(2)
    check(reads.count() == 0, "Surface was read %d times in 2 idle seconds" % reads.count())

    # Disabled, the shell is as it was before: what was added, and what the bus was asked to send it.
    set_enabled(session, args.uuid, False)
    after = (session.eval(added), match_rules(session))
    check(after == before, "disabling left things behind: (grid, overlay, indicators), match rules %s, not %s"
          % (after, before))
    check(session.eval(shown) == [] and session.eval(INDICATOR_JS) is None, "the toggle or the icon stayed")
    # Changes now reach nobody: nothing reads the surface again, nothing is logged.
    session.app("intents", "run", "ConnectIntent")
    time.sleep(1)
    check(reads.count() == 0, "Surface was read %d times after disabling" % reads.count())

    set_enabled(session, args.uuid, True)
    extension_enabled(session, args.uuid)
    session.wait_for(lambda: session.eval(shown) == title, SETTLE, "the toggle back after enabling")
    session.wait_for(lambda: session.eval(INDICATOR_JS)["shown"], SETTLE, "the panel icon of the connected app")
    check(reads.count() >= 1, "the shown state was not read from Surface")
    check(session.eval(added) == with_it, "enabled again: %s, not %s" % (session.eval(added), with_it))
    no_extension_errors(session, args.uuid)
    check(service.poll() is None, "the service ended")


def case_tray(session, args):
    extension_enabled(session, headless_shell.APPINDICATOR)
    extension_enabled(session, args.uuid)
    title, value, on = control_json(session)
    tray = session.start(session.host, "tray", "--json", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    events = []
    for line in tray.stdout:
        events.append(json.loads(line))
        if events[-1].get("event") == "registered":
            break
    check(events and events[-1].get("event") == "registered", "the tray did not register: %s" % events)
    item = "org.kde.StatusNotifierItem-%d-1" % tray.pid
    owner = session.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         session.variant("(s)", (item,)), "(s)")[0]

    def registered():
        value = session.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                             "Get", session.variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                             "RegisteredStatusNotifierItems")), "(v)")[0]
        return [r for r in value if r.startswith(owner) or r.startswith(item)]
    found = session.wait_for(registered, SETTLE, "the item among the watcher's")
    # The shell put it in the top bar.
    key = "appindicator-" + found[0]
    check(session.wait_for(lambda: session.eval("Main.panel.statusArea[%s] !== undefined" % json.dumps(key)), SETTLE,
                           "the item in the top bar"), "the item is not in the top bar")

    revision, layout = session.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    session.variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    first = layout[2][0]
    check(first[1].get("label") == "%s \u2014 %s" % (title, value),
          "the tray's first item reads %r, not the control's %s, %s" % (first[1].get("label"), title, value))
    check((first[1].get("toggle-state") == 1) == on, "the tray's first item is not %s" % ("on" if on else "off"))
    no_extension_errors(session, args.uuid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["states", "lifecycle", "tray"])
    parser.add_argument("--build", required=True)
    parser.add_argument("--extension", required=True)
    parser.add_argument("--uuid", default="wexl@vek.co")
    parser.add_argument("--log")
    args = parser.parse_args()
    headless_shell.in_namespace(sys.argv)
    extensions = {args.uuid: args.extension}
    if args.case == "tray":
        if not os.path.isdir("/usr/share/gnome-shell/extensions/" + headless_shell.APPINDICATOR):
            headless_shell.skip("the AppIndicator extension is not installed")
        extensions[headless_shell.APPINDICATOR] = None
    started = time.monotonic()
    # No service to activate for the lifecycle: the test starts it.
    services = args.case != "lifecycle"
    enabled = [] if args.case == "lifecycle" else None  # the lifecycle enables it itself
    with headless_shell.ShellSession(args.build, extensions, services=services, enabled=enabled,
                                     log=args.log) as session:
        try:
            globals()["case_" + args.case](session, args)
        except (AssertionError, TimeoutError, RuntimeError) as e:
            print("FAILED: %s\n--- the shell's last words:\n%s" % (e, session.shell_output(25)), flush=True)
            sys.exit(1)
    print("passed in %.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
