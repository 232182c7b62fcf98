# Helpers for scripts that drive the real program on a virtual X display (sourced, not run).
# start_xvfb: starts Xvfb on a free display number and exports DISPLAY; stop_xvfb ends it.

start_xvfb() {
    local size=${1:-1280x800x24}
    local fd_file
    fd_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [[ -s "$fd_file" ]] && break
        sleep 0.05
    done
    DISPLAY=":$(head -n1 "$fd_file")"
    export DISPLAY
    rm -f "$fd_file"
    export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
    chmod 700 "$XDG_RUNTIME_DIR"
}

stop_xvfb() {
    if [[ -n "${XVFB_PID:-}" ]]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
}

# Seconds since the epoch with milliseconds.
now() { date +%s.%N; }

# Waits until the window named "tamblor…" is mapped; prints its id.
wait_for_window() {
    timeout 10 xdotool search --sync --onlyvisible --name '^tamblor' | head -n1
}

# Counts pixels close to a colour inside a region WxH+X+Y of a screenshot.
colour_pixels() {
    convert "$1" -crop "$2" +repage -fuzz 12% -fill black +opaque "$3" \
        -fill white -opaque "$3" -format '%[fx:round(mean*w*h)]' info:
}
