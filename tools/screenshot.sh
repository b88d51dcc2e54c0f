#!/usr/bin/env bash
# Captures the trainer's windows under Xvfb into docs/screenshots/: the main window, the Rules
# window and the About window, each without frame (there is no window manager). Builds nothing:
#   tools/screenshot.sh [path/to/tsifmig]        (default: build/tsifmig)
# The build's tsifmig_layout, beside the program, tells where the buttons are.
# Needs Xvfb, xdotool, x11-utils and ImageMagick's import.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x11.sh"
program=$(realpath "${1:-$here/../build/tsifmig}")
layout=$(dirname "$program")/tsifmig_layout
out=$here/../docs/screenshots
mkdir -p "$out"

xvfb_log=$(mktemp)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -f "$xvfb_log"
}
trap cleanup EXIT

start_xvfb "$xvfb_log"
pids+=("$XVFB_PID")

QT_QPA_PLATFORM=xcb "$program" 2>/dev/null &
program_pid=$!
pids=("$program_pid" "${pids[@]}")

# The mapped top-level window with this title, once there is one.
window_named() {
    for _ in $(seq 100); do
        for id in $(xwininfo -root -children -int | grep -F "\"$1\":" | awk '{print $1}'); do
            if xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
                echo "$id"
                return
            fi
        done
        sleep 0.1
    done
    echo "no window named $1" >&2
    return 1
}

capture() {
    sleep 0.5 # let it finish painting
    import -window "$1" "$out/$2"
    echo "wrote docs/screenshots/$2"
}

# Clicks a control of the main window in its middle.
click_main() {
    local x y left top
    read -r x y < <(control_centre "$layout" Form1 "$1")
    read -r left top < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
    xdotool mousemove $((left + x)) $((top + y)) click 1
}

main=$(window_named "Цифмиг")
capture "$main" main-window.png

click_main Button3 # "Правила"
rules=$(window_named "Правила")
capture "$rules" rules-window.png
xdotool windowunmap --sync "$rules"

click_main Button2 # "О программе"
about=$(window_named "О программе")
capture "$about" about-window.png
