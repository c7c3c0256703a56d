#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark binaries, then the whole-process
# scripts (bench/*.sh), each printing its own figures.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
for b in "$build"/bin/bench_*; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
for s in "$here"/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  echo "== $(basename "$s" .sh)"
  bash "$s" "$build"
done
