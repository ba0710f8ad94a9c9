#!/bin/sh
# Removes the files an install wrote, as listed in CMake's install manifest
# (one absolute path a line, without DESTDIR: give the same DESTDIR as to
# the install), then the engine's own
# documentation folders once they are empty. Nothing else is touched.
set -e
manifest=${1:?usage: tools/uninstall.sh BUILD/install_manifest.txt}
[ -f "$manifest" ] || { echo "uninstall: no $manifest: nothing was installed from this build" >&2; exit 1; }
root=${DESTDIR:-}
while IFS= read -r f || [ -n "$f" ]; do
  [ -n "$f" ] || continue
  f="$root$f"
  if [ -f "$f" ] || [ -L "$f" ]; then rm -f "$f" && echo "removed $f"; fi
done < "$manifest"
# The engine's own folders (share/doc/zorvek and below), deepest first,
# removed once empty; shared folders such as bin/ stay.
while IFS= read -r f || [ -n "$f" ]; do
  d=$(dirname "$root$f")
  while case "$d" in */doc/zorvek|*/doc/zorvek/*) true ;; *) false ;; esac; do echo "$d"; d=$(dirname "$d"); done
done < "$manifest" | sort -u | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2- |
  while IFS= read -r d; do rmdir "$d" 2>/dev/null && echo "removed $d/" || true; done
rm -f "$manifest"
