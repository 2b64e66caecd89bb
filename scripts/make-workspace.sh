#!/usr/bin/env bash
# Makes the sample workspace (config.json and a drawn layer set) when it is missing.
# Usage: make-workspace.sh [workspace_dir] [build_dir]
set -euo pipefail
workspace=${1:-examples/workspace}
build=${2:-build}
if [ -f "$workspace/config.json" ]; then
  exit 0
fi
make_layers="$build/tools/make_layers"
if [ ! -x "$make_layers" ]; then
  echo "make-workspace: $make_layers is missing; build first (make build)" >&2
  exit 1
fi
mkdir -p "$workspace"
# Layers first: an interrupted run leaves no config.json, so the next call starts over.
rm -rf "$workspace/layers"
"$make_layers" sample "$workspace/layers"
cp examples/config.json "$workspace/config.json"
