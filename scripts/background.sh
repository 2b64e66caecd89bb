#!/usr/bin/env bash
# Runs a slow set-up step (a download, an install) in the background while the tree builds,
# and waits for it later: `make test` installs Chromium and the tests' npm packages this way.
#   scripts/background.sh start <build folder> <name> <command> [argument...]
#   scripts/background.sh wait <build folder> <name>   waits; fails with the step's output
#                                                      when it failed, succeeds when no
#                                                      step of that name was started
# The step's output and exit status go to <build folder>/<name>.{log,status}.
set -euo pipefail

mkdir -p "$2"
log="$2/$3.log"
status="$2/$3.status"
pid="$2/$3.pid"

case "$1" in
  start)
    shift 3
    rm -f "$log" "$status" "$pid"
    # Its own session, so the step goes on to its end even when make is interrupted
    # (apt stopped half-way leaves dpkg to be repaired by hand).
    setsid bash -c '"${@:3}" >"$1" 2>&1; echo $? >"$2"' _ "$log" "$status" "$@" </dev/null &
    echo $! >"$pid"
    ;;
  wait)
    [ -e "$log" ] || exit 0  # nothing was started
    while [ ! -s "$status" ]; do
      if ! kill -0 "$(cat "$pid")" 2>/dev/null && [ ! -s "$status" ]; then
        echo "background: $3 ended without a status" >&2
        cat "$log" >&2
        exit 1
      fi
      sleep 1
    done
    if [ "$(cat "$status")" != 0 ]; then
      echo "background: $3 failed:" >&2
      cat "$log" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: scripts/background.sh start|wait <build folder> <name> [command...]" >&2
    exit 2
    ;;
esac
