#!/usr/bin/env bash
# Installs the npm packages the tests use, at the versions the lock files pin:
#   - what the CAR tests compare our writer against: ipfs-car and @ipld/unixfs
#     (tests/ipfs-car/package-lock.json) into <build>/test-tools, with the reference script
#     tests/ipfs-car/unixfs_pack.mjs beside them;
#   - what drives Debian's chromium through the report page: puppeteer-core
#     (tests/report-page/package-lock.json) into <build>/test-tools/report-page.
# Node.js and npm come from Debian when missing. npm runs only when a lock file differs
# from the one last installed, so later calls cost nothing. With TESSELLOR_SKIP_NPM_TESTS=1
# nothing is installed (the tests that need these packages are skipped then).
#   scripts/install-test-tools.sh [build folder]   (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
source_dir="$here/tests/ipfs-car"
if [ "${TESSELLOR_SKIP_NPM_TESTS:-0}" = 1 ]; then
  exit 0
fi
mkdir -p "${1:-build}"
dest="$(cd "${1:-build}" && pwd)/test-tools"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
  fi
  echo "installing: nodejs npm"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends nodejs npm
fi

# install_locked <source folder> <destination> <file that shows it is installed>
install_locked() {
  local from=$1 to=$2 marker=$3
  mkdir -p "$to"
  if [ -e "$to/$marker" ] && cmp -s "$from/package-lock.json" "$to/package-lock.json"; then
    return 0
  fi
  echo "installing $(basename "$marker") into $to"
  cp "$from/package.json" "$from/package-lock.json" "$to/"
  npm ci --prefix "$to" --no-audit --no-fund --loglevel=error
}

install_locked "$source_dir" "$dest" node_modules/.bin/ipfs-car
cp "$source_dir/unixfs_pack.mjs" "$dest/"
install_locked "$here/tests/report-page" "$dest/report-page" node_modules/puppeteer-core
