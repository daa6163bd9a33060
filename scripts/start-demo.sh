#!/usr/bin/env bash
# The run command's last step: makes the demo clip if it is not there yet and starts the program
# with it open, so that the window shows a clip to mark and disguise at once.
# Usage: start-demo.sh PROGRAM CLIP
set -euo pipefail
program="${1:?usage: start-demo.sh PROGRAM CLIP}"
clip="${2:?usage: start-demo.sh PROGRAM CLIP}"
bash "$(dirname "$0")/make-demo.sh" "$clip"
echo "Demo clip: $(realpath "$clip")"
exec "$program" "$clip"
