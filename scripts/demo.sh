#!/usr/bin/env bash
# Installs what is missing, builds the reference app, and runs its commands against a fresh app group
# container: the status report and the glance before and after the app writes a running session.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target wexl wexl-share -j "$(nproc)" >/dev/null
wexl=$PWD/build/release/bin/wexl
share=$PWD/build/release/bin/wexl-share

APP_GROUP_CONTAINERS=$(mktemp -d)
export APP_GROUP_CONTAINERS
trap 'rm -rf "$APP_GROUP_CONTAINERS"' EXIT

show() {
  echo "\$ wexl $*"
  "$wexl" "$@"
  echo
}

echo "A fresh app group container under $APP_GROUP_CONTAINERS"
echo
show status
show glance

# A session that started an hour ago; the record is written now. Dates count from 2001-01-01.
now=$(($(date +%s) - 978307200))
record=$(printf '{"session":{"id":"%s","began":%d},"revision":1,"phase":"running","since":%d,"at":%d,"traffic":{"up":48000000,"down":1310000000}}' \
  "$(cat /proc/sys/kernel/random/uuid)" $((now - 3600)) $((now - 3600)) "$now")
echo "\$ wexl write-status <<< '$record'"
"$wexl" write-status <<<"$record"
echo
glance='{"phase":"on","profile":"Default","mode":"rule","exit":{"title":"Tokyo","caption":"Proxy"}}'
echo "\$ wexl publish-glance <<< '$glance'"
"$wexl" publish-glance <<<"$glance"
echo
show status
show glance
show glance --words
echo "\$ LANG=de_DE.UTF-8 wexl glance --words"
LANG=de_DE.UTF-8 "$wexl" glance --words
echo
show link proxies "Hong Kong & Macau"
show link parse "$("$wexl" link proxies "Hong Kong & Macau")"
show link parse "wexl://home/settings"

echo "== A short session through the intents, as Shortcuts would run them, against the sample app"
echo
show intents list
show intents run ConnectIntent
show intents run GetConnectionStatusIntent
show intents run SetModeIntent mode=global
show intents run SelectProxyIntent group=Proxy proxy=Singapore
show glance
echo "== The tailnets: find, ping, switch, send with Taildrop, exit nodes"
echo
show intents query TailnetDeviceEntity --where "name contains mac" --sort online:descending --sort name --limit 5
show intents run PingTailnetDeviceIntent device=surface-laptop
echo "\$ echo 3 | wexl intents run SwitchTailnetAccountIntent   # no account given: it asks which"
echo 3 | "$wexl" intents run SwitchTailnetAccountIntent
echo
echo "\$ LANG=de_DE.UTF-8 wexl intents run GetTailnetStatusIntent"
LANG=de_DE.UTF-8 "$wexl" intents run GetTailnetStatusIntent
echo
show intents run UseExitNodeIntent node=proxmox
show intents run SetExitNodeInAppIntent value=false
show intents run GetTailnetStatusIntent
printf 'shared from the demo\n' >"$APP_GROUP_CONTAINERS/note.txt"
show intents run SendTailnetFileIntent "files=$APP_GROUP_CONTAINERS/note.txt" device=framework-laptop

echo "== Sharing from the desktop: wexl-share keeps the items in an outbox folder and opens the send link,"
echo "   which the app (wexl open, here with the device named) sends and removes"
echo
opener="$APP_GROUP_CONTAINERS/open-with-wexl"
printf '#!/bin/sh\nexec "%s" open --device framework-laptop "$1"\n' "$wexl" >"$opener"
chmod 700 "$opener"
mkdir -p "$APP_GROUP_CONTAINERS/album/day 1"
printf 'waves\n' >"$APP_GROUP_CONTAINERS/album/day 1/beach.txt"
echo "\$ URL_OPENER=open-with-wexl wexl-share note.txt album https://example.com/page --text 'See you at eight'"
URL_OPENER="$opener" "$share" "$APP_GROUP_CONTAINERS/note.txt" "$APP_GROUP_CONTAINERS/album" \
  https://example.com/page --text 'See you at eight'
echo
echo "\$ wexl-share /no/such/file   # nothing to keep: cancelled"
URL_OPENER="$opener" "$share" /no/such/file 2>&1 || echo "(exit status $?)"
echo

show intents run DisconnectIntent
show intents run GetConnectionStatusIntent --json

echo "\$ wexl write-status <<< '{\"revision\":0}'   # refused, nothing written"
"$wexl" write-status <<<'{"revision":0}' 2>&1 || echo "(exit status $?)"
