#!/usr/bin/env bash
# What a user meets at the edges of a run: usage: edges_test.sh CASE PROGRAM
#   help         --help lists the controls and the exit codes, exit 0
#   input-limit  an endless or overlong input script is refused with exit 2, at once
#   capture-full a capture to a full disk exits 3 and leaves no file behind; a good one exits 0
set -u
case_name=$1
program=$2
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bindir=$(dirname "$program")
# Every run is bounded: a run that hangs is a failure, not a stuck test.
run() { (cd "$bindir" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$program" "$@"); }

case "$case_name" in
help)
  out=$(run --help) || fail "exit code $?"
  echo "$out"
  for want in "left click" "right drag" "mouse wheel" "space" "exit codes:" \
    "  0  the window was closed" "  1  a shader program could not be compiled" \
    "  2  a bad option or input script" "  3  a capture or render-target dump"; do
    [[ "$out" == *"$want"* ]] || fail "--help does not mention '$want'"
  done
  ;;
input-limit)
  head -c 2000 /dev/zero | tr '\0' x >"$work/long.txt"
  for script in /dev/zero "$work/long.txt"; do
    err=$(run --headless --frames 1 --input "$script" 2>&1 >/dev/null)
    code=$?
    echo "$script: $err"
    [ "$code" -eq 2 ] || fail "exit code $code for $script"
    [[ "$err" == *"larger than 16 MiB"* || "$err" == *"longer than 1024 characters"* ]] ||
      fail "message for $script: $err"
  done
  ;;
capture-full)
  err=$(run --headless --frames 2 --capture 2:/dev/full 2>&1 >/dev/null)
  code=$?
  echo "$err"
  [ "$code" -eq 3 ] || fail "exit code $code for a capture to /dev/full"
  [[ "$err" == *"No space left on device"* ]] || fail "message: $err"
  [ -c /dev/full ] || fail "/dev/full is no longer a device"
  run --headless --frames 2 --capture "2:$work/out.png" --dump-targets "2:$work/rt" ||
    fail "exit code $? for a capture that can be written"
  [ -s "$work/out.png" ] || fail "no capture written"
  leftover=$(find "$work" -name '*.png.*')
  [ -z "$leftover" ] || fail "temporary files left: $leftover"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS"
