#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need (man-db and
# groff-base render the manual page in its test, bsdutils' script gives the progress test a
# terminal; FFmpeg's libraries encode the MP4 and WebM animations, its ffmpeg and ffprobe
# read them back in the tests and the bench); with the argument `fuzz` also clang and
# its runtimes for the libFuzzer build; with `browser` only Chromium, which the report
# page's tests drive (`make test` installs it in the background while it builds, see
# scripts/install-browser.sh); with `bench` also what the animated GIF benchmark compares
# against and measures with (Pillow, beside ffmpeg; scripts/bench-animation.sh).
# Only missing packages are installed; `apt-get update` runs once, and only then. apt waits
# for another install in progress instead of failing on its lock.
#   scripts/install-deps.sh [fuzz|browser|bench]
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config make
  libspng-dev libgif-dev libdeflate-dev zlib1g-dev libwebp-dev libimagequant-dev
  nlohmann-json3-dev libssl-dev libutf8proc-dev libcli11-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  man-db groff-base bsdutils
  libstb-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  time python3 clang-format ccache
)
# ThreadSanitizer needs nothing more: g++ brings libtsan (gcc-12 -> libgcc-12-dev -> libtsan2).
case "${1:-}" in
  fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
  browser) PACKAGES=(chromium) ;;
  bench) PACKAGES+=(python3-pil) ;;
esac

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
APT=($SUDO apt-get -o DPkg::Lock::Timeout=600)
"${APT[@]}" update -qq
"${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
