#!/usr/bin/env bash
# Installs the Debian packages that the named groups of tools/debian-packages.txt list and that
# are missing, saying which first:
#   tools/install-deps.sh GROUP...        (build, run, package, test, desktops, bench, fuzz, ...)
# A package the release does not have, or that does not install, is named on one line, and the
# rest are installed all the same: what needs it fails or is skipped later, with its own words.
# On a system without dpkg and apt-get it only names the packages, and leaves installing them to
# the user. With --strict first, a package that could not be installed fails the set-up (CI).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list=$here/debian-packages.txt
strict=false
if [[ ${1:-} == --strict ]]; then
    strict=true
    shift
fi
(($# > 0)) || set -- build

# The lines of the named groups, without comments: one package, or alternatives "a | b".
wanted_lines() {
    awk -v groups=" $* " '
        /^[[:space:]]*(#|$)/ { next }
        /^\[.*\]$/ { group = substr($0, 2, length($0) - 2); known[group] = 1; next }
        index(groups, " " group " ") && !seen[$0]++ { print }
        END {
            n = split(groups, names, " ")
            for (i = 1; i <= n; ++i)
                if (!(names[i] in known)) { print "install-deps.sh: no group " names[i] > "/dev/stderr"; exit 1 }
        }' "$list"
}
lines=$(wanted_lines "$@")
mapfile -t wanted <<<"$lines"
what="for $(sed "s/ /, /g" <<<"$*")"

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "Not a Debian system: $what, install what these Debian packages hold, under your" \
        "system's names for them:" >&2
    printf '    %s\n' "${wanted[@]}" >&2
    echo "Going on with what is installed." >&2
    exit 0
fi

# Every name of every line, and which of them are installed.
mapfile -t names < <(printf '%s\n' "${wanted[@]}" | tr '|' '\n' | awk 'NF { print $1 }' | sort -u)
declare -A installed=()
while read -r name status; do
    [[ $status == "install ok installed" ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${names[@]}" 2>/dev/null || true)

# The lines none of whose packages is installed.
missing_lines=()
for line in "${wanted[@]}"; do
    satisfied=false
    for name in ${line//|/ }; do
        [[ -n ${installed[$name]:-} ]] && satisfied=true
    done
    $satisfied || missing_lines+=("$line")
done
[[ ${#missing_lines[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
    sudo=()
elif command -v sudo >/dev/null; then
    sudo=(sudo)
else
    echo "Missing Debian packages $what (install them as root): ${missing_lines[*]}" >&2
    exit 0
fi
apt_get=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)

lists="not in this release"
if ! "${apt_get[@]}" update -qq; then
    echo "apt-get update failed; going on with the package lists there are" >&2
    lists="not in the package lists"
fi

# Of each missing line, the first package the release has a version of.
declare -A candidate=()
mapfile -t missing_names < <(printf '%s\n' "${missing_lines[@]}" | tr '|' '\n' | awk 'NF { print $1 }')
while read -r name version; do
    [[ $version != "(none)" ]] && candidate[$name]=1
done < <(apt-cache policy "${missing_names[@]}" 2>/dev/null |
    awk '/^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) } /^  Candidate:/ { print name, $2 }')
chosen=() unavailable=()
for line in "${missing_lines[@]}"; do
    pick=''
    for name in ${line//|/ }; do
        if [[ -n ${candidate[$name]:-} ]]; then
            pick=$name
            break
        fi
    done
    if [[ -n $pick ]]; then
        chosen+=("$pick")
    else
        unavailable+=("${line// /}")
    fi
done

failed=()
if [[ ${#chosen[@]} -gt 0 ]]; then
    echo "Installing the missing Debian packages $what: ${chosen[*]}"
    if ! "${apt_get[@]}" install -y -qq --no-install-recommends "${chosen[@]}"; then
        # One package that does not install would keep back the others: each on its own.
        for pkg in "${chosen[@]}"; do
            "${apt_get[@]}" install -y -qq --no-install-recommends "$pkg" >/dev/null 2>&1 ||
                failed+=("$pkg")
        done
    fi
fi
if [[ ${#unavailable[@]} -gt 0 || ${#failed[@]} -gt 0 ]]; then
    $strict && then_what="the set-up fails" || then_what="going on without them"
    echo "Could not install $what:${unavailable[*]:+ ${unavailable[*]} ($lists)}${failed[*]:+ ${failed[*]} (apt-get failed)}; $then_what" >&2
    ! $strict
fi
