#!/usr/bin/env bash
# The failure report's window on a private Xvfb server (1024x768):
#   usage: report_window_test.sh CASE VIEWER XWINCHECK [BRANDWAKE]
#   long     a report of a message and a 52-line listing: the window lies wholly on the screen,
#            says what happened in its title, starts at the first line, shows every line on the
#            way down by Page Down, reaches the last with End and the first with Home, and
#            closes on Return with exit code 0
#   program  a vs.cg that does not compile: the program's report window appears with the
#            message as its title and on the screen; once it is closed the program exits with 1
set -u
case_name=$1
viewer=$2
xwincheck=$3
program=${4:-}
for tool in xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  stop_xvfb
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/xvfb_server.sh"
start_xvfb "$work" 1024x768x24
export DISPLAY=$display
message='頂点シェーダープログラムの生成に失敗しました'
title="Brandwake: $message"

# Waits for the report window (its title starts with "Brandwake: "); sets wid.
find_window() {
  wid=""
  for _ in $(seq 600); do
    wid=$(xdotool search --name '^Brandwake: ' 2>/dev/null | head -n1)
    [ -n "$wid" ] && [ -n "$(view)" ] && return
    kill -0 "$app_pid" 2>/dev/null || fail "the viewer ended before showing its window"
    sleep 0.1
  done
  fail "no report window appeared"
}
# What the window shows: "FIRST LAST TOTAL", rows counted from 1.
view() {
  xprop -id "$wid" _BW_REPORT_VIEW 2>/dev/null | sed -n 's/^_BW_REPORT_VIEW(STRING) = "\(.*\)"$/\1/p'
}
# Sends a key to the window and waits (5 s at most) for the view to change.
press() {  # press KEY
  local before
  before=$(view)
  xdotool key --window "$wid" "$1" 2>/dev/null
  for _ in $(seq 100); do
    [ "$(view)" != "$before" ] && return
    sleep 0.05
  done
}
check_on_screen() {
  local info x y w h
  info=$(xwininfo -id "$wid")
  x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
  w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
  h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
  echo "window ${w}x${h} at $x,$y"
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1024 ] && [ $((y + h)) -le 768 ] ||
    fail "the window ${w}x${h} at $x,$y is not wholly on the 1024x768 screen"
  local name
  name=$(xprop -id "$wid" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
  [ "$name" = "$title" ] || fail "title is '$name'"
}
wait_exit() {  # wait_exit CODE
  for _ in $(seq 300); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "still running after the window was closed"
  wait "$app_pid"
  local code=$?
  app_pid=""
  [ "$code" -eq "$1" ] || fail "exit code $code, not $1"
}

case "$case_name" in
long)
  {
    printf '\x92\xb8\x93\x5f\x83\x56\x83\x46\x81\x5b\x83\x5f\x81\x5b\x83\x76\x83\x8d\x83\x4f'
    printf '\x83\x89\x83\x80\x82\xcc\x90\xb6\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc'
    printf '\x82\xb5\x82\xbd\n\n'
    for i in $(seq 52); do
      echo "vs.cg($i) : error C1008: undefined variable \"name_$i\""
    done
  } >"$work/report.txt"
  "$viewer" "$work/report.txt" </dev/null >/dev/null &
  app_pid=$!
  find_window
  check_on_screen
  read -r first last total <<<"$(view)"
  echo "first page: rows $first-$last of $total"
  [ "$total" -eq 54 ] || fail "$total rows for a message, a blank line and 52 listing lines"
  [ "$first" -eq 1 ] || fail "the window does not start at the first line"
  [ "$last" -lt "$total" ] || fail "54 rows fit a 768-pixel screen: the case tests nothing"
  "$xwincheck" shot "$wid" "$work/top.png" || fail "cannot read the window's pixels"
  # Page by page to the end: no row is skipped on the way.
  shown=$last
  for _ in $(seq 54); do
    [ "$shown" -ge "$total" ] && break
    press Next
    read -r first last total <<<"$(view)"
    echo "page: rows $first-$last"
    [ "$first" -le $((shown + 1)) ] || fail "rows $((shown + 1))-$((first - 1)) were skipped"
    [ "$last" -gt "$shown" ] || fail "Page Down did not move on from row $shown"
    shown=$last
  done
  [ "$shown" -eq "$total" ] || fail "the last row was never shown"
  "$xwincheck" shot "$wid" "$work/bottom.png" || fail "cannot read the window's pixels"
  moved=$("$xwincheck" same "$work/top.png" "$work/bottom.png")
  [[ "$moved" == different* ]] || fail "the picture did not change while scrolling: $moved"
  press Home
  read -r first _ _ <<<"$(view)"
  [ "$first" -eq 1 ] || fail "Home shows row $first"
  press End
  read -r _ last _ <<<"$(view)"
  [ "$last" -eq "$total" ] || fail "End shows up to row $last of $total"
  xdotool key --window "$wid" Return 2>/dev/null
  wait_exit 0
  ;;
program)
  [ -n "$program" ] || fail "usage: report_window_test.sh program VIEWER XWINCHECK BRANDWAKE"
  bindir=$(dirname "$program")
  mkdir -p "$work/run"
  for f in "$bindir"/*; do
    [ "$(basename "$f")" = vs.cg ] || ln -s "$f" "$work/run/"
  done
  printf 'float4 main(float4 p : POSITION) : POSITION {\n  return undefined_name;\n}\n' \
    >"$work/run/vs.cg"
  (cd "$work/run" && exec ./brandwake </dev/null >/dev/null 2>"$work/err.txt") &
  app_pid=$!
  find_window
  check_on_screen
  kill -0 "$app_pid" 2>/dev/null || fail "the program did not wait for the report to be read"
  xdotool key --window "$wid" Return 2>/dev/null
  wait_exit 1
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS"
