#!/usr/bin/env bash
# Builds the page into dist/ and the native programs into build/.
#   build.sh          the page and every native program (the tests' and benchmarks' too)
#   build.sh program  the page and the application alone (build/tonalith)
#   build.sh page     the page alone
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/toolchain.sh
what=${1:-all}

# The WebAssembly module and the page are built again only when one of their
# inputs changed: an untouched dist/ leaves the native build nothing to redo.
# The stamp holds the inputs' sum and the sum of the dist/ they gave, so a
# dist/ that something else rebuilt is never taken for the stamped one.
page_inputs_sum() {
  {
    node --version
    echo "${TONALITH_OUT_DIR:-}"
    find ui src/kernel tools/build-wasm.mjs tools/notices.mjs vite.config.ts package.json package-lock.json \
      -type f ! -path 'ui/generated/*' ! -name '*.test.ts' ! -name '*.test.tsx' -print0 2>/dev/null |
      sort -z | xargs -0 sha256sum
  } | sha256sum | cut -d' ' -f1
}
dist_sum() {
  if [ -f dist/index.html ]; then
    find dist -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1
  fi
}
stamp=build/page.stamp
inputs=$(page_inputs_sum)
if [ -n "${TONALITH_OUT_DIR:-}" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$inputs $(dist_sum)" ]; then
  rm -f "$stamp"
  npm run build --silent
  if [ -z "${TONALITH_OUT_DIR:-}" ]; then
    mkdir -p build
    echo "$inputs $(dist_sum)" > "$stamp"
  fi
fi

if [ "$what" != page ] && [ -f CMakeLists.txt ]; then
  if [ ! -f build/CMakeCache.txt ]; then
    # Ninja finds nothing to do in a fraction of the time make's walk of the
    # targets takes; a folder made with another generator keeps it.
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  if [ "$what" = program ]; then
    cmake --build build -j"$(nproc)" --target tonalith
  else
    cmake --build build -j"$(nproc)"
  fi
fi
