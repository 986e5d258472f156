#!/usr/bin/env bash
# Installs what is missing, builds and starts Quorvelin. Without a display it
# runs on a virtual X server and writes a screenshot of the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh quorvelin

if [ -n "${DISPLAY:-}" ]; then
  exec build/app/quorvelin
fi

shot="$PWD/quorvelin-screenshot.png"
# Xvfb picks a free display number and writes it to the pipe once it is ready.
exec 3< <(Xvfb -displayfd 1 -screen 0 1440x900x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r number <&3
export DISPLAY=":$number"
echo "No display: starting Quorvelin on a virtual X server (Xvfb $DISPLAY) with openbox."
openbox >/dev/null 2>&1 &
wm=$!
build/app/quorvelin &
app=$!
trap 'kill $app $wm $xvfb 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 100); do xdotool search --name '^Quorvelin$' >/dev/null 2>&1 && break; sleep 0.1; done
sleep 3  # let the page paint
import -window root "$shot"
echo "Screenshot of the window: $shot"
echo "Quorvelin is running on the virtual display; press Ctrl+C to stop."
wait $app
