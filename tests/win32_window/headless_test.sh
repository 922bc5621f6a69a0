#!/usr/bin/env bash
# Headless runs of a program: usage: headless_test.sh CASE PROGRAM XWINCHECK
#   black   --headless --frames 3 --capture 3:out.png gives a 512x512 opaque black PNG, exit 0
#   picture the same run gives a 512x512 opaque PNG (whatever the effect draws), exit 0
#   script  an input script that closes the window before frame 3 ends the run after 2 frames
#   badopt  a bad option gives a message and exit code 2
#   orbit   with the fixed clock two runs give the same picture; a right-drag and the wheel in
#           the input script change it
set -u
case_name=$1
program=$2
xwincheck=$3
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bindir=$(dirname "$program")
run() { (cd "$bindir" && env -u DISPLAY "$program" "$@"); }

case "$case_name" in
black|picture)
  run --headless --frames 3 --capture "3:$work/out.png" || fail "exit code $?"
  result=$("$xwincheck" png "$work/out.png") || fail "no PNG written"
  echo "$result"
  if [ "$case_name" = black ]; then
    [ "$result" = "512x512 opaque black" ] || fail "$result"
  else
    [[ "$result" == "512x512 opaque "* ]] || fail "$result"
  fi
  ;;
script)
  printf '1 mousemove 300 200\n2 lbuttondown\n2 keydown space\n3 close\n' >"$work/input.txt"
  out=$(run --headless --step-ms 16 --input "$work/input.txt" --stats) || fail "exit code $?"
  echo "$out"
  [[ "$out" =~ ^frames\ 2\ median_ms\ [0-9.]+\ p95_ms\ [0-9.]+$ ]] || fail "stats line: $out"
  ;;
badopt)
  err=$(run --headless --frames 0 2>&1 >/dev/null)
  code=$?
  echo "$err"
  [ "$code" -eq 2 ] || fail "exit code $code"
  [[ "$err" == *"--frames needs a frame count of at least 1"* ]] || fail "message: $err"
  printf '3 teleport\n' >"$work/bad.txt"
  err=$(run --headless --input "$work/bad.txt" 2>&1 >/dev/null)
  code=$?
  [ "$code" -eq 2 ] || fail "exit code $code for a bad script"
  [[ "$err" == *"bad.txt:1: unknown message 'teleport'"* ]] || fail "message: $err"
  ;;
orbit)
  printf '3 rbuttondown 256 256\n4 mousemove 356 356 rbutton\n5 rbuttonup\n6 wheel -1200\n' \
    >"$work/drag.txt"
  for run_name in a b; do
    run --headless --frames 8 --step-ms 40 --capture "8:$work/$run_name.png" || fail "exit code $?"
  done
  run --headless --frames 8 --step-ms 40 --input "$work/drag.txt" --capture "8:$work/drag.png" ||
    fail "exit code $?"
  same=$("$xwincheck" same "$work/a.png" "$work/b.png") || fail "no PNG written"
  [ "$same" = same ] || fail "two runs with the fixed clock differ: $same"
  moved=$("$xwincheck" same "$work/a.png" "$work/drag.png") || fail "no PNG written"
  echo "after the drag: $moved"
  [[ "$moved" == different* ]] || fail "the drag did not change the picture"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS"
