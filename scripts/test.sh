#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the page
# in Chromium, the real application under Xvfb, and the ThreadSanitizer build
# of the concurrent parts; last, it checks that the run left nothing in the
# home of whoever ran it or in the shared temporary folders
# (scripts/leftovers.sh). Every stage runs even when an earlier one failed;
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
# Once the tests are done, what is left of them is made at the normal
# priority: on a busy machine the lowest one gets next to nothing.
sanitizer_builds() { tsan_build && scripts/sanitize.sh --build; }
SANITIZER_LOG=build/logs/sanitizer-builds.log
start_sanitizer_builds() {
  setsid nice -n 19 bash -c "$(declare -f tsan_build sanitizer_builds); sanitizer_builds" \
    >"$SANITIZER_LOG" 2>&1 </dev/null &
  SANITIZER_BUILDS=$!
}
finish_sanitizer_builds() {
  # make removes what it was writing when stopped; the build then goes on
  # from what is done.
  kill -TERM -- -"$SANITIZER_BUILDS" 2>/dev/null
  wait "$SANITIZER_BUILDS" 2>/dev/null
  echo "--- made while the tests ran:"
  cat "$SANITIZER_LOG"
  echo "--- the rest:"
  sanitizer_builds
}

# One line per stage: its name, then the command that runs it.
stage_shown "installing what is missing" scripts/setup.sh --tests
# From here on nothing is to be left outside the build trees: the home and the
# shared temporary folders are listed now and again at the end. What the
# build and the tests make in a temporary folder goes to one in the build
# tree, emptied at every run.
scripts/leftovers.sh begin build/leftovers
rm -rf build/tmp
mkdir -p build/tmp
export TMPDIR="$PWD/build/tmp"
stage "build" scripts/build.sh
start_sanitizer_builds
stage "tests: unit, page, end to end" ctest --test-dir build --output-on-failure -j2
stage "ThreadSanitizer and AddressSanitizer builds (begun meanwhile)" finish_sanitizer_builds
stage "ThreadSanitizer tests of the input lock" ctest --test-dir build-tsan -L input-lock --output-on-failure -j2
stage "the Debian package and the desktop files" scripts/check-package.sh build
stage "fuzzing, a fixed number of runs" scripts/fuzz.sh --short
stage "AddressSanitizer + UBSan tests" scripts/sanitize.sh --test
stage "nothing left outside the build trees" scripts/leftovers.sh check build/leftovers

stages_summary
