# Private PulseAudio daemon for tests. Source this file, then:
#
#   pulse_start [DIR]   Start a daemon in DIR (default: a new temp dir) whose
#                       default sink "pipe" is a module-pipe-sink (s16le, 44100 Hz,
#                       2 channels, real-time clock) writing into a FIFO that a
#                       background reader copies to $PULSE_CAPTURE. Exports
#                       PULSE_SERVER, PULSE_RUNTIME_PATH, PULSE_STATE_PATH, HOME and
#                       XDG_RUNTIME_DIR so that no client touches the user's setup.
#                       Sets PULSE_DIR, PULSE_PID, PULSE_READER_PID, PULSE_CAPTURE,
#                       PULSE_LOG. Returns non-zero (and prints the log to stderr)
#                       when the server does not answer within 10 s.
#   pulse_kill          SIGKILL the daemon (a server that dies under a client).
#   pulse_stop          Stop the daemon and the reader (waits for both, bounded).
#   pulse_cleanup       pulse_stop, then remove PULSE_DIR when pulse_start made it.
#   pulse_capture_size  Bytes captured so far.
#   pulse_restore_env   Put back the variables pulse_start replaced.
#
# Runs as root too (the daemon is told --system=no; its warning goes to the log).
# Everything is bounded: no function waits longer than about 10 s.

pulse_start() {
    local dir=${1:-}
    PULSE_OWN_DIR=0
    if [ -z "$dir" ]; then
        dir=$(mktemp -d "${TMPDIR:-/tmp}/brisko-pulse.XXXXXX") || return 1
        PULSE_OWN_DIR=1
    fi
    mkdir -p "$dir/run" "$dir/state" "$dir/home" || return 1
    chmod 700 "$dir/run"
    PULSE_DIR=$dir
    PULSE_CAPTURE=$dir/capture.raw
    PULSE_LOG=$dir/pulse.log
    local fifo=$dir/sink.fifo
    rm -f "$fifo" "$PULSE_CAPTURE"
    mkfifo "$fifo" || return 1
    : >"$PULSE_CAPTURE"
    cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-pipe-sink file=$fifo sink_name=pipe sink_properties=device.description=Pipe use_system_clock_for_timing=yes format=s16le rate=44100 channels=2
set-default-sink pipe
PA

    _PULSE_SAVED_ENV=$(declare -p PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH HOME XDG_RUNTIME_DIR 2>/dev/null)
    export HOME=$dir/home
    export XDG_RUNTIME_DIR=$dir/run
    export PULSE_RUNTIME_PATH=$dir/run
    export PULSE_STATE_PATH=$dir/state
    export PULSE_SERVER=unix:$dir/native

    # The reader holds the FIFO open for the daemon's whole life.
    cat "$fifo" >"$PULSE_CAPTURE" </dev/null &
    PULSE_READER_PID=$!

    pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --enable-memfd=no \
        --disallow-exit --disallow-module-loading=no --use-pid-file=no \
        --log-target=stderr --log-level=warning \
        -F "$dir/default.pa" \
        </dev/null >"$PULSE_LOG" 2>&1 &
    PULSE_PID=$!

    local i
    for i in $(seq 100); do
        if ! kill -0 "$PULSE_PID" 2>/dev/null; then break; fi
        if timeout 2 pactl info >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    echo "pulse_start: the private daemon did not answer; its log:" >&2
    cat "$PULSE_LOG" >&2
    pulse_stop
    return 1
}

_pulse_wait_gone() {
    local pid=$1 i
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

pulse_kill() {
    [ -n "${PULSE_PID:-}" ] || return 0
    kill -KILL "$PULSE_PID" 2>/dev/null
    _pulse_wait_gone "$PULSE_PID"
    PULSE_PID=
}

pulse_stop() {
    if [ -n "${PULSE_PID:-}" ]; then
        kill -TERM "$PULSE_PID" 2>/dev/null
        _pulse_wait_gone "$PULSE_PID"
        PULSE_PID=
    fi
    if [ -n "${PULSE_READER_PID:-}" ]; then
        # The reader ends at the FIFO's end of file once the daemon is gone.
        local i
        for i in $(seq 20); do
            kill -0 "$PULSE_READER_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -TERM "$PULSE_READER_PID" 2>/dev/null
        _pulse_wait_gone "$PULSE_READER_PID"
        PULSE_READER_PID=
    fi
}

pulse_cleanup() {
    pulse_stop
    if [ "${PULSE_OWN_DIR:-0}" = 1 ] && [ -n "${PULSE_DIR:-}" ]; then
        rm -rf "$PULSE_DIR"
    fi
    PULSE_DIR=
}

pulse_capture_size() {
    stat -c %s "$PULSE_CAPTURE" 2>/dev/null || echo 0
}

pulse_restore_env() {
    unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH XDG_RUNTIME_DIR
    [ -n "${_PULSE_SAVED_ENV:-}" ] && eval "$_PULSE_SAVED_ENV"
    return 0
}
