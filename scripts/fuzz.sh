#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time, from a seed corpus: small
# generated wave images and codec inputs, plus the shared corpus's files when
# present (scripts/fuzz_seeds.py); the wave parser also gets fuzz/riff.dict.
#   fuzz.sh BUILD [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
corpus_files=${BRISKO_CORPUS_DIR:-$root/../shared/corpus}/files
shopt -s nullglob
targets=("$build"/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets built"
  exit 0
fi
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
if [ -d "$corpus_files" ]; then
  python3 "$root/scripts/fuzz_seeds.py" "$seeds" "$corpus_files"
else
  echo "fuzz: no shared corpus at $corpus_files; seeding from generated inputs only"
  python3 "$root/scripts/fuzz_seeds.py" "$seeds"
fi
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus" "$seeds/$name"
  opts=()
  [ "$name" = fuzz_waveio ] && opts+=(-dict="$root/fuzz/riff.dict")
  echo "fuzz: $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
    "${opts[@]}" "$corpus" "$seeds/$name" 2>"$build/$name.log" \
    || { tail -50 "$build/$name.log"; exit 1; }
  tail -1 "$build/$name.log" | sed "s/^/fuzz: $name: /"
done
echo "fuzz: all targets ran clean"
