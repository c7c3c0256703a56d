#!/usr/bin/env bash
# The install: `cmake --install` of the build into a temporary prefix, which
# is then moved; the moved program finds its codec manager, the man page and
# the completion are there, and the example builds against the moved prefix
# alone (CMake package and pkg-config) and plays on the null output.
set -u
BRISKO=$(readlink -f "$1")
BUILD=$(dirname "$(dirname "$BRISKO")")
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=${BRISKO_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"

if ! cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.out" 2>&1; then
    fail "cmake --install: $(tail -5 "$WORK/install.out")"
    checks_summary install
    exit 1
fi
mv "$WORK/prefix" "$WORK/moved"
P=$WORK/moved
for f in bin/brisko lib/brisko/libbriskoacm.so share/man/man1/brisko.1 share/bash-completion/completions/brisko \
    include/brisko/player/MMWPlay.h include/brisko/waveout/MMWavOut.h include/brisko/platform/mmsys/MMSystem.h \
    lib/libbrisko_player.a lib/cmake/Brisko/BriskoConfig.cmake lib/cmake/Brisko/BriskoTargets.cmake lib/pkgconfig/brisko.pc; do
    [ -e "$P/$f" ] && pass || fail "not installed: $f"
done
what="the installed package names no path of the build or the source tree"
check bash -c "! grep -rlF -e '$BUILD' -e '$SOURCE/' '$P/lib/cmake' '$P/lib/pkgconfig'"

# Fixtures: PCM, and IMA ADPCM, which only the codec manager turns into PCM.
sox -n -r 44100 -c 2 -b 16 "$WORK/pcm.wav" synth 0.3 sine 440 2>/dev/null
sox -n -r 22050 -c 1 -e ima-adpcm "$WORK/ima.wav" synth 0.3 sine 440 2>/dev/null

what="the moved program plays PCM on the null output"
check timeout 30 "$P/bin/brisko" -d null "$WORK/pcm.wav"
what="the moved program finds its codec manager in ../lib/brisko (IMA ADPCM plays)"
check timeout 30 "$P/bin/brisko" -d null "$WORK/ima.wav"
mv "$P/lib/brisko" "$P/lib/brisko.away"
timeout 30 "$P/bin/brisko" -d null "$WORK/ima.wav"
rc=$?
[ "$rc" -eq 1 ] && pass || fail "without lib/brisko the IMA file must fail (it played: exit $rc): the codec manager came from elsewhere"
mv "$P/lib/brisko.away" "$P/lib/brisko"

what="the man page renders without warnings"
check bash -c "groff -man -Tutf8 -ww -z '$P/share/man/man1/brisko.1' 2>&1 | (! grep .)"

# Completion: options, and --device names as the program lists them.
complete_words() {
    bash -c 'shopt -s extglob; . "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _brisko; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$P/share/bash-completion/completions/brisko" "$@"
}
[ "$(complete_words "$P/bin/brisko" --dev)" = "--device=" ] && pass || fail "completion: --dev gives '$(complete_words "$P/bin/brisko" --dev)'"
complete_words "$P/bin/brisko" -d nu | grep -qx null && pass || fail "completion: -d nu gives no 'null'"
complete_words "$P/bin/brisko" -d "" | grep -qx null && pass || fail "completion: -d lists the devices"
# Sourced alone, as without the bash-completion package (no extglob): file names still complete.
mkdir -p "$WORK/names/sub.d"
: >"$WORK/names/song.wav"
: >"$WORK/names/notes.txt"
plain_words() {
    (cd "$WORK/names" && bash --norc -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _brisko; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$P/share/bash-completion/completions/brisko" "$@" | sort)
}
[ "$(plain_words "$P/bin/brisko" "")" = "$(printf 'song.wav\nsub.d')" ] && pass ||
    fail "completion without extglob: wave files and folders only, got '$(plain_words "$P/bin/brisko" "")'"
[ "$(plain_words "$P/bin/brisko" --qu)" = "--quiet" ] && pass || fail "completion: --qu gives '$(plain_words "$P/bin/brisko" --qu)'"

# The example, copied out of the source tree, against the moved prefix alone.
cp -r "$SOURCE/examples/play_file" "$WORK/example"
if cmake -S "$WORK/example" -B "$WORK/example/build" -G Ninja -DCMAKE_PREFIX_PATH="$P" >"$WORK/ex.out" 2>&1 &&
    cmake --build "$WORK/example/build" >>"$WORK/ex.out" 2>&1; then
    pass
    what="the example plays PCM on the null output"
    check timeout 30 "$WORK/example/build/play_file" "$WORK/pcm.wav" null
    what="the example plays IMA ADPCM through the codec manager it was given"
    check timeout 30 "$WORK/example/build/play_file" "$WORK/ima.wav" null
    timeout 30 "$WORK/example/build/play_file" "$WORK/missing.wav" null 2>/dev/null
    rc=$?
    [ "$rc" -eq 1 ] && pass || fail "the example on a missing file: exit $rc, expected 1"
else
    fail "the example does not build against the moved prefix: $(tail -15 "$WORK/ex.out")"
fi

# pkg-config gives what a plain compiler call needs.
if PKG_CONFIG_PATH=$P/lib/pkgconfig pkg-config --exists brisko; then
    flags=$(PKG_CONFIG_PATH=$P/lib/pkgconfig pkg-config --cflags --libs brisko)
    # shellcheck disable=SC2086
    if c++ -std=c++20 -o "$WORK/pc_play" "$SOURCE/examples/play_file/play_file.cpp" $flags 2>"$WORK/pc.err"; then
        pass
        cp "$P/lib/brisko/libbriskoacm.so" "$WORK/"
        what="the example built with pkg-config plays"
        check timeout 30 "$WORK/pc_play" "$WORK/ima.wav" null
    else
        fail "the example does not build with pkg-config: $(head -5 "$WORK/pc.err")"
    fi
else
    fail "pkg-config does not find brisko.pc in the moved prefix"
fi

checks_summary install
