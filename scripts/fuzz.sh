#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang++, ASan+UBSan) and runs each for a
# while, starting from the kept corpus in fuzz/corpus/<target>/. Fails when any target finds a
# crash, a leak, a timeout or a broken property; the input that did it is left in
# build/fuzz/artifacts/<target>/ (add it to fuzz/corpus/<target>/ once it is fixed).
#
#   scripts/fuzz.sh [seconds per target] [target...]     default: 20 s, every target
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(key_decoder console story)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target kestrim_fuzz -j "$(nproc)"

build=build/fuzz

# One target's run; its log is build/fuzz/fuzz-<target>.log.
fuzz_one() {
  local t=$1 work=$build/corpus/$1 artifacts=$build/artifacts/$1/ max_len=4096
  mkdir -p "$work" "$artifacts"   # work holds what this run adds; the kept corpus is only read
  # A story past a few hundred keys only repeats its retry loop, and each run costs a whole play.
  [ "$t" = story ] && max_len=1024
  "$build/fuzz/kestrim_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$work" "fuzz/corpus/$t" 2>"$build/fuzz-$t.log"
}

# The targets run side by side: each is one process for the same time, so together they take
# the time of one.
echo "== fuzz ${targets[*]} for ${seconds}s"
pids=()
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    # From the first report of the fault on, or the end of the log when there is none.
    report=$(awk '/runtime error|==ERROR|ERROR: libFuzzer|property broken/ {p = 1} p' \
      "$build/fuzz-$t.log" | head -n 80)
    if [ -n "$report" ]; then echo "$report" >&2; else tail -n 20 "$build/fuzz-$t.log" >&2; fi
    failed+=("$t")
  else
    echo "$t:"
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz-$t.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing found a fault in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "== fuzzing found nothing"
