#!/usr/bin/env bash
# The capture thread of a real recording: the program (headless, its real
# X11 platform) records a 1920x1080 Xvfb desktop with a few windows on it,
# and the thread named "capture" is measured over the window from its
# schedstat (exact time on a CPU). Beside it, in the same run, one reference
# process takes a full-screen picture and converts it to RGBA four times a
# second (ImageMagick's import, raw RGBA into /dev/null): a capture thread
# that converted every frame, as this one did. Target: at most 2 % of
# one core. Pin it with taskset to compare runs.
#   bench/recording_capture.sh [build-bench/src/app/sarvik] [seconds]
set -euo pipefail
program=${1:-build-bench/src/app/sarvik}
seconds=${2:-60}
work=$(mktemp -d)
display=:$((300 + RANDOM % 100))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  set +e
  [[ -n ${reference:-} ]] && kill "$reference" 2>/dev/null && wait "$reference" 2>/dev/null
  [[ -n ${app:-} ]] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  for w in "${windows[@]:-}"; do [[ -n $w ]] && kill "$w" 2>/dev/null; done
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
windows=()
for geometry in 800x600+40+40 600x400+900+200 500x700+1300+300; do
  DISPLAY=$display xterm -geometry "$geometry" -e "while :; do date; sleep 1; done" >/dev/null 2>&1 &
  windows+=($!)
done
token=bench-token
HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state DISPLAY=$display \
  SARVIK_BRIDGE_TOKEN=$token "$program" --headless --port 0 >"$work/out.log" 2>&1 &
app=$!
port=
for _ in $(seq 600); do
  port=$(sed -n 's/^\[bridge\] http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/out.log" | head -n 1)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "the program printed no bridge address" >&2; exit 1; }
call() {
  curl -s -H "X-Sarvik-Token: $token" -H 'Content-Type: application/json' \
    -d "{\"cmd\":\"$1\",\"args\":${2:-{\}}}" "http://127.0.0.1:$port/ipc"
}
call start_recording >"$work/started"
capture_tid() {
  for t in /proc/"$app"/task/*; do
    [[ $(cat "$t/comm" 2>/dev/null) == capture ]] && { basename "$t"; return; }
  done
}
tid=
for _ in $(seq 100); do tid=$(capture_tid) && [[ -n $tid ]] && break; sleep 0.1; done
[[ -n $tid ]] || { echo "no capture thread: $(cat "$work/started")" >&2; exit 1; }
sleep 2 # past the first frames
(while :; do DISPLAY=$display import -window root -silent rgba:/dev/null; sleep 0.25; done) &
reference=$!
load_start=$(cut -d' ' -f1 /proc/loadavg)
before=$(cut -d' ' -f1 /proc/"$app"/task/"$tid"/schedstat)
# The reference's children end within the window; their time is in the
# loop's cumulative child time.
ref_before=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/"$reference"/stat)
sleep "$seconds"
after=$(cut -d' ' -f1 /proc/"$app"/task/"$tid"/schedstat)
ref_after=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/"$reference"/stat)
load=$(cut -d' ' -f1 /proc/loadavg)
tick_ns=$((1000000000 / $(getconf CLK_TCK)))
awk -v a="$before" -v b="$after" -v ra="$ref_before" -v rb="$ref_after" -v ns="$tick_ns" -v s="$seconds" \
  -v l0="$load_start" -v l1="$load" 'BEGIN {
    cpu = (b - a) / (s * 1e9) * 100; ref = (rb - ra) * ns / (s * 1e9) * 100
    printf "recording capture thread: %.3f %% of a core over %d s (target <= 2 %%); load %s at the start, %s at the end\n", cpu, s, l0, l1
    printf "reference (a full-screen dump 4 times a second): %.3f %%; ratio %.3f\n", ref, (ref > 0 ? cpu / ref : 0)
  }'
