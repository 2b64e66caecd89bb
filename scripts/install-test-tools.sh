#!/usr/bin/env bash
# Installs what the CAR tests compare our writer against: ipfs-car and @ipld/unixfs from
# the npm registry, at the versions tests/ipfs-car/package-lock.json pins, into
# <build>/test-tools, with the reference script tests/ipfs-car/unixfs_pack.mjs beside them.
# Node.js and npm come from Debian when missing. npm runs only when the lock file differs
# from the one last installed, so later calls cost nothing.
#   scripts/install-test-tools.sh [build folder]   (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
source_dir="$here/tests/ipfs-car"
mkdir -p "${1:-build}"
dest="$(cd "${1:-build}" && pwd)/test-tools"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
  fi
  echo "installing: nodejs npm"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

mkdir -p "$dest"
cp "$source_dir/unixfs_pack.mjs" "$dest/"
if [ -x "$dest/node_modules/.bin/ipfs-car" ] &&
  cmp -s "$source_dir/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
echo "installing ipfs-car into $dest"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$dest/"
npm ci --prefix "$dest" --no-audit --no-fund --loglevel=error
