#!/usr/bin/env bash
# CAR benchmark (run by scripts/bench.sh, or alone with the build directory): packs a
# folder of 1,000 generated files of about 1 MB (900,000 to 1,100,000 random bytes, so some
# take two chunks) into a CAR file with tools/car_pack, and copies the same folder with
# `cp -r`; one run of each, the disk flushed before each, both timed to their exit (writeback
# to disk excluded alike). Prints the seconds, MB/s and car/cp ratio.
#
# cp copies with copy_file_range, in the kernel, without reading the bytes; car_pack reads
# every byte, hashes it with SHA-256 and writes it out again, so the ratio is the price of
# content addressing over a plain copy.
#
# Then the launch export of a 1,000-artwork collection (see below), against cp -r.
#
# Settings (environment):
#   BENCH_CAR_FILES   number of files          (default 1000)
#   BENCH_EXPORT_COUNT artworks of the launch export (default 1000)
#   BENCH_EXPORT_WORKSPACE a workspace holding a finished collection to export instead
#   TMPDIR            where the ~5 GB of temporary files go
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
car_pack="$build/tools/car_pack"
files=${BENCH_CAR_FILES:-1000}
[ -x "$car_pack" ] || { echo "bench-car: $car_pack is missing; build first (make build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tessellor-car-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/in" "$files" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
sizes = random.Random(20261215)
for i in range(1, count + 1):
    with open(os.path.join(folder, f"{i}.png"), "wb") as f:
        f.write(os.urandom(sizes.randint(900_000, 1_100_000)))
PY
bytes=$(du -sb "$work/in" | cut -f1)

# seconds <command...>: runs the command after a flush and prints its wall time.
seconds() {
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
rate() { awk -v n="$bytes" -v s="$1" 'BEGIN { if (s > 0) printf "%.0f", n / s / 1e6; else print "-" }'; }

cp_s=$(seconds cp -r "$work/in" "$work/copy")
car_s=$(seconds "$car_pack" "$work/in" "$work/out.car")

echo "CAR packing: $files files, $(awk -v n="$bytes" 'BEGIN { printf "%.0f", n / 1e6 }') MB, one run each"
printf '  %-30s %8s s %6s MB/s\n' "cp -r" "$cp_s" "$(rate "$cp_s")"
printf '  %-30s %8s s %6s MB/s\n' "car_pack (CARv1, UnixFS)" "$car_s" "$(rate "$car_s")"
echo "  car_pack / cp -r: $(awk -v a="$car_s" -v b="$cp_s" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"

# The launch export: a collection of 1000 px artworks made by the real run from the
# 1000 px bench layer set (tools/make_layers; stills at compression level 2 and their
# documents; BENCH_EXPORT_COUNT artworks, default 1000), or the finished workspace named by
# BENCH_EXPORT_WORKSPACE (bench.sh hands over the collection of its rerender comparison),
# exported for erc721 with --car --provenance (copies placed, both folders packed, every
# picture hashed), against `cp -r` of the same stills and documents. One run each, the
# disk flushed before each; CPU time (user + system) beside the wall time, since the
# machine may be shared; peak memory from /usr/bin/time.
tessellor="$build/tessellor"
make_layers="$build/tools/make_layers"
count=${BENCH_EXPORT_COUNT:-1000}
if [ -x "$tessellor" ] && [ -x "$make_layers" ]; then
  ws=${BENCH_EXPORT_WORKSPACE:-}
  if [ -z "$ws" ]; then
    ws="$work/ws"
    mkdir -p "$ws"
    "$make_layers" bench "$ws/layers" 1000 >/dev/null
    "$make_layers" bench-config 1000 2 0 1 >"$ws/config.json"
    (cd "$ws" && echo "$count" | "$tessellor" --seed 1 >/dev/null 2>&1)
  fi
  made=$(find "$ws/out/images" -name '*.png' | wc -l)
  size=$(awk -F'"width": ' 'NF > 1 { split($2, w, /[,} ]/); print w[1]; exit }' "$ws/config.json")
  export_bytes=$(du -sbc "$ws/out/images" "$ws/out/json" | tail -n 1 | cut -f1)
  mkdir "$work/copy-export"
  sync
  /usr/bin/time -f '%e %U %S' -o "$work/copy-time.txt" cp -r "$ws/out/images" "$ws/out/json" \
    "$work/copy-export"
  sync
  (cd "$ws" && /usr/bin/time -v -o "$work/export-time.txt" "$tessellor" export --standard erc721 \
    --car --provenance --out "$work/launch" >/dev/null 2>&1)
  read -r copy_s copy_user copy_sys <"$work/copy-time.txt"
  export_s=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0
    for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.2f", s }' "$work/export-time.txt")
  cpu() { awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$1"; }
  peak=$(awk -F': ' '/Maximum resident/ { printf "%.0f", $2 / 1024 }' "$work/export-time.txt")
  echo "Launch export: $made artworks ($size px), $(awk -v n="$export_bytes" 'BEGIN { printf "%.0f", n / 1e6 }') MB, one run each"
  printf '  %-36s %8s s   CPU %s s\n' "cp -r images/ json/" "$copy_s" \
    "$(awk -v a="$copy_user" -v b="$copy_sys" 'BEGIN { printf "%.2f", a + b }')"
  printf '  %-36s %8s s   CPU %s s   peak %s MB\n' "export --car --provenance" "$export_s" \
    "$(cpu "$work/export-time.txt")" "$peak"
  echo "  export / cp -r: $(awk -v a="$export_s" -v b="$copy_s" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }') (target at most 1.50)"
fi
