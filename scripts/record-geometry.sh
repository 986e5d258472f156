#!/usr/bin/env bash
# Records what the window's geometry is told and asks for while end-to-end
# test files run, one trace per run of the app, in the form of the
# geometry's recorded fixtures (tests/unit/shell/geometry_fixtures/):
#
#   scripts/record-geometry.sh OUTDIR FILE...
#
# FILE names a file of tests/e2e (lock.test.mjs); OUTDIR gets FILE.N.trace
# for the app's Nth window in it. Needs a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
shift
mkdir -p "$out"
for file in "$@"; do
  trace=$(mktemp)
  QUORVELIN_GEOMETRY_TRACE=$trace ctest --test-dir build -R "^e2e/$file\$" --output-on-failure || true
  # A new window starts with its "config" line.
  awk -v prefix="$out/${file%.test.mjs}" '/^config / { n++ } n { print > (prefix "." n ".trace") }' "$trace"
  rm -f "$trace"
  echo "$file: $(ls "$out/${file%.test.mjs}".*.trace 2>/dev/null | wc -l) runs in $out"
done
