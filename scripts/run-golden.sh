#!/usr/bin/env bash
# Records what the run does on a set of configurations, for comparing two builds of the
# program: per case its exit status, standard output, standard error (timestamps masked) and
# the output tree (file modes and SHA-256, the documents' "date" masked).
# Usage: run-golden.sh <tessellor> <layers_dir> <record_dir>, where <layers_dir> holds the
# sample layers (`tessellor init DIR --sample` writes them in DIR/layers).
# Compare two records with `diff -r`.
set -euo pipefail
bin=$(realpath "$1")
layers=$(realpath "$2")
record=$(realpath -m "$3")
rm -rf "$record"
mkdir -p "$record"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cp -r "$layers" "$scratch/layers"
sample_config=${GOLDEN_CONFIG:-$(realpath "$(dirname "$0")/../examples/config.json")}

# A fresh workspace named $1 with the sample layers and config.json edited by the jq
# filter $2.
workspace() {
  local dir="$scratch/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r "$scratch/layers" "$dir/layers"
  jq "$2" "$sample_config" >"$dir/config.json"
}

# Runs the program in workspace $1 with standard input $2 and arguments $3..., and records
# it as case $1 (or ${name} when set).
run() {
  local dir="$scratch/$1" input="$2"
  shift 2
  local name=${case_name:-$(basename "$dir")}
  local out="$record/$name"
  mkdir -p "$out"
  set +e
  (cd "$dir" && printf '%s' "$input" | env ${seed_env:+TESSELLOR_SEED=$seed_env} "$bin" "$@" \
    >"$out/stdout" 2>"$out/stderr.raw")
  echo $? >"$out/status"
  set -e
  sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #<time> #' \
    "$out/stderr.raw" >"$out/stderr"
  rm "$out/stderr.raw"
  if [ -d "$dir/out" ]; then
    (cd "$dir/out" && find . -mindepth 1 | LC_ALL=C sort | while read -r path; do
      if [ -f "$path" ]; then
        local hash
        case "$path" in
          *.json) hash=$(sed -E 's/"date": ?[0-9]+/"date":0/' "$path" | sha256sum | cut -c1-16) ;;
          *) hash=$(sha256sum <"$path" | cut -c1-16) ;;
        esac
        echo "$(stat -c %A "$path") $path $hash"
      else
        echo "$(stat -c %A "$path") $path"
      fi
    done) >"$out/tree"
  fi
}

# The sample as it is: trait rules, GIF and JSON export.
workspace sample '.'
run sample 5 --seed 42
# Extending it, under the rules.
case_name=sample-continue run sample 3 --continue --seed 43

# No rules, the seed from the environment, GIF off.
workspace plain 'del(.rules) | .gif.export=false'
seed_env=7 run plain 4
# JSON off, GIF on.
workspace nojson 'del(.rules) | .Metadata.export=false'
run nojson 3 --seed 3
# Continuing without documents is refused.
case_name=nojson-continue run nojson 2 --continue --seed 4

# Quotas under the rules, met; then a quota that asks too much; then one no count meets.
workspace quotas '.quotas={"hat":{"crown":2},"mouth":{"smile":1}}'
run quotas 6 --seed 9
case_name=quotas-continue run quotas 2 --continue --seed 10
workspace quotas-short '.quotas={"hat":{"crown":4}}'
run quotas-short 3 --seed 9
workspace quotas-none '.quotas={"eyes":{"round":2}} | .layers=[.layers[] | select(.name=="eyes")] | del(.rules)'
run quotas-none 3 --seed 9

# One-of-ones: a still of the sample is a canvas-sized PNG.
mkdir -p "$scratch/one-of-ones"
cp "$scratch/sample/out/images/creature-1.png" "$scratch/one-of-ones/alpha.png"
cp "$scratch/sample/out/images/creature-2.png" "$scratch/one-of-ones/beta.png"
workspace ones '.one_of_ones={"directory":"../one-of-ones","editions":"random"}'
run ones 5 --seed 11
case_name=ones-continue run ones 2 --continue --seed 12
workspace ones-listed '.one_of_ones={"directory":"../one-of-ones","editions":[2,4]} | del(.rules)'
run ones-listed 5 --seed 12
workspace ones-bad '.one_of_ones={"directory":"../one-of-ones","editions":[2,9]}'
run ones-bad 5 --seed 12
workspace ones-zero '.one_of_ones={"directory":"../one-of-ones","editions":"random"}'
run ones-zero 0 --seed 12
workspace ones-quotas '.one_of_ones={"directory":"../one-of-ones","editions":"random"} | .quotas={"hat":{"crown":1}}'
run ones-quotas 4 --seed 13

# A small catalogue: a count above the maximum, and above the different artworks when
# a hidden layer does not count.
workspace small '.layers=[.layers[] | select(.name=="eyes" or .name=="sparkle")] | del(.rules)'
run small 1000 --seed 5
workspace small-ones '.layers=[.layers[] | select(.name=="eyes" or .name=="sparkle")] | del(.rules) | .one_of_ones={"directory":"../one-of-ones","editions":"random"}'
run small-ones 3 --seed 5
# A count above what is left.
case_name=small-ones-continue run small-ones 1000 --continue --seed 6
workspace small-rules '.layers=[.layers[] | select(.name=="eyes" or .name=="mouth")] | .rules=[{"if":{"eyes":"round"},"never":{"mouth":"smile"}}]'
run small-rules 1000 --seed 5

# An empty layer makes the maximum 0.
workspace empty '.layers += [{"name":"nothing"}]'
mkdir -p "$scratch/empty/layers/nothing"
run empty 5 --seed 6
# A layer no element of which can be drawn.
workspace zero 'del(.rules)'
for f in "$scratch/zero/layers/hat/"*; do mv "$f" "${f%%^*}^0.png"; done
run zero 3 --seed 6
case_name=zero-none run zero 0 --seed 6
# A count that is no number, and none at all.
workspace badcount '.'
run badcount 'abc' --seed 1
case_name=badcount-eof run badcount '' --seed 1
# A bad rule.
workspace badrule '.rules=[{"if":{"hat":"nosuch"},"never":{"body":"ghost"}}]'
run badrule 3 --seed 1
