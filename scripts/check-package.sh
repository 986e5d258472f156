#!/usr/bin/env bash
# Checks Quorvelin as a Linux desktop application from an already built tree:
# the desktop entry and the AppStream metainfo validate, the Debian package
# builds and lintian finds no error in it (its warnings are printed), and the
# program from the package's contents, unpacked into a temporary root, shows
# its window on a virtual X server with the window class its desktop entry
# names.
#
#   scripts/check-package.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
id=$(sed -n 's/^set(QUORVELIN_APP_ID \(.*\))$/\1/p' "$root/CMakeLists.txt")

work=$(mktemp -d)
pids=()
# Everything here (lintian, the X server, the program) keeps what it keeps
# for a user in a home of its own, which goes with the work folder.
mkdir -p "$work/home"
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config"
# Whether a process still runs with the program's home: its web view's
# helpers outlive it for a moment and write their caches meanwhile.
home_in_use() {
  grep -qsxF "HOME=$work/home" <(for env in /proc/[0-9]*/environ; do { tr '\0' '\n' <"$env"; } 2>/dev/null; done)
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for _ in $(seq 100); do home_in_use || break; sleep 0.1; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }
step() { echo "check-package: $*"; }

step "Debian package"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/quorvelin_*.deb)
lint=0
# In the work folder: lintian leaves its unpacked ELF data (mldbm-elf-*) in
# its temporary folder.
mkdir -p "$work/lintian-tmp"
TMPDIR="$work/lintian-tmp" lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || lint=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$lint" -eq 0 ] || fail "lintian reports errors on $(basename "$deb")"

step "the package's contents in a temporary root"
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/quorvelin "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml" \
    "usr/share/icons/hicolor/32x32/apps/$id.png" "usr/share/icons/hicolor/128x128/apps/$id.png" \
    "usr/share/icons/hicolor/256x256/apps/$id.png" "usr/share/icons/hicolor/scalable/apps/$id.svg"; do
  [ -f "$work/root/$file" ] || fail "the package lacks /$file"
done
desktop="$work/root/usr/share/applications/$id.desktop"
desktop-file-validate "$desktop"
appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/$id.metainfo.xml"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$work/root/usr/bin/$exec_name" ] || fail "the desktop entry runs $exec_name, which the package does not install"

step "the installed program on a virtual X server"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>"$work/xvfb.log" &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# As a user would start it from the menu, with the home of its own and no
# session bus.
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR \
  "$work/root/usr/bin/$exec_name" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
window=""
for _ in $(seq 600); do
  kill -0 "$app" 2>/dev/null || fail "the program exited: $(cat "$work/app.log")"
  window=$(xdotool search --onlyvisible --name '^Quorvelin$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no Quorvelin window appeared"

wm_class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*= "\(.*\)", "\(.*\)"/\2/p')
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ "$wm_class" = "$startup_class" ] || fail "the window's class is '$wm_class', the desktop entry expects '$startup_class'"

# The page is drawn: the window holds many colours, not a blank surface.
shots="$build/package-check"
mkdir -p "$shots"
eval "$(xdotool getwindowgeometry --shell "$window")"
colours=0
for _ in $(seq 100); do
  import -window root "$shots/installed.png"
  colours=$(convert "$shots/installed.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -format %k info:)
  [ "$colours" -gt 100 ] && break
  sleep 0.2
done
[ "$colours" -gt 100 ] || fail "the window shows $colours colours: its page was not drawn (see $shots/installed.png)"

kill "$app"
wait "$app" 2>/dev/null || true
step "ok: $(basename "$deb"), window class $wm_class, ${WIDTH}x${HEIGHT} window with $colours colours ($shots/installed.png)"
