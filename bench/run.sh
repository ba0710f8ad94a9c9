#!/bin/sh
# Runs every benchmark program and prints its figures.
build=${1:-build}
echo "cores: $(nproc)"
for exe in "$build"/bench/bench_*; do
  [ -x "$exe" ] && "$exe"
done
for s in "$(dirname "$0")"/*.py; do
  [ -f "$s" ] && python3 "$s" "$build"
done
exit 0
