#!/usr/bin/env bash
# scripts/fbserver start fails when another program already listens on its port, and leaves
# that program running: the tests would otherwise talk to someone else's server.
#   fbserver_port_taken.sh SCRIPTS_FBSERVER
set -euo pipefail
fbserver=$1
work=$(mktemp -d /tmp/trovelink-fbserver-test.XXXXXX)
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  bash "$fbserver" stop 1 "$work/fb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The other program: a listener on a free port of the kernel's choice, which writes the port
# once it listens and answers every connection by closing it.
/usr/bin/python3 -c '
import os, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    s.accept()[0].close()
' "$work/port" &
holder=$!
for _ in $(seq 1 600); do
  [ -s "$work/port" ] && break
  kill -0 "$holder" 2>/dev/null || fail "the listener did not start"
  sleep 0.05
done
[ -s "$work/port" ] || fail "the listener did not write its port"
port=$(cat "$work/port")

if bash "$fbserver" start "$port" "$work/fb" >"$work/out" 2>&1; then
  cat "$work/out" >&2
  fail "fbserver start reported success on port $port, which another program holds"
fi
grep -q "port $port on 127.0.0.1 is taken by another program" "$work/out" \
  || { cat "$work/out" >&2; fail "fbserver start did not say why it failed"; }
kill -0 "$holder" 2>/dev/null || fail "the program holding the port was stopped"
if [ -f "$work/fb/pid" ] && kill -0 "$(cat "$work/fb/pid")" 2>/dev/null; then
  fail "a server of fbserver's was left running"
fi
echo "fbserver start refused port $port, held by another program"
