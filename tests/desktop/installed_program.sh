#!/usr/bin/env bash
# Installs the build into a staging directory, checks that the desktop entry points at what was
# installed, then starts the installed program on an X server of its own, waits for its window
# and ends it with its "Выход" button.
#   installed_program.sh CMAKE BUILD_DIR
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../../tools/x11.sh"
source "$here/installed_run.sh"
cmake=$1 build=$2

stage=$(mktemp -d)
RUN_SCRATCH_REMOVE=$stage
trap run_installed_cleanup EXIT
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

read -r x y < <(control_centre "$build/tsifmig_layout" Form1 Button4) # "Выход"
run_installed "$program" "$entry" "$x" "$y" "$stage"
echo "installed program started, showed its window and ended with status 0"
