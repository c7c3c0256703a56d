#!/usr/bin/env bash
# The command line as a user types it, on the built program: a private
# PulseAudio daemon with two real-time pipe sinks ("pipe", the default, and
# "second") whose rendered bytes are captured, and ALSA file PCMs.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
. "$HERE/lib/alsa.sh"
CAP="python3 $HERE/lib/capture.py"
CL="python3 $HERE/lib/cmdline.py"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-cl.XXXXXX")
SECOND_READER=
trap '[ -n "$SECOND_READER" ] && kill "$SECOND_READER" 2>/dev/null; pulse_cleanup; alsa_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"

pulse_start "$WORK/pulse" || { echo "command_line: no private PulseAudio daemon" >&2; exit 1; }
SECOND_CAPTURE=$WORK/second.raw
mkfifo "$WORK/second.fifo"
: >"$SECOND_CAPTURE"
cat "$WORK/second.fifo" >"$SECOND_CAPTURE" </dev/null &
SECOND_READER=$!
pactl load-module module-pipe-sink file="$WORK/second.fifo" sink_name=second \
    sink_properties=device.description=Second use_system_clock_for_timing=yes \
    format=s16le rate=44100 channels=2 >/dev/null || { echo "command_line: no second sink" >&2; exit 1; }

# run RC CASE ARGS...: runs brisko (stdin from $STDIN, /dev/null when unset)
# with a time limit; the exit code must be RC. Output in $WORK/out, $WORK/err.
run() {
    local want=$1 name=$2
    shift 2
    timeout -k 2 30 "$BRISKO" "$@" <"${STDIN:-/dev/null}" >"$WORK/out" 2>"$WORK/err"
    RC=$?
    if [ "$RC" -ne "$want" ]; then
        fail "$name: brisko $* exited $RC, expected $want; stderr: $(head -c 300 "$WORK/err")"
        return 1
    fi
    pass
    return 0
}
silent() {
    if [ -s "$WORK/out" ] || [ -s "$WORK/err" ]; then
        fail "$1: printed: $(head -c 300 "$WORK/out" "$WORK/err")"
    else
        pass
    fi
}
one_line() {  # CASE TEXT: stderr is one line that holds TEXT; stdout is empty
    if [ "$(wc -l <"$WORK/err")" -ne 1 ] || ! grep -qF -- "$2" "$WORK/err" || [ -s "$WORK/out" ]; then
        fail "$1: expected one line with '$2' on stderr, got: $(head -c 300 "$WORK/err") / $(head -c 100 "$WORK/out")"
    else
        pass
    fi
}

has_line() {  # CASE TEXT: a line of stderr holds TEXT; every line starts "brisko: "; stdout is empty
    if ! grep -qF -- "$2" "$WORK/err" || grep -qv '^brisko: ' "$WORK/err" || [ -s "$WORK/out" ]; then
        fail "$1: expected a line with '$2' on stderr, each 'brisko: ...', got: $(head -c 600 "$WORK/err") / $(head -c 100 "$WORK/out")"
    else
        pass
    fi
}

size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Waits until FILE has grown by BYTES past MARK (bounded).
grow_wait() {
    local target=$(($2 + $3)) i
    for i in $(seq 500); do
        [ "$(size_of "$1")" -ge "$target" ] && return 0
        sleep 0.02
    done
    fail "the sink writing $1 stopped rendering"
    return 1
}
# play_capture SINKFILE RC CASE ARGS...: runs brisko; what the sink rendered
# meanwhile (with silence on either side) lands in $WORK/cap.raw.
SECOND=$((44100 * 4))
play_capture() {
    local sink=$1 start end
    shift
    start=$(size_of "$sink")
    grow_wait "$sink" "$start" $((SECOND / 10))
    run "$@"
    end=$(size_of "$sink")
    grow_wait "$sink" "$end" $((SECOND * 2 / 5))
    tail -c +$((start + 1)) "$sink" >"$WORK/cap.raw"
}
contains() {  # CASE EXPECTED_RAW
    what="$1: the capture holds the expected data whole, in order, alone"
    check $CAP contains "$WORK/cap.raw" "$2"
}

# --- fixtures -----------------------------------------------------------------------
for n in 1 2 3; do
    $CL pattern "$WORK/p$n.wav" 0.4 "$n"
    $CAP data "$WORK/p$n.wav" "$WORK/p$n.raw"
done
cp "$WORK/p1.wav" "$WORK/-odd name.wav"
python3 "$HERE/lib/wavmake.py" extensible "$WORK/p2.wav" "$WORK/p2x.wav"
printf 'not a wave file at all' >"$WORK/bad.wav"

# --- options that end at once -------------------------------------------------------
run 0 "--help" --help && grep -q '^Usage: brisko' "$WORK/out" && [ ! -s "$WORK/err" ] && pass || fail "--help: usage on stdout"
run 0 "-h" -h && grep -q -- '--device=NAME' "$WORK/out" && pass || fail "-h: the options are listed"
run 0 "--help: VOLUME" --help && grep -q -- '--volume=VOLUME.*percent' "$WORK/out" && pass ||
    fail "--help: the volume is said to be percent, a factor or decibels"
MAN_TEXT=$(tr '\n' ' ' <"$HERE/../../docs/brisko.1")
what="the man page: VOLUME is percent, a factor or decibels"
check grep -qF 'percent, a factor or decibels' <<<"$MAN_TEXT"
what="the man page: standard input plays as it arrives, nothing copied to disk"
check grep -qF 'plays as it arrives: the sound starts with the first data, nothing is copied to disk' <<<"$MAN_TEXT"
run 0 "--version" --version && grep -qE '^brisko [0-9]' "$WORK/out" && pass || fail "--version: one version line"
run 0 "-V" -V && [ "$(wc -l <"$WORK/out")" -eq 1 ] && pass || fail "-V: one version line"

# Usage errors: one line on stderr and exit 2, as with no file.
while IFS='|' read -r name args text; do
    # shellcheck disable=SC2086
    run 2 "$name" $args && one_line "$name" "$text"
done <<'CASES'
an unknown long option|--bogus p.wav|unknown option '--bogus'
an unknown short option|-x p.wav|unknown option '-x'
an option that takes no value|--verbose=1 p.wav|takes no value
a missing value|p.wav --volume|needs a value
a volume above ten times|--volume=1001 p.wav|invalid volume
a volume that is no number|--volume=loud p.wav|invalid volume
a volume in a unit it does not know|--volume=50dBm p.wav|invalid volume '50dBm' for --volume (percent 0 to 1000
a time of 11 digits|--start=18446744074 p.wav|invalid time '18446744074' for --start
an existing file named like an option|-odd.wav|unknown option '-o' (a file named '-odd.wav' goes after --
a negative repeat count|--repeat=-1 p.wav|invalid count
a time that is no time|--start=soon p.wav|invalid time
sixty seconds in m:s|--start=1:60 p.wav|invalid time
an end before the start|--start=2 --end=1 p.wav|--end must lie after --start
an ambiguous abbreviation|--s=1 p.wav|ambiguous option
CASES

run 2 "no argument" && silent "no argument"
run 2 "an empty first argument" "" && silent "an empty first argument"
run 2 "options but no file" --volume=50 && silent "options but no file"
run 2 "-v with no file" -v && one_line "-v with no file" "no file given"
# On a terminal, a person who typed only the name is told how to use it.
if script -qec "true" /dev/null >/dev/null 2>&1; then
    script -qec "$BRISKO" /dev/null >"$WORK/tty" 2>&1
    what="no argument on a terminal: one usage line"
    check grep -qa '^Usage: brisko \[OPTION\]\.\.\. FILE\.\.\.' "$WORK/tty"
fi

# --- devices --------------------------------------------------------------------------
run 0 "--list-devices" --list-devices
for want in "pipe	Pipe" "second	Second" "null	"; do
    grep -qF -- "$want" "$WORK/out" && pass || fail "--list-devices: no line '$want' in: $(cat "$WORK/out")"
done
run 0 "-l" -l && [ "$(wc -l <"$WORK/out")" -eq 3 ] && pass || fail "-l: one line a device (3 expected): $(cat "$WORK/out")"

play_capture "$SECOND_CAPTURE" 0 "--device=second" --device=second "$WORK/p1.wav" && silent "--device=second"
contains "--device=second" "$WORK/p1.raw"
play_capture "$PULSE_CAPTURE" 0 "-d pipe" -d pipe "$WORK/p1.wav" && silent "-d pipe"
contains "-d pipe" "$WORK/p1.raw"

# -d takes a description of -l (in any case) and a line number of -l, from 0.
play_capture "$SECOND_CAPTURE" 0 "-d by description" -d SECOND "$WORK/p2.wav" && silent "-d by description"
contains "-d SECOND: the sink described so" "$WORK/p2.raw"
play_capture "$SECOND_CAPTURE" 0 "-d by line number" -d 1 "$WORK/p3.wav" && silent "-d by line number"
contains "-d 1: the second line of -l" "$WORK/p3.raw"

PULSE_SINK=second play_capture "$SECOND_CAPTURE" 0 "PULSE_SINK" "$WORK/p2.wav" && silent "PULSE_SINK"
contains "PULSE_SINK=second: the sink named there" "$WORK/p2.raw"

run 1 "an unknown device" -d nosuch "$WORK/p1.wav" && silent "an unknown device"
run 1 "an ALSA PCM that does not open, -v" -v -d alsa:nosuch "$WORK/p1.wav" &&
    one_line "an ALSA PCM that does not open, -v" "the ALSA PCM 'nosuch' did not open (snd_pcm_open(nosuch): "
run 1 "an unknown device, -v" -v -d nosuch "$WORK/p1.wav" && one_line "an unknown device, -v" "no output device named 'nosuch'"

# The null output plays nothing, in real time.
start=$(date +%s%N)
mark=$(size_of "$PULSE_CAPTURE")
run 0 "--device=null" --device=null "$WORK/p1.wav" "$WORK/p2.wav" && silent "--device=null"
took=$((($(date +%s%N) - start) / 1000000))
[ "$took" -ge 750 ] && pass || fail "--device=null: two 0.4 s files played in $took ms"

# The server named on the command line, with no PULSE_SERVER to find it by.
saved_server=$PULSE_SERVER
unset PULSE_SERVER
play_capture "$PULSE_CAPTURE" 0 "--server" --server="unix:$PULSE_DIR/native" "$WORK/p1.wav" && silent "--server"
contains "--server" "$WORK/p1.raw"
run 0 "-s with -l" -s "unix:$PULSE_DIR/native" -l && grep -q '^second	' "$WORK/out" && pass || fail "-s with -l lists that server's sinks"
run 1 "a server that does not answer" -s "unix:$WORK/none" "$WORK/p1.wav" && silent "a server that does not answer"
run 1 "a server that does not answer, -v" -v -s "unix:$WORK/none" "$WORK/p1.wav" &&
    has_line "a server that does not answer, -v: the file, the reason and the server's own words" "p1.wav: no output device (No wave audio playing device found; pa_context_connect: " &&
    grep -qi 'refused\|no such file' "$WORK/err" && pass || fail "the -v line lacks the connection's error: $(cat "$WORK/err")"
for opt in -l --list-devices; do
    run 1 "$opt with a server that does not answer" -s "unix:$WORK/none" "$opt" &&
        one_line "$opt with a server that does not answer" "the server 'unix:$WORK/none' did not answer"
done
export PULSE_SERVER=$saved_server

# A signal stops the whole list at once; the program ends by that signal.
# (2.4 s of sound in all; the signal comes after 0.3 s.)
timeout -k 2 30 "$BRISKO" -d null --repeat=1 "$WORK/p1.wav" "$WORK/p2.wav" "$WORK/p3.wav" </dev/null &
pid=$!
sleep 0.3
start=$(date +%s%N)
kill -INT "$pid"
wait "$pid"
RC=$?
took=$((($(date +%s%N) - start) / 1000000))
[ "$RC" -eq 130 ] && pass || fail "SIGINT while a list plays: exit $RC, expected 130 (ended by the signal)"
[ "$took" -lt 1500 ] && pass || fail "SIGINT while a list plays: the program took $took ms to end (the rest of the list was played?)"

# --- files in order ---------------------------------------------------------------------
$CL cat "$WORK/p123.raw" "$WORK/p1.raw" "$WORK/p2.raw" "$WORK/p3.raw"
play_capture "$PULSE_CAPTURE" 0 "three files of one format" "$WORK/p1.wav" "$WORK/p2.wav" "$WORK/p3.wav" && silent "three files"
contains "three files of one format: one stream, nothing lost or added between them" "$WORK/p123.raw"

# Another format reopens the device: each file whole, in order.
play_capture "$PULSE_CAPTURE" 0 "files of two formats" "$WORK/p1.wav" "$WORK/p2x.wav" "$WORK/p3.wav"
what="files of two formats: each file whole, in order"
check $CL order "$WORK/cap.raw" "$WORK/p1.raw" "$WORK/p2.raw" "$WORK/p3.raw"

play_capture "$PULSE_CAPTURE" 0 "-- ends the options" -- "$WORK/-odd name.wav" && silent "--"
contains "-- ends the options" "$WORK/p1.raw"
( cd "$WORK" && timeout 30 "$BRISKO" -- "-odd name.wav" </dev/null ) && pass || fail "-- with a relative name starting with -"

# A file that fails: the others still play; exit 1.
play_capture "$PULSE_CAPTURE" 1 "a missing file among others" "$WORK/p1.wav" "$WORK/missing.wav" "$WORK/p3.wav" && silent "a missing file"
what="a missing file among others: the others whole, in order"
check $CL order "$WORK/cap.raw" "$WORK/p1.raw" "$WORK/p3.raw"
run 1 "a missing file, -v" -v "$WORK/missing.wav" && has_line "a missing file, -v" "missing.wav: no such file"
run 1 "not a wave file, -v" -v "$WORK/bad.wav" "$WORK/p1.wav" && has_line "not a wave file, -v" "bad.wav: not a RIFF file (Invalid wave file...)"
run 1 "a bad file alone" "$WORK/bad.wav" && silent "a bad file alone"

# A recording whose header sizes were never written (RIFF and 'data' 0): it
# plays whole; -v says so in a line, without -v nothing is printed.
python3 - "$WORK/p1.wav" "$WORK/unfinished.wav" <<'PY'
import sys
raw = bytearray(open(sys.argv[1], "rb").read())
raw[4:8] = bytes(4)
raw[raw.index(b"data") + 4:raw.index(b"data") + 8] = bytes(4)
open(sys.argv[2], "wb").write(raw)
PY
play_capture "$PULSE_CAPTURE" 0 "header sizes never written" "$WORK/unfinished.wav" && silent "header sizes never written"
contains "header sizes never written: the data whole" "$WORK/p1.raw"
run 0 "header sizes never written, -v" -v -d null "$WORK/unfinished.wav" &&
    has_line "header sizes never written, -v" "unfinished.wav: header sizes unfinished: played to the end of the file"

# --- standard input -------------------------------------------------------------------------
STDIN=$WORK/p2.wav play_capture "$PULSE_CAPTURE" 0 "- from a redirected file" - && silent "- redirected"
contains "- from a redirected file" "$WORK/p2.raw"
start=$(size_of "$PULSE_CAPTURE")
grow_wait "$PULSE_CAPTURE" "$start" $((SECOND / 10))
cat "$WORK/p3.wav" | timeout 30 "$BRISKO" "$WORK/p1.wav" - >"$WORK/out" 2>"$WORK/err"
RC=$?
end=$(size_of "$PULSE_CAPTURE")
grow_wait "$PULSE_CAPTURE" "$end" $((SECOND * 2 / 5))
tail -c +$((start + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
[ "$RC" -eq 0 ] && pass || fail "- from a pipe after a file: exit $RC"
$CL cat "$WORK/p13.raw" "$WORK/p1.raw" "$WORK/p3.raw"
contains "- from a pipe after a file: one stream" "$WORK/p13.raw"
# A header written to a pipe, its sizes unknown (ffmpeg writes 0xFFFFFFFF).
start=$(size_of "$PULSE_CAPTURE")
grow_wait "$PULSE_CAPTURE" "$start" $((SECOND / 10))
ffmpeg -loglevel error -i "$WORK/p3.wav" -f wav - </dev/null 2>/dev/null | timeout 30 "$BRISKO" - >"$WORK/out" 2>"$WORK/err"
RC=${PIPESTATUS[1]}
end=$(size_of "$PULSE_CAPTURE")
grow_wait "$PULSE_CAPTURE" "$end" $((SECOND * 2 / 5))
tail -c +$((start + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
[ "$RC" -eq 0 ] && pass || fail "- from ffmpeg's pipe (sizes unknown): exit $RC: $(head -c 200 "$WORK/err")"
contains "- from ffmpeg's pipe (sizes unknown)" "$WORK/p3.raw"
# A signal while standard input is still being read: the program ends by it
# and leaves nothing in the temporary folder.
mkfifo "$WORK/in.fifo"
mkdir -p "$WORK/tmp"
TMPDIR=$WORK/tmp timeout -k 2 30 "$BRISKO" -d null - <"$WORK/in.fifo" >/dev/null 2>&1 &
pid=$!
exec 9>"$WORK/in.fifo"
head -c 1000 "$WORK/p1.wav" >&9
sleep 0.3
kill -INT "$pid"
wait "$pid"
RC=$?
exec 9>&-
[ "$RC" -eq 130 ] && pass || fail "SIGINT while standard input is read: exit $RC, expected 130"
[ -z "$(ls -A "$WORK/tmp")" ] && pass || fail "SIGINT while standard input is read: left $(ls -A "$WORK/tmp")"
STDIN=$WORK/bad.wav run 1 "- that is no wave, -v" -v - && has_line "- that is no wave, -v" "standard input: not a RIFF file"

# --- excerpts, exact to the frame (0.1 s = 4410 frames, 0.25 s = 11025) --------------------
$CL slice "$WORK/p1.raw" "$WORK/ex.raw" 4410 11025
play_capture "$PULSE_CAPTURE" 0 "--start and --end" --start=0.1 --end=0.25 "$WORK/p1.wav"
contains "--start=0.1 --end=0.25: frames 4410 to 11024" "$WORK/ex.raw"
$CL slice "$WORK/p1.raw" "$WORK/ex.raw" 11025 17640
play_capture "$PULSE_CAPTURE" 0 "--start in m:s" --start=0:00.25 "$WORK/p1.wav"
contains "--start=0:00.25: from frame 11025 to the end" "$WORK/ex.raw"
$CL slice "$WORK/p1.raw" "$WORK/ex1.raw" 0 4410
$CL slice "$WORK/p2.raw" "$WORK/ex2.raw" 0 4410
$CL cat "$WORK/ex.raw" "$WORK/ex1.raw" "$WORK/ex2.raw"
play_capture "$PULSE_CAPTURE" 0 "--end on two files" --end=0.1 "$WORK/p1.wav" "$WORK/p2.wav"
contains "--end=0.1 on two files: the first 4410 frames of each, joined" "$WORK/ex.raw"
play_capture "$PULSE_CAPTURE" 0 "--start past the end" --start=5 "$WORK/p1.wav"
what="--start past the end: nothing is played"; check $CAP silent "$WORK/cap.raw"

# An IMA ADPCM file as ffmpeg writes it (its nAvgBytesPerSec is an estimate): --start=0.1
# (4410 frames) starts on the block that holds that frame; sox decodes as the player does.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "sine=f=440:d=0.4:sample_rate=44100" -ac 2 \
    -c:a adpcm_ima_wav -f wav -y "$WORK/ima.wav"
sox "$WORK/ima.wav" -t raw -e signed -b 16 "$WORK/ima.raw"
per_block=$(od -An -tu2 -j38 -N2 "$WORK/ima.wav" | tr -d ' ')
from=$((4410 / per_block * per_block))
$CL slice "$WORK/ima.raw" "$WORK/ex.raw" "$from" $(($(size_of "$WORK/ima.raw") / 4))
play_capture "$PULSE_CAPTURE" 0 "--start on ffmpeg's IMA ADPCM" --start=0.1 "$WORK/ima.wav"
contains "--start=0.1 on ffmpeg's IMA ADPCM: from frame $from (the block of $per_block that holds it) to the end" "$WORK/ex.raw"

# A compressed file where the copied program has no codec manager beside it,
# or one too old: with -v the line says the format needs it and why it was
# not used, after the device's own text.
mkdir -p "$WORK/nocm" "$WORK/oldcm"
cp "$BRISKO" "$WORK/nocm/brisko"
cp "$BRISKO" "$WORK/oldcm/brisko"
cp "$(dirname "$BRISKO")/libbriskoacm-fake-v1.so" "$WORK/oldcm/libbriskoacm.so"
while IFS='|' read -r dir name text; do
    saved_brisko=$BRISKO
    BRISKO=$WORK/$dir/brisko
    run 1 "$name" -v -d null "$WORK/ima.wav" &&
        has_line "$name" "ima.wav: 'null' cannot play 44100 Hz IMA ADPCM stereo (WaveOutOpen: The actual device can't play this format); the format needs the codec manager$text"
    BRISKO=$saved_brisko
done <<'CASES'
nocm|no codec manager, -v| (libbriskoacm.so), which was not found or could not be loaded beside the program or in ../lib/brisko
oldcm|a codec manager too old, -v|, and the libbriskoacm.so found is too old or incomplete
CASES

# --- a reason for each class of bad input (-v) --------------------------------------------------
: >"$WORK/empty.wav"
ffmpeg -hide_banner -loglevel error -nostdin -i "$WORK/p1.wav" -c:a flac -y "$WORK/x.flac"
ffmpeg -hide_banner -loglevel error -nostdin -i "$WORK/p1.wav" -c:a libvorbis -y "$WORK/x.ogg" 2>/dev/null ||
    ffmpeg -hide_banner -loglevel error -nostdin -i "$WORK/p1.wav" -c:a vorbis -strict -2 -y "$WORK/x.ogg"
ffmpeg -hide_banner -loglevel error -nostdin -i "$WORK/p1.wav" -c:a libmp3lame -y "$WORK/x.mp3" 2>/dev/null ||
    printf 'ID3\003\000\000\000\000\000\000' >"$WORK/x.mp3"
for kind in riff-avi no-fmt no-data short-header cut-fmt tag-unknown; do $CL bad "$kind" "$WORK/$kind.wav"; done
mkdir -p "$WORK/dir.wav"
while IFS='|' read -r file text; do
    run 1 "$file, -v" -v -d null "$WORK/$file" && has_line "$file, -v" "$file: $text"
done <<'CASES'
empty.wav|an empty file (
bad.wav|not a RIFF file (Invalid wave file...)
x.flac|a FLAC file, not a RIFF/WAVE file (Invalid wave file...)
x.ogg|an Ogg file, not a RIFF/WAVE file (Invalid wave file...)
x.mp3|an MP3 file, not a RIFF/WAVE file (Invalid wave file...)
riff-avi.wav|a RIFF file of form 'AVI ', not WAVE (Invalid wave file...)
no-fmt.wav|a WAVE file without a 'fmt ' chunk (Invalid wave file...)
no-data.wav|a WAVE file without a 'data' chunk (
short-header.wav|cut short: 6 bytes, less than a RIFF header (Invalid wave file...)
cut-fmt.wav|cut short: its 'fmt ' chunk claims 16 bytes, 6 bytes are there (
tag-unknown.wav|no codec for 44100 Hz format 0x1234 stereo (WaveOutOpen: The actual device can't play this format)
dir.wav|a directory, not a file (Error reading wave file)
CASES
cp "$WORK/p1.wav" "$WORK/locked.wav"
chmod 000 "$WORK/locked.wav"
if [ -r "$WORK/locked.wav" ]; then
    echo "command_line: permission denied not checked (files stay readable for this user)" >&2
else
    run 1 "locked.wav, -v" -v -d null "$WORK/locked.wav" && has_line "locked.wav, -v" "locked.wav: permission denied ("
fi
chmod 644 "$WORK/locked.wav"
# The stale words of a server tried before, and recovered from by ALSA, are
# no reason for a format the output refuses: -v names only the cause.
saved_server=$PULSE_SERVER
export PULSE_SERVER=unix:$WORK/none
alsa_file_start "$WORK/alsa-stale"
BRISKO_SAVED=$BRISKO
BRISKO=$WORK/nocm/brisko
run 1 "a refused format after a server that did not answer, -v" -v "$WORK/ima.wav" &&
    has_line "a refused format after a server that did not answer, -v" "ima.wav: the default output cannot play 44100 Hz IMA ADPCM stereo (WaveOutOpen: The actual device can't play this format); the format needs"
what="-v names only the cause: nothing of the server's connection"
check bash -c "! grep -q pa_context '$WORK/err'"
BRISKO=$BRISKO_SAVED
alsa_cleanup
# No server and no card: the line says what each one said when it was tried.
alsa_none_start "$WORK/alsa-none"
run 1 "no server and no card, -v" -v "$WORK/p1.wav" &&
    has_line "no server and no card, -v" "p1.wav: no output device (No wave audio playing device found; pa_context_connect: Connection refused; snd_pcm_open(default): "
alsa_cleanup
export PULSE_SERVER=$saved_server

# --- repeats ------------------------------------------------------------------------------------
$CL cat "$WORK/rep.raw" "$WORK/p1.raw" "$WORK/p1.raw" "$WORK/p1.raw"
play_capture "$PULSE_CAPTURE" 0 "--repeat=2" --repeat=2 "$WORK/p1.wav"
contains "--repeat=2: three times, no more, no gap" "$WORK/rep.raw"
$CL cat "$WORK/rep.raw" "$WORK/p1.raw" "$WORK/p1.raw" "$WORK/p2.raw" "$WORK/p2.raw"
play_capture "$PULSE_CAPTURE" 0 "--repeat=1 on two files" --repeat=1 "$WORK/p1.wav" "$WORK/p2.wav"
contains "--repeat=1 on two files: each file twice, in order" "$WORK/rep.raw"
$CL slice "$WORK/p1.raw" "$WORK/ex.raw" 4410 8820
$CL cat "$WORK/rep.raw" "$WORK/ex.raw" "$WORK/ex.raw"
play_capture "$PULSE_CAPTURE" 0 "--repeat with an excerpt" --repeat=1 --start=0.1 --end=0.2 "$WORK/p1.wav"
contains "--repeat=1 --start=0.1 --end=0.2: the excerpt twice" "$WORK/rep.raw"
play_capture "$PULSE_CAPTURE" 0 "--repeat=0" --repeat=0 "$WORK/p1.wav"
contains "--repeat=0: once" "$WORK/p1.raw"

# --- volume, measured on the captured samples ----------------------------------------------------
for v in 50 37 1; do
    $CL scale "$WORK/p1.raw" "$WORK/vol.raw" "$v"
    play_capture "$PULSE_CAPTURE" 0 "--volume=$v" --volume="$v" "$WORK/p1.wav"
    contains "--volume=$v: every sample scaled to $v %" "$WORK/vol.raw"
done
# Above unity the loud samples clip (the pattern reaches 28000: 150 % goes past full scale).
while IFS='|' read -r v millionths; do
    $CL gain "$WORK/p1.raw" "$WORK/vol.raw" "$millionths"
    play_capture "$PULSE_CAPTURE" 0 "--volume=$v" --volume="$v" "$WORK/p1.wav"
    contains "--volume=$v: every sample times $millionths millionths, clipped" "$WORK/vol.raw"
done <<'CASES'
150|1500000
1.5x|1500000
-6dB|501187
CASES
play_capture "$PULSE_CAPTURE" 0 "--volume=0" --volume=0 "$WORK/p1.wav"
what="--volume=0: silence"; check $CAP silent "$WORK/cap.raw"
play_capture "$PULSE_CAPTURE" 0 "--volume=100" --volume=100 "$WORK/p1.wav"
contains "--volume=100: unchanged" "$WORK/p1.raw"

# --- -v: silent when all is well; a status line only on a terminal --------------------------------
run 0 "-v when all plays" -v -d null "$WORK/p1.wav"
what="-v when all plays: the output chosen, then one format line a file, and nothing else"
check diff <(printf "brisko: output: 'null' (Null output (plays nothing, in real time))\nbrisko: %s: 44100 Hz s16 stereo, 0:00.4\n" "$WORK/p1.wav") "$WORK/err"
if script -qec "true" /dev/null >/dev/null 2>&1; then
    script -qec "$BRISKO -v -d null $WORK/p1.wav $WORK/p2.wav" /dev/null >"$WORK/tty" 2>&1
    what="-v on a terminal: a status line with the position and the duration"
    check grep -qa "p1.wav  0:00.[0-9] / 0:00.4" "$WORK/tty"
    what="-v on a terminal: the status line moves on to the second file"
    check grep -qa "p2.wav  0:00.[0-9] / 0:00.4" "$WORK/tty"
    what="-v on a terminal: the line is cleared at the end"
    check python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); sys.exit(0 if d.rstrip(b"\r\n").endswith(b"\r\x1b[K") else 1)' "$WORK/tty"
    # While standard input is awaited, the line says so.
    mkfifo "$WORK/slow.fifo"
    (sleep 0.6 && cat "$WORK/p1.wav") >"$WORK/slow.fifo" &
    writer=$!
    script -qec "$BRISKO -v -d null - <$WORK/slow.fifo" /dev/null >"$WORK/tty" 2>&1
    wait "$writer"
    what="-v on a terminal: 'reading…' while standard input is awaited"
    check grep -qa "standard input  reading…" "$WORK/tty"
fi

# --- failures while a list plays ------------------------------------------------------------
$CL pattern "$WORK/long.wav" 3 4
# A file that shrinks while it plays (a read error): the files after it
# still play whole, exit 1; with -v one line names the file, else nothing.
for verbose in -v ""; do
    cp "$WORK/long.wav" "$WORK/shrink.wav"
    (sleep 1 && truncate -s 300000 "$WORK/shrink.wav") &
    shrinker=$!
    name="a read error mid-play${verbose:+, -v}"
    play_capture "$PULSE_CAPTURE" 1 "$name" ${verbose:+"$verbose"} "$WORK/shrink.wav" "$WORK/p2.wav" "$WORK/p3.wav"
    wait "$shrinker"
    if [ -n "$verbose" ]; then
        has_line "$name" "brisko: $WORK/shrink.wav: reading failed while playing (Error reading wave file)"
    else
        silent "$name"
    fi
    what="$name: the files after it whole, in order"
    check $CL order "$WORK/cap.raw" "$WORK/p2.raw" "$WORK/p3.raw"
done
# The same in the bare one-argument form: nothing is printed, exit 1.
cp "$WORK/long.wav" "$WORK/shrink1.wav"
(sleep 1 && truncate -s 300000 "$WORK/shrink1.wav") &
shrinker=$!
run 1 "a read error mid-play, one argument" "$WORK/shrink1.wav" && silent "a read error mid-play, one argument"
wait "$shrinker"
# The server stops answering mid-play: with -v the line names the file and
# gives the device's reason and the platform's own words. At 2.5 s the 3 s
# file plays while the next one is already being read: the line names the
# one that played.
timeout -k 2 30 "$BRISKO" -v "$WORK/long.wav" "$WORK/p1.wav" </dev/null >"$WORK/out" 2>"$WORK/err" &
pid=$!
sleep 2.5
kill -STOP "$PULSE_PID"
wait "$pid"
RC=$?
kill -CONT "$PULSE_PID"
[ "$RC" -eq 1 ] && pass || fail "the server stopped mid-play, -v: exit $RC, expected 1"
has_line "the server stopped mid-play, -v" "brisko: $WORK/long.wav: the default output was lost while playing ("
what="the server stopped mid-play, -v: the reason and the platform's detail"
check grep -qE "long\.wav: .+ \(.+\)$" "$WORK/err"

# --- ALSA: a named PCM, and the volume on that back end too -------------------------------------
alsa_file_start "$WORK/alsa"
cat >>"$ALSA_CONFIG_PATH" <<CONF
pcm.capture {
    type file
    slave.pcm { type null }
    file "$WORK/alsa/named.raw"
    format "raw"
}
CONF
run 0 "--device=alsa:capture" --device=alsa:capture "$WORK/p1.wav" "$WORK/p2.wav" && silent "alsa:capture"
what="--device=alsa:capture: the named PCM took both files, whole, in order"
$CL cat "$WORK/p12.raw" "$WORK/p1.raw" "$WORK/p2.raw"
check $CAP equal "$WORK/alsa/named.raw" "$WORK/p12.raw"
run 0 "a PCM name that is no sink" -d capture "$WORK/p1.wav" && silent "-d capture"
what="-d capture (no sink of that name): the ALSA PCM of that name"
check $CAP equal "$WORK/alsa/named.raw" "$WORK/p1.raw"
$CL scale "$WORK/p1.raw" "$WORK/vol.raw" 50
run 0 "--volume on ALSA" --volume=50 -d alsa:capture "$WORK/p1.wav"
what="--volume=50 on an ALSA PCM: every sample halved"
check $CAP equal "$WORK/alsa/named.raw" "$WORK/vol.raw"
# No sound server at all: the default is ALSA's default PCM.
saved_server=$PULSE_SERVER
export PULSE_SERVER=unix:$WORK/none
run 0 "no server: ALSA's default" --start=0.1 --end=0.25 "$WORK/p1.wav"
$CL slice "$WORK/p1.raw" "$WORK/ex.raw" 4410 11025
what="no server: ALSA's default PCM took the excerpt"
check $CAP equal "$ALSA_CAPTURE" "$WORK/ex.raw"
run 0 "no server: -l" -l && grep -q '^default	' "$WORK/out" && grep -q '^null	' "$WORK/out" && pass ||
    fail "no server: -l lists ALSA's default and null: $(cat "$WORK/out")"
export PULSE_SERVER=$saved_server
alsa_cleanup

# The server dies mid-play (last: it does not come back).
timeout -k 2 30 "$BRISKO" -v "$WORK/long.wav" </dev/null >"$WORK/out" 2>"$WORK/err" &
pid=$!
sleep 1
pulse_kill
wait "$pid"
RC=$?
[ "$RC" -eq 1 ] && pass || fail "the server killed mid-play, -v: exit $RC, expected 1"
has_line "the server killed mid-play, -v" "brisko: $WORK/long.wav: the default output was lost while playing ("
what="the server killed mid-play, -v: the reason and the platform's detail"
check grep -qE "long\.wav: .+ \(.+\)$" "$WORK/err"

checks_summary command_line
