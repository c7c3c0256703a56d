# Private ALSA configurations for tests. Source this file, then:
#
#   alsa_file_start [DIR]  Write a configuration whose default PCM is a `file`
#                          plugin over a `null` slave: every frame played lands,
#                          raw, in $ALSA_CAPTURE (the plugin truncates it each
#                          time the PCM is opened, and writes the rest at close).
#                          Exports ALSA_CONFIG_PATH; sets ALSA_DIR, ALSA_CAPTURE.
#   alsa_file_wav_start [DIR]
#                          As alsa_file_start, but $ALSA_CAPTURE is a wave
#                          file whose header tells the format that was played.
#   alsa_pulse_start [DIR] Write a configuration whose default PCM is the `pulse`
#                          plugin: a real-time ALSA device over the server named
#                          by PULSE_SERVER (start one with pulse.sh first).
#   alsa_clock_start PLUGIN [DIR]
#                          Write a configuration of PCMs over the project's test
#                          clock plugin (PLUGIN: the built module), each taking
#                          one format only, with no `plug` to convert, playing
#                          in real time into $ALSA_CAPTURE: `clock` (s16le
#                          stereo 44.1 kHz), `clock48` (s32le mono 48 kHz) and
#                          `float96` (float stereo 96 kHz). The default PCM
#                          never opens.
#   alsa_none_start [DIR]  Write a configuration whose default PCM never opens.
#   alsa_capture_size      Bytes in $ALSA_CAPTURE (0 when missing).
#   alsa_cleanup           Put ALSA_CONFIG_PATH back; remove ALSA_DIR when
#                          one of the start functions made it.
#
# ALSA_CONFIG_PATH replaces the system's whole configuration, so nothing of
# the machine's own sound setup is read or touched.

_alsa_dir() {
    ALSA_OWN_DIR=0
    ALSA_DIR=${1:-}
    if [ -z "$ALSA_DIR" ]; then
        ALSA_DIR=$(mktemp -d "${TMPDIR:-/tmp}/brisko-alsa.XXXXXX") || return 1
        ALSA_OWN_DIR=1
    fi
    mkdir -p "$ALSA_DIR" || return 1
    _ALSA_SAVED_CONFIG=${ALSA_CONFIG_PATH-__unset__}
    export ALSA_CONFIG_PATH=$ALSA_DIR/asound.conf
}

alsa_file_start() {
    _alsa_dir "${1:-}" || return 1
    ALSA_CAPTURE=$ALSA_DIR/capture.raw
    rm -f "$ALSA_CAPTURE"
    cat >"$ALSA_CONFIG_PATH" <<CONF
pcm.!default {
    type file
    slave.pcm { type null }
    file "$ALSA_CAPTURE"
    format "raw"
}
CONF
}

alsa_file_wav_start() {
    alsa_file_start "${1:-}" || return 1
    sed -i 's/format "raw"/format "wav"/' "$ALSA_CONFIG_PATH"
}

alsa_pulse_start() {
    _alsa_dir "${1:-}" || return 1
    ALSA_CAPTURE=
    cat >"$ALSA_CONFIG_PATH" <<CONF
pcm.!default {
    type pulse
}
ctl.!default {
    type pulse
}
CONF
}

alsa_clock_start() {
    local plugin=$1
    _alsa_dir "${2:-}" || return 1
    ALSA_CAPTURE=$ALSA_DIR/capture.raw
    rm -f "$ALSA_CAPTURE"
    local at="file \"$ALSA_CAPTURE\" control \"$ALSA_DIR/control\""
    cat >"$ALSA_CONFIG_PATH" <<CONF
pcm_type.briskoclock { lib "$plugin" }
pcm.clock { type briskoclock $at }
pcm.clock48 { type briskoclock $at format "S32_LE" channels 1 rate 48000 }
pcm.float96 { type briskoclock $at format "FLOAT_LE" channels 2 rate 96000 }
pcm.!default { type hw card 99 }
CONF
}

alsa_none_start() {
    _alsa_dir "${1:-}" || return 1
    ALSA_CAPTURE=
    cat >"$ALSA_CONFIG_PATH" <<CONF
pcm.!default {
    type hw
    card 99
}
CONF
}

alsa_capture_size() {
    stat -c %s "$ALSA_CAPTURE" 2>/dev/null || echo 0
}

alsa_cleanup() {
    if [ "${_ALSA_SAVED_CONFIG-__unset__}" = __unset__ ]; then
        unset ALSA_CONFIG_PATH
    else
        export ALSA_CONFIG_PATH=$_ALSA_SAVED_CONFIG
    fi
    if [ "${ALSA_OWN_DIR:-0}" = 1 ] && [ -n "${ALSA_DIR:-}" ]; then
        rm -rf "$ALSA_DIR"
    fi
    ALSA_DIR=
}
