#!/usr/bin/env bash
# Builds what the application needs and starts it (build/tonalith). Only where
# no display is available at all is the editor served as a plain web page
# instead (without the shell's features: detached panels, display spanning,
# menu-driven sheets).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# deps.sh may just have laid out the checkout's own Node.js.
source scripts/toolchain.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  bash scripts/build.sh program
  if [ ! -x build/tonalith ]; then
    echo "build/tonalith was not built" >&2
    exit 1
  fi
  exec build/tonalith
fi
bash scripts/build.sh page
echo "No display is available, so the desktop application cannot start."
echo "Serving the editor as a plain web page at http://127.0.0.1:4173/ instead."
exec npx vite preview --host 127.0.0.1 --port 4173
