#!/bin/sh
# Starts the tunnel service $1 (its output to $2), waits for its socket $3, asks two apps for the
# tunnel's status, $4 and then $5, and stops the service.
"$1" >"$2" 2>&1 &
service=$!
tries=0
while [ ! -S "$3" ] && [ "$tries" -lt 200 ]; do
  sleep 0.05
  tries=$((tries + 1))
done
echo "installed:"
"$4" tunnel status 2>&1
echo "built:"
"$5" tunnel status 2>&1
kill "$service"
wait "$service" || true
