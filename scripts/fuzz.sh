#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs each
# of them on its seeds and dictionary. Any crash, leak, sanitizer finding or
# failed check ends the script with an error; the input behind it is kept in
# build-fuzz/findings/.
#
#   scripts/fuzz.sh [--short]      a fixed number of runs per target (RUNS, 50000)
#   scripts/fuzz.sh --long SECONDS each target for SECONDS; the corpus grows in
#                                  build-fuzz/corpus/ and is kept for the next run
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:---short}
case "$mode" in
  --short) runs=${RUNS:-50000} ;;
  --long) seconds=${2:?"--long needs a number of seconds"} ;;
  *) echo "usage: $0 [--short | --long SECONDS]" >&2; exit 2 ;;
esac

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVELIN_FUZZ=ON \
  -DQUORVELIN_BUILD_APP=OFF -DQUORVELIN_BUILD_TESTS=OFF -DQUORVELIN_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_bridge_message fuzz_url

mkdir -p build-fuzz/findings
declare -A max_len=([bridge_message]=8192 [url]=2048)
for target in bridge_message url; do
  options=(-dict="fuzz/$target.dict" -max_len="${max_len[$target]}" -print_final_stats=1
           -artifact_prefix="build-fuzz/findings/$target-")
  if [ "$mode" = --short ]; then
    # New inputs go to a scratch directory, never into the seeds.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    echo "fuzz: $target, $runs runs"
    "build-fuzz/fuzz/fuzz_$target" "${options[@]}" -runs="$runs" "$work" "fuzz/corpus/$target"
    rm -rf "$work"
    trap - EXIT
  else
    work="build-fuzz/corpus/$target"
    mkdir -p "$work"
    echo "fuzz: $target for ${seconds}s"
    "build-fuzz/fuzz/fuzz_$target" "${options[@]}" -max_total_time="$seconds" "$work" "fuzz/corpus/$target"
  fi
done
