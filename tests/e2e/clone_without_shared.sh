#!/usr/bin/env bash
# A newcomer's clone has no shared data folder beside it: the tests that
# need the shared WAV corpus skip, each with one line saying what it needs
# and how to point at it (BRISKO_CORPUS_DIR), and everything else passes.
# Runs the built test programs and the corpus script against a corpus folder
# that is not there, and configures a fresh clone made where nothing is
# beside it, to see that its default corpus folder is the absent ../shared.
set -u
BRISKO=$(readlink -f "$1")
BIN=$(dirname "$BRISKO")
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=${BRISKO_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-clone.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"
export BRISKO_CORPUS_DIR=$WORK/shared/corpus

for t in test_wave test_convert test_acm; do
    [ -x "$BIN/$t" ] || { fail "$t: not built in $BIN"; continue; }
    "$BIN/$t" >"$WORK/$t.out" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] && pass || fail "$t without the corpus: exit $rc: $(grep -m3 FAILED "$WORK/$t.out")"
    skipped=$(grep -c '^\[  SKIPPED \] .*(' "$WORK/$t.out")
    [ "$skipped" -gt 0 ] && pass || fail "$t without the corpus: no test was skipped"
    # Every skip says, in one line, what it needs and how to point at it.
    said=$(grep -c "^needs the shared WAV corpus (manifest.tsv and files/), not found at $BRISKO_CORPUS_DIR; set BRISKO_CORPUS_DIR" "$WORK/$t.out")
    [ "$said" -eq "$skipped" ] && pass || fail "$t: $skipped tests skipped, $said said why"
done

bash "$HERE/corpus.sh" "$BRISKO" >"$WORK/corpus.out" 2>&1
rc=$?
[ "$rc" -eq 77 ] && pass || fail "corpus.sh without the corpus: exit $rc, expected 77 (skipped)"
[ "$(wc -l <"$WORK/corpus.out")" -eq 1 ] && grep -q 'set BRISKO_CORPUS_DIR' "$WORK/corpus.out" && pass ||
    fail "corpus.sh without the corpus: one line naming BRISKO_CORPUS_DIR: $(cat "$WORK/corpus.out")"

# Through ctest, the folder named in the environment when the tests run wins
# over the one the build was configured with.
BUILD_DIR=$(dirname "$BIN")
if [ -f "$BUILD_DIR/CTestTestfile.cmake" ]; then
    ctest --test-dir "$BUILD_DIR" -R '^e2e\.corpus$' -V >"$WORK/ctest.out" 2>&1
    grep -qF "not found at '$BRISKO_CORPUS_DIR'" "$WORK/ctest.out" && pass ||
        fail "ctest's e2e.corpus ignores BRISKO_CORPUS_DIR of the environment: $(grep -m2 'corpus' "$WORK/ctest.out")"
fi

# A fresh clone, configured, with nothing beside it.
if git -C "$SOURCE" rev-parse --git-dir >/dev/null 2>&1; then
    unset BRISKO_CORPUS_DIR
    mkdir -p "$WORK/x"
    if git clone -q "$SOURCE" "$WORK/x/clone" 2>"$WORK/clone.err" &&
        cmake -S "$WORK/x/clone" -B "$WORK/x/clone/build" -G Ninja >"$WORK/cmake.out" 2>&1; then
        pass
        dir=$(sed -n 's/^BRISKO_CORPUS_DIR:PATH=//p' "$WORK/x/clone/build/CMakeCache.txt")
        [ "$dir" = "$WORK/x/shared/corpus" ] && [ ! -e "$dir" ] && pass ||
            fail "the clone's corpus folder is '$dir', expected the absent $WORK/x/shared/corpus"
    else
        fail "the fresh clone does not configure: $(tail -5 "$WORK/clone.err" "$WORK/cmake.out")"
    fi
else
    echo "clone_without_shared: $SOURCE is no git checkout; the fresh clone is not tried"
fi

checks_summary clone_without_shared
