#!/usr/bin/env bash
# The CPU an idle window costs: the program with its real window (WebKitGTK)
# under Xvfb, no recording running, measured over 60 s after it settled, for
# the program and every process it started (the web view's processes), with
# the busiest threads named. Target: at most 0.5 % of one core. The threads
# that end in the window are counted from their process's clock ticks, which
# are 10 ms each: over 30 s that alone is 0.03 % of a core either way per
# process, so the window is a minute.
#   bench/idle_window.sh [build/src/app/sarvik] [seconds]
set -euo pipefail
program=${1:-build/src/app/sarvik}
seconds=${2:-60}
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
# Every process below $1.
tree() {
  local p=$1
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}
# Each process of the program's tree is ended by its id, then the session
# bus the script started (by its own id: dbus-run-session left its daemon
# behind when the program was ended first), and none of the waits may end
# the clean-up early.
cleanup() {
  set +e
  if [[ -n ${app:-} ]]; then
    for p in $(tree "$app" | tac); do kill "$p" 2>/dev/null; done
    wait "$app" 2>/dev/null
  fi
  if [[ -n ${bus:-} ]]; then
    kill "$bus" 2>/dev/null
    wait "$bus" 2>/dev/null
  fi
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
# A bus that starts no services: an activated keyring would outlive it.
cat >"$work/bus.conf" <<EOF_CONF
<busconfig><type>session</type><listen>unix:dir=$work</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
EOF_CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus" 2>/dev/null &
bus=$!
for _ in $(seq 100); do [[ -s $work/bus ]] && break; sleep 0.1; done
HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config DISPLAY=$display \
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus") "$program" --port 0 >"$work/out.log" 2>&1 &
app=$!
sleep 15 # the page loads and settles

# One snapshot of every thread below $app, read by one awk so that it costs
# little beside the time it names: "<tid> <ns on a CPU> <process> <thread>",
# the time from schedstat, which counts every short wake exactly (the ticks
# of /proc/*/stat are samples, and miss most wakes shorter than a tick).
# Names may hold spaces ("Core: ..."), written as "_".
snapshot() {
  local files=()
  for p in $(tree "$app"); do
    files+=(/proc/"$p"/comm)
    for t in /proc/"$p"/task/*; do files+=("$t"/comm "$t"/schedstat); done
  done
  awk '
    FNR == 1 {
      split(FILENAME, path, "/")
      if (path[4] == "comm") { process[path[3]] = name_of($0); next }
      if (path[6] == "comm") { name = name_of($0); next }
      print path[5], $1, process[path[3]], name
    }
    function name_of(text) { gsub(/ /, "_", text); return text }' "${files[@]}" 2>/dev/null | sort -k1,1
}
# "<pid> <ticks>" of every process below $app: its time on a CPU in clock
# ticks, the threads that ended included. The engine starts and ends threads
# of its own (its allocator's, for one) that schedstat of the living threads
# never shows.
process_ticks() {
  local stat
  for p in $(tree "$app"); do
    stat=$(cat /proc/"$p"/stat 2>/dev/null) || continue
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    echo "$p $((${12} + ${13}))"
  done | sort -k1,1
}
load_start=$(cut -d' ' -f1 /proc/loadavg)
snapshot >"$work/before"
process_ticks >"$work/ticks-before"
sleep "$seconds"
snapshot >"$work/after"
process_ticks >"$work/ticks-after"
# "<ns in the window> <process> <thread>" for each thread that lived through
# the window and each that started in it; a thread that ended in the window
# is counted from its process's ticks below.
join -a 2 -e 0 -o 0,1.2,2.2,2.3,2.4 "$work/before" "$work/after" | awk '{ print $3 - $2, $4, $5 }' >"$work/window"
# "<pid> <process>" for the processes' own threads (a thread id equal to its
# process id), to name the ticks.
join -o 0,2.3 "$work/ticks-after" "$work/after" >"$work/names"
# The threads that ended in the window, per process: what its ticks grew by
# beyond the living threads' exact time (the ticks count to 10 ms).
tick_ns=$((1000000000 / $(getconf CLK_TCK)))
join "$work/ticks-before" "$work/ticks-after" | awk -v ns="$tick_ns" '{ print $1, ($3 - $2) * ns }' >"$work/ticks"
load=$(cut -d' ' -f1 /proc/loadavg)
awk -v s="$seconds" -v load="$load" -v load_start="$load_start" '
  FILENAME ~ /ticks$/ { ticks[$1] = $2; next }
  FILENAME ~ /names$/ { name[$1] = $2; next }
  { sum += $1; d[$2] += $1 }
  END {
    for (p in ticks) { n = name[p]; total[n] += ticks[p] }
    for (n in d) { ended[n] = total[n] > d[n] ? total[n] - d[n] : 0; all += ended[n] }
    printf "idle window: %.3f %% of a core over %d s (target <= 0.5 %%); load %s at the start, %s at the end\n", 100 * (sum + all) / (s * 1e9), s, load_start, load
    printf "  of which threads that ended in the window: %.3f %%\n", 100 * all / (s * 1e9)
    print "per process (% of a core; in brackets its threads that ended):"
    for (n in d) printf "  %-24s %.3f (%.3f)\n", n, 100 * (d[n] + ended[n]) / (s * 1e9), 100 * ended[n] / (s * 1e9) | "sort -k2,2 -rn"
  }' "$work/ticks" "$work/names" "$work/window"
echo "busiest threads (ms on a CPU in the window):"
awk '$1 > 0 { printf "%8.1f %s/%s\n", $1 / 1e6, $2, $3 }' "$work/window" | sort -rn | head -8
