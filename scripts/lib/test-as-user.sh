# Sourced by scripts/test when it runs as root: the builds and the suites then run as an
# ordinary account (TROVELINK_TEST_USER, default "trovelink-test", made when missing), so that
# a run as root meets what an ordinary user meets; only the tests that need root run as root.
#   as_user_prepare TOP ASAN FUZZ   the account, its folders and the tree it builds; sets
#                                   test_user, user_top, user_asan, user_fuzz
#   as_user COMMAND...              runs COMMAND as the account
#   as_user_own DIR...              gives DIR (made when missing) to the account
#   as_user_finish                  the logs into ASAN and FUZZ, the folders back to the tree's owner
# The account's own folders are under /var/cache/<account>: its home (made afresh each run), its
# ccache (CCACHE_DIR when the caller sets one) and, while a run lasts, a copy of the tree with its
# build folders when the tree is out of the account's reach (a clone under /root, which is 0700).
test_user=${TROVELINK_TEST_USER:-trovelink-test}
test_user_state=/var/cache/$test_user
user_ccache=
user_top=
user_asan=
user_fuzz=
user_copy=
user_given=()
caller_top=
caller_asan=
caller_fuzz=

as_user() {
  local env=(PATH=/usr/local/bin:/usr/bin:/bin HOME="$test_user_state/home" USER="$test_user"
             LOGNAME="$test_user" SHELL=/bin/sh CCACHE_DIR="$user_ccache")
  local name
  # The caller's settings of the scripts, ccache and the locale; nothing of root's session
  # (its display, its runtime and lock folders, its PATH under /root).
  while IFS= read -r name; do
    case $name in
      CCACHE_DIR) ;;
      # A copy's build folders are its own build-asan/ and build-fuzz/.
      TROVELINK_BUILD_DIR) [ -n "$user_copy" ] || env+=("$name=${!name}") ;;
      TROVELINK_*|CCACHE_*|LANG|LANGUAGE|LC_*|TZ|TERM) env+=("$name=${!name}") ;;
    esac
  done < <(compgen -e)
  (cd "$test_user_state/home" && runuser -u "$test_user" -- env -i "${env[@]}" "$@")
}

as_user_own() {
  local dir
  for dir in "$@"; do
    mkdir -p "$dir"
    chown -R "$test_user:" "$dir"
  done
}

# Whether the account can read every file of the tree (the build folders aside) and reach every
# folder of it.
user_reads_tree() {
  as_user sh -c '[ -r "$1/CMakeLists.txt" ] && [ -z "$(find "$1" \( -path "$1/.git" -o -path "$1/build*" \) -prune \
    -o \( ! -readable -o -type d ! -executable \) -print -quit 2>&1)" ]' _ "$1"
}

as_user_prepare() {
  local top=$1 asan fuzz
  asan=$(realpath -m "$2")
  fuzz=$(realpath -m "$3")
  caller_top=$top caller_asan=$2 caller_fuzz=$3
  if ! id -u "$test_user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$test_user"
  fi
  if [ "$(id -u "$test_user")" -eq 0 ]; then
    echo "test: $test_user is root" >&2
    return 1
  fi
  mkdir -p -m 0755 "$test_user_state"
  rm -rf "$test_user_state/home"
  install -d -m 0700 -o "$test_user" -g "$(id -g "$test_user")" "$test_user_state/home"
  # ccache keeps its cache here between runs (CI keeps this folder, or the one CCACHE_DIR names).
  user_ccache=${CCACHE_DIR:-$test_user_state/ccache}
  as_user_own "$user_ccache"
  if ! as_user sh -c '[ -w "$1" ] && [ -x "$1" ]' _ "$user_ccache"; then
    echo "test: $test_user cannot write the ccache folder $user_ccache; name one it reaches in CCACHE_DIR" >&2
    return 1
  fi

  # The account builds the tree where it is, in build folders of its own for the run, when it
  # can read the tree and reach those folders.
  if user_reads_tree "$top"; then
    as_user_own "$asan" "$fuzz"
    user_given=("$asan" "$fuzz")
    if as_user sh -c '[ -w "$1" ] && [ -w "$2" ]' _ "$asan" "$fuzz"; then
      user_top=$top user_asan=$asan user_fuzz=$fuzz
      return 0
    fi
    as_user_finish
  fi
  # Else a copy of the tree that the account owns, for this run, with its build folders in it as
  # in a clone, where ccache finds what a clone's build left (it hashes the paths relative to the
  # build folder); removed at the end, once its logs are copied out.
  mkdir -p "$test_user_state/trees"
  user_copy=$(mktemp -d "$test_user_state/trees/XXXXXX")
  chown "$test_user:" "$user_copy"
  chmod 0755 "$user_copy"
  tar -C "$top" --anchored --exclude=./.git --exclude='./build*' -cf - . | as_user tar -C "$user_copy" -xf -
  user_top=$user_copy user_asan=$user_copy/build-asan user_fuzz=$user_copy/build-fuzz
  as_user_own "$user_asan" "$user_fuzz"
  echo "test: $top is out of $test_user's reach: it builds a copy, $user_top (the logs are copied into $asan and $fuzz at the end)"
}

as_user_finish() {
  local owner from to file
  owner=$(stat -c '%u:%g' "$caller_top" 2>/dev/null || echo 0:0)
  if [ -n "$user_copy" ]; then
    for from in "$user_asan" "$user_fuzz"; do
      to=$caller_asan; [ "$from" = "$user_asan" ] || to=$caller_fuzz
      [ -d "$to" ] || install -d -o "${owner%:*}" -g "${owner#*:}" "$to"
      while IFS= read -r -d '' file; do
        cp "$file" "$to/" && chown "$owner" "$to/${file##*/}"
      done < <(find "$from" -maxdepth 1 -type f \( -name '*.log' -o -name stage-times \) -print0)
      if [ -d "$from/crashes" ]; then
        rm -rf "$to/crashes"
        cp -r "$from/crashes" "$to/" && chown -R "$owner" "$to/crashes"
      fi
    done
    rm -rf "$user_copy"
    user_copy=
    echo "test: the logs of the copy are in $caller_asan and $caller_fuzz"
  fi
  if [ ${#user_given[@]} -gt 0 ]; then
    chown -R "$owner" "${user_given[@]}"
    user_given=()
  fi
}
