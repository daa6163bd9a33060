#!/usr/bin/env bash
# Makes the demo clip: a coloured test card moving across a still, textured picture for four
# seconds, with a tone. Usage: make-demo.sh OUTPUT.avi
set -euo pipefail
out="${1:?usage: make-demo.sh OUTPUT.avi}"
[ -f "$out" ] && exit 0
mkdir -p "$(dirname "$out")"
ffmpeg -v error -y \
  -f lavfi -i "mandelbrot=size=640x480:rate=25,trim=end_frame=1,loop=loop=-1:size=1" \
  -f lavfi -i "testsrc=size=64x64:rate=25,trim=end_frame=1,loop=loop=-1:size=1" \
  -f lavfi -i "sine=frequency=330:sample_rate=44100" \
  -filter_complex "[0:v][1:v]overlay=x='60+4*n':y='80+2*n'[v]" \
  -map "[v]" -map 2:a -frames:v 100 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -c:a pcm_s16le -shortest "$out"
