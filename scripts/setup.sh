#!/usr/bin/env bash
# Installs what building and testing Quorvelin needs on Debian 12; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running the app.
PACKAGES=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libbrotli-dev libcurl4-openssl-dev
  libx11-dev libxi-dev libxext-dev libxtst-dev libxss-dev libxfixes-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool x11-utils x11-xserver-utils imagemagick
)
# Running the tests as well: the page in Chromium, the session bus for the
# sleep watch's tests, the checks of the desktop files and the Debian package,
# clang's libFuzzer and sanitizer runtimes for the fuzz targets (llvm for the
# symbolizer of their reports).
if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=(chromium dbus dbus-x11 librsvg2-bin desktop-file-utils appstream lintian clang libclang-rt-14-dev llvm)
  command -v node >/dev/null && command -v npm >/dev/null || PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--tests" ] && [ -f tests/page/package-lock.json ]; then
  stamp=tests/page/node_modules/.lock-stamp
  if ! cmp -s tests/page/package-lock.json "$stamp" 2>/dev/null; then
    (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
    cp tests/page/package-lock.json "$stamp"
  fi
fi
