#!/bin/sh
# Runs every built fuzz target for a few seconds on its seed corpus
# (tests/fuzz/corpus/<target>/, when present, and the installed files listed
# in tests/fuzz/seeds/<target>.txt). A finding fails the run.
build=$(cd "$1" && pwd)
secs=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
status=0
# Leaks inside libraries we depend on, not in the engine.
export LSAN_OPTIONS="suppressions=$here/../lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for exe in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  work=$(mktemp -d)
  mkdir "$work/corpus"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/corpus/"
  if [ -f "$here/seeds/$name.txt" ]; then
    grep -v '^#' "$here/seeds/$name.txt" | while read -r seed; do
      [ -f "$seed" ] && cp "$seed" "$work/corpus/"
    done
  fi
  # An input that takes over a minute is a finding too (a hang or a blow-up).
  out=$(cd "$work" && "$exe" -max_total_time="$secs" -timeout=60 -print_final_stats=1 -close_fd_mask=1 corpus 2>&1)
  rc=$?
  # printf, not echo: the output holds fuzzed text, and sh's echo stops
  # at a \c in it (the run count, or a finding's report, would be cut).
  runs=$(printf "%s\n" "$out" | sed -n 's/^stat::number_of_executed_units: *//p')
  echo "fuzz: $name ${secs}s, ${runs:-0} runs, exit $rc"
  if [ $rc -ne 0 ]; then
    printf "%s\n" "$out" | tail -60
    status=1
  fi
  rm -rf "$work"
done
exit $status
