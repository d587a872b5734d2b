#!/bin/bash
# The one job of the container TunnelUnderSystemd boots: right after boot, with the installed units
# enabled, uses the tunnel as alice (in the group wexl) and bob (not in it) and records each step in
# /check/out/<step>.out, .err and .status for the test to judge. It judges nothing itself.
set -u
out=/check/out
wexl=/opt/wexl/bin/wexl

step() {
  local name=$1
  shift
  "$@" >"$out/$name.out" 2>"$out/$name.err"
  echo $? >"$out/$name.status"
}

# Becomes a command run as one of the users, as in a login of its own: its groups from the user
# database, its own runtime directory and app group container.
login() {
  local user=$1
  shift
  exec setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i PATH=/usr/bin HOME="/tmp/home-$user" XDG_RUNTIME_DIR="/run/user/$(id -u "$user")" \
    APP_GROUP_CONTAINERS="/tmp/home-$user/containers" LC_ALL=C.UTF-8 "$@"
}

as() {
  (login "$@")
}

mainPid() {
  systemctl show --property=MainPID --value wexl-tunnel.service
}

step booted systemctl is-active wexl-tunnel.socket wexl-tunnel-session.socket wexl-tunnel.service
step users id alice bob

for user in alice bob; do
  install -d -o "$user" -m 0700 "/tmp/home-$user" "/tmp/home-$user/containers" "/run/user/$(id -u "$user")"
done

# The session's socket alone starts the service.
step status-member as alice "$wexl" tunnel status
step started systemctl is-active wexl-tunnel.service
pid=$(mainPid)
step main-pid echo "$pid"
step process cat "/proc/$pid/status"
# (The container's /etc holds no alternatives: no awk.)
step caps capsh --decode="$(sed -n 's/^CapEff:\t//p' "/proc/$pid/status")"
step bounding capsh --decode="$(sed -n 's/^CapBnd:\t//p' "/proc/$pid/status")"
step mounts cat "/proc/$pid/mountinfo"
step namespaces bash -c 'for ns in uts ipc mnt net; do
  echo "$ns $(readlink "/proc/$1/ns/$ns") $(readlink "/proc/1/ns/$ns")"
done' namespaces "$pid"

# The tunnel, used by a member of the group: up, packets routed into it, new settings, its status.
# Its process is the background job's own, so that the signal below reaches it.
(login alice "$wexl" tunnel up --address 10.77.0.2/24 --route 10.78.0.0/16 --mtu 1400 --seconds 20) \
  >"$out/up.out" 2>"$out/up.err" &
up=$!
for _ in $(seq 100); do
  grep -q "The tunnel is up" "$out/up.out" && break
  sleep 0.1
done
for _ in 1 2 3; do
  echo ping 2>/dev/null >/dev/udp/10.78.0.9/9
done
step apply as alice "$wexl" tunnel apply --address 10.77.0.2/24 --route 10.78.0.0/16 --mtu 1380
step link ip -o link show utun0
step status-up as alice "$wexl" tunnel status
step claim-again as alice "$wexl" tunnel up --seconds 1
kill -TERM "$up"
wait "$up"
echo $? >"$out/up.status"
for _ in $(seq 50); do
  ip link show utun0 >/dev/null 2>&1 || break
  sleep 0.1
done
step link-after ip -o link show utun0

# Someone outside the group.
step status-outsider as bob "$wexl" tunnel status
step up-outsider as bob "$wexl" tunnel up --seconds 1

step security systemd-analyze security wexl-tunnel.service
step same-process mainPid
systemctl stop wexl-tunnel.service
step stopped systemctl show --property=Result --property=ExecMainCode --property=ExecMainStatus wexl-tunnel.service
step journal journalctl --boot --no-pager --output=cat --unit=wexl-tunnel.service
exit 0
