#!/usr/bin/env bash
# The program in a real window on its own Xvfb server: the exact title, a 512 by 512 client area,
# an opaque black picture, and a clean exit (code 0) when the window is closed through the
# window manager protocol (WM_DELETE_WINDOW) and when Alt+F4 is typed into it.
# usage: xvfb_window_test.sh PROGRAM XWINCHECK [any-picture|drawn-picture]
# With "any-picture" the screenshot only has to be 512 by 512 (the real effect draws on it);
# with "drawn-picture" it must also not be all black (frames reached the window).
set -u
program=$1
xwincheck=$2
picture=${3:-black}
title='Brandwake - [Left-click]:Shoot [Right-Drag]:Camera Control [SPACE]:reset'

for tool in Xvfb xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

fail() { echo "FAIL: $*"; exit 1; }

app_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
source "$(dirname "$0")/own_xvfb.sh"
start_own_xvfb 1024x768x24 || fail "could not start Xvfb"

start_program() {
  (cd "$(dirname "$program")" && exec "$program") &
  app_pid=$!
  wid=""
  # The program compiles its shaders before it shows the window. SDL may replace the first
  # window it maps with another (when its renderer wants a different visual): the window is
  # the one still found after a pause.
  local seen=""
  for _ in $(seq 600); do
    wid=$(xdotool search --onlyvisible --name '^Brandwake - ' 2>/dev/null | tail -n1)
    if [ -n "$wid" ] && [ "$wid" = "$seen" ]; then break; fi
    seen=$wid
    wid=""
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before showing its window"
    sleep 0.3
  done
  [ -n "$wid" ] || fail "no window appeared"
}

wait_exit() {  # wait_exit HOW
  for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after $1"
  wait "$app_pid"
  code=$?
  app_pid=""
  [ "$code" -eq 0 ] || fail "exit code $code after $1"
  echo "ok: exit code 0 after $1"
}

start_program
name=$(xdotool getwindowname "$wid")
[ "$name" = "$title" ] || fail "title is '$name'"
echo "ok: title"
info=$(xwininfo -id "$wid")
width=$(awk '/^ *Width:/ {print $2}' <<<"$info")
height=$(awk '/^ *Height:/ {print $2}' <<<"$info")
[ "$width" = 512 ] && [ "$height" = 512 ] || fail "client area is ${width}x${height}"
echo "ok: client area 512x512"
sleep 1  # let some frames reach the window
kill -0 "$app_pid" 2>/dev/null || fail "the program ended on its own"
shot=$("$xwincheck" grab "$wid") || fail "cannot read the window's pixels"
if [ "$picture" = black ]; then
  [ "$shot" = "512x512 black" ] || fail "screenshot: $shot"
  echo "ok: screenshot opaque black"
elif [ "$picture" = drawn-picture ]; then
  # The first frames may take a while (a device compiling its programs): up to 30 s.
  for _ in $(seq 60); do
    [[ "$shot" == "512x512 not-black"* ]] && break
    sleep 0.5
    shot=$("$xwincheck" grab "$wid") || fail "cannot read the window's pixels"
  done
  [[ "$shot" == "512x512 not-black"* ]] || fail "screenshot: $shot"
  echo "ok: screenshot 512x512 with a picture ($shot)"
else
  [[ "$shot" == "512x512 "* ]] || fail "screenshot: $shot"
  echo "ok: screenshot 512x512 ($shot)"
fi
"$xwincheck" delete "$wid" || fail "cannot send WM_DELETE_WINDOW"
wait_exit "WM_DELETE_WINDOW"

start_program
xdotool mousemove --window "$wid" 256 256
sleep 0.3
xdotool key --clearmodifiers alt+F4
wait_exit "Alt+F4"
echo "PASS"
