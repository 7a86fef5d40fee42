#!/usr/bin/env bash
# Builds the page into dist/ and the native program into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/toolchain.sh
npm run build --silent
if [ -f CMakeLists.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$(nproc)"
fi
