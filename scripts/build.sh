#!/usr/bin/env bash
# Configures and builds Quorvelin in build/; arguments name the targets to
# build (everything when there are none). With --app-only first, the tests and
# benchmarks are left out, so that GoogleTest and Benchmark are not needed.
set -euo pipefail
cd "$(dirname "$0")/.."
with_tests=ON
if [ "${1:-}" = "--app-only" ]; then
  with_tests=OFF
  shift
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVELIN_BUILD_TESTS=$with_tests -DQUORVELIN_BUILD_BENCH=$with_tests
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
