#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time.
set -euo pipefail
build=$1
seconds=${2:-60}
shopt -s nullglob
targets=("$build"/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets built"
  exit 0
fi
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>"$build/$name.log" \
    || { tail -50 "$build/$name.log"; exit 1; }
done
echo "fuzz: all targets ran clean"
