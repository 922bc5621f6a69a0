#!/usr/bin/env bash
# Builds everything and runs every test (unit tests, real-window tests under Xvfb, demo runs).
# Extra arguments go to ctest. JOBS=N limits the build and the tests to N parallel jobs
# (default: the cores this process may use, so taskset limits them too).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
jobs=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANDWAKE_TESTS=ON \
      -DBRANDWAKE_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" "$@"
