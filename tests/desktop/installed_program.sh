#!/usr/bin/env bash
# Installs the build into a staging directory, checks that the desktop entry points at what was
# installed, then starts the installed program on an X server of its own, waits for its window
# and ends it with its "Выход" button.
#   installed_program.sh CMAKE BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/x11.sh"
cmake=$1 build=$2

stage=$(mktemp -d)
XVFB_PID='' program_pid=''
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
    [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null
    rm -rf "$stage"
}
trap cleanup EXIT
fail() {
    echo "installed_program: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$stage/usr" >/dev/null

entry=$stage/usr/share/applications/tsifmig.desktop
[[ -f $entry ]] || fail "no desktop entry installed"
field() { sed -n "s/^$1=//p" "$entry"; }
program=$stage/usr/bin/$(field Exec)
[[ -x $program ]] || fail "the desktop entry starts $(field Exec), which was not installed"
for size in 16x16 24x24 32x32 48x48 64x64 128x128 256x256; do
    [[ -f $stage/usr/share/icons/hicolor/$size/apps/$(field Icon).png ]] ||
        fail "no $size icon named $(field Icon)"
done
[[ -f $stage/usr/share/icons/hicolor/scalable/apps/$(field Icon).svg ]] || fail "no scalable icon"
compgen -G "$stage/usr/share/metainfo/*.metainfo.xml" >/dev/null || fail "no AppStream metainfo"

start_xvfb "$stage/xvfb.log" || fail "no X server"

env -u QT_QPA_PLATFORM "$program" >"$stage/program.log" 2>&1 &
program_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Цифмиг$' | head -n 1) ||
    fail "no window appeared: $(cat "$stage/program.log")"
wm_class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
[[ $wm_class == "$(field StartupWMClass)" ]] ||
    fail "the window's class is '$wm_class', the desktop entry expects '$(field StartupWMClass)'"

read -r x y < <(control_centre "$build/tsifmig_layout" Form1 Button4) # "Выход"
xdotool mousemove --window "$window" "$x" "$y" click 1
for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end on Выход"
status=0
wait "$program_pid" || status=$?
program_pid=''
((status == 0)) || fail "the program ended with status $status: $(cat "$stage/program.log")"
echo "installed program started, showed its window and ended with status 0"
