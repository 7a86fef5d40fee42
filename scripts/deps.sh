#!/usr/bin/env bash
# Installs what the build and the tests need and is missing; quick when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/toolchain.sh

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libpng-dev libgtest-dev
  clang-14 lld-14
  xvfb xauth xdotool x11-utils openbox
  chromium
  imagemagick libtiff-tools webp libgs-common netpbm
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
apt_updated=""
# Another apt or dpkg run (an unattended upgrade, a second terminal) holds the
# package manager's lock for a while; wait for it rather than fail.
apt_install() {
  echo "installing with apt-get: $* (waiting up to 5 minutes for the package manager if another apt or dpkg run holds its lock)"
  if [ -z "$apt_updated" ]; then
    $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq "$@" >/dev/null
}

declare -A installed=()
while read -r package status; do
  if [ "$status" = "install ok installed" ]; then installed[$package]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${APT_PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done
if ((${#missing[@]})); then
  apt_install "${missing[@]}"
fi

# A toolchain left by an older checkout is laid out again at the pinned version.
if [ -d "$TONALITH_TOOLCHAIN" ] && [ "$("$TONALITH_TOOLCHAIN/bin/node" --version 2>/dev/null || true)" != "v$TONALITH_NODE_VERSION" ]; then
  rm -rf "$TONALITH_TOOLCHAIN"
fi
if ! tonalith_node_is_new_enough; then
  echo "The front-end build needs Node.js 20.19 or newer (found: $(node --version 2>/dev/null || echo none));" \
    "fetching Node.js $TONALITH_NODE_VERSION and npm $TONALITH_NPM_VERSION into .toolchain/node"
  # npm only downloads the two packages; Debian's own serves for that.
  if ! command -v npm >/dev/null; then
    apt_install nodejs npm
  fi
  if ! tonalith_fetch_node "$TONALITH_NODE_VERSION" "$TONALITH_NPM_VERSION" "$TONALITH_TOOLCHAIN"; then
    echo "Node.js $TONALITH_NODE_VERSION could not be set up in .toolchain/node; install Node.js 20.19 or newer and put it on PATH." >&2
    exit 1
  fi
  tonalith_use_toolchain
fi

# npm ci only when the lock file changed since the last install.
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f node_modules/.lock-sum ] || [ "$(cat node_modules/.lock-sum)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_sum" > node_modules/.lock-sum
fi
# `npm run ...` puts node_modules/.bin first on PATH, so the scripts and the
# tools' `#!/usr/bin/env node` run on the checkout's Node.js whichever npm starts them.
node_link=../../.toolchain/node/bin/node
if [ -x "$TONALITH_TOOLCHAIN/bin/node" ]; then
  ln -sfn "$node_link" node_modules/.bin/node
elif [ "$(readlink node_modules/.bin/node 2>/dev/null || true)" = "$node_link" ]; then
  rm -f node_modules/.bin/node
fi
