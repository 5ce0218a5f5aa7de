# Sourced by the scripts that need an X server of their own.
# start_xvfb WORK SCREEN: starts Xvfb (SCREEN as WxHxDEPTH) on a free display, its log in
# WORK/xvfb.log; sets xvfb_pid and exports DISPLAY. Fails, with the log, if it does not come up.
start_xvfb() {
    local work=$1 screen=$2
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    if [ ! -s "$work/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        cat "$work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$work/display")"
}

# start_test_work: a fresh work folder in $work, removed when the script exits, after the player
# ($quen_pid) and the X server ($xvfb_pid) it started, if any, have been ended. The player's own
# files (saved states, read pages, preferences) go to the work folder too, never the user's, and
# none of the user's preferences reach the test.
start_test_work() {
    work=$(mktemp -d)
    export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
    xvfb_pid=
    quen_pid=
    trap end_test_work EXIT
}
# keep NAME: the last screenshot ($work/screen.png) as NAME.png in QUEN_TEST_KEEP, when it names a
# folder. fail MESSAGE: says so with the player's log, keeps the screen as failed.png, ends 1.
keep() { if [ -n "${QUEN_TEST_KEEP:-}" ]; then cp "$work/screen.png" "$QUEN_TEST_KEEP/$1.png"; fi; }
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/quen.log" ] && cat "$work/quen.log" >&2
    keep failed 2>/dev/null || true
    exit 1
}
end_test_work() {
    [ -n "$quen_pid" ] && kill "$quen_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
