#!/usr/bin/env bash
# Rasterises the PNG icons from their SVG sources in src/ at 128 by 128 pixels
# with rsvg-convert (Debian package librsvg2-bin). The PNGs are committed, so
# a build needs neither the tool nor this script; run it after changing a
# source and commit both.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for source in src/*.svg; do
    name=$(basename "$source" .svg)
    rsvg-convert --width=128 --height=128 --output="$name.png" "$source"
done
