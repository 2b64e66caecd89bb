#!/usr/bin/env bash
# Animated GIF benchmark (called by scripts/bench.sh with the build directory, or alone).
#
# Per artwork: 24 frames at 1000 px from 4 animated layers (folders of frames) and 2 still
# ones, drawn by tools/animation_bench with a seed of its own. The same frames become an
# animated GIF three ways:
#   ours     tools/animation_bench gif: the layers decoded by the imaging layer, each frame
#            composited and streamed through its GIF encoder (libimagequant, one palette
#            per artwork, dithered), one core
#   ffmpeg   ffmpeg's CLI: an overlay chain (in RGB) into palettegen and paletteuse
#   gifski   the gifski binary of the npm package `gifski`, from the exact composite frames
#            (the compositing is not counted for it)
# Each is timed as a whole process with /usr/bin/time (wall and CPU seconds, peak memory).
# Quality is measured against the exact RGBA composite of the frames, made with Pillow
# (bench/animation_reference.py): mean SSIM over the frames by ffmpeg's ssim filter, and
# PSNR over all frames by Pillow's own GIF reader. Artworks are 1000 x 1000, opaque.
#
# Settings (environment):
#   ANIM_BENCH_SIZE      side in pixels            (default 1000)
#   ANIM_BENCH_FRAMES    frames per artwork        (default 24, at 25 fps)
#   ANIM_BENCH_ARTWORKS  artworks                  (default 3)
#   ANIM_BENCH_QUALITY   ours and gifski's quality (default 90)
#   ANIM_BENCH_TOOLS     where npm installs gifski (default <build>/bench-tools)
#   BENCH_KEEP=1         keep the temporary folder (its path is printed)
#   TMPDIR               where the temporary folder goes
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
bench="$build/tools/animation_bench"
reference="$here/bench/animation_reference.py"
size=${ANIM_BENCH_SIZE:-1000}
frames=${ANIM_BENCH_FRAMES:-24}
artworks=${ANIM_BENCH_ARTWORKS:-3}
quality=${ANIM_BENCH_QUALITY:-90}
tools=${ANIM_BENCH_TOOLS:-$build/bench-tools}
fps=25
python=/usr/bin/python3  # Debian's, where python3-pil installs Pillow

[ -x "$bench" ] || { echo "bench-animation: $bench is missing; build first (make build)" >&2; exit 1; }
for need in ffmpeg /usr/bin/time; do
  command -v "$need" >/dev/null || { echo "bench-animation: $need is missing (bash scripts/install-deps.sh bench)" >&2; exit 1; }
done
command -v npm >/dev/null || bash "$here/scripts/install-test-tools.sh" "$build" >/dev/null
"$python" -c 'import PIL' 2>/dev/null ||
  { echo "bench-animation: Pillow is missing (Debian package python3-pil)" >&2; exit 1; }
gifski="$tools/node_modules/gifski/bin/debian/gifski"
if [ ! -x "$gifski" ]; then
  echo "bench-animation: installing gifski into $tools"
  npm install --prefix "$tools" --no-audit --no-fund gifski@1.7.1 >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tessellor-anim-bench-XXXXXX")
if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "bench-animation: keeping $work"; else trap 'rm -rf "$work"' EXIT; fi

# timed <name> <command...>: runs it under /usr/bin/time; sets t_wall, t_cpu (seconds), t_kb.
timed() {
  local name=$1
  shift
  if ! /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1; then
    echo "bench-animation: $name failed:" >&2
    tail -n 5 "$work/$name.out" >&2
    exit 1
  fi
  read -r t_wall user sys t_kb <"$work/$name.time"
  t_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}

# ssim <gif> <reference dir>: ffmpeg's mean SSIM over the frames, RGB.
ssim() {
  ffmpeg -nostdin -v info -i "$1" -framerate "$fps" -start_number 0 -i "$2/%d.png" \
    -lavfi '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]ssim' -f null - 2>&1 |
    sed -n 's/.*SSIM .* All:\([0-9.]*\).*/\1/p' | tail -n 1
}

overlays() {
  local chain="" last="0:v" i
  for i in 1 2 3 4 5; do
    local opts="format=rgb"
    [ "$i" = 1 ] && opts="$opts:shortest=1"
    chain="$chain[$last][$i:v]overlay=$opts[o$i];"
    last="o$i"
  done
  echo "${chain}[o5]split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse"
}

echo "animated GIF benchmark: $(nproc) cores, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
echo "per artwork: $frames frames at $size px, $fps fps, 4 animated + 2 still layers; GIF;" \
  "quality $quality for ours and gifski; $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3); gifski $("$gifski" --version | cut -d' ' -f2)"
echo
printf '%-8s %-7s %8s %8s %8s %9s %7s %8s\n' artwork tool wall_s cpu_s peak_MB size_KB ssim psnr_dB
declare -A sum_wall sum_cpu sum_ssim sum_psnr max_kb
for tool in ours ffmpeg gifski; do sum_wall[$tool]=0 sum_cpu[$tool]=0 sum_ssim[$tool]=0 sum_psnr[$tool]=0 max_kb[$tool]=0; done
for n in $(seq 1 "$artworks"); do
  layers="$work/art-$n/layers"
  ref="$work/art-$n/reference"
  "$bench" layers "$layers" "$size" "$frames" "$n"
  "$python" "$reference" compose "$layers" "$frames" "$ref"
  inputs=(-loop 1 -framerate "$fps" -i "$layers/0-backdrop.png"
    -framerate "$fps" -start_number 0 -i "$layers/1-orbit/%d.png"
    -framerate "$fps" -start_number 0 -i "$layers/2-waves/%d.png"
    -i "$layers/3-frame.png"
    -framerate "$fps" -start_number 0 -i "$layers/4-spinner/%d.png"
    -framerate "$fps" -start_number 0 -i "$layers/5-sparkle/%d.png")
  reference_frames=()
  for i in $(seq 0 $((frames - 1))); do reference_frames+=("$ref/$i.png"); done
  for tool in ours ffmpeg gifski; do
    gif="$work/art-$n/$tool.gif"
    case $tool in
      ours) timed "$tool-$n" "$bench" gif "$layers" "$gif" "$fps" "$frames" "$quality" ;;
      ffmpeg) timed "$tool-$n" ffmpeg -nostdin -v error -y "${inputs[@]}" \
        -filter_complex "$(overlays)" -frames:v "$frames" -loop 0 "$gif" ;;
      gifski) timed "$tool-$n" "$gifski" --quiet --no-sort --fps "$fps" --quality "$quality" \
        --width "$size" --height "$size" -o "$gif" "${reference_frames[@]}" ;;
    esac
    s=$(ssim "$gif" "$ref")
    p=$("$python" "$reference" psnr "$gif" "$ref" "$frames" | sed -n 's/psnr=\([0-9.inf]*\).*/\1/p')
    printf '%-8s %-7s %8s %8s %8s %9s %7s %8s\n' "$n" "$tool" "$t_wall" "$t_cpu" \
      "$((t_kb / 1024))" "$(($(stat -c %s "$gif") / 1024))" "$s" "$p"
    sum_wall[$tool]=$(awk -v a="${sum_wall[$tool]}" -v b="$t_wall" 'BEGIN { print a + b }')
    sum_cpu[$tool]=$(awk -v a="${sum_cpu[$tool]}" -v b="$t_cpu" 'BEGIN { print a + b }')
    sum_ssim[$tool]=$(awk -v a="${sum_ssim[$tool]}" -v b="$s" 'BEGIN { print a + b }')
    sum_psnr[$tool]=$(awk -v a="${sum_psnr[$tool]}" -v b="$p" 'BEGIN { print a + b }')
    [ "$t_kb" -gt "${max_kb[$tool]}" ] && max_kb[$tool]=$t_kb
  done
done

echo
echo "means per artwork ($artworks artworks):"
printf '%-7s %8s %8s %8s %7s %8s\n' tool wall_s cpu_s peak_MB ssim psnr_dB
for tool in ours ffmpeg gifski; do
  awk -v t="$tool" -v w="${sum_wall[$tool]}" -v c="${sum_cpu[$tool]}" -v k="${max_kb[$tool]}" \
    -v s="${sum_ssim[$tool]}" -v p="${sum_psnr[$tool]}" -v n="$artworks" \
    'BEGIN { printf "%-7s %8.2f %8.2f %8d %7.4f %8.2f\n", t, w / n, c / n, k / 1024, s / n, p / n }'
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "-" }'; }
echo
echo "ffmpeg / ours: wall $(ratio "${sum_wall[ours]}" "${sum_wall[ffmpeg]}")," \
  "CPU $(ratio "${sum_cpu[ours]}" "${sum_cpu[ffmpeg]}") (target at least 2 at equal or better SSIM)"
echo "gifski / ours: wall $(ratio "${sum_wall[ours]}" "${sum_wall[gifski]}")," \
  "CPU $(ratio "${sum_cpu[ours]}" "${sum_cpu[gifski]}") (target: a fraction of its time, within its SSIM)"
