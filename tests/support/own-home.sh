#!/bin/sh
# Runs a test in a home of its own: own-home.sh BASE COMMAND [ARG...]
#
# HOME and the XDG folders point into a new directory under BASE (in the
# build tree), so that nothing a test or a program it starts keeps for a user
# (caches, settings, crash reports, a browser's profile) lands in the home of
# whoever runs the tests. The directory goes with the test (whose exit
# status is not always its verdict: a test may pass by failing). CTest runs
# every test through this (tests/CMakeLists.txt).
set -u
base=$1
shift
mkdir -p "$base"
# Named after the program and, for a GoogleTest case, the case.
name=$(basename "$1")
for arg in "$@"; do
  case $arg in --gtest_filter=*) name="$name.${arg#--gtest_filter=}" ;; esac
done
name=$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_' | cut -c1-80)
home=$(mktemp -d "$base/$name.XXXXXX") || exit 1
export HOME="$home"
export XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache"
export XDG_DATA_HOME="$home/.local/share"
export XDG_STATE_HOME="$home/.local/state"

"$@" &
test_pid=$!
# CTest ends a test that runs over its time with SIGTERM (or SIGKILL): the
# test goes with this.
trap 'kill -TERM "$test_pid" 2>/dev/null' TERM INT HUP
while :; do
  wait "$test_pid"
  status=$?
  # A wait cut short by a signal: the test may still run.
  kill -0 "$test_pid" 2>/dev/null || break
done
# A program of the test's that outlives it a moment (a web view's helper
# process, a compositor on its way out) may still write there.
rm -rf "$home" 2>/dev/null || { sleep 1; rm -rf "$home"; }
exit "$status"
