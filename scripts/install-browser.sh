#!/usr/bin/env bash
# Installs Debian's Chromium, for the tests that drive the report page, in the background
# while the tree builds: on a fresh machine its download and unpacking take a good part of
# a minute, which the compilers would otherwise wait for.
#   scripts/install-browser.sh start <build folder>   starts the install when Chromium is
#                                                     missing (nothing to do otherwise)
#   scripts/install-browser.sh wait <build folder>    waits for it; fails with its output
#                                                     when it failed
# The install's output and exit status go to <build folder>/browser-install.{log,status}.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
case "$1" in
  start)
    rm -f "$2/browser-install.log"
    if command -v chromium >/dev/null; then
      exit 0
    fi
    echo "installing chromium in the background (log: $2/browser-install.log)"
    exec bash "$here/background.sh" start "$2" browser-install bash "$here/install-deps.sh" browser
    ;;
  wait)
    exec bash "$here/background.sh" wait "$2" browser-install
    ;;
  *)
    echo "usage: scripts/install-browser.sh start|wait <build folder>" >&2
    exit 2
    ;;
esac
