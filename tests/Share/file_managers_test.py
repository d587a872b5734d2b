#!/usr/bin/python3
"""The share target where file managers put "Send to", from an install of this build.

  file_managers_test.py CASE --build BUILD_DIR

The build is installed (components app, desktop and runtime) under a fresh prefix whose share/ is the only
data directory, with no session bus and no URL opener chosen, as in an SSH session. Cases:

  open       opening a text file, a folder or any file is never ours: `xdg-mime query default` for the
             types the share target once claimed names neither of our desktop entries, while wexl://
             links are the app's (so the check reads this tree)
  validate   desktop-file-validate accepts every freedesktop desktop entry installed; the Dolphin
             service menu and the Nemo action, which are not such entries, have what their file
             managers read, and the service menu is executable
  dolphin    the service menu's action, its Exec line expanded as KIO does (%F: one argument a path)
  thunar     the Send To entry, expanded the same way (desktop entry rules)
  nemo       the Nemo action, expanded as Nemo does (%F: each path quoted as Quote= says, separated by
             spaces, then split into arguments like a shell, without one)
  nautilus   the GNOME Files extension loaded with the real Nautilus 4.0 bindings: a selection of local
             files gets one item, "Send with Wexl…", whose activation starts the share and returns at
             once; a selection with a file that is not local gets none

Each run must share the selected files end to end: the reference app, started as its declaration says
(`wexl open`), sends them and removes the share folder. Exits 77 (skipped) with the reason when a tool
it needs is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types

SKIP = 77
GROUP = "Q4T7M1XRBD.group.co.vek.wexl.shared"
# Names a shell or a sloppy expansion would break: spaces, quotes, $(...), a backslash, an ampersand.
AWKWARD = ["report 2024.pdf", "it's \"quoted\" $(touch pwned).txt", "back\\slash & more.txt"]


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Tree:
    """This build installed under a fresh prefix, and a user with nothing else on the desktop."""

    def __init__(self, build):
        self.root = tempfile.mkdtemp(prefix="file-managers-")
        self.prefix = os.path.join(self.root, "prefix")
        for component in ("app", "desktop", "runtime"):
            subprocess.run(["cmake", "--install", build, "--prefix", self.prefix, "--component", component],
                           check=True, stdout=subprocess.DEVNULL)
        self.share = os.path.join(self.prefix, "share")
        for d in ("containers", "home", "data", "config", "config-dirs", "bin", "selection"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        # An xdg-open that fails loudly: the share must reach the app without it.
        xdg_open = os.path.join(self.root, "bin", "xdg-open")
        with open(xdg_open, "w") as f:
            f.write("#!/bin/sh\necho \"$1\" > \"$0.ran\"\nexit 3\n")
        os.chmod(xdg_open, 0o755)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("URL_OPENER", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                                 "DISPLAY", "WAYLAND_DISPLAY", "TMPDIR")}
        self.env.update({
            "HOME": os.path.join(self.root, "home"),
            "APP_GROUP_CONTAINERS": os.path.join(self.root, "containers"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_DATA_DIRS": self.share,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CONFIG_DIRS": os.path.join(self.root, "config-dirs"),
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "PATH": os.path.join(self.root, "bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
        })
        self.container = os.path.join(self.root, "containers", GROUP)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.share, *parts)

    def selection(self):
        """Files and a folder to send, with awkward names; their paths, in order."""
        base = os.path.join(self.root, "selection")
        paths = []
        for name in AWKWARD:
            path = os.path.join(base, name)
            with open(path, "w") as f:
                f.write("contents of " + name)
            paths.append(path)
        album = os.path.join(base, "album")
        os.makedirs(os.path.join(album, "day 1"))
        with open(os.path.join(album, "day 1", "beach.jpg"), "w") as f:
            f.write("waves")
        paths.append(album)
        return paths

    def received(self):
        """Every file the app sent, by name, with its contents."""
        found = {}
        top = os.path.join(self.container, "sample-received")
        for folder, _, files in os.walk(top):
            for name in files:
                with open(os.path.join(folder, name)) as f:
                    found[name] = f.read()
        return found

    def check_shared(self, how):
        got = self.received()
        expected = {name: "contents of " + name for name in AWKWARD}
        expected["beach.jpg"] = "waves"
        check(got == expected, "%s: the app received %r, not %r" % (how, sorted(got), sorted(expected)))
        outbox = os.path.join(self.container, "tailscale", "outbox")
        check(os.path.isdir(outbox) and not os.listdir(outbox), how + ": the share folder was not removed")
        check(not os.path.exists(os.path.join(self.root, "bin", "xdg-open.ran")), how + ": xdg-open was used")
        check(not os.path.exists(os.path.join(self.root, "selection", "pwned")), how + ": a file name was run")

    def run(self, argv, how):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, "%s: %r exited with %d:\n%s%s" % (how, argv, done.returncode, done.stdout,
                                                                     done.stderr))
        return done


def key_file(path, group):
    from gi.repository import GLib
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.NONE)
    check(keys.has_group(group), "%s has no [%s]" % (path, group))
    return keys


def has_key(keys, group, key):
    return key in keys.get_keys(group)[0]


def desktop_exec(command, paths):
    """argv for an Exec value under the desktop entry rules: split like a shell (no shell runs it), then
    %F, standing alone, is the files' paths, one argument each; %U their file URIs."""
    from gi.repository import GLib, Gio
    ok, words = GLib.shell_parse_argv(command)
    check(ok, "cannot split " + command)
    argv = []
    for word in words:
        if word == "%F":
            argv.extend(paths)
        elif word == "%U":
            argv.extend(Gio.File.new_for_path(p).get_uri() for p in paths)
        else:
            check("%" not in word.replace("%%", ""), "a field code inside a word: " + word)
            argv.append(word.replace("%%", "%"))
    return argv


def nemo_exec(command, paths, quote):
    """argv for a Nemo action's Exec: each %F is the paths, each in double quotes (with quotes and
    backslashes escaped inside) for Quote=double, else shell-escaped, separated by spaces; the line is
    then split like a shell, without one."""
    from gi.repository import GLib
    check(quote in ("double", ""), "Quote=" + quote + " is not what the action should say")

    def quoted(path):
        if not quote:
            return GLib.shell_quote(path)
        return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'
    line = command.replace("%F", " ".join(quoted(p) for p in paths))
    ok, argv = GLib.shell_parse_argv(line)
    check(ok, "cannot split " + line)
    return argv


def case_open(tree):
    for tool in ("xdg-mime", "update-desktop-database"):
        if shutil.which(tool) is None:
            skip(tool + " is not installed (xdg-utils, desktop-file-utils)")
    applications = tree.path("applications")
    subprocess.run(["update-desktop-database", applications], check=True, env=tree.env)
    ours = {"wexl-share.desktop", "co.vek.wexl.desktop"}

    def default(mime):
        done = subprocess.run(["xdg-mime", "query", "default", mime], env=tree.env, capture_output=True, text=True)
        return done.stdout.strip()
    check(default("x-scheme-handler/wexl") == "co.vek.wexl.desktop",
          "xdg-mime does not read this tree: wexl:// links open with %r" % default("x-scheme-handler/wexl"))
    for mime in ("text/plain", "inode/directory", "application/octet-stream", "text/uri-list"):
        handler = default(mime)
        check(handler not in ours, "%s opens with %s" % (mime, handler))
    with open(os.path.join(applications, "mimeinfo.cache")) as f:
        cache = f.read()
    check("wexl-share.desktop" not in cache, "the share target is in the MIME cache:\n" + cache)


def case_validate(tree):
    if shutil.which("desktop-file-validate") is None:
        skip("desktop-file-validate is not installed (desktop-file-utils)")
    entries = [tree.path("applications", "wexl-share.desktop"), tree.path("applications", "co.vek.wexl.desktop"),
               tree.path("Thunar", "sendto", "wexl-share.desktop")]
    for entry in entries:
        done = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        check(done.returncode == 0 and not (done.stdout + done.stderr).strip(),
              "desktop-file-validate %s:\n%s%s" % (entry, done.stdout, done.stderr))
    program = os.path.join(tree.prefix, "bin", "wexl-share")

    # KF5's service menu format: a KDE service, not an application, so desktop-file-validate refuses
    # its Type; checked for what Dolphin reads.
    menu = tree.path("kio", "servicemenus", "wexl-share.desktop")
    check(os.stat(menu).st_mode & 0o111 == 0o111, menu + " is not executable: Dolphin 5.85+ ignores it")
    keys = key_file(menu, "Desktop Entry")
    check(keys.get_string("Desktop Entry", "Type") == "Service", "the service menu is not a Service")
    check(set(keys.get_string_list("Desktop Entry", "MimeType")) == {"application/octet-stream", "inode/directory"},
          "the service menu is not offered for every file and folder")
    actions = keys.get_string_list("Desktop Entry", "Actions")
    check(actions == ["send"], "actions %r" % actions)
    check(keys.get_string("Desktop Action send", "Name") == "Send with Wexl…", "the action's name")
    check(keys.get_string("Desktop Action send", "Exec").startswith(program + " "), "the action runs " + program)

    action = tree.path("nemo", "actions", "wexl-share.nemo_action")
    keys = key_file(action, "Nemo Action")
    for key in ("Name", "Exec", "Selection", "Extensions"):
        check(has_key(keys, "Nemo Action", key), "the Nemo action has no " + key)
    check(keys.get_string("Nemo Action", "Selection").lower() == "notnone", "offered with nothing selected")
    dependencies = keys.get_string_list("Nemo Action", "Dependencies")
    check(dependencies == [program] and os.access(program, os.X_OK), "its dependency %r" % dependencies)

    extension = tree.path("nautilus-python", "extensions", "wexl_share.py")
    with open(extension) as f:
        source = f.read()
    check('WEXL_SHARE = "%s"' % program in source, "the extension does not run the installed wexl-share")
    compile(source, extension, "exec")


def case_dolphin(tree):
    keys = key_file(tree.path("kio", "servicemenus", "wexl-share.desktop"), "Desktop Action send")
    tree.run(desktop_exec(keys.get_string("Desktop Action send", "Exec"), tree.selection()), "Dolphin")
    tree.check_shared("Dolphin")


def case_thunar(tree):
    keys = key_file(tree.path("Thunar", "sendto", "wexl-share.desktop"), "Desktop Entry")
    check(not has_key(keys, "Desktop Entry", "NoDisplay"), "Thunar hides a Send To entry with NoDisplay")
    tree.run(desktop_exec(keys.get_string("Desktop Entry", "Exec"), tree.selection()), "Thunar")
    tree.check_shared("Thunar")


def case_nemo(tree):
    keys = key_file(tree.path("nemo", "actions", "wexl-share.nemo_action"), "Nemo Action")
    quote = keys.get_string("Nemo Action", "Quote") if has_key(keys, "Nemo Action", "Quote") else ""
    tree.run(nemo_exec(keys.get_string("Nemo Action", "Exec"), tree.selection(), quote), "Nemo")
    tree.check_shared("Nemo")


def case_nautilus(tree):
    import gi
    try:
        gi.require_version("Nautilus", "4.0")
        from gi.repository import Nautilus  # noqa: F401
    except (ValueError, ImportError) as error:
        skip("the Nautilus 4.0 bindings are not installed (gir1.2-nautilus-4.0): %s" % error)
    from gi.repository import Gio, GLib, GObject, Nautilus

    class File(GObject.Object, Nautilus.FileInfo):
        """What GNOME Files hands an extension for one selected file."""

        def __init__(self, location):
            super().__init__()
            self.location = location

        def do_get_location(self):
            return self.location

        def do_get_uri(self):
            return self.location.get_uri()

        def do_get_uri_scheme(self):
            return self.location.get_uri_scheme()

        def do_get_name(self):
            return self.location.get_basename()

        def do_is_directory(self):
            return self.location.query_file_type(Gio.FileQueryInfoFlags.NONE, None) == Gio.FileType.DIRECTORY

    # Loaded as nautilus-python loads it: the file run as a module of its own.
    path = tree.path("nautilus-python", "extensions", "wexl_share.py")
    module = types.ModuleType("wexl_share")
    module.__file__ = path
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), vars(module))
    providers = [v for v in vars(module).values()
                 if isinstance(v, type) and issubclass(v, Nautilus.MenuProvider) and v is not Nautilus.MenuProvider]
    check(len(providers) == 1, "the extension offers %d menu providers" % len(providers))
    provider = providers[0]()

    paths = tree.selection()
    remote = [File(Gio.File.new_for_path(paths[0])), File(Gio.File.new_for_uri("sftp://nas.local/photo.jpg"))]
    check(provider.get_file_items(remote) == [], "offered for a file that is not on this computer")
    check(provider.get_file_items([]) == [], "offered for nothing")
    items = provider.get_file_items([File(Gio.File.new_for_path(p)) for p in paths])
    check(len(items) == 1 and isinstance(items[0], Nautilus.MenuItem), "items %r" % items)
    check(items[0].props.label == "Send with Wexl…", "the item reads %r" % items[0].props.label)

    # The installed share target, behind a wrapper that notes its arguments and takes its time: the
    # activation must return while the share still runs.
    record = os.path.join(tree.root, "nautilus-argv")
    wrapper = os.path.join(tree.root, "bin", "slow-wexl-share")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\nsleep 1\nexec '%s' \"$@\"\n" % (record, module.WEXL_SHARE))
    os.chmod(wrapper, 0o755)
    module.WEXL_SHARE = wrapper
    os.environ.clear()
    os.environ.update(tree.env)
    started = time.monotonic()
    items[0].activate()
    took = time.monotonic() - started
    check(took < 0.5, "activating the item waited %.1f s for the share" % took)
    context = GLib.MainContext.default()
    deadline = time.monotonic() + 30
    outbox = os.path.join(tree.container, "tailscale", "outbox")

    def finished():
        # Every file sent and the share folder removed: the app is done with the share.
        return len(tree.received()) == len(AWKWARD) + 1 and os.path.isdir(outbox) and not os.listdir(outbox)
    while not finished() and time.monotonic() < deadline:
        context.iteration(False)
        time.sleep(0.01)
    with open(record) as f:
        argv = f.read().split("\n")[:-1]
    check(argv == ["--"] + paths, "wexl-share got %r" % argv)
    tree.check_shared("GNOME Files")


CASES = {"open": case_open, "validate": case_validate, "dolphin": case_dolphin, "thunar": case_thunar,
         "nemo": case_nemo, "nautilus": case_nautilus}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    try:
        import gi  # noqa: F401
    except ImportError:
        skip("PyGObject is not installed for %s (python3-gi)" % sys.executable)
    tree = Tree(args.build)
    try:
        CASES[args.case](tree)
    finally:
        tree.close()
    print("PASSED: " + args.case)


if __name__ == "__main__":
    main()
