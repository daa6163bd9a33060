#!/usr/bin/env bash
# Starts the built program in a real X server (Xvfb) and drives it as a person would, with
# xdotool, through the menus, the file dialogs and the buttons: open a clip, mark the object,
# Search and Disguise, write the clip in Motion JPEG. Checks the output with ffprobe and keeps a
# screenshot of the window. Usage: run.sh PROGRAM CLIP SCREENSHOT
set -euo pipefail
program="$1"; clip="$2"; shot="$3"
source "$(dirname "$0")/xserver.sh"

# Settings of its own: accuracy 0, so that the run reaches the clip's end on any real clip.
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n"Coeff"=dword:00000000\n"surround"=dword:0000000c\n"pixsize"=dword:00000008\n"blur"=dword:00000004\n' > "$work/hive.reg"
cp "$clip" "$work/clip.avi"
HOME="$work" NIMBREL_HIVE="$work/hive.reg" NIMBREL_USER_HIVE="$work/user.reg" QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app=$!
# Waits up to 60 s for a visible window named $1 and prints its id. Windows can come and go
# while the program starts (or while a machine is busy), so it asks again until one stays.
find_window() {
  local w
  for _ in $(seq 200); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    if [ -n "$w" ] && xdotool getwindowname "$w" >/dev/null 2>&1; then echo "$w"; return 0; fi
    sleep 0.3
  done
  echo "no window named '$1'" >&2
  return 1
}
focus() { xdotool windowfocus "$1" 2>/dev/null || true; sleep 0.5; }
dialog() { focus "$(find_window "$1")"; }

# The captions, as the window system shows them, are exactly the program's own.
exact_title() {
  local name
  name=$(xdotool getwindowname "$1")
  [ "$name" = "$2" ] || { echo "caption is '$name', not '$2'" >&2; exit 1; }
}
win=$(find_window "Nimbrel V0.9")
exact_title "$win" "Nimbrel V0.9 (Tarsewell)"
sleep 1
xdotool windowmove "$win" 0 0 2>/dev/null || true
focus "$win"

# File > Open AVI, through the file dialog.
xdotool key alt+f; sleep 1; xdotool key o
dialog "Open AVI"
exact_title "$(find_window "Open AVI")" "Open AVI ...."
xdotool type --delay 10 "$work/clip.avi"; xdotool key Return
sleep 3

# With the window at the screen's corner the frame's top-left pixel is at (208, 21).
ox=208; oy=21
xdotool mousemove 42 222 click 1                      # Set Mask Area
sleep 1
xdotool mousemove $((ox + 110)) $((oy + 80)) mousedown 1
xdotool mousemove $((ox + 130)) $((oy + 100))
xdotool mousemove $((ox + 150)) $((oy + 120)) mouseup 1
sleep 0.3
xdotool mousemove 142 186 click 1                     # Search and Disguise
sleep 4
xdotool mousemove 142 212 click 1                     # Stop Search
sleep 0.5

# File > Write AVI..., the file dialog, the compression dialog (Motion JPEG), then "Done".
focus "$win"
xdotool key alt+f; sleep 1; xdotool key w
dialog "Save AVI as"
xdotool type --delay 10 "$work/out.avi"; xdotool key Return
dialog "Video Compression"
xdotool key Return
for _ in $(seq 100); do [ -f "$work/out.avi" ] && break; sleep 0.2; done
sleep 1
ffmpeg -v error -y -f x11grab -video_size 1280x1024 -i "$display" -frames:v 1 "$shot"
xdotool key Return                                      # the "Done" box

# The status bar along the window's foot carries text (where in the clip the window is): its
# left part holds dark glyph pixels on the light bar, not a blank strip.
eval "$(xdotool getwindowgeometry --shell "$win")"
status_y=$((HEIGHT - 18))
range=$(ffmpeg -v error -i "$shot" -vf "crop=300:14:4:$status_y,signalstats,metadata=print:file=-" -f null - \
        | sed -n 's/^lavfi.signalstats.\(YMIN\|YMAX\)=/\1 /p' | tr '\n' ' ')
echo "status bar luma: $range"
read -r _ ymin _ ymax <<<"$range"
[ "${ymin:-255}" -lt 100 ] && [ "${ymax:-0}" -gt 150 ] || { echo "no status text in the screenshot" >&2; exit 1; }

frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 "$work/out.avi")
expected=$(( $(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/clip.avi") - 1 ))
echo "output video: $frames (expected mjpeg,$expected)"
[ "$frames" = "mjpeg,$expected" ] || { cat "$work/app.log"; exit 1; }
echo "end to end ok"
