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
