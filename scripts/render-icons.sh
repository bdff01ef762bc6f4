#!/usr/bin/env bash
# Renders the program's icon at the sizes the desktop entry installs, from
# desktop/icons/tessan.svg into desktop/icons/<size>/tessan.png. The PNGs are
# kept in the repository, so the build needs no SVG renderer; run this after
# changing the drawing (it needs rsvg-convert, from librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../desktop/icons"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" tessan.svg -o "${size}x${size}/tessan.png"
done
