# The installed program on an X server of its own, as a user starts it from the menu: its window
# appears with the class its desktop entry names, and a click on its "Выход" button ends it with
# status 0. Sourced by the installation tests, after tools/x11.sh:
#   run_installed PROGRAM DESKTOP_ENTRY X Y SCRATCH
# where X Y is the centre of "Выход" in the main window (control_centre), SCRATCH a folder for
# the logs. Fails through the caller's `fail`; ends what it started.
run_installed() {
    local program=$1 entry=$2 x=$3 y=$4 scratch=$5 window wm_class status=0
    XVFB_PID='' RUN_PID=''
    start_xvfb "$scratch/xvfb.log" || fail "no X server"
    env -u QT_QPA_PLATFORM "$program" >"$scratch/program.log" 2>&1 &
    RUN_PID=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Цифмиг$' | head -n 1) ||
        fail "no window appeared: $(cat "$scratch/program.log")"
    wm_class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
    local expected
    expected=$(sed -n 's/^StartupWMClass=//p' "$entry")
    [[ $wm_class == "$expected" ]] ||
        fail "the window's class is '$wm_class', the desktop entry expects '$expected'"

    xdotool mousemove --window "$window" "$x" "$y" click 1
    for _ in $(seq 100); do
        kill -0 "$RUN_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$RUN_PID" 2>/dev/null && fail "the program did not end on Выход"
    wait "$RUN_PID" || status=$?
    RUN_PID=''
    ((status == 0)) || fail "the program ended with status $status: $(cat "$scratch/program.log")"
}

run_installed_cleanup() {
    [[ -n ${RUN_PID:-} ]] && kill "$RUN_PID" 2>/dev/null
    [[ -n ${XVFB_PID:-} ]] && kill "$XVFB_PID" 2>/dev/null
    [[ -n ${RUN_SCRATCH_REMOVE:-} ]] && rm -rf "$RUN_SCRATCH_REMOVE"
    return 0
}
