#!/usr/bin/env bash
# Builds everything and runs every test (unit tests, real-window tests under Xvfb, demo runs).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
