# Helpers for the shell scripts that run the trainer on an X server of their own; source it.

# Starts an Xvfb server on a display no other server uses and exports DISPLAY for it; its
# process id is left in XVFB_PID for the caller to end. The server's output goes to LOG.
#   start_xvfb LOG
start_xvfb() {
    local log=$1 fd display
    # The server picks a free display and writes its number to the pipe.
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >"$log" 2>&1 &
    XVFB_PID=$!
    if ! read -r -t 20 -u "$fd" display; then
        exec {fd}<&-
        echo "Xvfb did not start: $(cat "$log")" >&2
        return 1
    fi
    exec {fd}<&-
    export DISPLAY=:$display
}

# The centre of a control in its window's client area, "X Y", as the program lays it out
# (LAYOUT is the build's tsifmig_layout; WINDOW is Form1, Form2 or Form3).
#   control_centre LAYOUT WINDOW CONTROL
control_centre() {
    "$1" | awk -v window="$2" -v control="$3" '
        $1 == window && $2 == control { print $3 + int($5 / 2), $4 + int($6 / 2); found = 1 }
        END { if (!found) { print "no control " window "/" control > "/dev/stderr"; exit 1 } }'
}
