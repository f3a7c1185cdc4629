#!/usr/bin/env bash
# Renders the icon and the logo from their SVG sources: nelvar16.png and nelvar32.png (the
# window icon), the larger nelvarN.png for the desktop's hicolor icon theme, and logo.bmp
# (168 x 92, 24-bit, uncompressed).
# The generated files are committed; run this again after changing an SVG.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -f png -o "nelvar$size.png" nelvar.svg
done

rsvg-convert -w 168 -h 92 -f png -o "$tmp/logo.png" logo.svg
# BMP3 with no alpha channel: a plain 24-bit, uncompressed Windows bitmap.
convert "$tmp/logo.png" -background white -alpha remove -alpha off -type TrueColor \
  -compress None -define bmp:format=bmp3 BMP3:logo.bmp
identify logo.bmp nelvar*.png
