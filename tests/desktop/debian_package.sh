#!/usr/bin/env bash
# Builds the Debian package into a scratch directory and checks what it holds and depends on:
# the shared libraries the program links, found by dpkg-shlibdeps, and Qt's X11 platform
# plugin, which no link names.
#   debian_package.sh CPACK BUILD_DIR [sanitized]
set -euo pipefail
cpack=$1 build=$2 sanitized=${3:-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "debian_package: $*" >&2
    exit 1
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$scratch/cpack.log")"
package=$(compgen -G "$scratch/tsifmig_*.deb") || fail "no package built"

depends=$(dpkg-deb --field "$package" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
# A library renamed for the 64-bit time_t (libqt6core6t64 on Debian 13) counts as its old name.
for dependency in libqt6widgets6 libqt6gui6 libqt6core6 libxcb1 libstdc++6 libc6 qt6-qpa-plugins; do
    grep -qx -e "$dependency" -e "${dependency}t64" <<<"$names" ||
        fail "the package does not depend on $dependency"
done

# The program uses Qt's public interface only: a package tied to the exact Qt it was built with
# would not install on a release with another. A sanitizer build's package is not released: its
# run-time type checks name the type of one of Qt's platform classes, which is Qt's private
# interface.
[[ -n $sanitized ]] || ! grep -qx qt6-base-abi <<<"$names" ||
    fail "the package depends on exactly this release's Qt"

# Qt's Russian texts and its Wayland platform are recommended, not required: the trainer works
# without them.
recommends=$(dpkg-deb --field "$package" Recommends)
for recommended in qt6-translations-l10n qt6-wayland; do
    [[ $recommends == *$recommended* ]] || fail "the package does not recommend $recommended"
done

contents=$(dpkg-deb --contents "$package" | awk '{print $6}')
for path in ./usr/bin/tsifmig ./usr/share/applications/tsifmig.desktop \
    ./usr/share/icons/hicolor/256x256/apps/tsifmig.png \
    ./usr/share/icons/hicolor/scalable/apps/tsifmig.svg; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
grep -q '^\./usr/share/metainfo/.*\.metainfo\.xml$' <<<"$contents" || fail "the package lacks its metainfo"

# The copyright file, in Debian's machine-readable format: the program under the licence the
# build was configured with, and every bundled font in a paragraph of its own.
copyright=./usr/share/doc/tsifmig/copyright
grep -qxF "$copyright" <<<"$contents" || fail "the package lacks $copyright"
dpkg-deb --fsys-tarfile "$package" | tar -x -C "$scratch" "$copyright"
copyright=$scratch/$copyright
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "the copyright file does not name its format"
license=$(sed -n 's/^TSIFMIG_LICENSE:STRING=//p' "$build/CMakeCache.txt")
# Each Files paragraph's patterns, one a line, with the paragraph's licence after a tab.
patterns=$(awk '
    /^Files:/ { files = 1; n = 0; sub(/^Files:/, "") }
    files && /^(Copyright|License|Comment):/ { files = 0 }
    files { for (i = 1; i <= NF; ++i) pattern[++n] = $i }
    /^License:/ { sub(/^License: */, ""); for (i = 1; i <= n; ++i) print pattern[i] "\t" $0; n = 0 }
    ' "$copyright")
[[ $(awk -F'\t' '$1 == "*" { print $2 }' <<<"$patterns") == "$license" ]] ||
    fail "the copyright file does not give the program's licence, $license"
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
while read -r font; do
    covered=false
    while IFS=$'\t' read -r pattern _; do
        # shellcheck disable=SC2053 # the pattern is a glob
        [[ $pattern != "*" && $font == $pattern ]] && covered=true
    done <<<"$patterns"
    $covered || fail "the copyright file names no licence for $font"
done < <(cd "$source_dir" && find resources/fonts -name '*.ttf' -o -name '*.otf')

# Stripped for the package: no debugging sections left in the program.
dpkg-deb --fsys-tarfile "$package" | tar -x -C "$scratch" ./usr/bin/tsifmig
if readelf --sections "$scratch/usr/bin/tsifmig" | grep -q '\.debug_info'; then
    fail "the packaged program is not stripped"
fi
echo "package $(basename "$package") holds the program, its desktop files and its dependencies"
