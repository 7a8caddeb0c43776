#!/usr/bin/env bash
# Runs the fuzz targets side by side for a bounded time and prints libFuzzer's figures.
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS
# The working corpus grows in BUILD_DIR/fuzz/run/<target> (seeded from BUILD_DIR/fuzz/corpus);
# a finding is written to BUILD_DIR/fuzz/findings/ and makes the script fail.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
dir=$build/fuzz
mkdir -p "$dir/findings"

pids=()
# engine_fuzz exists where the translating engine is built.
targets=(machine asm)
[ -x "$dir/engine_fuzz" ] && targets=(machine engine asm)
for target in "${targets[@]}"; do
  mkdir -p "$dir/run/$target"
  corpus=$target
  [ "$target" = engine ] && corpus=machine  # images, like machine_fuzz's
  "$dir/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -max_len=8192 \
    -timeout=30 -rss_limit_mb=3072 -handle_xfsz=0 -artifact_prefix="$dir/findings/$target-" \
    "$dir/run/$target" "$dir/corpus/$corpus" >"$dir/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
done
for target in "${targets[@]}"; do
  echo "== ${target}_fuzz (${seconds} s)"
  grep -E '^(stat::|Done |machine_fuzz:|engine_fuzz:|asm_fuzz:)' "$dir/$target.log" || true
  if grep -qE '^==[0-9]+==ERROR|^SUMMARY|deadly signal|Test unit written' "$dir/$target.log"; then
    status=1
    grep -E -A40 '^==[0-9]+==ERROR|deadly signal' "$dir/$target.log" | head -60 || true
  fi
done
[ $status -eq 0 ] || echo "fuzz: a finding is in $dir/findings (log: $dir/<target>.log)" >&2
exit $status
