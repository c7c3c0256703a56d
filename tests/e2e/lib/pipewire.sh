# Private PipeWire graph for tests. Source this file, then:
#
#   pipewire_start [DIR] Start, in DIR (default: a new temp dir), a session
#                        dbus daemon, pipewire, wireplumber and pipewire-pulse,
#                        each with a private configuration: the graph clock is
#                        fixed at 44100 Hz and driven by the dummy driver's
#                        timer; the default sink "pipe" is a
#                        libpipewire-module-pipe-tunnel writing s16le 44.1 kHz
#                        stereo into a FIFO that a background reader copies to
#                        $PULSE_CAPTURE. Exports PULSE_SERVER (pipewire-pulse),
#                        XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR, HOME,
#                        XDG_CONFIG_HOME, XDG_STATE_HOME, DBUS_SESSION_BUS_ADDRESS
#                        so that no client touches the user's setup. Sets
#                        PIPEWIRE_DIR, PULSE_CAPTURE, PIPEWIRE_LOG and the PIDs.
#                        Returns non-zero (and prints the logs to stderr) when
#                        no stream connects to the sink within 15 s.
#                        With PIPEWIRE_OWNER set to a PID, a watcher
#                        (PIPEWIRE_WATCH_PID) stops the graph and removes DIR
#                        once that process has gone, however it ended.
#   pipewire_restart     SIGKILL pipewire, wireplumber and pipewire-pulse (a
#                        crash, or a session restart), then start them again
#                        on the same FIFO, the capture going on in the same
#                        file; returns as pipewire_start does. Sets
#                        PIPEWIRE_BACK_AT (date +%s%N when they were started).
#   pipewire_stop        Stop every process (bounded waits).
#   pipewire_cleanup     pipewire_stop, then remove PIPEWIRE_DIR when
#                        pipewire_start made it.
#   pulse_capture_size   Bytes captured so far (as in pulse.sh).
#
# The capture has the shape of pulse.sh's, so the same checks read both.

pipewire_start() {
    local dir=${1:-}
    PIPEWIRE_OWN_DIR=0
    if [ -z "$dir" ]; then
        dir=$(mktemp -d "${TMPDIR:-/tmp}/brisko-pipewire.XXXXXX") || return 1
        PIPEWIRE_OWN_DIR=1
    fi
    mkdir -p "$dir/run" "$dir/home" "$dir/config/pipewire" "$dir/config/wireplumber/main.lua.d" \
        "$dir/config/wireplumber/bluetooth.lua.d" "$dir/state" || return 1
    chmod 700 "$dir/run"
    PIPEWIRE_DIR=$dir
    PULSE_CAPTURE=$dir/capture.raw
    PIPEWIRE_LOG=$dir/pipewire.log
    local fifo=$dir/sink.fifo
    rm -f "$fifo" "$PULSE_CAPTURE"
    mkfifo "$fifo" || return 1
    : >"$PULSE_CAPTURE"

    cat >"$dir/dbus.conf" <<DBUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
DBUS

    cat >"$dir/config/pipewire/pipewire.conf" <<PW
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    link.max-buffers = 16
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
    default.clock.quantum = 1024
    default.clock.min-quantum = 1024
    default.clock.max-quantum = 1024
    mem.allow-mlock = false
    support.dbus = true
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
    { name = libpipewire-module-pipe-tunnel
        args = {
            tunnel.mode = sink
            pipe.filename = "$fifo"
            audio.format = S16LE
            audio.rate = 44100
            audio.channels = 2
            audio.position = [ FL FR ]
            stream.props = {
                node.name = pipe
                node.description = Pipe
                priority.session = 2000
            }
        }
    }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
            clock.rate = 44100
        }
    }
]
PW

    # Only the pieces of the session manager a sink and its clients need:
    # no hardware monitors, no bluetooth.
    cat >"$dir/config/wireplumber/main.lua.d/99-brisko.lua" <<'WP'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
WP
    cat >"$dir/config/wireplumber/bluetooth.lua.d/99-brisko.lua" <<'WP'
bluez_monitor.enabled = false
WP

    _PIPEWIRE_SAVED_ENV=$(declare -p PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH HOME XDG_RUNTIME_DIR \
        PIPEWIRE_RUNTIME_DIR XDG_CONFIG_HOME XDG_STATE_HOME DBUS_SESSION_BUS_ADDRESS 2>/dev/null)
    export HOME=$dir/home
    export XDG_RUNTIME_DIR=$dir/run
    export PIPEWIRE_RUNTIME_DIR=$dir/run
    export XDG_CONFIG_HOME=$dir/config
    export XDG_STATE_HOME=$dir/state
    export PULSE_SERVER=unix:$dir/run/pulse/native
    unset PULSE_RUNTIME_PATH PULSE_STATE_PATH

    _pipewire_graph_up
}

# The reader, pipewire, wireplumber and pipewire-pulse, on the files that
# pipewire_start wrote; waits until a stream connects.
_pipewire_graph_up() {
    local dir=$PIPEWIRE_DIR fifo=$PIPEWIRE_DIR/sink.fifo i
    # The reader holds the FIFO open for the graph's whole life. The sink
    # drops what does not fit into the FIFO: it is made large (1 MiB, 6 s).
    python3 -c '
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
try:
    fcntl.fcntl(fd, 1031, 1 << 20)  # F_SETPIPE_SZ
except OSError:
    pass
with open(sys.argv[2], "ab", buffering=0) as out:
    while True:
        b = os.read(fd, 65536)
        if not b:
            break
        out.write(b)
' "$fifo" "$PULSE_CAPTURE" </dev/null &
    PULSE_READER_PID=$!

    PIPEWIRE_BACK_AT=$(date +%s%N)
    # The session bus outlives a restart of the graph.
    if [ -z "${PIPEWIRE_DBUS_PID:-}" ]; then
        : >"$PIPEWIRE_LOG"
        dbus-daemon --nofork --print-address=3 --config-file="$dir/dbus.conf" \
            </dev/null 3>"$dir/bus.address" >>"$PIPEWIRE_LOG" 2>&1 &
        PIPEWIRE_DBUS_PID=$!
        for i in $(seq 50); do
            [ -s "$dir/bus.address" ] && break
            sleep 0.1
        done
        export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/bus.address")
    fi

    PIPEWIRE_CONFIG_DIR=$dir/config/pipewire pipewire </dev/null >>"$PIPEWIRE_LOG" 2>&1 &
    PIPEWIRE_PID=$!
    for i in $(seq 50); do
        [ -S "$dir/run/pipewire-0" ] && break
        sleep 0.1
    done
    wireplumber </dev/null >>"$PIPEWIRE_LOG" 2>&1 &
    PIPEWIRE_WP_PID=$!
    pipewire-pulse </dev/null >>"$PIPEWIRE_LOG" 2>&1 &
    PIPEWIRE_PULSE_PID=$!

    # Ready once the pulse server has the pipe sink as its default and a
    # stream connects to it (until the session manager is up, streams fail).
    for i in $(seq 150); do
        if ! kill -0 "$PIPEWIRE_PID" 2>/dev/null || ! kill -0 "$PIPEWIRE_PULSE_PID" 2>/dev/null; then break; fi
        if [ "$(timeout 2 pactl get-default-sink 2>/dev/null)" = pipe ] &&
            timeout 3 pacat --playback --raw /dev/null >/dev/null 2>&1; then
            _pipewire_watch
            return 0
        fi
        sleep 0.1
    done
    echo "pipewire_start: the private graph did not come up; its log:" >&2
    cat "$PIPEWIRE_LOG" >&2
    pipewire_stop
    return 1
}

pipewire_restart() {
    local v pid
    if [ -n "${PIPEWIRE_WATCH_PID:-}" ]; then
        kill -TERM "$PIPEWIRE_WATCH_PID" 2>/dev/null
        PIPEWIRE_WATCH_PID=
    fi
    for v in PIPEWIRE_PULSE_PID PIPEWIRE_WP_PID PIPEWIRE_PID; do
        pid=${!v:-}
        [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    done
    for v in PIPEWIRE_PULSE_PID PIPEWIRE_WP_PID PIPEWIRE_PID; do
        pid=${!v:-}
        [ -n "$pid" ] && _pipewire_wait_gone "$pid"
        printf -v "$v" '%s' ''
    done
    # The reader ends at the FIFO's end of file once the sink is gone.
    if [ -n "${PULSE_READER_PID:-}" ]; then
        _pipewire_wait_gone "$PULSE_READER_PID"
        PULSE_READER_PID=
    fi
    rm -f "$PIPEWIRE_DIR/run/pipewire-0" "$PIPEWIRE_DIR/run/pipewire-0.lock"
    _pipewire_graph_up
}

_pipewire_watch() {
    PIPEWIRE_WATCH_PID=
    [ -n "${PIPEWIRE_OWNER:-}" ] || return 0
    local owner=$PIPEWIRE_OWNER dir=$PIPEWIRE_DIR
    local pids="$PIPEWIRE_PULSE_PID $PIPEWIRE_WP_PID $PIPEWIRE_PID $PIPEWIRE_DBUS_PID $PULSE_READER_PID"
    # A program of its own, not a subshell: a subshell would keep the
    # caller's saved descriptors (its output pipe) open.
    bash -c '
        owner=$1 dir=$2
        shift 2
        while kill -0 "$owner" 2>/dev/null; do sleep 1; done
        for p in "$@"; do kill -TERM "$p" 2>/dev/null; done
        sleep 2
        for p in "$@"; do kill -KILL "$p" 2>/dev/null; done
        rm -rf "$dir"
    ' _ "$owner" "$dir" $pids </dev/null >/dev/null 2>&1 &
    PIPEWIRE_WATCH_PID=$!
}

_pipewire_wait_gone() {
    local pid=$1 i
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

pipewire_stop() {
    local v pid
    if [ -n "${PIPEWIRE_WATCH_PID:-}" ]; then
        kill -TERM "$PIPEWIRE_WATCH_PID" 2>/dev/null
        PIPEWIRE_WATCH_PID=
    fi
    for v in PIPEWIRE_PULSE_PID PIPEWIRE_WP_PID PIPEWIRE_PID PIPEWIRE_DBUS_PID; do
        pid=${!v:-}
        [ -n "$pid" ] || continue
        kill -TERM "$pid" 2>/dev/null
        _pipewire_wait_gone "$pid"
        printf -v "$v" '%s' ''
    done
    if [ -n "${PULSE_READER_PID:-}" ]; then
        kill -TERM "$PULSE_READER_PID" 2>/dev/null
        _pipewire_wait_gone "$PULSE_READER_PID"
        PULSE_READER_PID=
    fi
}

pipewire_cleanup() {
    pipewire_stop
    if [ "${PIPEWIRE_OWN_DIR:-0}" = 1 ] && [ -n "${PIPEWIRE_DIR:-}" ]; then
        rm -rf "$PIPEWIRE_DIR"
    fi
    PIPEWIRE_DIR=
}

pipewire_restore_env() {
    unset PULSE_SERVER XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR XDG_CONFIG_HOME XDG_STATE_HOME DBUS_SESSION_BUS_ADDRESS
    [ -n "${_PIPEWIRE_SAVED_ENV:-}" ] && eval "$_PIPEWIRE_SAVED_ENV"
    return 0
}

pulse_capture_size() {
    stat -c %s "$PULSE_CAPTURE" 2>/dev/null || echo 0
}
