#!/usr/bin/env bash
# Installs what is missing, builds the reference app, the share target and the translations, and runs
# their commands against a fresh app group container: a session started through the app (the status
# record and the glance then show that session, in English and in German), the links, the intents as
# Shortcuts would run them, the tailnets, a share from the desktop, and the end of the session.
#
# Every command is printed before it runs as it can be pasted into a shell (from the demo's directory,
# with the build's bin/ first on PATH and APP_GROUP_CONTAINERS set as printed at the start).
#
# Then it draws the widget gallery (scripts/gallery.sh: a table of states made through the app, every
# widget in every family, appearance, rendering mode and two text sizes, and the app's connection card),
# says where its page is, and, with a display ($DISPLAY or $WAYLAND_DISPLAY) and a host that has a board,
# opens the desktop board on the demo's session until its window is closed. It ends by saying where the
# gallery is and how to open the board on your own containers.
#
# WEXL_DEMO_BUILD=DIR runs the programs of an existing build (DIR/bin) and skips the install and the
# build; without widget-host and the widget plug-in in it, the gallery is left out. WEXL_DEMO_GALLERY=DIR
# is where the gallery goes (default: the build's gallery/). WEXL_DEMO_BOARD=0 never opens the board.
# CMAKE_BUILD_PARALLEL_LEVEL bounds the build's parallel jobs (all processors by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${WEXL_DEMO_BUILD:-}" ]; then
  build=$(cd "$WEXL_DEMO_BUILD" && pwd)
else
  cd "$top"
  echo "== Installing the Debian packages that are missing (scripts/setup.sh)"
  scripts/setup.sh
  echo "== Configuring the release build (cmake --preset release)"
  cmake --preset release
  echo "== Building wexl, wexl-share, the widget host, the widget plug-in and the translations"
  cmake --build --preset release --target wexl wexl-share widget-host WexlWidgets catalogs \
    -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  build=$top/build/release
  echo
fi
bin=$build/bin
for program in wexl wexl-share; do
  [ -x "$bin/$program" ] || { echo "demo: $bin/$program is missing: build it first" >&2; exit 1; }
done
PATH=$bin:$PATH

APP_GROUP_CONTAINERS=$(mktemp -d)
export APP_GROUP_CONTAINERS
trap 'rm -rf "$APP_GROUP_CONTAINERS"' EXIT
cd "$APP_GROUP_CONTAINERS"

# The words as a shell reads them back: plain words as they are, any other in single quotes.
quoted() {
  local word out=()
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
      out+=("$word")
    else
      out+=("'${word//\'/\'\\\'\'}'")
    fi
  done
  printf '%s' "${out[*]}"
}

# run [-i INPUT] [-f] [NAME=VALUE...] COMMAND [ARG...]: prints the command, then runs it with INPUT on
# its standard input. A command that fails ends the demo, unless -f says its failure is what it shows.
run() {
  local input= fed=0 fails=0
  while [ $# -gt 0 ]; do
    case $1 in
      -i) input=$2 fed=1; shift 2 ;;
      -f) fails=1; shift ;;
      *) break ;;
    esac
  done
  local line
  line="\$ $(quoted "$@")"
  [ $fed -eq 0 ] || line+=" <<< $(quoted "$input")"
  echo "$line"
  local status=0
  if [ $fed -eq 1 ]; then
    env "$@" <<<"$input" 2>&1 || status=$?
  else
    env "$@" </dev/null 2>&1 || status=$?
  fi
  if [ $fails -eq 1 ]; then
    [ $status -ne 0 ] || { echo "demo: that should have failed" >&2; exit 1; }
    echo "(exit status $status)"
  elif [ $status -ne 0 ]; then
    echo "demo: the command failed with exit status $status" >&2
    exit "$status"
  fi
  echo
}

# English unless a command says otherwise, whatever the caller's locale.
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=en_US.UTF-8

container=Q4T7M1XRBD.group.co.vek.wexl.shared
echo "The commands run $bin/wexl and wexl-share in $APP_GROUP_CONTAINERS,"
echo "a fresh root of app group containers (APP_GROUP_CONTAINERS); the app's is $container."
echo "LANG=en_US.UTF-8 unless a command sets it."
echo

echo "== Nothing has run yet: no status record, no glance"
echo
run wexl status
run wexl glance

echo "== A session through the app, as Shortcuts would start it; the record and the glance then show it"
echo
run wexl intents list
run wexl intents run ConnectIntent
run wexl status
run wexl glance --words
run LANG=de_DE.UTF-8 wexl glance --words
echo "# A look writes nothing: the status intent reports the same session"
run wexl intents run GetConnectionStatusIntent
run wexl intents run SetModeIntent mode=global
run wexl intents run SelectProxyIntent group=Proxy proxy=Singapore
run wexl glance

echo "== Deep links"
echo
run wexl link proxies "Hong Kong & Macau"
run wexl link parse "$(wexl link proxies "Hong Kong & Macau")"
run wexl link parse wexl://home/settings

echo "== The tailnets: find, ping, switch, exit nodes, send with Taildrop"
echo
echo "# The devices whose names hold \"pi\": the online ones first, then by name"
run wexl intents query TailnetDeviceEntity --where "name contains pi" --sort online --sort name --limit 5
run wexl intents run PingTailnetDeviceIntent device=surface-laptop
echo "# No account given: the intent asks which, and the answer is the third"
run -i 3 wexl intents run SwitchTailnetAccountIntent
run LANG=de_DE.UTF-8 wexl intents run GetTailnetStatusIntent
run wexl intents run UseExitNodeIntent node=proxmox
run wexl intents run GetTailnetStatusIntent
run wexl intents run StopUsingExitNodeIntent
printf 'shared from the demo\n' >note.txt
run wexl intents run SendTailnetFileIntent files=note.txt device=framework-laptop

echo "== Sharing from the desktop: wexl-share keeps the items in an outbox folder and opens the send link,"
echo "   which the app (wexl open, here with the device named) sends and removes"
echo
printf '#!/bin/sh\nexec wexl open --device framework-laptop "$1"\n' >open-with-wexl
chmod 700 open-with-wexl
mkdir -p "album/day 1"
printf 'waves\n' >"album/day 1/beach.txt"
run cat open-with-wexl
run URL_OPENER=./open-with-wexl wexl-share note.txt album https://example.com/page --text "See you at eight"
run ls -R "$container/sample-received/framework-laptop"
echo "# Nothing to keep: the share is cancelled"
run -f URL_OPENER=./open-with-wexl wexl-share /no/such/file

echo "== The widget gallery: every widget in each state of a table made through the app, at a fixed moment"
echo
gallery=${WEXL_DEMO_GALLERY:-$build/gallery}
if [ -x "$bin/widget-host" ] && [ -f "$build/lib/wexl/widgets/WexlWidgets.so" ]; then
  echo "# $(quoted "$top/scripts/gallery.sh" --build "$build" --out "$gallery")"
  env -u APP_GROUP_CONTAINERS "$top/scripts/gallery.sh" --build "$build" --out "$gallery" 2>&1 ||
    { echo "demo: the gallery could not be drawn" >&2; exit 1; }
  echo "# The page needs no network: open it in a browser, for example"
  echo "#   xdg-open $(quoted "$gallery/index.html")"
else
  echo "# Left out: $build has no widget-host and widget plug-in (lib/wexl/widgets/WexlWidgets.so)"
fi
echo

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${WEXL_DEMO_BOARD:-1}" != 0 ] && [ -x "$bin/widget-host" ] &&
  "$bin/widget-host" board --help >/dev/null 2>&1; then
  echo "== The desktop board: this session's widgets and controls, live; close its window to go on"
  echo
  run widget-host board
fi

echo "== The end of the session: the record says off, for the same session"
echo
run wexl intents run DisconnectIntent
run wexl status
echo "# A record no reader would accept is refused, and nothing is written"
run -f -i '{"revision":0}' wexl write-status

echo
echo "== Where to look next"
echo
if [ -f "$gallery/index.html" ]; then
  echo "The gallery: file://$gallery/index.html (every widget, control and card of the table's states)"
fi
if [ -x "$bin/widget-host" ]; then
  echo "The desktop board, live on your own app group containers (it needs a display; connect with"
  echo "$(quoted "$bin/wexl") intents run ConnectIntent, or click its switch):"
  echo "  $(quoted "$bin/widget-host") board"
fi
