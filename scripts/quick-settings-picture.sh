#!/usr/bin/env bash
# Draws docs/quick-settings.png and docs/quick-settings-menu.png, the README's pictures of the GNOME Shell
# quick settings extension, and docs/tray-menu.png, the tray's item and menu as the shell's AppIndicator
# extension shows them: the release build's extension in a headless GNOME Shell (as the tests run it,
# so as root, in a mount namespace of its own), in a fresh app group container after the reference app
# connected; the quick settings menu, then the extension's own menu opened in it, each photographed by the
# shell and cropped to the menu with ImageMagick (scripts/setup.sh installs GNOME Shell and ImageMagick).
#
#   scripts/quick-settings-picture.sh [-j N]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
if [[ "${1:-}" == "-j" && -n "${2:-}" ]]; then jobs=$2; shift 2; fi
out=${QUICK_SETTINGS_PICTURES:-docs}

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target widget-host WexlWidgets wexl
uuid=$(sed -n 's/^WIDGET_HOST_SHELL_UUID:STRING=//p' build/release/CMakeCache.txt)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/picture.py" <<'PY'
import json, os, subprocess, sys, time
source, out, uuid = sys.argv[1:4]
sys.path.insert(0, os.path.join(source, "tests", "support"))
import headless_shell
headless_shell.in_namespace(sys.argv)

build = os.path.join(source, "build", "release")
extension = os.path.join(build, "share", "gnome-shell", "extensions", uuid)
# Twice the pixels of a 1280×800 screen, at the shell's scale 2, for a sharp picture; a plain desktop
# behind the menu.
settings = [("org.gnome.desktop.interface", "scaling-factor", "2"),
            ("org.gnome.desktop.background", "picture-options", "none"),
            ("org.gnome.desktop.background", "color-shading-type", "solid"),
            ("org.gnome.desktop.background", "primary-color", "#c0bfbc"),
            ("org.gnome.desktop.notifications", "show-banners", "false")]  # the shell's own, for root
MARGIN = 32
QS = "Main.panel.statusArea.quickSettings"
TOGGLE = QS + ".menu._grid.get_children().find(c => c.constructor.name === 'QuickMenuToggle' && c.visible && c.checked)"

def crop(session, name, top_bar, button=QS):
    """`button`'s menu with a margin of the desktop around it; with `top_bar`, the top bar's end above it
    too."""
    full = os.path.join(session.root, name + "-screen.png")
    session.screenshot(full)
    x, y, w, h = session.eval("(() => { const b = %s.menu.box; const [x, y] = b.get_transformed_position();"
                              " const [w, h] = b.get_transformed_size(); return [x, y, w, h].map(Math.round); })()" % button)
    x, w, bottom = x - MARGIN, w + 2 * MARGIN, y + h + MARGIN
    y = 0 if top_bar else max(y - MARGIN, session.eval("Main.panel.height"))
    if top_bar:
        w = session.eval("global.stage.width") - x
    h = bottom - y
    target = os.path.join(out, name + ".png")
    subprocess.run(["convert", full, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-strip", target], check=True)
    print("drew " + target)

extensions = {uuid: extension, headless_shell.APPINDICATOR: None}
with headless_shell.ShellSession(build, extensions, size="2560x1600", settings=settings) as session:
    session.app("intents", "run", "ConnectIntent")
    session.wait_for(lambda: session.eval("!!(%s)" % TOGGLE), 15, "the connected toggle")
    # The desktop, not the overview the shell starts in; and not the unsafe mode's icon, which only the
    # picture's own way of driving the shell brings.
    session.eval("Main.overview.hide()")
    session.wait_for(lambda: session.eval("!Main.overview.visible"), 15, "the overview hidden")
    session.eval(QS + "._unsafeMode._indicator.visible = false")
    session.eval(QS + ".menu.open(imports.ui.boxpointer.PopupAnimation.NONE)")
    time.sleep(1)
    crop(session, "quick-settings", True)
    session.eval("(%s).menu.open(imports.ui.boxpointer.PopupAnimation.NONE)" % TOGGLE)
    time.sleep(1)
    crop(session, "quick-settings-menu", False)

    # The tray's item, in the top bar through the AppIndicator extension, its menu opened.
    session.eval(QS + ".menu.close(imports.ui.boxpointer.PopupAnimation.NONE)")
    tray = session.start(session.host, "tray", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    find = "Object.keys(Main.panel.statusArea).find(k => k.startsWith('appindicator-'))"
    key = session.wait_for(lambda: session.eval(find), 15, "the tray's item in the top bar")
    item = "Main.panel.statusArea[%s]" % json.dumps(key)
    session.wait_for(lambda: session.eval("%s.menu.numMenuItems > 0" % item), 15, "the tray's menu")
    time.sleep(1)
    session.eval("%s.menu.open(imports.ui.boxpointer.PopupAnimation.NONE)" % item)
    time.sleep(1)
    crop(session, "tray-menu", True, item)
PY
/usr/bin/python3 "$tmp/picture.py" "$PWD" "$PWD/$out" "$uuid"
