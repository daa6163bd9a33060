#!/usr/bin/env bash
# Installs what is missing, builds Nimbrel and starts it on its demo clip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=OFF
cmake --build build -j"$(nproc)" --target nimbrel nimbrel_help nimbrel-batch
# The settings key the program reads, made once as an installer would.
bash scripts/install-settings.sh "$(sed -n 's/^NIMBREL_HIVE_PATH:FILEPATH=//p' build/CMakeCache.txt)"
# A short demo clip to try every feature on, open in the window; the help page walks through it.
exec bash scripts/start-demo.sh build/app/nimbrel build/demo/nimbrel-demo.avi
