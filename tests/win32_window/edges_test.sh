#!/usr/bin/env bash
# What a user meets at the edges of a run: usage: edges_test.sh CASE PROGRAM [XWINCHECK]
#   help         --help lists the controls and the exit codes, exit 0
#   input-limit  an endless or overlong input script is refused with exit 2, at once
#   capture-full a capture to a full disk exits 3 and leaves no file behind; a good one exits 0
#   no-viewer    a compile failure with no viewer beside the program: the report on stderr
#   missing-data each of the pictures missing, and a start outside the program's folder: the run
#                goes on (exit 0) and standard error names every missing file with its full path
#   headless-display  a compile failure in a headless run with DISPLAY set opens no window:
#                the report goes to stderr and the run ends with 1 (on its own Xvfb server)
set -u
case_name=$1
program=$2
xwincheck=${3:-}
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
watch_pid=""
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null
  stop_xvfb
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
bindir=$(dirname "$program")

source "$(dirname "$0")/xvfb_server.sh"

# Counts the windows created on the server from now until stop_watch; needs start_xvfb.
start_watch() {
  mkfifo "$work/watchctl"
  DISPLAY=$display "$xwincheck" watch <"$work/watchctl" >"$work/watch.out" &
  watch_pid=$!
  exec 5>"$work/watchctl"
  for _ in $(seq 600); do
    grep -qx ready "$work/watch.out" 2>/dev/null && return
    kill -0 "$watch_pid" 2>/dev/null || fail "the window watcher ended"
    sleep 0.1
  done
  fail "the window watcher did not start"
}
stop_watch() {  # sets created to "created N"
  exec 5>&-
  wait "$watch_pid" || fail "the window watcher failed"
  watch_pid=""
  created=$(grep '^created ' "$work/watch.out")
}

# A folder that holds the program's files as links, with a vs.cg that cannot be compiled, in
# which the program is started; the program itself is copied (it finds its viewer beside its
# real file), and the viewer is left out on request (no-viewer).
make_broken_run() {  # make_broken_run DIR [no-viewer]
  mkdir -p "$1"
  for f in "$bindir"/*; do
    case "$(basename "$f")" in
    brandwake) cp "$f" "$1/" ;;
    viewer) [ "${2:-}" = no-viewer ] || ln -s "$f" "$1/" ;;
    vs.cg) ;;
    *) ln -s "$f" "$1/" ;;
    esac
  done
  printf 'float4 main(float4 p : POSITION) : POSITION {\n  return undefined_name;\n}\n' >"$1/vs.cg"
}

# The report of a failed vs.cg: the message in UTF-8, then the compiler's listing.
check_report() {  # check_report STDERR
  [[ "$1" == *"頂点シェーダープログラムの生成に失敗しました"* ]] || fail "no message in: $1"
  [[ "$1" == *"vs.cg"*"undefined_name"* ]] || fail "no listing in: $1"
}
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
missing-data)
  for missing in sky.bmp fire.bmp map.bmp earth.bmp; do
    dir="$work/without-$missing"
    mkdir -p "$dir"
    for f in "$bindir"/*; do
      [ "$(basename "$f")" = "$missing" ] || ln -s "$f" "$dir/"
    done
    err=$(cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 ./brandwake --headless \
      --frames 2 2>&1 >/dev/null) || fail "exit code $? without $missing"
    echo "$err"
    [[ "$err" == *"$missing: No such file or directory (looked for $dir/$missing)"* ]] ||
      fail "no word of the missing $missing"
    [ "$(grep -c 'No such file' <<<"$err")" -eq 1 ] || fail "more than $missing reported"
  done
  mkdir -p "$work/elsewhere"
  err=$(cd "$work/elsewhere" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 \
    "$bindir/brandwake" --headless --frames 2 2>&1 >/dev/null) || fail "exit code $? elsewhere"
  echo "$err"
  for missing in map.x sky.bmp earth.bmp fire.bmp; do
    [[ "$err" == *"$missing: No such file or directory (looked for $work/elsewhere/$missing)"* ]] ||
      fail "started elsewhere: no word of $missing"
  done
  ;;
no-viewer)
  make_broken_run "$work/run" no-viewer
  err=$(cd "$work/run" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 ./brandwake --headless \
    --frames 1 2>&1 >/dev/null)
  code=$?
  echo "$err"
  [ "$code" -eq 1 ] || fail "exit code $code"
  [[ "$err" == *"viewer' could not be started."* ]] || fail "no word of the missing viewer"
  check_report "$err"
  ;;
headless-display)
  [ -n "$xwincheck" ] || fail "usage: edges_test.sh headless-display PROGRAM XWINCHECK"
  start_xvfb "$work"
  make_broken_run "$work/run"
  start_watch
  err=$(cd "$work/run" && DISPLAY=$display timeout 60 ./brandwake --headless --frames 1 \
    2>&1 >/dev/null)
  code=$?
  stop_watch
  echo "$err"
  echo "$created"
  [ "$code" -eq 1 ] || fail "exit code $code (124: the run waited for a window to be closed)"
  [ "$created" = "created 0" ] || fail "windows were opened: $created"
  check_report "$err"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS"
