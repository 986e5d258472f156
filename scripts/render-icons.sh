#!/bin/sh
# Renders the application icon from ui/icon.svg into every picture the program
# and its packages carry. The outputs are committed, so the build itself never
# needs these tools: run this after changing the SVG.
#
# Needs: rsvg-convert (librsvg2-bin), ImageMagick 6 (imagemagick), png2icns (icnsutils).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/ui/icon.svg"
icons="$root/packaging/icons"
# The real ImageMagick, even where something else named convert comes first in PATH.
convert=/usr/bin/convert

for tool in rsvg-convert "$convert" png2icns; do
  command -v "$tool" >/dev/null 2>&1 || { echo "render-icons: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each size is drawn from the vector source, not scaled down from a bitmap,
# so that the small ones stay crisp.
for size in 16 32 48 64 128 256 512 1024; do
  rsvg-convert --width "$size" --height "$size" --format png "$src" -o "$work/$size.png"
done

mkdir -p "$icons"
cp "$work/256.png" "$root/ui/icon-256.png"
for size in 32 128 256; do
  cp "$work/$size.png" "$icons/${size}x${size}.png"
done

# The window icon the build embeds: raw 32x32 RGBA, straight (not premultiplied) alpha.
"$convert" "$work/32.png" -alpha on -depth 8 "rgba:$work/icon-32.rgba"
bytes=$(wc -c < "$work/icon-32.rgba")
if [ "$bytes" -ne 4096 ]; then
  echo "render-icons: icon-32.rgba has $bytes bytes, not 4096" >&2
  exit 1
fi
cp "$work/icon-32.rgba" "$root/ui/icon-32.rgba"

# Windows: one .ico holding the usual sizes.
"$convert" "$work/16.png" "$work/32.png" "$work/48.png" "$work/64.png" \
  "$work/128.png" "$work/256.png" "$icons/icon.ico"

# macOS: an .icns with the sizes up to the Retina 512 picture.
png2icns "$icons/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" \
  "$work/128.png" "$work/256.png" "$work/512.png" "$work/1024.png" >/dev/null

echo "render-icons: wrote ui/icon-256.png, ui/icon-32.rgba and packaging/icons/"
