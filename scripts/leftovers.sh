#!/usr/bin/env bash
# What a run of the tests leaves outside the build trees: the entries of the
# home of whoever runs them (three levels deep, which reaches
# ~/.cache/NAME, ~/.config/NAME and ~/Library/Application Support/NAME) and
# of the shared temporary folders that were not there before it.
#
#   scripts/leftovers.sh begin DIR   lists them into DIR (made anew)
#   scripts/leftovers.sh check DIR   names every entry made since, and fails
#                                    when there is one
#
# The tests themselves get a home of their own (tests/support/own-home.sh)
# and a temporary folder in the build tree (scripts/test.sh), so on a machine
# of its own a run makes nothing here. On a machine shared with other runs,
# an entry that a process still running uses (as its folder, an open file,
# a listening socket, its home or another setting of its environment, or an
# X server's lock with that server alive) is someone else's: the run's own
# processes have all ended when this checks; and with a temporary folder of
# its own (TMPDIR), only what is made in /tmp whatever TMPDIR says (an X
# server's lock and socket) is looked for in the shared ones. What another
# run makes in the home while this one runs and leaves there is named all
# the same.
set -euo pipefail
what=$1
dir=$2
# The repository with its build trees, wherever it lies.
root=$(cd "$(dirname "$0")/.." && pwd)

list() {
  {
    find "$HOME" -mindepth 1 -maxdepth 3 2>/dev/null || true
    for shared in /tmp /var/tmp /dev/shm; do
      find "$shared" -mindepth 1 -maxdepth 1 2>/dev/null || true
    done
    find /tmp/.X11-unix /tmp/.ICE-unix -mindepth 1 -maxdepth 1 2>/dev/null || true
  } | awk -v root="$root" '$0 != root && index($0, root "/") != 1' | LC_ALL=C sort -u
}

# Every path that a running process uses, one a line.
in_use() {
  local proc
  for proc in /proc/[0-9]*; do
    {
      readlink "$proc/cwd"
      for fd in "$proc"/fd/*; do readlink "$fd"; done
      tr '\0' '\n' <"$proc/environ" | sed -n 's/^[^=]*=//p' | tr ':' '\n'
      awk '$6 ~ /^\// { print $6 }' "$proc/maps"
    } 2>/dev/null || true
  done
  # Bound sockets, whoever holds them.
  awk 'NR > 1 && $8 ~ /^\// { print $8 }' /proc/net/unix 2>/dev/null || true
  # An X server's lock and socket, while the server runs.
  local lock pid
  for lock in /tmp/.X*-lock; do
    [ -e "$lock" ] || continue
    pid=$(tr -dc '0-9' <"$lock" 2>/dev/null || true)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      echo "$lock"
      lock=${lock#/tmp/.X}
      echo "/tmp/.X11-unix/X${lock%-lock}"
    fi
  done
}

case $what in
begin)
  rm -rf "$dir"
  mkdir -p "$dir"
  list >"$dir/before"
  ;;
check)
  list >"$dir/after"
  LC_ALL=C comm -13 "$dir/before" "$dir/after" >"$dir/new"
  # New entries that nothing running uses, nor anything inside them; looked
  # at twice, a while apart, since another run's folder may be made a moment
  # before its programs start in it, or be left a moment after they end.
  cp "$dir/new" "$dir/left"
  for look in 1 2; do
    ((look == 1)) || sleep 10
    in_use | LC_ALL=C sort -u >"$dir/in-use"
    awk 'NR == FNR { used[$0] = 1; next }
         { for (p in used) if (p == $0 || index(p, $0 "/") == 1) next; print }' \
      "$dir/in-use" "$dir/left" >"$dir/unused"
    while IFS= read -r entry; do
      [ -e "$entry" ] || [ -L "$entry" ] && echo "$entry"
    done <"$dir/unused" >"$dir/left"
  done
  # A run given a temporary folder of its own (as scripts/test.sh gives one
  # in the build tree) makes there whatever its programs make through
  # TMPDIR; in the shared folders it can only make what X servers and
  # session managers put in /tmp whatever TMPDIR says. Anything else new
  # there is another run's (on a shared machine, other people's files).
  if [ "${TMPDIR:-/tmp}" != /tmp ]; then
    while IFS= read -r entry; do
      case $entry in
      /tmp/.X*-lock | /tmp/.X11-unix/* | /tmp/.ICE-unix/*) ;;
      /tmp/* | /var/tmp/* | /dev/shm/*) continue ;;
      esac
      echo "$entry"
    done <"$dir/left" >"$dir/own"
    mv "$dir/own" "$dir/left"
  fi
  # An entry inside a new folder is named with its folder.
  awk '{ for (i = 0; i < n; i++) if (index($0, top[i] "/") == 1) next; top[n++] = $0; print }' \
    "$dir/left" >"$dir/left-top"
  if [ -s "$dir/left-top" ]; then
    echo "left outside the build trees by this run:"
    sed 's/^/  /' "$dir/left-top"
    exit 1
  fi
  echo "nothing left outside the build trees"
  ;;
*)
  echo "usage: $0 begin|check DIR" >&2
  exit 2
  ;;
esac
