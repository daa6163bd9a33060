#!/usr/bin/env bash
# The run command's last step (scripts/start-demo.sh) in a real X server (Xvfb): it makes the demo
# clip and starts the built program, and the window comes up with the clip open. Checks that the
# clip view shows the demo's first frame, 1:1 at its place, and that the status bar carries text;
# keeps a screenshot of the window.
# Usage: demo.sh PROGRAM SCREENSHOT
set -euo pipefail
program="$1"; shot="$2"
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
source "$(dirname "$0")/xserver.sh"

# A home, settings and a demo clip of its own, so that nothing of the user's is read or written.
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n"Coeff"=dword:00000046\n"surround"=dword:0000000c\n"pixsize"=dword:00000004\n"blur"=dword:00000004\n' > "$work/hive.reg"
clip="$work/demo/nimbrel-demo.avi"
HOME="$work" NIMBREL_HIVE="$work/hive.reg" NIMBREL_USER_HIVE="$work/user.reg" QT_QPA_PLATFORM=xcb \
  bash "$scripts/start-demo.sh" "$program" "$clip" >"$work/app.log" 2>&1 &
app=$!
fail() { echo "$1" >&2; cat "$work/app.log" >&2; exit 1; }

win=""
for _ in $(seq 200); do
  win=$(xdotool search --onlyvisible --name "Nimbrel V0.9" 2>/dev/null | tail -1 || true)
  [ -n "$win" ] && xdotool getwindowname "$win" >/dev/null 2>&1 && break
  win=""
  sleep 0.3
done
[ -n "$win" ] || fail "no window came up"
name=$(xdotool getwindowname "$win")
[ "$name" = "Nimbrel V0.9 (Tarsewell)" ] || fail "caption is '$name'"
grep -q "^Demo clip: $clip\$" "$work/app.log" || fail "the demo clip's path was not printed"
xdotool windowmove "$win" 0 0 2>/dev/null || true
sleep 2
ffmpeg -v error -y -f x11grab -video_size 1280x1024 -i "$display" -frames:v 1 "$shot"

# With the window at the screen's corner the frame's top-left pixel is at (208, 21): the 640x480
# there is the demo's first frame (the picture a person sees, not an empty view).
ffmpeg -v error -y -i "$clip" -frames:v 1 -pix_fmt rgb24 "$work/frame0.png"
psnr() {
  ffmpeg -v error -i "$shot" -i "$work/frame0.png" \
    -filter_complex "[0:v]crop=640:480:$1:$2,format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr=stats_file=-" -f null - \
    | sed -n 's/.*psnr_avg:\([0-9.inf]*\).*/\1/p' | tail -1
}
at=$(psnr 208 21)
off=$(psnr 212 25)
echo "demo frame on screen: PSNR $at dB at its place, $off dB four pixels off"
awk -v a="$at" -v o="$off" 'BEGIN { exit !((a == "inf" || a > 30) && o != "inf" && o < a - 5) }' \
  || fail "the clip view does not show the demo clip's first frame"

# The status bar names the clip and where in it the window is: dark glyph pixels on the light bar.
eval "$(xdotool getwindowgeometry --shell "$win")"
status_y=$((HEIGHT - 18))
range=$(ffmpeg -v error -i "$shot" -vf "crop=300:14:4:$status_y,signalstats,metadata=print:file=-" -f null - \
        | sed -n 's/^lavfi.signalstats.\(YMIN\|YMAX\)=/\1 /p' | tr '\n' ' ')
read -r _ ymin _ ymax <<<"$range"
[ "${ymin:-255}" -lt 100 ] && [ "${ymax:-0}" -gt 150 ] || fail "no status text in the screenshot ($range)"
kill -0 "$app" 2>/dev/null || fail "the program has ended"
echo "demo start ok"
