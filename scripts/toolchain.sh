# Sourced by every script. The front-end build needs Node.js 20.19 or newer,
# and Debian 12 ships 18; where the system's is too old, scripts/deps.sh lays a
# Node.js of the checkout's own into .toolchain/node (git ignores it), taken
# from the npm registry's platform package of Node.js and the npm package.
# Here it goes first on PATH, and deps.sh links it as node_modules/.bin/node so
# that `npm run ...` from any shell runs the scripts on it too.

TONALITH_NODE_VERSION=22.22.0
TONALITH_NPM_VERSION=10.9.4
TONALITH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TONALITH_TOOLCHAIN="$TONALITH_ROOT/.toolchain/node"

tonalith_use_toolchain() {
  if [ -x "$TONALITH_TOOLCHAIN/bin/node" ]; then
    case ":$PATH:" in
      *":$TONALITH_TOOLCHAIN/bin:"*) ;;
      *) PATH="$TONALITH_TOOLCHAIN/bin:$PATH" ;;
    esac
    export PATH
  fi
}

# True when the node on PATH is 20.19 or newer.
tonalith_node_is_new_enough() {
  local version major minor
  version=$(node --version 2>/dev/null) || return 1
  IFS=. read -r major minor _ <<<"${version#v}"
  ((major > 20 || (major == 20 && minor >= 19)))
}

# tonalith_fetch_node NODE_VERSION NPM_VERSION DEST
# Lays out DEST/bin/node, DEST/bin/npm and DEST/bin/npx as Node.js's own
# distribution does, with whatever npm is on PATH (it only downloads), and
# checks the version of what it laid out.
tonalith_fetch_node() {
  local version=$1 npm_version=$2 dest=$3 platform work
  case "$(uname -s)-$(uname -m)" in
    Linux-x86_64) platform=linux-x64 ;;
    *)
      echo "No Node.js package is pinned for $(uname -s) $(uname -m); install Node.js 20.19 or newer and put it on PATH." >&2
      return 1
      ;;
  esac
  mkdir -p "$(dirname "$dest")"
  work=$(mktemp -d "$(dirname "$dest")/.fetch-XXXXXX")
  if ! (cd "$work" && npm pack --silent "node-$platform@$version" "npm@$npm_version" >/dev/null); then
    rm -rf "$work"
    echo "Could not download Node.js $version (node-$platform) and npm $npm_version from the npm registry (see npm's message above)." >&2
    return 1
  fi
  mkdir -p "$work/node/lib/node_modules/npm"
  tar -xzf "$work/node-$platform-$version.tgz" -C "$work/node" --strip-components=1
  tar -xzf "$work/npm-$npm_version.tgz" -C "$work/node/lib/node_modules/npm" --strip-components=1
  local tool
  for tool in npm npx; do
    cat >"$work/node/bin/$tool" <<EOF
#!/bin/sh
here=\$(dirname "\$(readlink -f "\$0")")
exec "\$here/node" "\$here/../lib/node_modules/npm/bin/$tool-cli.js" "\$@"
EOF
    chmod +x "$work/node/bin/$tool"
  done
  local found
  found=$("$work/node/bin/node" --version 2>/dev/null || true)
  if [ "$found" != "v$version" ]; then
    rm -rf "$work"
    echo "The downloaded Node.js reports '${found:-nothing}' instead of v$version." >&2
    return 1
  fi
  rm -rf "$dest"
  mv "$work/node" "$dest"
  rm -rf "$work"
}

tonalith_use_toolchain
