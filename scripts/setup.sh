#!/usr/bin/env bash
# Installs what building and running Quorvelin needs on Debian 12, and with
# --tests what its tests need as well; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh
steps_begin setup

# Building and running the app (run.sh starts it on Xvfb with openbox when
# there is no display, and takes its screenshot with scrot; wayland-scanner
# writes the Wayland protocols' client code from wayland-protocols).
PACKAGES=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libbrotli-dev
  libx11-dev libxi-dev libxext-dev libxss-dev
  libwayland-dev libwayland-bin wayland-protocols
  xvfb openbox xdotool scrot
)
# The tests: GoogleTest and Benchmark, the other X clients of the lock's tests
# and the end-to-end tests' screenshots, the page in Chromium, the session bus
# for the sleep watch's tests and the accessibility bus a screen reader uses
# (at-spi2-core, which a fresh system lacks), the checks of the desktop files and the Debian
# package, clang for the macOS code's check (with LLVM's C++ library headers,
# glibc's headers for arm64 under them, lld's Mach-O linker and Ninja, whose
# build graph shows the bundle's order) and the fuzz targets with
# its libFuzzer and sanitizer runtimes (llvm for the symbolizer of their
# reports), and Wayland compositors for the lock's tests there (sway with its
# X server, wtype's keys, grim's screenshots; GNOME's mutter, whose screen
# cast is read through PipeWire; GNOME Shell, with the permission store
# where it keeps its users' answers; KDE's KWin, with the protocol of its fake
# input), gdb, which holds the app's main loop still in the test of its
# watchdog, and the X extensions the benchmarks watch and drive the lock with
# (XTest, RECORD, DAMAGE).
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libxtst-dev libxfixes-dev libxdamage-dev libxkbcommon-dev xauth x11-utils x11-xserver-utils imagemagick
  chromium dbus dbus-x11 librsvg2-bin at-spi2-core
  desktop-file-utils appstream lintian
  clang libclang-rt-14-dev llvm libc++-dev libc++abi-dev libc6-dev-arm64-cross lld ninja-build
  sway xwayland wtype grim
  mutter pipewire wireplumber gstreamer1.0-pipewire gstreamer1.0-tools
  gnome-shell xdg-desktop-portal
  kwin-wayland plasma-wayland-protocols
  gdb
)
tests=false
if [ "${1:-}" = "--tests" ]; then
  tests=true
  PACKAGES+=("${TEST_PACKAGES[@]}")
  # Debian's own Node.js is enough for the page tests; a newer one already
  # installed is used as it is.
  command -v node >/dev/null && command -v npm >/dev/null || PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { say "run this as root (or install sudo): ${missing[*]} must be installed"; exit 1; }
    SUDO=(sudo)
    sudo -v  # asks for the password here, not hidden in the log
  fi
  apt_get=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q)
  step "updating the package lists" "${apt_get[@]}" update
  # What apt would install with the missing ones: their dependencies as well.
  count=$("${apt_get[@]}" --no-install-recommends -s install "${missing[@]}" | grep -c '^Inst ' || true)
  echo "=== setup: missing: ${missing[*]}" >>"$QUORVELIN_LOG"
  step "installing $count packages" "${apt_get[@]}" --no-install-recommends install "${missing[@]}"
fi

if $tests; then
  # The page tests' packages say which Node.js they work with; npm checks that
  # against the node in PATH before it installs anything. Done again whenever
  # the lock file or the node changes.
  stamp=tests/page/node_modules/.lock-stamp
  if ! { node --version; cat tests/page/package-lock.json; } | cmp -s - "$stamp" 2>/dev/null; then
    npm_out=$(cd tests/page && npm ci --engine-strict --no-audit --no-fund 2>&1) || {
      echo "$npm_out" >>"$QUORVELIN_LOG"
      if grep -q EBADENGINE <<<"$npm_out"; then
        say "the page tests' packages do not work with Node.js $(node --version) ($(command -v node)):"
        grep -E 'notsup (Not compatible|Required)' <<<"$npm_out" | sed 's/^npm ERR! notsup /    /' || true
        say "put a Node.js that 'Required' allows first in PATH"
      else
        say "npm could not install the page tests' packages in tests/page:"
        tail -n 15 <<<"$npm_out" | sed 's/^/    /'
      fi
      exit 1
    }
    echo "$npm_out" >>"$QUORVELIN_LOG"
    say "installed the page tests' packages for Node.js $(node --version)"
    { node --version; cat tests/page/package-lock.json; } >"$stamp"
  fi
fi
