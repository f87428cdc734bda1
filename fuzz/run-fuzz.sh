#!/usr/bin/env bash
# make fuzz: every fuzz target of the fuzzing tree side by side for the same
# number of seconds, then one line per target:
#
#   run-fuzz.sh <fuzzing tree> <seconds> [target ...]
#
# Each target grows its own working corpus under <tree>/fuzz-work/<target>
# (starting from the committed seeds and regression inputs, which it never
# changes) and writes what it finds (crash-*, leak-*, timeout-*, oom-*) to
# <tree>/fuzz-findings/<target>/, its log to <tree>/fuzz-logs/<target>.log.
# A finding is minimised by hand and committed under regressions/<target>/.
# The exit status is 1 when any target found something.
set -u
tree=$1 seconds=$2
shift 2
src=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ "${#targets[@]}" = 0 ]; then
  for d in "$src"/corpus/*/; do targets+=("$(basename "$d")"); done
fi

# Sanitizer reports stop the target at once; libFuzzer's -timeout calls an
# input that runs longer than 10 s a hang. Fast inputs get more of the
# time (-entropic_scale_per_exec_time): RSA key generation under the
# sanitisers and coverage takes a good part of a second.
# A small quarantine and short allocation stacks keep a long run's memory
# flat (the defaults grow past libFuzzer's 2 GB limit within the hour).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=0:handle_abort=1:quarantine_size_mb=16:malloc_context_size=5}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The drivers' throwaway devices sync every sector they write: in memory
# that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

pids=()
for t in "${targets[@]}"; do
  exe=$tree/fuzz/fuzz_$t
  [ -x "$exe" ] || { echo "$t: no driver $exe" >&2; exit 2; }
  work=$tree/fuzz-work/$t findings=$tree/fuzz-findings/$t
  mkdir -p "$work" "$findings" "$tree/fuzz-logs"
  inputs=("$work" "$src/corpus/$t")
  [ -d "$src/regressions/$t" ] && inputs+=("$src/regressions/$t")
  "$exe" -max_total_time="$seconds" -timeout=10 -entropic_scale_per_exec_time=1 -print_final_stats=1 -artifact_prefix="$findings/" \
    "${inputs[@]}" >"$tree/fuzz-logs/$t.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

status=0
printf '%-20s %14s %8s %8s %9s\n' target executions cov ft findings
for t in "${targets[@]}"; do
  log=$tree/fuzz-logs/$t.log
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | awk '{print $2}')
  [ -n "$execs" ] || execs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | awk '{print $2}')
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -n 1 | awk '{print $2}')
  found=$(find "$tree/fuzz-findings/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
          -o -name 'oom-*' \) | wc -l)
  [ "$found" = 0 ] || status=1
  printf '%-20s %14s %8s %8s %9s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found"
done
exit "$status"
