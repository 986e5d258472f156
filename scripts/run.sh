#!/usr/bin/env bash
# Installs what running needs, builds and starts Quorvelin. Without a display it
# runs on a virtual X server and writes a screenshot of the window.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh
steps_begin run
scripts/setup.sh
step "building quorvelin" scripts/build.sh --app-only quorvelin

if [ -n "${DISPLAY:-}" ]; then
  say "starting build/app/quorvelin on $DISPLAY"
  exec build/app/quorvelin
fi

shot="$PWD/quorvelin-screenshot.png"
# Xvfb picks a free display number and writes it to the pipe once it is ready.
exec 3< <(Xvfb -displayfd 1 -screen 0 1440x900x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r number <&3
export DISPLAY=":$number"
say "no display: starting Quorvelin on a virtual X server (Xvfb $DISPLAY) with openbox"
openbox >/dev/null 2>&1 &
wm=$!
build/app/quorvelin >>"$QUORVELIN_LOG" 2>&1 &
app=$!
trap 'kill $app $wm $xvfb 2>/dev/null || true' EXIT INT TERM
shown=false
for _ in $(seq 100); do
  xdotool search --name '^Quorvelin$' >/dev/null 2>&1 && { shown=true; break; }
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done
if ! $shown; then
  say "Quorvelin's window did not appear; its output is at the end of $QUORVELIN_LOG:"
  tail -n 15 "$QUORVELIN_LOG" | sed 's/^/    /'
  exit 1
fi
sleep 3  # let the page paint
scrot --overwrite "$shot"
say "screenshot of the window: $shot"
say "Quorvelin is running on the virtual display; press Ctrl+C to stop"
wait $app
