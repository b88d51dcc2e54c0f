#!/usr/bin/env bash
# Renders the SVG artwork in resources/art into the PNG images and icons of Цифмиг.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
art="$root/resources/art"
images="$root/resources/images"
icons="$root/resources/icons/hicolor"

for tool in rsvg-convert convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "render-art.sh: $tool not found (Debian packages librsvg2-bin and imagemagick)" >&2
        exit 1
    fi
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# render SVG WIDTH HEIGHT OUT [CONVERT-OPTION...]
# Without options the PNG is true colour with alpha; the options reduce the
# colours. Metadata and timestamps are left out, so the same sources always
# give the same bytes.
render() {
    local svg=$1 width=$2 height=$3 out=$4
    shift 4
    local format=PNG32
    if (($#)); then
        format=PNG
    fi
    mkdir -p "$(dirname "$out")"
    rsvg-convert --width="$width" --height="$height" "$svg" \
        | convert png:- "$@" -depth 8 -strip \
              -define png:exclude-chunks=date,time "$format:$out"
}

# The 16-colour icon is mapped onto the icon's own flat colours (plus
# transparency) rather than onto colours picked by the quantiser, which at
# this size spends them on the edges and loses the eye and the digits.
icon_palette=(none '#4a8fe8' '#3574d6' '#2458b8' '#1a3f8a' '#ffffff' '#ffd3a8' '#c48a5e'
              '#7a4424' '#6b3a1e' '#1e1e1e' '#b3202f' '#f27b8a' '#e0312b' '#1a9a3a' '#a9bfe0')
swatches=()
for colour in "${icon_palette[@]}"; do
    swatches+=("xc:$colour")
done
convert -size 1x1 "${swatches[@]}" +append "PNG32:$scratch/icon-palette.png"

render "$art/cartoon.svg" 110 110 "$images/cartoon.png"
render "$art/cartoon.svg" 220 220 "$images/cartoon@2x.png"

render "$art/logo.svg" 145 97 "$images/logo.png" -dither None -colors 16
render "$art/logo.svg" 290 194 "$images/logo@2x.png" -dither None -colors 16

render "$art/portrait.svg" 146 139 "$images/portrait.png" -dither None -colors 256
render "$art/portrait.svg" 292 278 "$images/portrait@2x.png" -dither None -colors 256

render "$art/icon.svg" 32 32 "$images/icon-32.png" \
    -channel A -threshold 50% +channel -dither None -remap "$scratch/icon-palette.png"
for size in 16 24 32 48 64 128 256; do
    render "$art/icon.svg" "$size" "$size" "$icons/${size}x${size}/apps/tsifmig.png"
done
mkdir -p "$icons/scalable/apps"
cp "$art/icon.svg" "$icons/scalable/apps/tsifmig.svg"
