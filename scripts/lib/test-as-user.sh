#!/usr/bin/env bash
# Run as root by scripts/test: the platform's embedded-database tests of the sanitizer build
# again as an ordinary user (TROVELINK_TEST_USER, default "trovelink-test", made when missing),
# for whom Debian's /tmp/firebird, the engine's lock folder, is closed: the user gets a lock
# folder the way every script does (firebird-lock.sh beside this file). The test program and the files it reads are copied
# into a folder of that user's: the tree itself may be out of its reach.
#   test-as-user.sh BUILD_DIR
set -euo pipefail
lib=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$lib/../.." && pwd)
build=$1
user=${TROVELINK_TEST_USER:-trovelink-test}
log=$build/as-user.log

if [ "$(id -u)" -ne 0 ]; then
  echo "as-user: needs root (to run as another user)" >&2
  exit 1
fi
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
fi
if [ "$(id -u "$user")" -eq 0 ]; then
  echo "as-user: $user is root" >&2
  exit 1
fi

work=$(mktemp -d /tmp/trovelink-as-user.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/tests/platform/platform_tests" "$lib/firebird-lock.sh" "$lib/sanitizer-env.sh" \
  "$top/tests/sanitizer/lsan.supp" "$work/"
chown -R "$user:" "$work"
chmod 0700 "$work"

# Nothing of root's environment decides the lock folder: the user's shell finds it alone.
if ! runuser -u "$user" -- env -u FIREBIRD_LOCK -u XDG_RUNTIME_DIR HOME="$work" \
     SANITIZER_SUPPRESSIONS="$work/lsan.supp" QT_QPA_PLATFORM=offscreen \
     bash -c 'set -e; cd "$1"
              . ./firebird-lock.sh
              . ./sanitizer-env.sh
              echo "lock folder: ${FIREBIRD_LOCK:-/tmp/firebird}"
              export XDG_RUNTIME_DIR=$1/runtime; mkdir -m 0700 "$XDG_RUNTIME_DIR"
              exec ./platform_tests --gtest_filter=-FBServer.* --gtest_brief=1' _ "$work" >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "as-user: the platform's tests FAILED as $user (see $log)"
  exit 1
fi
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log")
lock=$(sed -n 's/^lock folder: //p' "$log")
echo "as-user: ${passed:-?} platform tests passed as $user (lock folder $lock)"
