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
mkdir -p "$2"
log="$2/browser-install.log"
status="$2/browser-install.status"
pid="$2/browser-install.pid"

case "$1" in
  start)
    rm -f "$log" "$status" "$pid"
    if command -v chromium >/dev/null; then
      exit 0
    fi
    echo "installing chromium in the background (log: $log)"
    # Its own session, so the install goes on to its end even when make is interrupted
    # (apt stopped half-way leaves dpkg to be repaired by hand).
    setsid bash -c '"$0" browser >"$1" 2>&1; echo $? >"$2"' \
      "$here/install-deps.sh" "$log" "$status" </dev/null &
    echo $! >"$pid"
    ;;
  wait)
    [ -e "$log" ] || exit 0  # nothing was started
    while [ ! -s "$status" ]; do
      if ! kill -0 "$(cat "$pid")" 2>/dev/null && [ ! -s "$status" ]; then
        echo "install-browser: the install of chromium ended without a status" >&2
        cat "$log" >&2
        exit 1
      fi
      sleep 1
    done
    if [ "$(cat "$status")" != 0 ]; then
      echo "install-browser: installing chromium failed:" >&2
      cat "$log" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: scripts/install-browser.sh start|wait <build folder>" >&2
    exit 2
    ;;
esac
