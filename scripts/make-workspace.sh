#!/usr/bin/env bash
# Makes the sample workspace (config.json and a drawn layer set) when it is missing.
set -euo pipefail
workspace=${1:-examples/workspace}
build=${2:-build}
if [ -f "$workspace/config.json" ]; then
  exit 0
fi
mkdir -p "$workspace"
cp examples/config.json "$workspace/config.json"
if [ -x "$build/make_sample_layers" ]; then
  "$build/make_sample_layers" "$workspace/layers"
fi
