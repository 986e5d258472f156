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

# One line per stage: its name, then the command that runs it.
stage_shown "installing what is missing" scripts/setup.sh --tests
stage "build" scripts/build.sh
stage "tests: unit, page, end to end" ctest --test-dir build --output-on-failure -j2
stage "ThreadSanitizer build" tsan_build
stage "ThreadSanitizer tests of the input lock" ctest --test-dir build-tsan -L input-lock --output-on-failure -j2
stage "the Debian package and the desktop files" scripts/check-package.sh build
stage "fuzzing, a fixed number of runs" scripts/fuzz.sh --short
stage "AddressSanitizer + UBSan build and tests" scripts/sanitize.sh

stages_summary
