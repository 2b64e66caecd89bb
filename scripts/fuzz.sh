#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its seed corpus in fuzz/corpus/<name>
# and its kept findings in fuzz/regressions/<name> (both only read), with the dictionary
# fuzz/dict/<name>.dict when there is one. New inputs go to a temporary folder; findings
# (crash-*, leak-*, oom-*, timeout-*) and the logs go to <build>/findings.
# Exits non-zero when any target reports a finding.
#   scripts/fuzz.sh [build-dir] [seconds per target] [target...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(config decode count writers filename metadata)
findings="$build/findings"
mkdir -p "$findings"
status=0
for name in "${targets[@]}"; do
  target="$build/fuzz/${name}_fuzz"
  scratch=$(mktemp -d)
  seeds=("fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && seeds+=("fuzz/regressions/$name")
  dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  echo "== $name: ${seconds}s"
  # A single allocation above 512 MB counts as a finding: no input of a few KB needs one.
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
      "${dict[@]}" -print_final_stats=1 -artifact_prefix="$findings/${name}-" \
      "$scratch" "${seeds[@]}" 2>"$findings/$name.log"; then
    echo "finding in $name: see $findings/$name.log"
    grep -E "ERROR|SUMMARY|Test unit written" "$findings/$name.log" | head -n 5
    status=1
  fi
  # Executions per second, edges covered and corpus size at the end of the run.
  grep -E "^#[0-9]+[[:space:]]+DONE" "$findings/$name.log" | tail -n 1
  rm -rf "$scratch"
done
exit $status
