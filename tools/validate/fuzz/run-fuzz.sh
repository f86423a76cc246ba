#!/usr/bin/env bash
# Runs the libFuzzer target on each module for a time, sums the executions and keeps crashing inputs.
# usage: run-fuzz.sh TREE SECONDS MODULE...
set -uo pipefail
tree=$1 seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
total=0
failed=()
for module in "$@"; do
  work=$tree/fuzz-corpus/$module
  crashes=$tree/fuzz-crashes
  mkdir -p "$work" "$crashes"
  log=$tree/fuzz-$module.log
  for attempt in 1 2; do
    TQFUZZ_MODULE=$module TQ_MODULE_PATH=$tree/modules \
      "$tree/bin/tqfuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$crashes/$module-" "$work" "$here/corpus" "$here/regressions" >"$log" 2>&1
    status=$?
    # LeakSanitizer's own tracer can fail on a loaded machine while it stops
    # the threads for the exit-time check; that is a fault of the tool, not a
    # finding, so the round runs once more. Any other failure stands.
    if [[ $status -eq 0 ]] || ! grep -q "LeakSanitizer has encountered a fatal error" "$log"; then
      break
    fi
    echo "$module: the leak checker itself failed (see $log); running the round again"
  done
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  runs=${runs:-0}
  total=$((total + runs))
  if [[ $status -ne 0 ]]; then
    failed+=("$module")
    echo "$module: FAILED after $runs executions (log $log); copy the input from $crashes into $here/regressions"
    grep -m3 -E "ERROR|violation|runtime error" "$log"
  else
    echo "$module: $runs executions, nothing found"
  fi
done
echo "fuzzing: $total executions in total, ${#failed[@]} module(s) failed"
[[ ${#failed[@]} -eq 0 ]]
