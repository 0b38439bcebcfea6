#!/usr/bin/env bash
# Builds the fuzz targets (clang, fuzz preset) and runs them side by side,
# each for the given number of seconds (default 30). The corpora grow in
# build-fuzz/corpus and are kept between runs; a crash or a difference stops
# that target, leaves the input in build-fuzz/artifacts and makes the script
# fail.
#
#   fuzz/run.sh          # half a minute, as CI does
#   fuzz/run.sh 3600     # an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz/make_corpus.sh "$build/seeds"
mkdir -p "$build/artifacts"

# Each log is read when both are done.
targets=(rewrite_stream colour_index)
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  echo "fuzzing $target for ${seconds}s"
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "$build/seeds/$target" >"$build/artifacts/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$build/artifacts/$target.log"
  if wait "${pids[$i]}"; then
    echo "$target:"
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  else
    tail -n 60 "$log"
    echo "fuzz target $target failed; the input is in $build/artifacts" >&2
    failed=1
  fi
done
exit "$failed"
