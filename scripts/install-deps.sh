#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; with the
# argument `fuzz` also clang and its runtimes for the libFuzzer build.
# Only missing packages are installed; `apt-get update` runs once, and only then.
#   scripts/install-deps.sh [fuzz]
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config make
  libspng-dev libgif-dev libdeflate-dev zlib1g-dev
  nlohmann-json3-dev libssl-dev libutf8proc-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libstb-dev chromium
  time python3 clang-format ccache
)
# ThreadSanitizer needs nothing more: g++ brings libtsan (gcc-12 -> libgcc-12-dev -> libtsan2).
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
