#!/usr/bin/env bash
# Installs the Debian packages a task needs, when any is missing.
#   scripts/deps.sh demo   build and run the demo (./demo.sh)
#   scripts/deps.sh test   the above, and build and run every test (./test.sh; the default)
#   scripts/deps.sh ci     the above, and the fuzzers (clang and its sanitizer runtimes; .ci/run)
set -euo pipefail
set_name=${1:-test}
# The demo: the compilers and build tools, SDL2 (which brings Xlib and the other display
# libraries it opens at run time), stb_image, and bison for the bindings grammar.
demo=(cmake ninja-build g++ pkg-config libsdl2-dev libstb-dev bison)
# The tests: GoogleTest (it brings the googletest sources), Google Benchmark, Xlib for the
# window tests' own client, and Xvfb with the X tools the window tests drive it with.
test=(libgtest-dev libbenchmark-dev libx11-dev xvfb xdotool x11-utils)
ci=(clang libclang-rt-dev)
case "$set_name" in
demo) pkgs=("${demo[@]}") ;;
test) pkgs=("${demo[@]}" "${test[@]}") ;;
ci) pkgs=("${demo[@]}" "${test[@]}" "${ci[@]}") ;;
*)
  echo "usage: scripts/deps.sh [demo|test|ci]" >&2
  exit 2
  ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
