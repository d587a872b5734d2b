#!/bin/sh
# Run by FreshDebian.cmake as root inside a fresh Debian 12 root, the packages and this script in DIR:
#   fresh-debian.sh DIR VERSION
# Installs the packages with apt as a user would (`apt install ./...deb`), then, as alice, a member of
# the group wexl, with no display and no session bus (as over SSH): runs the app, draws a widget, shares
# a file through a file manager's Send To entry and asks what opens a text file; then removes and
# purges them and compares the root with what it was before: nothing of theirs is left. Every check is
# reported; the exit status is 1 when any failed.
set -u
dir=$1
version=$2
ours="wexl wexl-desktop wexl-tunnel libwexlintents0 libwexlintents-dev"
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
failures=0
checks=0
say() { echo "fresh-debian: $*"; }
check() {  # check WHAT COMMAND...: the command's success is the check's, and its status
	what=$1
	shift
	checks=$((checks + 1))
	if "$@"; then
		say "ok: $what"
		return 0
	fi
	say "FAILED: $what"
	failures=$((failures + 1))
	return 1
}
# alice's commands: her groups, her home, no display, no session bus, no runtime directory.
as_alice() {
	runuser -u alice -- env -i HOME=/home/alice USER=alice LOGNAME=alice LANG=C.UTF-8 \
		PATH=/home/alice/bin:/usr/bin:/bin "$@"
}
# Every path of the root but the package manager's own records, logs and caches, the users' homes and
# the temporary and runtime folders: what a package could leave behind.
snapshot() {
	find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /home \
		-o -path /root -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache/apt \
		-o -path /var/cache/debconf -o -path /var/cache/ldconfig -o -path /var/log \) -prune -o -print |
		sort >"$1"
}
png() {  # a PNG file of a real drawing
	[ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] && [ "$(wc -c <"$1")" -gt 2000 ]
}
not_ours() { case "$1" in *wexl*) return 1 ;; esac }
contains() { case "$1" in *"$2"*) return 0 ;; esac; return 1; }
is() { [ "$1" = "$2" ]; }

chmod 0755 "$dir"
chmod 0644 "$dir"/*.deb

# What our packages need from Debian, installed first, so that the comparison sees only theirs.
needs=""
for deb in "$dir"/*.deb; do
	needs="$needs, $(dpkg-deb -f "$deb" Depends)"
done
needs=$(echo "$needs" | tr ',' '\n' | sed 's/^ *//' | grep -v -E "^($(echo "$ours" | tr ' ' '|')) " | grep . |
	sort -u | paste -sd, -)
apt-get satisfy -y -qq --no-install-recommends "$needs" >/tmp/satisfy.log 2>&1 || {
	cat /tmp/satisfy.log
	say "FAILED: the packages' dependencies could not be installed: $needs"
	exit 1
}
useradd --create-home --shell /bin/sh alice
snapshot /tmp/before

check "apt install ./*.deb" apt-get install -y -qq --no-install-recommends "$dir"/*.deb
for package in $ours; do
	check "$package is installed" is "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" installed
done
check "the tunnel's postinst made the system group wexl" getent group wexl
check "the runtime package's trigger ran ldconfig" sh -c 'ldconfig -p | grep -q "libWexlIntents.so.0 "'
check "the tunnel's sockets are enabled" test -L /etc/systemd/system/sockets.target.wants/wexl-tunnel-session.socket
check "the desktop database knows the app's link handler" grep -q "^x-scheme-handler/wexl=co.vek.wexl.desktop" \
	/usr/share/applications/mimeinfo.cache

usermod -aG wexl alice
mkdir -p /home/alice/bin
# An opener that fails loudly: with no display, the share must reach the app without it.
# shellcheck disable=SC2016 # the stub's own \$1
printf '#!/bin/sh\necho "$1" >/home/alice/xdg-open.ran\nexit 3\n' >/home/alice/bin/xdg-open
chmod 0755 /home/alice/bin/xdg-open
printf 'Dear diary, today I did not send this.\n' >/home/alice/diary.txt
printf 'Holiday plans\n' >/home/alice/plans.txt
chown -R alice:alice /home/alice

check "alice is in the group wexl" sh -c 'runuser -u alice -- id -nG | tr " " "\n" | grep -qx wexl'
said=$(as_alice wexl --version 2>&1)
check "wexl --version says $version (it said: $said)" contains "$said" "$version"
as_alice widget-host render co.vek.wexl.widget.connection --png /home/alice/connection.png >/tmp/render.log 2>&1
check "widget-host render co.vek.wexl.widget.connection --png draws a PNG" png /home/alice/connection.png ||
	cat /tmp/render.log

# Thunar's Send To entry, its Exec line expanded as Thunar does (%F: the selected paths, one argument each).
entry=/usr/share/Thunar/sendto/wexl-share.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
set -f
# shellcheck disable=SC2046 # split into arguments on purpose, as the entry's spaces separate them
set -- $(echo "$exec_line" | sed 's|%F|/home/alice/plans.txt|')
set +f
say "Send To: $*"
as_alice "$@" >/tmp/share.log 2>&1
status=$?
check "the Send To entry's command exits 0" test "$status" -eq 0 || cat /tmp/share.log
container=/home/alice/.local/share/group-containers/Q4T7M1XRBD.group.co.vek.wexl.shared
received=$(find "$container/sample-received" -name plans.txt 2>/dev/null | head -n 1)
check "the app received the file" cmp -s /home/alice/plans.txt "${received:-/nonexistent}"
check "the app removed the share folder" sh -c "[ -d '$container/tailscale/outbox' ] && [ -z \"\$(ls -A '$container/tailscale/outbox')\" ]"
check "the share did not go through xdg-open" test ! -e /home/alice/xdg-open.ran

# What opens a text file, a folder or any file is never ours; wexl: links are the app's.
for type in text/plain inode/directory application/octet-stream text/uri-list; do
	handler=$(as_alice xdg-mime query default "$type" 2>/dev/null)
	check "xdg-mime query default $type is not ours (${handler:-none})" not_ours "$handler"
done
check "xdg-mime query default x-scheme-handler/wexl is the app" \
	is "$(as_alice xdg-mime query default x-scheme-handler/wexl 2>/dev/null)" co.vek.wexl.desktop

# Removed, then purged, as apt does it.
for deb in "$dir"/*.deb; do
	dpkg-deb --fsys-tarfile "$deb" | tar -t
done | sed 's|^\./|/|' | grep -v '/$' | sort -u >/tmp/shipped
# shellcheck disable=SC2086 # one argument per package
check "apt-get remove" apt-get remove -y -qq $ours
# shellcheck disable=SC2086
check "dpkg --purge" dpkg --purge $ours
for package in $ours; do
	status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)
	check "$package is purged" is "${status:-not-installed}" not-installed
done
left=""
while read -r path; do
	if [ -e "$path" ] || [ -L "$path" ]; then left="$left $path"; fi
done </tmp/shipped
check "none of the $(wc -l </tmp/shipped) files the packages shipped is left${left:+:$left}" test -z "$left"
check "dpkg knows no file of ours" sh -c '! dpkg -S wexl >/dev/null 2>&1'
check "ldconfig forgot the libraries" sh -c '! ldconfig -p | grep -q libWexlIntents'
snapshot /tmp/after
# Caches that other packages' triggers rewrite stay, without a word of ours.
diff /tmp/before /tmp/after | sed -n 's/^[<>] //p' >/tmp/changed
cached=$(grep -x -E '/usr/share/applications(/mimeinfo.cache)?' /tmp/changed)
check "the root is as before (changed: $(tr '\n' ' ' </tmp/changed))" \
	test -z "$(grep -v -x -E '/usr/share/applications(/mimeinfo.cache)?' /tmp/changed)"
for file in $cached; do
	if [ -f "$file" ]; then check "$file names nothing of ours" sh -c "! grep -q wexl '$file'"; fi
done
# The group stays, as the postrm says: files may still belong to it.
check "the group wexl is kept after the purge" getent group wexl

say "$checks checks, $failures failed"
[ "$failures" -eq 0 ]
