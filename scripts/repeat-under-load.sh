#!/usr/bin/env bash
# Runs end-to-end test files again and again with two busy loops beside them,
# as on a busy machine, and counts how each fared: a file that fails one run
# in ten fails CI now and then.
#
#   scripts/repeat-under-load.sh [-n RUNS] [--quiet] [FILE...]
#
# FILE names a file of tests/e2e (wayland.test.mjs); all of them by default.
# Each run's output is kept in build/logs/repeat/FILE.RUN.log. --quiet runs
# without the busy loops, for a figure to compare. Needs a build in build/.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=10
load=2
while (($#)); do
  case $1 in
    -n) runs=$2; shift 2 ;;
    --quiet) load=0; shift ;;
    *) break ;;
  esac
done
files=("$@")
if ((${#files[@]} == 0)); then
  mapfile -t files < <(ctest --test-dir build -N -R '^e2e/' | sed -n 's/.*Test *#[0-9]*: e2e\///p')
fi

busy=()
for ((i = 0; i < load; i++)); do
  ( while :; do :; done ) &
  busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT

logs=build/logs/repeat
mkdir -p "$logs"
failed_any=0
for file in "${files[@]}"; do
  passed=0 failed=0 failures=()
  for ((run = 1; run <= runs; run++)); do
    log="$logs/$file.$run.log"
    start=$SECONDS
    if ctest --test-dir build -R "^e2e/${file//./\\.}\$" --no-tests=error --output-on-failure >"$log" 2>&1; then
      passed=$((passed + 1))
      echo "$file run $run of $runs: passed ($((SECONDS - start))s)"
    else
      failed=$((failed + 1))
      failures+=("$log")
      echo "$file run $run of $runs: FAILED ($((SECONDS - start))s), $log:"
      grep -E '^ *not ok |error: ' "$log" | head -n 6 | sed 's/^/    /'
    fi
  done
  echo "$file: $passed passed, $failed failed of $runs runs with $load busy loops"
  ((failed)) && failed_any=1
done
exit $failed_any
