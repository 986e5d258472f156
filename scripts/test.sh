#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the page
# in Chromium, the real application under Xvfb, and the ThreadSanitizer build
# of the concurrent parts. Every stage runs even when an earlier one failed;
# the summary at the end names the ones that failed, and the exit status is
# non-zero when any did.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh
steps_begin test

tsan_build() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVELIN_TSAN=ON \
    -DQUORVELIN_BUILD_APP=OFF -DQUORVELIN_BUILD_BENCH=OFF &&
    cmake --build build-tsan -j"$(nproc)" --target \
      diag_key_stream_test input_held_press_test macos_lock_test macos_before_init_test
}

# The sanitizer builds need nothing of the tests: they are made while the
# first tests run, at the lowest priority, so that they take only the time
# the tests leave idle (their output goes to a log of their own meanwhile).
sanitizer_builds() { tsan_build && scripts/sanitize.sh --build; }
SANITIZER_LOG=build/logs/sanitizer-builds.log
sanitizer_builds_done() {
  local status=0
  # What they wrote so far, and the rest as it comes, so that this step too
  # can say where it stands.
  tail -n +1 -f --pid="$SANITIZER_BUILDS" "$SANITIZER_LOG"
  wait "$SANITIZER_BUILDS" || status=$?
  return "$status"
}

# One line per stage: its name, then the command that runs it.
stage_shown "installing what is missing" scripts/setup.sh --tests
stage "build" scripts/build.sh
nice -n 19 bash -c "$(declare -f tsan_build sanitizer_builds); sanitizer_builds" >"$SANITIZER_LOG" 2>&1 </dev/null &
SANITIZER_BUILDS=$!
stage "tests: unit, page, end to end" ctest --test-dir build --output-on-failure -j2
stage "ThreadSanitizer and AddressSanitizer builds (made meanwhile)" sanitizer_builds_done
stage "ThreadSanitizer tests of the input lock" ctest --test-dir build-tsan -L input-lock --output-on-failure -j2
stage "the Debian package and the desktop files" scripts/check-package.sh build
stage "fuzzing, a fixed number of runs" scripts/fuzz.sh --short
stage "AddressSanitizer + UBSan tests" scripts/sanitize.sh --test

stages_summary
