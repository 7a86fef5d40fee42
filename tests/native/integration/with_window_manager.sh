#!/usr/bin/env bash
# Runs the command given (the integration tests) on the current X display under
# the openbox window manager, so that windows get a window manager's frame with
# its title bar, as on a Linux desktop. Meant to run inside xvfb-run.
set -euo pipefail

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
stop() { kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; }
trap stop EXIT

# The window manager is up once it names its check window on the root window.
for _ in $(seq 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    break
  fi
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "openbox did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "openbox did not take the display" >&2
  exit 1
fi

TONALITH_WINDOW_MANAGER=openbox "$@"
