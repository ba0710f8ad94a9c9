#!/bin/sh
# Runs the sanitized engine ($ZORVEK_SANITIZED) for the end-to-end tests.
# Mesa's software driver is loaded up front so that it stays loaded until
# the process ends: unloaded when the GL context closes, the blocks it
# still holds lose their last reference and show as leaks whose frames
# lie in no module. The sanitizer runtime then no longer comes first in
# the library list, which is harmless here.
for dri in /usr/lib/x86_64-linux-gnu/dri /usr/lib/aarch64-linux-gnu/dri /usr/lib64/dri /usr/lib/dri; do
  if [ -f "$dri/swrast_dri.so" ]; then
    export LD_PRELOAD="$dri/swrast_dri.so${LD_PRELOAD:+:$LD_PRELOAD}"
    export ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    break
  fi
done
exec "$ZORVEK_SANITIZED" "$@"
