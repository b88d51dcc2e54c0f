#!/usr/bin/env bash
# The test suite on Debian 13 ("trixie") beside this machine's Debian 12. A Debian 13 system made
# from Debian's archive with mmdebstrap, its packages installed by the project's own set-up, is
# kept between runs and made anew when the package lists or this script change, or when it is
# older than a week; it is entered with bubblewrap, as a chroot would forbid the user namespaces
# that the tests start.
#   .ci/debian13.sh            make the system if it is missing or stale, then the README's
#                              `make test` on a fresh copy of the tree (CMAKE_FLAGS and JOBS
#                              are passed on)
#   .ci/debian13.sh system     only make the system if it is missing or stale
#   .ci/debian13.sh run CMD... CMD in the system, in a fresh copy of the tree
# Needs root; installs mmdebstrap and bubblewrap where they are missing. TSIFMIG_DEBIAN13 names
# the folder (default /var/cache/tsifmig/debian13; the system is its system/).
set -euo pipefail
tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${TSIFMIG_DEBIAN13:-/var/cache/tsifmig/debian13}
system=$cache/system
max_age_days=7
# The groups of tools/debian-packages.txt the system holds: those of `make test` and `make bench`.
groups=(build run package test desktops bench kwin)

say() { echo "debian13: $*"; }

# Runs a command in a system: its own mount, process, IPC and host name namespaces; the
# network only with --net (to install packages), else a loopback of its own.
enter() {
    local root=$1 net=(--unshare-net)
    shift
    if [[ $1 == --net ]]; then
        net=(--ro-bind /etc/resolv.conf /etc/resolv.conf)
        shift
    fi
    local binds=()
    while [[ $1 == --bind || $1 == --ro-bind ]]; do
        binds+=("$1" "$2" "$3")
        shift 3
    done
    bwrap --bind "$root" / --dev /dev --proc /proc --ro-bind /sys /sys --perms 1777 --tmpfs /tmp --tmpfs /run \
        --unshare-pid --unshare-ipc --unshare-uts --hostname debian13 "${net[@]}" \
        --cap-add ALL --die-with-parent "${binds[@]}" \
        env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 TERM=dumb CI="${CI:-}" "$@"
}

# What the system is made from: this script, the package lists and the set-up.
system_key() {
    cat "${BASH_SOURCE[0]}" "$tree/tools/debian-packages.txt" "$tree/tools/install-deps.sh" |
        sha256sum | cut -d' ' -f1
}

system_fresh() {
    local stamp=$system/.tsifmig-system
    [[ -f $stamp && $(cat "$stamp") == "$(system_key)" ]] &&
        [[ -z $(find "$stamp" -mtime +"$max_age_days") ]]
}

make_system() {
    # The key of what the system is made from as it is now: a tree changed while it is made
    # leaves it stale.
    local new=$system.new started=$SECONDS key
    key=$(system_key)
    rm -rf "$new"
    mkdir -p "$cache"
    say "making the Debian 13 system in $system"
    mmdebstrap --quiet --variant=apt --aptopt='Acquire::Retries "3"' trixie "$new"
    # The set-up itself installs the packages, as on a new user's machine.
    enter "$new" --net --ro-bind "$tree/tools" /setup \
        bash /setup/install-deps.sh --strict "${groups[@]}"
    enter "$new" apt-get clean
    echo "$key" >"$new/.tsifmig-system"
    rm -rf "$system"
    mv "$new" "$system"
    say "system made in $((SECONDS - started)) s"
}

# CMD in the system, in a fresh copy of the tree at /src/tsifmig (the files git knows of, as
# they are in the work tree).
run_in_system() {
    local work=$cache/work
    rm -rf "$work"
    mkdir -p "$work/tsifmig"
    git -C "$tree" ls-files -z --cached --others --exclude-standard |
        (cd "$tree" && tar --null -T - -c) | tar -x -C "$work/tsifmig"
    local status=0
    enter "$system" --bind "$work" /src bash -c 'cd /src/tsifmig && exec "$@"' - "$@" || status=$?
    rm -rf "$work"
    return "$status"
}

[[ $(id -u) -eq 0 ]] || {
    say "needs root (mmdebstrap, bwrap with every capability)"
    exit 1
}
if ! command -v mmdebstrap >/dev/null || ! command -v bwrap >/dev/null; then
    say "installing mmdebstrap and bubblewrap"
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends mmdebstrap bubblewrap
fi
# One run at a time uses or makes the system.
mkdir -p "$cache"
exec {lock}>"$cache/lock"
flock "$lock"
case ${1:-test} in
system)
    system_fresh || make_system
    ;;
run)
    shift
    system_fresh || make_system
    run_in_system "$@"
    ;;
test)
    system_fresh || make_system
    say "make test on Debian $(cat "$system/etc/debian_version"), $(enter "$system" dpkg-query -W -f='Qt ${Version}' qt6-base-dev)"
    run_in_system make test CMAKE_FLAGS="${CMAKE_FLAGS:-}" JOBS="${JOBS:-$(nproc)}"
    ;;
*)
    sed -n '2,/^set -e/p' "${BASH_SOURCE[0]}" | sed '$d' >&2
    exit 2
    ;;
esac
