#!/usr/bin/env bash
# Whole-run benchmark of tessellor (called by `make bench` with the build directory).
#
# For each size it draws a 6 x 8 bench layer set (tools/make_layers), then runs the real
# program with the count fed on standard input, in two configurations:
#   still      PNG stills only, compression level 2
#   still+gif  stills, animated GIFs and metadata documents, compression level 2
# and prints artworks per second, milliseconds per artwork and peak memory, beside the
# "floor" (tools/floor.cpp: decode the six layer PNGs with libspng and deflate the canvas
# at level 6 with libdeflate, one core) for the same number of artworks, and our ratio to it.
# Then it checks that peak memory stays flat in the count, times `tessellor rerender` on a
# share of a finished collection against the run that made it, times `tessellor report` on
# a finished collection against the run that made it, times a run under quotas against the
# same run without them, runs the micro benchmarks, and times packing 1,000 files of about
# 1 MB into a CAR file, and the launch export of the rerender comparison's collection,
# against `cp -r` (bench-car.sh), times the MP4 and WebM encoders on one artwork of 24
# frames at 1000 px against the ffmpeg program making the same files from the same frames
# (tools/video_bench), and last makes animated GIFs against ffmpeg's and gifski's
# (bench-animation.sh).
#
# Settings (environment):
#   BENCH_SIZES        sizes to run                       (default "512 1000 2000"; add 4000
#                      for the large set, drawn on demand)
#   BENCH_COUNT_<size> artworks per run at that size      (512: 200, 1000: 200, 2000 and
#                      4000: 40)
#   BENCH_FLAT_SIZE    size of the memory-flatness runs   (default 1000)
#   BENCH_FLAT_SMALL   small count of that check          (default 20)
#   BENCH_FLAT_LARGE   large count of that check          (default 400; 2000 for the full check)
#   BENCH_SKIP_FLAT=1  skip the memory-flatness check
#   BENCH_RERENDER_SIZE   size of the rerender comparison   (default 1000)
#   BENCH_RERENDER_COUNT  artworks the run makes there      (default 1000)
#   BENCH_RERENDER_REDRAW artworks rerender redraws of them (default 100)
#   BENCH_SKIP_RERENDER=1 skip the rerender comparison
#   BENCH_REPORT_SIZE  size of the report comparison      (default 1000)
#   BENCH_REPORT_COUNT artworks of the collection reported (default 1000)
#   BENCH_SKIP_REPORT=1 skip the report comparison
#   BENCH_QUOTAS_SIZE  size of the quotas comparison        (default 1000)
#   BENCH_QUOTAS_COUNT artworks of each of its two runs     (default 200)
#   BENCH_SKIP_QUOTAS=1 skip the quotas comparison
#   BENCH_SKIP_MICRO=1 skip the micro benchmarks
#   BENCH_SKIP_CAR=1   skip the CAR packing benchmark (scripts/bench-car.sh)
#   BENCH_SKIP_ANIMATION=1 skip the animated GIF benchmark (scripts/bench-animation.sh; its
#                      own settings are described there)
#   BENCH_SKIP_VIDEO=1 skip the video encoders' comparison
#   BENCH_KEEP=1       keep the temporary folder (its path is printed)
#   TMPDIR             where the temporary folder goes
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
tessellor="$build/tessellor"
make_layers="$build/tools/make_layers"
floor="$build/tools/bench_floor"
micro="$build/bench/tessellor_bench"
sizes=${BENCH_SIZES:-"512 1000 2000"}
flat_size=${BENCH_FLAT_SIZE:-1000}
flat_small=${BENCH_FLAT_SMALL:-20}
flat_large=${BENCH_FLAT_LARGE:-400}

for tool in "$tessellor" "$make_layers" "$floor"; do
  if [ ! -x "$tool" ]; then
    echo "bench: $tool is missing; build first (make build)" >&2
    exit 1
  fi
done
if [ ! -x /usr/bin/time ]; then
  echo "bench: /usr/bin/time is missing (Debian package 'time')" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tessellor-bench-XXXXXX")
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  echo "bench: keeping $work"
else
  trap 'rm -rf "$work"' EXIT
fi

count_for() {
  local var="BENCH_COUNT_$1"
  if [ -n "${!var:-}" ]; then
    echo "${!var}"
  elif [ "$1" -ge 2000 ]; then
    echo 40
  else
    echo 200
  fi
}

# Draws the bench layer set of one size once.
layers_for() {
  local size=$1 dir="$work/layers-$1"
  if [ ! -d "$dir" ]; then
    "$make_layers" bench "$dir" "$size"
  fi
  echo "$dir"
}

# run_tessellor <size> <count> <gif 0|1> <json 0|1>
# Runs one whole program in a fresh workspace; sets run_seconds, run_rss_kb, run_made, run_status.
run_tessellor() {
  local size=$1 count=$2 gif=$3 json=$4
  local ws="$work/run"
  rm -rf "$ws"
  mkdir -p "$ws"
  ln -s "$(layers_for "$size")" "$ws/layers"
  "$make_layers" bench-config "$size" 2 "$gif" "$json" >"$ws/config.json"
  if [ -n "${run_quotas:-}" ]; then
    sed -i "s|^  \"delimitter\": \"^\",|&\n  \"quotas\": $run_quotas,|" "$ws/config.json"
  fi
  local start end
  start=$(date +%s.%N)
  set +e
  printf '%s\n' "$count" >"$ws/stdin.txt"
  (cd "$ws" && /usr/bin/time -v -o "$ws/time.txt" "$tessellor" \
    <"$ws/stdin.txt" >"$ws/stdout.txt" 2>"$ws/stderr.txt")
  run_status=$?
  set -e
  end=$(date +%s.%N)
  run_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  run_rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$ws/time.txt")
  run_made=0
  if [ -d "$ws/out/images" ]; then
    run_made=$(find "$ws/out/images" -type f | wc -l)
  fi
  if [ "$run_status" -ne 0 ] || [ "$run_made" -ne "$count" ]; then
    echo "bench: tessellor exited with $run_status and made $run_made of $count stills" \
      "(last lines below)" >&2
    tail -n 3 "$ws/stderr.txt" >&2 || true
  fi
}

# per_artwork <seconds> <count> -> milliseconds
per_artwork() { awk -v s="$1" -v n="$2" 'BEGIN { if (n > 0) printf "%.1f", s * 1000 / n; else print "-" }'; }
per_second() { awk -v s="$1" -v n="$2" 'BEGIN { if (s > 0) printf "%.1f", n / s; else print "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "-") printf "%.2f", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

echo "tessellor whole-run benchmark: $(nproc) cores, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
echo "command: make bench  (BENCH_SIZES=\"$sizes\")"
echo

table="$work/table.txt"
printf '%-6s %-10s %6s %9s %8s %8s %8s %10s %10s\n' \
  size config count seconds 'art/s' 'ms/art' 'peak MB' 'floor ms' 'ours/floor' >"$table"
cat "$table"
declare -A still_ms floor_ms gif_ms
for size in $sizes; do
  count=$(count_for "$size")
  layers=$(layers_for "$size")
  floor_line=$("$floor" "$layers" "$size" "$count" | tail -n 1)
  f_ms=$(sed -n 's/.*ms_per_artwork=\([0-9.]*\).*/\1/p' <<<"$floor_line")
  floor_ms[$size]=$f_ms
  for config in still still+gif; do
    if [ "$config" = still ]; then gif=0 json=0; else gif=1 json=1; fi
    run_tessellor "$size" "$count" "$gif" "$json"
    ms=$(per_artwork "$run_seconds" "$count")
    [ "$config" = still ] && still_ms[$size]=$ms || gif_ms[$size]=$ms
    line=$(printf '%-6s %-10s %6s %9s %8s %8s %8s %10s %10s' "$size" "$config" "$count" \
      "$run_seconds" "$(per_second "$run_seconds" "$count")" "$ms" "$(mb "$run_rss_kb")" \
      "$f_ms" "$(ratio "$ms" "$f_ms")")
    if [ "$run_status" -ne 0 ] || [ "$run_made" -ne "$count" ]; then
      line="$line  (incomplete: exit $run_status, $run_made stills)"
    fi
    echo "$line" | tee -a "$table"
  done
  echo "       floor detail: ${floor_line#floor }"
done

echo
echo "targets (still / floor <= 0.30; still+gif / still <= 1.20):"
for size in $sizes; do
  echo "  $size px: still / floor $(ratio "${still_ms[$size]}" "${floor_ms[$size]}")," \
    "still+gif / still $(ratio "${gif_ms[$size]}" "${still_ms[$size]}")"
done

if [ "${BENCH_SKIP_FLAT:-0}" != 1 ]; then
  echo
  echo "peak memory, still+gif+json at $flat_size px:"
  run_tessellor "$flat_size" "$flat_small" 1 1
  small_kb=$run_rss_kb
  echo "  $flat_small artworks: $(mb "$small_kb") MB"
  run_tessellor "$flat_size" "$flat_large" 1 1
  large_kb=$run_rss_kb
  echo "  $flat_large artworks: $(mb "$large_kb") MB"
  echo "  growth $(awk -v a="$small_kb" -v b="$large_kb" \
    'BEGIN { if (a > 0) printf "%+.1f%%", (b - a) * 100 / a; else print "-" }')" \
    "(target within 10%)"
fi

# Redrawing part of a collection should cost what drawing it cost in the run: the same
# renderer on the same pool, plus reading the collection and decoding the layers once for
# fewer artworks. Wall time and CPU time (user + system, less swayed by other work on a
# shared machine) per artwork, each against the run's.
cpu_seconds() { awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.3f", s }' "$1"; }
if [ "${BENCH_SKIP_RERENDER:-0}" != 1 ]; then
  rr_size=${BENCH_RERENDER_SIZE:-1000}
  rr_count=${BENCH_RERENDER_COUNT:-1000}
  rr_redraw=${BENCH_RERENDER_REDRAW:-100}
  echo
  echo "rerender, $rr_redraw of $rr_count artworks at $rr_size px (stills and documents):"
  run_tessellor "$rr_size" "$rr_count" 0 1
  ws="$work/run"
  run_ms=$(per_artwork "$run_seconds" "$rr_count")
  run_cpu_ms=$(per_artwork "$(cpu_seconds "$ws/time.txt")" "$rr_count")
  echo "  run        $rr_count artworks in ${run_seconds} s: $run_ms ms per artwork" \
    "($run_cpu_ms ms CPU), peak $(mb "$run_rss_kb") MB"
  start=$(date +%s.%N)
  set +e
  (cd "$ws" && /usr/bin/time -v -o "$ws/rerender-time.txt" "$tessellor" rerender \
    --edition "1-$rr_redraw" </dev/null >"$ws/rerender-out.txt" 2>"$ws/rerender-err.txt")
  rr_status=$?
  set -e
  end=$(date +%s.%N)
  rr_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  rr_rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$ws/rerender-time.txt")
  rr_ms=$(per_artwork "$rr_seconds" "$rr_redraw")
  rr_cpu_ms=$(per_artwork "$(cpu_seconds "$ws/rerender-time.txt")" "$rr_redraw")
  line="  rerender   $rr_redraw artworks in ${rr_seconds} s: $rr_ms ms per artwork"
  line="$line ($rr_cpu_ms ms CPU), peak $(mb "$rr_rss_kb") MB"
  if [ "$rr_status" -ne 0 ]; then
    line="$line  (failed: exit $rr_status)"
    tail -n 3 "$ws/rerender-err.txt" >&2 || true
  fi
  echo "$line"
  echo "  rerender / run per artwork: $(ratio "$rr_ms" "$run_ms") wall," \
    "$(ratio "$rr_cpu_ms" "$run_cpu_ms") CPU (target at most 1.10)"
fi

# The report reads every document and decodes every still once to make its thumbnail; it
# should cost a small share of the run that drew and encoded those stills. CPU time (user +
# system) of both, from one run each.
if [ "${BENCH_SKIP_REPORT:-0}" != 1 ]; then
  rp_size=${BENCH_REPORT_SIZE:-1000}
  rp_count=${BENCH_REPORT_COUNT:-1000}
  echo
  echo "report on $rp_count artworks at $rp_size px (stills and documents):"
  run_tessellor "$rp_size" "$rp_count" 0 1
  ws="$work/run"
  run_cpu=$(cpu_seconds "$ws/time.txt")
  echo "  run        $rp_count artworks in ${run_seconds} s, ${run_cpu} s CPU," \
    "peak $(mb "$run_rss_kb") MB"
  start=$(date +%s.%N)
  set +e
  (cd "$ws" && /usr/bin/time -v -o "$ws/report-time.txt" "$tessellor" report \
    </dev/null >"$ws/report-out.txt" 2>"$ws/report-err.txt")
  rp_status=$?
  set -e
  end=$(date +%s.%N)
  rp_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  rp_cpu=$(cpu_seconds "$ws/report-time.txt")
  rp_rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$ws/report-time.txt")
  line="  report     $rp_count artworks in ${rp_seconds} s, ${rp_cpu} s CPU,"
  line="$line peak $(mb "$rp_rss_kb") MB"
  if [ "$rp_status" -ne 0 ]; then
    line="$line  (failed: exit $rp_status)"
    tail -n 3 "$ws/report-err.txt" >&2 || true
  fi
  echo "$line"
  echo "  report / run CPU: $(ratio "$rp_cpu" "$run_cpu") (target at most 0.25)"
fi

# Quotas draw the whole run before the first artwork is rendered; per artwork that should
# cost at most a tenth more than the plain run's draw on the fly. Both runs are seeded.
if [ "${BENCH_SKIP_QUOTAS:-0}" != 1 ]; then
  q_size=${BENCH_QUOTAS_SIZE:-1000}
  q_count=${BENCH_QUOTAS_COUNT:-200}
  echo
  echo "quotas, $q_count artworks at $q_size px (stills only):"
  export TESSELLOR_SEED=1
  run_quotas=""
  run_tessellor "$q_size" "$q_count" 0 0
  plain_ms=$(per_artwork "$run_seconds" "$q_count")
  echo "  plain      $q_count artworks in ${run_seconds} s: $plain_ms ms per artwork"
  q_shapes=$((q_count / 10))
  q_glow=$((q_count / 4))
  run_quotas="{ \"shapes\": { \"shapes-1\": $q_shapes, \"shapes-8\": $q_shapes },"
  run_quotas="$run_quotas \"glow\": { \"glow-2\": $q_glow } }"
  run_tessellor "$q_size" "$q_count" 0 0
  quotas_ms=$(per_artwork "$run_seconds" "$q_count")
  echo "  quotas     $q_count artworks in ${run_seconds} s: $quotas_ms ms per artwork"
  echo "  quotas / plain per artwork: $(ratio "$quotas_ms" "$plain_ms") (target at most 1.10)"
  run_quotas=""
  unset TESSELLOR_SEED
fi

if [ "${BENCH_SKIP_MICRO:-0}" != 1 ]; then
  echo
  if [ -x "$micro" ]; then
    echo "micro benchmarks ($micro):"
    "$micro"
  else
    echo "micro benchmarks: $micro not built (no bench/*_bench.cpp yet)"
  fi
fi

if [ "${BENCH_SKIP_VIDEO:-0}" != 1 ]; then
  echo
  echo "video, one artwork of 24 frames at 1000 px, in-process against the ffmpeg program"
  echo "(raw frames on its standard input, the same settings; fastest of 3):"
  TMPDIR="$work" "$build/video_bench" 1000 24 3 | sed 's/^/  /'
fi

if [ "${BENCH_SKIP_CAR:-0}" != 1 ]; then
  echo
  # The rerender comparison's collection is the launch export's: 1000 px, stills and
  # documents, drawn once for both.
  car_ws=
  if [ "${BENCH_SKIP_RERENDER:-0}" != 1 ] && [ "$rr_size" = 1000 ]; then car_ws="$work/run"; fi
  BENCH_EXPORT_WORKSPACE="$car_ws" bash "$(dirname "$0")/bench-car.sh" "$build"
fi

if [ "${BENCH_SKIP_ANIMATION:-0}" != 1 ]; then
  echo
  bash "$(dirname "$0")/bench-animation.sh" "$build"
fi
