#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its seed corpus in fuzz/corpus/<name>.
# Exits non-zero when any target reports a finding.
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
findings="$build/findings"
mkdir -p "$findings"
status=0
for name in config decode count writers; do
  target="$build/fuzz/${name}_fuzz"
  scratch=$(mktemp -d)
  mkdir -p "fuzz/corpus/$name"
  echo "== $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/${name}-" "$scratch" "fuzz/corpus/$name" 2>"$findings/$name.log"; then
    echo "finding in $name: see $findings/$name.log"
    status=1
  fi
  tail -n 2 "$findings/$name.log"
  rm -rf "$scratch"
done
exit $status
