#!/usr/bin/env bash
# The Debian package built here installs and runs on Debian 13. In the Debian 13 system that
# .ci/debian13.sh makes, seen through an overlay that is thrown away afterwards, apt-get installs
# the package with no network (what it depends on is there already), and the program its
# desktop entry starts shows its window and ends with its "Выход" button. Skipped (status 77)
# where there is no such system or no root to mount the overlay.
#   package_on_debian13.sh CPACK BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../tools/x11.sh"
cpack=$1 build=$2
system=${TSIFMIG_DEBIAN13:-/var/cache/tsifmig/debian13}/system

skip() {
    echo "package_on_debian13: skipped: $*"
    exit 77
}
fail() {
    echo "package_on_debian13: $*" >&2
    exit 1
}
[[ -f $system/.tsifmig-system ]] ||
    skip "no Debian 13 system in $system (.ci/debian13.sh system makes one)"
[[ $(id -u) -eq 0 ]] || skip "mounting an overlay on the Debian 13 system needs root"
command -v bwrap >/dev/null || skip "bwrap is not installed"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$scratch/cpack.log")"
package=$(compgen -G "$scratch/package/tsifmig_*.deb") || fail "no package built"
read -r x y < <(control_centre "$build/tsifmig_layout" Form1 Button4) # "Выход"
mkdir -p "$scratch"/{upper,work,merged}

# In the system: install, then run what the desktop entry starts.
inside='set -euo pipefail
source /checks/tools/x11.sh
source /checks/tests/desktop/installed_run.sh
fail() {
    echo "package_on_debian13: $*" >&2
    exit 1
}
apt-get install -y -qq --no-install-recommends "/package/$1" >/tmp/apt.log 2>&1 ||
    fail "apt-get could not install the package: $(cat /tmp/apt.log)"
entry=/usr/share/applications/tsifmig.desktop
[[ -f $entry ]] || fail "no desktop entry installed"
program=$(command -v "$(sed -n "s/^Exec=//p" "$entry")") || fail "the desktop entry starts nothing"
mkdir /tmp/run
run_installed "$program" "$entry" "$2" "$3" /tmp/run
echo "$(basename "$1") installed and ran on Debian $(cat /etc/debian_version)"'

# The overlay lives in a mount namespace of its own, and goes with it.
unshare --mount --propagation private bash -c '
    mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$2/merged"
    shift 2
    exec "$@"' - "$system" "$scratch" \
    bwrap --bind "$scratch/merged" / --dev /dev --proc /proc --ro-bind /sys /sys \
    --perms 1777 --tmpfs /tmp --tmpfs /run --unshare-pid --unshare-ipc --unshare-net \
    --cap-add ALL --die-with-parent --ro-bind "$scratch/package" /package \
    --ro-bind "$here/../.." /checks \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    bash -c "$inside" - "$(basename "$package")" "$x" "$y"
