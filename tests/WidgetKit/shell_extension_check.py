#!/usr/bin/python3
"""The quick settings extension's files, without a running shell.

  shell_extension_check.py pack EXTENSION_DIR --uuid UUID --namespace NAMESPACE
  shell_extension_check.py syntax FLAVOURS_DIR

pack: `gnome-extensions pack` takes the configured extension (its core too) into a zip whose metadata is
the extension's: its uuid, the bus namespace configured, and the shell versions of the flavour written.
syntax: both flavours parse as what their shells load them as (a legacy script for 43 and 44, an ES module
for 45 and later), and each exports its entry the way its loader finds it. Exits 77 (skipped) when the
tool a check needs is not installed.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def is_modules(extension_js):
    return re.search(r"^export default class\b", extension_js, re.M) is not None


def versions_of(metadata, modules):
    versions = [int(v) for v in metadata["shell-version"]]
    check(versions, "the metadata lists no shell version")
    if modules:
        check(min(versions) >= 45, "an ES module extension lists shells before 45: %s" % versions)
    else:
        check(max(versions) <= 44 and min(versions) >= 43, "a legacy extension lists %s, not 43 and 44" % versions)
    return versions


def case_pack(args):
    tool = shutil.which("gnome-extensions")
    if not tool:
        print("SKIPPED: gnome-extensions is not installed")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as out:
        r = subprocess.run([tool, "pack", args.path, "--extra-source=core.js", "--out-dir", out, "--force"],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "gnome-extensions pack failed: %s%s" % (r.stdout, r.stderr))
        zips = os.listdir(out)
        check(zips == [args.uuid + ".shell-extension.zip"], "pack wrote %s" % zips)
        with zipfile.ZipFile(os.path.join(out, zips[0])) as z:
            names = set(z.namelist())
            for name in ("metadata.json", "extension.js", "core.js"):
                check(name in names, "the zip holds no %s: %s" % (name, sorted(names)))
            metadata = json.loads(z.read("metadata.json"))
            extension_js = z.read("extension.js").decode()
            core_js = z.read("core.js").decode()
    check(metadata["uuid"] == args.uuid, "the metadata's uuid is %s" % metadata["uuid"])
    check(metadata["bus-namespace"] == args.namespace, "the metadata's bus namespace is %s" % metadata["bus-namespace"])
    check(os.path.isabs(metadata["widget-host"]), "the metadata names no widget host: %s" % metadata["widget-host"])
    versions = versions_of(metadata, is_modules(extension_js))
    with open(os.path.join(args.path, "core.js")) as f:
        check(f.read() == core_js, "the zip's core.js is not the configured one")
    print("packed %s for GNOME Shell %s" % (args.uuid, versions))


def node_check(node, path, module):
    with open(path) as f:
        r = subprocess.run([node, "--input-type=" + ("module" if module else "commonjs"), "--check"], stdin=f,
                           capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "%s does not parse as %s:\n%s" % (path, "a module" if module else "a script", r.stderr))


def case_syntax(args):
    node = shutil.which("node") or shutil.which("nodejs")
    if not node:
        print("SKIPPED: no JavaScript parser (node) is installed")
        sys.exit(SKIP)
    for flavour, module in (("imports", False), ("modules", True)):
        folder = os.path.join(args.path, flavour)
        for name in ("extension.js", "core.js"):
            node_check(node, os.path.join(folder, name), module)
        with open(os.path.join(folder, "extension.js")) as f:
            extension_js = f.read()
        with open(os.path.join(folder, "core.js")) as f:
            core_js = f.read()
        with open(os.path.join(folder, "metadata.json")) as f:
            versions_of(json.load(f), module)
        check(is_modules(extension_js) == module, "%s: extension.js is not of its flavour" % flavour)
        # The legacy importer exports a script's top-level functions; a module exports by name.
        check(re.search(r"^function startSurface\(", core_js, re.M), "%s: core.js declares no startSurface" % flavour)
        exported = re.search(r"^export \{[^}]*\bstartSurface\b[^}]*\};?$", core_js, re.M) is not None
        check(exported == module, "%s: core.js %s startSurface" % (flavour, "exports" if exported else "does not export"))
        if not module:
            check(re.search(r"^function init\(", extension_js, re.M), "imports: extension.js has no init()")
        print("%s: parsed" % flavour)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["pack", "syntax"])
    parser.add_argument("path")
    parser.add_argument("--uuid")
    parser.add_argument("--namespace")
    args = parser.parse_args()
    globals()["case_" + args.case](args)
    print("passed")


if __name__ == "__main__":
    main()
