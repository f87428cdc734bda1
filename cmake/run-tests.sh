#!/usr/bin/env bash
# make test: CTest in each build tree in turn, its output as CTest writes it,
# then one closing line over all of them:
#   total: <N> passed, <M> failed
#
#   run-tests.sh <jobs> [VAR=value ...] <tree> [[VAR=value ...] <tree> ...]
#
# VAR=value words set the environment of the next tree's run only. Every
# tree runs even after a failure; the exit status is 1 when any test failed
# or a CTest run itself failed. $CTEST names the ctest to use; $CTEST_ARGS
# (split into words) goes to every run, e.g. a label filter.
set -u
ctest=${CTEST:-ctest}
jobs=$1
shift

passed=0 failed=0 status=0
env_words=()
log=$(mktemp)
trap 'rm -f "$log"' EXIT

for word in "$@"; do
  if [[ $word =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
    env_words+=("$word")
    continue
  fi
  # shellcheck disable=SC2086
  env ${env_words[@]+"${env_words[@]}"} "$ctest" --test-dir "$word" --output-on-failure -j "$jobs" ${CTEST_ARGS:-} \
    2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  env_words=()
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    echo "$word: CTest gave no summary" >&2
    status=1
  fi
  [ "$rc" -eq 0 ] || status=1
done

echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit "$status"
