# Shared by the end-to-end scripts: sourced after `bin` is set. Re-runs the script under Xvfb, makes a
# work folder that goes with the server and the program at exit, and gives the small waiting helpers.
if [ -z "${KICKVANE_E2E_INNER:-}" ]; then
    # The search for a free display starts at a number of this run's own: two xvfb-run started at once
    # from the same number can both take it, and one program then finds no display.
    exec env KICKVANE_E2E_INNER=1 xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x800x24" "$0" "$@"
fi

work=$(mktemp -d)
server=
program=
cleanup() {
    kill "$server" "$program" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/program.log" ] && cat "$work/program.log" >&2
    exit 1
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when time runs out.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}
count() { grep -c "$1" "$2" 2>/dev/null || true; }
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }
gone() { ! kill -0 "$1" 2>/dev/null; }
port_open() { (exec 3<>/dev/tcp/127.0.0.1/8686) 2>/dev/null; }
port_free() { ! port_open; }
