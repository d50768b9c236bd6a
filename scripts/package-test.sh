#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as Debian would: lintian reports no
# error and no warning, the AppStream metadata and the desktop entry validate, the manual pages, the
# copyright file and the changelog are there. Then it installs the package with apt and uses the
# installed program as an ordinary user would: started from the menu entry's command, from a folder
# that user cannot write, on a virtual X server, against the demo feed served by the installed
# kickvane-feed. It presses 更新数据, double-clicks a match, checks in the feed server's log that the
# list and both logos were fetched, closes the window with Esc and expects exit status 0. Then it
# removes the package and checks that none of its files are left. Everything it starts or adds is
# undone on exit, failure included.
#
# Usage (as root; it installs and removes the package kickvane and may add the user kickvane-test):
#     scripts/package-test.sh BUILD_DIR
# The build folder is configured for the system, e.g. -DCMAKE_INSTALL_PREFIX=/usr, with Debian's
# build flags (KICKVANE_DEB_BUILDFLAGS=ON); the CTest test labelled "package" (KICKVANE_PACKAGE_TEST=ON,
# both set by the package preset) runs this script.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
    echo "usage: $0 BUILD_DIR (a configured build folder)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "package-test: run as root; it installs and removes the package kickvane" >&2
    exit 1
fi

user=kickvane-test
started=$SECONDS
work=$(mktemp -d /tmp/kickvane-package-test.XXXXXX)
chmod 755 "$work" # the test user reaches its runtime folder in here
installed=""
created_user=""
server=""
xvfb=""
program=""

say() { echo "package-test: $*"; }
fail() {
    echo "package-test: FAILED: $*" >&2
    for log in serve.log program.log xvfb.log; do
        [ -s "$work/$log" ] && { echo "--- $log" >&2; tail -n 40 "$work/$log" >&2; }
    done
    exit 1
}

stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$?
    set +e
    stop "$program"
    # Anything else the test user still runs was started by this test.
    if [ -n "$created_user" ]; then
        for pid in $(pgrep -u "$user"); do stop "$pid"; done
    fi
    stop "$server"
    stop "$xvfb"
    if [ -n "$installed" ] && dpkg-query -W -f='${db:Status-Status}' kickvane 2>/dev/null | grep -q installed; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kickvane >/dev/null
    fi
    [ -n "$created_user" ] && userdel "$user"
    rm -rf "$work"
    say "took $((SECONDS - started)) s"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
data_server=$(cache KICKVANE_DATA_SERVER)
image_host=$(cache KICKVANE_IMAGE_HOST)
port=${image_host##*:}
if [ "$data_server" != "http://127.0.0.1:$port" ] || [ "$image_host" != "127.0.0.1:$port" ]; then
    fail "the build must take data and images from one local server (KICKVANE_DATA_SERVER=http://127.0.0.1:PORT," \
         "KICKVANE_IMAGE_HOST=127.0.0.1:PORT), not $data_server and $image_host"
fi
if dpkg-query -W -f='${db:Status-Status}' kickvane 2>/dev/null | grep -q installed; then
    fail "the package kickvane is installed already; this test would remove it, so remove it first"
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    fail "port $port is taken; the installed program fetches from there, so stop what serves it"
fi

say "building the package in $build"
cmake --build "$build"
rm -f "$build"/kickvane_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$build"/kickvane_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no kickvane_*.deb"
deb=${debs[0]}
say "built $(basename "$deb"); depends: $(dpkg-deb -f "$deb" Depends)"
if dpkg-deb -c "$deb" | grep -E -i 'test|bench|fuzz'; then
    fail "the package holds test files"
fi

say "checking it with lintian, appstreamcli and desktop-file-validate"
# Infos are shown too: a missing hardening feature (no BIND_NOW, no fortified calls) is only an info,
# and this package is built with all of them.
lintian_status=0
lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
if [ "$lintian_status" -ne 0 ] || grep -E '^[EW]: |^I: .*hardening-' "$work/lintian.log" >/dev/null; then
    cat "$work/lintian.log" >&2
    fail "lintian reports errors, warnings or missing hardening (status $lintian_status)"
fi
dpkg-deb -x "$deb" "$work/root"
for path in usr/share/doc/kickvane/copyright usr/share/doc/kickvane/changelog.Debian.gz \
            usr/share/man/man1/kickvane.1.gz usr/share/man/man1/kickvane-feed.1.gz; do
    [ -f "$work/root/$path" ] || fail "the package has no /$path"
done
metainfo=("$work"/root/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "the package has no AppStream metadata in /usr/share/metainfo"
# --no-net: the screenshot and home page URLs are checked for form, not fetched. validate-tree also
# checks that the metadata's desktop entry and icon are in the package.
appstream() {
    appstreamcli "$@" --no-net --strict >"$work/appstream.log" 2>&1 || {
        cat "$work/appstream.log" >&2
        fail "appstreamcli $1"
    }
}
appstream validate "${metainfo[@]}"
appstream validate-tree "$work/root"
# It fails on errors only; its warnings and hints fail the test too.
desktop_status=0
desktop-file-validate "$work/root/usr/share/applications/kickvane.desktop" >"$work/desktop.log" 2>&1 ||
    desktop_status=$?
if [ "$desktop_status" -ne 0 ] || [ -s "$work/desktop.log" ]; then
    cat "$work/desktop.log" >&2
    fail "desktop-file-validate"
fi
say "lintian, appstreamcli and desktop-file-validate found nothing to report"

say "installing it with apt"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get install"
}
dpkg -L kickvane >"$work/files"
desktop=$(grep -m1 '/share/applications/kickvane.desktop$' "$work/files") || fail "no desktop entry installed"
command=$(sed -n 's/^Exec=//p' "$desktop")
program_path=$(command -v "$command") || fail "the menu entry's command \"$command\" is not on PATH"
bindir=$(dirname "$program_path")
library=$(grep -m1 '/kickvane/gzip.dll$' "$work/files") || fail "no codec library installed"
grep -q '/share/icons/hicolor/.*/apps/kickvane.png$' "$work/files" || fail "no icon installed"
command -v kickvane-feed >/dev/null || fail "kickvane-feed is not on PATH"

if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    created_user=1
fi
if setpriv --reuid="$user" --regid="$user" --init-groups -- test -w "$bindir"; then
    fail "$user can write $bindir; the test needs an ordinary user"
fi

kickvane-feed demo --out "$work/feed" --matches 40 --seed 7 >/dev/null
kickvane-feed serve --payload "$work/feed/payload.txt" --logos "$work/feed/logos" --port "$port" \
    >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || fail "the feed server did not start"
    sleep 0.1
done

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not report its display"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# A clean environment, as from a login: no HOME to write into, a runtime folder of the user's own.
runtime="$work/runtime"
install -d -m 700 -o "$user" -g "$user" "$runtime"
say "starting $program_path as $user from /"
(cd / && exec setpriv --reuid="$user" --regid="$user" --init-groups -- \
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/nonexistent LANG=C.UTF-8 DISPLAY="$DISPLAY" \
    XDG_RUNTIME_DIR="$runtime" "$command") >"$work/program.log" 2>&1 &
program=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name 'Kickvane' | head -n 1) || true
[ -n "$window" ] || fail "no window appeared"
sleep 1
if command -v xprop >/dev/null; then
    # grep reads the whole picture: with -q it would stop early and xprop's SIGPIPE fails the pipe.
    xprop -id "$window" _NET_WM_ICON | grep '^_NET_WM_ICON(CARDINAL)' >/dev/null || fail "the window has no icon"
fi

# 更新数据 sits in the 操作 frame at the bottom left; the first list row just under the header.
xdotool mousemove --window "$window" 35 580 click 1
for _ in $(seq 100); do
    grep -q ' GET /LIST=[^ ]* 200 ' "$work/serve.log" && break
    sleep 0.1
done
grep -q ' GET /LIST=[^ ]* 200 ' "$work/serve.log" || fail "the update fetched no match list"
sleep 1
xdotool mousemove --window "$window" 120 50 click --repeat 2 --delay 60 1
logos() { grep -E -o ' GET /Image/team/images/[^ ]+ 200 ' "$work/serve.log" | sort -u | wc -l; }
for _ in $(seq 100); do
    [ "$(logos)" -ge 2 ] && break
    sleep 0.1
done
[ "$(logos)" -ge 2 ] || fail "the detail fill fetched $(logos) logos, not both"
sleep 1
kill -0 "$program" 2>/dev/null || fail "the program ended before Esc"

xdotool windowfocus --sync "$window" key Escape
for _ in $(seq 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$program" 2>/dev/null; then
    fail "the program is still running 10 s after Esc"
fi
status=0
wait "$program" || status=$?
program=""
[ "$status" -eq 0 ] || fail "the program exited with status $status"
leftover=$(pgrep -u "$user" -a || true)
[ -z "$leftover" ] || fail "processes of $user are left: $leftover"
leftover=$(find /tmp /var/tmp /dev/shm -user "$user" ! -path "$runtime" ! -path "$runtime/*" 2>/dev/null || true)
[ -z "$leftover" ] || fail "the program left files behind: $leftover"
for folder in "$bindir" /; do
    if compgen -G "$folder/gzip.dll" >/dev/null || compgen -G "$folder/.gzip.dll.*" >/dev/null; then
        fail "the program wrote a codec library file into $folder"
    fi
done
say "update and detail fill worked; the program used $library and wrote nothing"

say "removing the package"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kickvane >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get remove"
}
installed=""
while IFS= read -r path; do
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then
        fail "$path is left after removal"
    fi
done <"$work/files"
if [ -e "$(dirname "$library")" ]; then
    fail "$(dirname "$library") is left after removal"
fi
say "passed"
