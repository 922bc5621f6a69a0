#!/usr/bin/env bash
# Builds Brandwake and runs the demo in its window. Extra arguments go to the program.
# JOBS=N limits the build to N parallel jobs (default: the cores this process may use).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh demo
# A first configure leaves out the tests and benchmarks, which need packages the demo does
# not; a build folder that ./test.sh has configured keeps them.
options=()
[ -f build/CMakeCache.txt ] || options=(-DBRANDWAKE_TESTS=OFF -DBRANDWAKE_BENCH=OFF)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target brandwake_all
cd build/bin && exec ./brandwake "$@"
