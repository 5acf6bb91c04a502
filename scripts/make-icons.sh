#!/usr/bin/env bash
# Draws the application icon and writes every size the configuration names:
# icons/32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns, a 512 px
# icon.png, the remaining sizes of the desktop's icon theme (16, 24, 48 and
# 64 px: 48 is the smallest a theme must have, and task switchers and panels
# ask for the others), and 32x32.rgba (the window icon's raw RGBA pixels,
# compiled into the program beside the PNG sizes). The results are committed; run this
# again only when the drawing changes.
set -euo pipefail
cd "$(dirname "$0")/.."

convert=/usr/bin/convert-im6.q16   # /usr/local/bin/convert may be a stand-in
out=icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A blue rounded square holding a white page with a yellow highlight stripe
# and grey text lines.
"$convert" -size 1024x1024 xc:none \
  -fill '#2f5fd0' -draw 'roundrectangle 64,64 960,960 180,180' \
  -fill '#ffffff' -draw 'roundrectangle 272,180 752,844 36,36' \
  -fill '#9aa3b5' \
  -draw 'rectangle 344,300 680,330' \
  -draw 'rectangle 344,380 680,410' \
  -fill '#ffd43b' -draw 'rectangle 330,450 694,520' \
  -fill '#5b6475' -draw 'rectangle 344,470 640,500' \
  -fill '#9aa3b5' \
  -draw 'rectangle 344,570 680,600' \
  -draw 'rectangle 344,650 600,680' \
  -draw 'rectangle 344,730 660,760' \
  "$work/master.png"

size() { "$convert" "$work/master.png" -resize "$1x$1" -strip "PNG32:$2"; }

for side in 16 24 32 48 64; do size "$side" "$out/${side}x${side}.png"; done
size 128 "$out/128x128.png"
size 256 "$out/128x128@2x.png"
size 512 "$out/icon.png"
"$convert" "$work/master.png" -strip -define icon:auto-resize=256,48,32,16 "$out/icon.ico"
"$convert" "$out/32x32.png" -depth 8 "rgba:$out/32x32.rgba"

# ImageMagick 6 cannot write .icns; the container is simple enough to write
# here: "icns", the total length, then entries of type, length and PNG data
# (ic07 = 128 px, ic08 = 256 px, ic09 = 512 px), lengths big-endian.
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
size 128 "$work/ic07.png"
size 256 "$work/ic08.png"
size 512 "$work/ic09.png"
total=8
for t in ic07 ic08 ic09; do total=$((total + 8 + $(stat -c %s "$work/$t.png"))); done
{
  printf 'icns'; be32 "$total"
  for t in ic07 ic08 ic09; do
    printf '%s' "$t"; be32 $((8 + $(stat -c %s "$work/$t.png"))); cat "$work/$t.png"
  done
} > "$out/icon.icns"

echo "icons written to $out/"
