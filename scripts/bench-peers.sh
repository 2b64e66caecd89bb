#!/usr/bin/env bash
# Peer benchmark (called by `make bench-peers` with the build directory): the same 50
# artworks made by tessellor and by a small Node script of ours on the sharp library
# (bench/peers/composite.js), PNG at zlib level 6, no GIF, no metadata.
#
# The combinations are identical: a seeded tessellor run with metadata writes them down
# (bench/peers/combinations.js turns its documents into layer file paths per artwork), the
# timed tessellor run repeats that seed, and the sharp script reads the file. sharp runs
# one artwork at a time and two at a time; libvips uses every core either way.
#
# Settings (environment):
#   PEERS_SIZES   sizes to run                  (default "1000")
#   PEERS_COUNT   artworks per run              (default 50)
#   PEERS_DIR     where npm installs sharp      (default <build>/peers)
#   TMPDIR        where the temporary folder goes
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
tessellor="$build/tessellor"
make_layers="$build/tools/make_layers"
sizes=${PEERS_SIZES:-1000}
count=${PEERS_COUNT:-50}
peers=${PEERS_DIR:-$build/peers}
seed=20261215

for tool in "$tessellor" "$make_layers"; do
  [ -x "$tool" ] || { echo "bench-peers: $tool is missing; build first (make build)" >&2; exit 1; }
done
command -v node >/dev/null || { echo "bench-peers: node is missing (Debian package 'nodejs')" >&2; exit 1; }
if [ ! -d "$peers/node_modules/sharp" ]; then
  echo "bench-peers: installing sharp into $peers"
  npm install --prefix "$peers" --no-audit --no-fund sharp@0.35 >/dev/null
fi
export NODE_PATH="$peers/node_modules"

work=$(mktemp -d "${TMPDIR:-/tmp}/tessellor-peers-XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ms() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s * 1000 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# run <workspace> <json 0|1>: one seeded tessellor run; sets run_seconds.
run() {
  local ws=$1 json=$2 start end
  rm -rf "$ws/out"
  "$make_layers" bench-config "$size" 2 0 "$json" >"$ws/config.json"
  start=$(date +%s.%N)
  (cd "$ws" && printf '%s\n' "$count" | "$tessellor" --seed "$seed" >"$ws/stdout.txt" 2>"$ws/stderr.txt") || {
    echo "bench-peers: tessellor failed:" >&2; tail -n 3 "$ws/stderr.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  run_seconds=$(seconds_of "$start" "$end")
  grep -o 'dna: .*' "$ws/stdout.txt" "$ws/stderr.txt" 2>/dev/null | sed 's/^[^:]*://' >"$ws/dnas-$json.txt" || true
}

echo "tessellor beside sharp $(node -p "require('$peers/node_modules/sharp/package.json').version"): $(nproc) cores, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
echo "command: make bench-peers  ($count artworks, PNG level 6, no GIF)"
echo
printf '%-6s %-26s %9s %8s %12s\n' size run seconds 'ms/art' 'sharp/ours'
for size in $sizes; do
  ws="$work/ws-$size"
  mkdir -p "$ws"
  "$make_layers" bench "$ws/layers" "$size"
  run "$ws" 1
  node "$here/bench/peers/combinations.js" "$ws" "$count" "$ws/combinations.json"
  run "$ws" 0
  if ! cmp -s "$ws/dnas-1.txt" "$ws/dnas-0.txt"; then
    echo "bench-peers: the seeded runs drew different artworks" >&2
    exit 1
  fi
  ours_s=$run_seconds
  ours_ms=$(ms "$ours_s" "$count")
  printf '%-6s %-26s %9s %8s %12s\n' "$size" "tessellor (all cores)" "$ours_s" "$ours_ms" 1.00
  for k in 1 2; do
    line=$(node "$here/bench/peers/composite.js" "$ws/combinations.json" "$ws/peer-$k" "$k")
    s=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
    printf '%-6s %-26s %9s %8s %12s\n' "$size" "sharp, $k artwork(s) at once" "$s" \
      "$(ms "$s" "$count")" "$(ratio "$s" "$ours_s")"
  done
done
