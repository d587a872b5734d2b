#!/usr/bin/env bash
# Builds a table of states through the reference app, each in a fresh root of app group containers, at a
# fixed moment, draws the connection card of each (light and dark, regular and accessibility text), and
# has the widget host draw the gallery of every widget in every state: index.html in the output folder.
#
#   scripts/gallery.sh [--out DIR] [--build DIR] [--at YYYY-MM-DDTHH:MM:SSZ] [--work DIR]
#
# --out    where the gallery goes (default: build/gallery): a new or empty folder, or an earlier
#          gallery, which is replaced
# --build  the build whose bin/ holds wexl and widget-host and whose lib/ the plug-in (default: build/release)
# --at     the moment everything happens at (default 2027-01-04T09:41:00Z)
# --work   keep the states, the cards and the manifest (manifest.json) in this new or empty folder
#          (default: a temporary folder, removed at the end)
#
# Every program runs with CLOCK_FIXED_AT set, so two runs write the same files, byte for byte.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

out=$top/build/gallery
build=${WEXL_GALLERY_BUILD:-$top/build/release}
at=2027-01-04T09:41:00Z
work=
usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case $1 in
    --out) [ $# -ge 2 ] || { echo "gallery: --out wants a folder" >&2; exit 2; }; out=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || { echo "gallery: --build wants a folder" >&2; exit 2; }; build=$2; shift 2 ;;
    --at) [ $# -ge 2 ] || { echo "gallery: --at wants a moment" >&2; exit 2; }; at=$2; shift 2 ;;
    --work) [ $# -ge 2 ] || { echo "gallery: --work wants a folder" >&2; exit 2; }; work=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "gallery: unknown argument “$1”; see --help" >&2; exit 2 ;;
  esac
done
[[ $at =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] ||
  { echo "gallery: --at wants YYYY-MM-DDTHH:MM:SSZ, not “$at”" >&2; exit 2; }

build=$(cd "$build" && pwd)
for program in wexl widget-host; do
  [ -x "$build/bin/$program" ] || { echo "gallery: $build/bin/$program is missing: build it first" >&2; exit 1; }
done
PATH=$build/bin:$PATH

# An earlier gallery is replaced as a whole (at the end), so that no picture of a state since dropped
# stays behind; a folder that holds anything else is refused before anything runs.
replace=0
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then
  grep -qs '<meta name="generator" content="widget-host gallery">' "$out/index.html" ||
    { echo "gallery: $out holds files that are not a gallery; give another --out" >&2; exit 1; }
  replace=1
fi

# The moment in seconds since 2001-01-01T00:00:00Z, and moments before it.
now=$(( $(date -u -d "$at" +%s) - 978307200 ))
before() { echo $(( now - $1 )); }

if [ -n "$work" ]; then
  mkdir -p "$work"
  [ -z "$(ls -A "$work")" ] || { echo "gallery: the work folder $work is not empty" >&2; exit 1; }
  work=$(cd "$work" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/cards"

# English, in one time zone, whatever the caller's settings (the shell's own complaint that the locale
# is not installed here is not shown: the programs have their own catalogs).
{
  unset LC_ALL LC_MESSAGES LANGUAGE
  export LANG=en_US.UTF-8 TZ=UTC
} 2>/dev/null

state=
# app SECONDS_BEFORE COMMAND [ARG...]: runs wexl in the current state at that many seconds before the moment.
app() {
  local ago=$1
  shift
  CLOCK_FIXED_AT=$(before "$ago") APP_GROUP_CONTAINERS="$work/states/$state" wexl "$@" </dev/null >/dev/null 2>"$work/err" || {
    echo "gallery: in the state $state, wexl $* failed:" >&2
    cat "$work/err" >&2
    exit 1
  }
}
# feed SECONDS_BEFORE INPUT COMMAND [ARG...]: the same with INPUT on standard input.
feed() {
  local ago=$1 input=$2
  shift 2
  CLOCK_FIXED_AT=$(before "$ago") APP_GROUP_CONTAINERS="$work/states/$state" wexl "$@" <<<"$input" >/dev/null 2>"$work/err" || {
    echo "gallery: in the state $state, wexl $* failed:" >&2
    cat "$work/err" >&2
    exit 1
  }
}
# A status record of phase PHASE written at the moment, for a session that began SECONDS_BEFORE it.
record() {
  local phase=$1 began=$2 traffic=${3:-}
  printf '{"session":{"id":"0C6A3E1F-5B2D-4C8E-9A71-3D4F5E6A7B8C","began":%s},"revision":90,"phase":"%s","since":%s,"at":%s%s}' \
    "$(before "$began")" "$phase" "$now" "$now" "${traffic:+,\"traffic\":$traffic}"
}

# The app's status record written again at the moment, as a running session's app keeps it fresh, with
# TRAFFIC ({"up":…,"down":…}) when given.
refresh() {
  local traffic=${1:-} report snapshot revision
  report=$(CLOCK_FIXED_AT=$now APP_GROUP_CONTAINERS="$work/states/$state" wexl status --json </dev/null)
  snapshot=${report#\{\"report\":\"snapshot\",\"snapshot\":}
  [ "$snapshot" != "$report" ] || { echo "gallery: the state $state has no status record to refresh: $report" >&2; exit 1; }
  snapshot=${snapshot%\}}
  [[ $snapshot =~ \"revision\":([0-9]+) ]] || { echo "gallery: no revision in $snapshot" >&2; exit 1; }
  revision=${BASH_REMATCH[1]}
  snapshot=${snapshot/\"revision\":$revision/\"revision\":$((revision + 1))}
  [[ $snapshot =~ \"at\":[0-9.]+ ]] && snapshot=${snapshot/${BASH_REMATCH[0]}/\"at\":$now}
  if [ -n "$traffic" ] && [[ $snapshot =~ \"traffic\":\{[^\}]*\} ]]; then
    snapshot=${snapshot/${BASH_REMATCH[0]}/\"traffic\":$traffic}
  fi
  feed 0 "$snapshot" write-status
}

names=()
captions=()
configures=()
begin() {
  state=$1
  names+=("$1")
  captions+=("$2")
  configures+=("${3:-}")
  mkdir -p "$work/states/$state"
}

begin off "Off"
app 7200 intents run ConnectIntent
app 600 intents run DisconnectIntent

begin off-needs-proxies "Off, waiting for proxies"
app 600 intents run UseProfileIntent "profile=New Profile"

begin connecting "Connecting"
app 5 intents run ConnectIntent
feed 0 "$(record starting 0)" write-status

begin on-exit "On, with an exit, traffic and a tailnet exit node"
app 3725 intents run ConnectIntent
app 1800 intents run SelectProxyIntent group=Proxy proxy=Singapore
app 60 intents run UseExitNodeIntent node=vps-frankfurt
refresh '{"up":91268644,"down":1154768432}'

begin on-direct "On, in Direct mode"
app 1250 intents run ConnectIntent
app 0 intents run SetModeIntent mode=direct
refresh '{"up":2514944,"down":40894464}'

begin disconnecting "Disconnecting"
app 3725 intents run ConnectIntent
feed 0 "$(record stopping 3725 '{"up":91268644,"down":1154768432}')" write-status

begin unknown "Status unknown (the record is stale)"
app 3725 intents run ConnectIntent
app 900 intents run SelectProxyIntent group=Proxy proxy=London

fleet='[{"kind":"co.vek.wexl.widget.group","set":["group=Fleet"]}]'
begin big-group-rule "A big group (1500 proxies), Rule mode" "$fleet"
app 3725 intents run ConnectIntent
app 60 intents run SelectProxyIntent group=Fleet "proxy=Singapore 0003"
refresh

begin big-group-global "A big group (1500 proxies), Global mode" "$fleet"
app 3725 intents run ConnectIntent
app 60 intents run SelectProxyIntent group=Fleet "proxy=Singapore 0003"
app 0 intents run SetModeIntent mode=global
refresh

# Published without the app's own state: a glance and a record, and no groups glance at all.
begin no-groups-glance "On, with no groups glance published"
feed 0 '{"phase":"on","profile":"Default","mode":"rule","exit":{"title":"Tokyo","caption":"Proxy"},"since":'"$(before 1250)"'}' publish-glance
feed 0 "$(record running 1250 '{"up":6144,"down":18432}')" write-status

# The manifest: every state with its caption, its folder, what it configures and its cards.
# A JSON string of plain text (no control characters in it).
json() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}
{
  printf '{"title":"Wexl widgets","states":['
  for i in "${!names[@]}"; do
    name=${names[$i]}
    state=$name
    images=
    for appearance in light dark; do
      for size in large accessibility3; do
        card=cards/$name-$appearance-$size.png
        CLOCK_FIXED_AT=$now APP_GROUP_CONTAINERS="$work/states/$name" wexl intents run GetConnectionStatusIntent \
          --snippet "$work/$card" --appearance "$appearance" --text-size "$size" --scale 2 </dev/null >/dev/null 2>"$work/err" || {
          echo "gallery: the connection card of the state $name could not be drawn:" >&2
          cat "$work/err" >&2
          exit 1
        }
        words=regular
        [ "$size" = large ] || words=${size/accessibility/accessibility }
        images+="${images:+,}{\"file\":$(json "$card"),\"caption\":$(json "Connection card, $appearance, $words text"),\"appearance\":\"$appearance\"}"
      done
    done
    [ "$i" -eq 0 ] || printf ','
    printf '{"name":%s,"caption":%s,"containers":%s,"configure":%s,"images":[%s]}' \
      "$(json "$name")" "$(json "${captions[$i]}")" "$(json "states/$name")" "${configures[$i]:-[]}" "$images"
  done
  printf ']}\n'
} >"$work/manifest.json"

[ $replace -eq 0 ] || find "$out" -mindepth 1 -delete
CLOCK_FIXED_AT=$now widget-host gallery --manifest "$work/manifest.json" --out "$out" --at "$at"
