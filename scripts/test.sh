#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the
# ThreadSanitizer build of the concurrent parts, the page in Chromium and the
# real application under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
scripts/build.sh
ctest --test-dir build --output-on-failure -j2
