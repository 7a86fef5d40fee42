#!/usr/bin/env bash
# Builds both halves and runs every test: types and unit/component tests,
# the browser end-to-end suite, then the native tests (the windowed ones under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# deps.sh may just have laid out the checkout's own Node.js.
source scripts/toolchain.sh
bash scripts/build.sh
npm test
npm run e2e
if [ -d build ]; then
  (cd build && ctest --output-on-failure -j"$(nproc)")
fi
