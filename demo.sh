#!/usr/bin/env bash
# Builds Brandwake and runs the demo in its window. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target brandwake_all
cd build/bin && exec ./brandwake "$@"
