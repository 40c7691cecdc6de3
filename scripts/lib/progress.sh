# Sourced by the scripts whose long steps write to a log: the step's progress on the console
# while its whole output goes to the log.
#   some-step 2>&1 | show_progress "sanitize: build" "$build/build.log"
# A line at each twentieth of the steps of a build ("[N/M]" of ninja) or of a test run ("N/M Test"
# of ctest), with the time since the step began (and since the whole run began, when
# TROVELINK_TEST_START holds its start in seconds since the epoch), and each test that fails as
# it fails. With pipefail the pipeline's status is the step's. The lines come as they happen:
# mawk, Debian's awk, would otherwise read its input in blocks and print them minutes late.
show_progress() {
  local what=$1 log=$2 interactive=()
  if awk -W version 2>&1 | grep -q mawk; then interactive=(-W interactive); fi
  tee "$log" | awk "${interactive[@]}" -v what="$what" -v begun="$(date +%s)" -v run="${TROVELINK_TEST_START:-0}" '
    # mawk has no systime(): the clock is read from date(1), once a printed line.
    function clock(   cmd, t) {
      cmd = "date +%s"; cmd | getline t; close(cmd); return t + 0
    }
    function elapsed(   now) {
      now = clock()
      return (now - begun) " s" (run > 0 ? ", " (now - run) " s in all" : "")
    }
    /\*\*\*(Failed|Timeout|Exception|Not Run)/ { sub(/^ */, ""); print what ": " $0 " (" elapsed() ")"; fflush(); next }
    match($0, /^\[[0-9]+\/[0-9]+\]/) || match($0, /^ *[0-9]+\/[0-9]+ Test /) {
      step = substr($0, RSTART, RLENGTH)
      gsub(/[^0-9\/]/, "", step)
      split(step, n, "/")
      if (n[2] > 0 && (twentieth = int(n[1] * 20 / n[2])) > last) {
        last = twentieth
        printf "%s %d of %d (%d%%, %s)\n", what, n[1], n[2], int(n[1] * 100 / n[2]), elapsed()
        fflush()
      }
    }'
}
