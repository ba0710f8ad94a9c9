#!/bin/sh
# Runs every built fuzz target for a few seconds on its seed corpus
# (tests/fuzz/corpus/<target>/, when present). Any finding fails the run.
set -e
build=$1
secs=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
for exe in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  work=$(mktemp -d)
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/"
  echo "fuzz: $name for ${secs}s"
  (cd "$work" && "$exe" -max_total_time="$secs" -print_final_stats=1 -close_fd_mask=1 "$work" 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' || true)
  # a crash leaves a crash-*/leak-*/timeout-* file beside the corpus
  if ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* >/dev/null 2>&1; then
    echo "fuzz: $name found a failing input"; exit 1
  fi
  rm -rf "$work"
done
