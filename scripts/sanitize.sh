#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the unit tests and the end-to-end tests (the real app
# under Xvfb, stopped cleanly so that its leak check runs) against it. Any
# finding in our code fails the run; tests/sanitizers/ lists the few findings
# inside the desktop's libraries that are not ours to mend.
#
#   scripts/sanitize.sh [--build | --test]   only build, or only run the tests
#                                            of an earlier build; both by default
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}

if [ "$what" != --test ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVELIN_ASAN=ON \
    -DQUORVELIN_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$(nproc)"
fi
[ "$what" = --build ] && exit 0

supp="$PWD/tests/sanitizers"
# WebKit's JavaScript engine installs its own SIGSEGV handler in our process;
# without allow_user_segv_handler=0 a stack overflow would be its crash, not
# a report. The desktop's libraries have no frame pointers: only the slow
# unwinder follows an allocation through them back to its caller, which the
# leak suppressions need to tell their leaks from ours.
export ASAN_OPTIONS="detect_leaks=1:allow_user_segv_handler=0:detect_stack_use_after_return=0:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The page's tests run in Chromium against a stand-in of the bridge: nothing
# of ours to sanitize there. The hundred lock cycles measure growth, which
# the normal build does; here each app's leak check at its exit covers it.
# The Wayland lock's run under sway and KWin goes through the same code as
# mutter's and GNOME Shell's, which run here; sway's own files (one output
# and two), whose pointer input now and then goes astray, and KWin's run in
# the normal build only. The Apple checks compile for Darwin with clang,
# whatever this build's flags: they ran with the normal build, and took a
# sixth of this stage on two cores.
ctest --test-dir build-asan --output-on-failure -j2 -E '^page$|cycles|wayland|outputs|kwin|^macos_syntax|^macos_bundle'
