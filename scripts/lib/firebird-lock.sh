# Sourced by the scripts that build or run the embedded Firebird engine (the build makes
# databases with it; the tests and benchmarks open it): its lock folder is /tmp/firebird, which
# Debian's server package makes for its own group only, so other users take a folder of their
# own. Sets FIREBIRD_LOCK when it is unset and /tmp/firebird is not usable; fails when that
# folder belongs to someone else.
#   . scripts/lib/firebird-lock.sh
if [ -z "${FIREBIRD_LOCK:-}" ] && [ -e /tmp/firebird ] && ! { [ -w /tmp/firebird ] && [ -x /tmp/firebird ]; }; then
  FIREBIRD_LOCK=/tmp/trovelink-firebird-lock-$(id -u)
  export FIREBIRD_LOCK
  [ -d "$FIREBIRD_LOCK" ] || mkdir -m 0700 "$FIREBIRD_LOCK"
  if [ ! -O "$FIREBIRD_LOCK" ]; then
    echo "$FIREBIRD_LOCK belongs to another user; name a lock folder of yours in FIREBIRD_LOCK" >&2
    return 1 2>/dev/null || exit 1
  fi
fi
