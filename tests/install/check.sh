#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop can list and start the
# program and that the program finds its help there. Usage: check.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/nimbrel "share/nimbrel/Nimbrel help.htm" share/nimbrel/help-images/opened.png \
         share/nimbrel/logo.png share/nimbrel/face_detection_back_256x256_barracuda.onnx share/nimbrel/face_detection_full_range.tflite \
         share/applications/nimbrel.desktop \
         share/icons/hicolor/64x64/apps/nimbrel.png share/icons/hicolor/256x256/apps/nimbrel.png; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/nimbrel.desktop"
# Every picture the page shows is installed beside it.
grep -o 'src="help-images/[^"]*"' "$prefix/share/nimbrel/Nimbrel help.htm" | sed 's/src="//; s/"$//' |
  while read -r img; do [ -f "$prefix/share/nimbrel/$img" ] || { echo "missing picture: $img"; exit 1; }; done
echo "install ok"
