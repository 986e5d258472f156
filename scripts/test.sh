#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the
# ThreadSanitizer build of the concurrent parts, the page in Chromium and the
# real application under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
scripts/build.sh
ctest --test-dir build --output-on-failure -j2
scripts/check-package.sh build

# The input lock's concurrent parts again, under ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVELIN_TSAN=ON \
  -DQUORVELIN_BUILD_APP=OFF -DQUORVELIN_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target diag_key_stream_test input_held_press_test macos_lock_test macos_before_init_test
ctest --test-dir build-tsan -L input-lock --output-on-failure -j2
scripts/fuzz.sh --short  # the bridge's message parser and the URL check, a fixed number of runs each
scripts/sanitize.sh      # unit and end-to-end tests against an AddressSanitizer + UBSan build
