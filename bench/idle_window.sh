#!/usr/bin/env bash
# The CPU an idle window costs: the program with its real window (WebKitGTK)
# under Xvfb, no recording running, measured over 30 s after it settled, for
# the program and every process it started (the web view's processes), with
# the busiest threads named. Target: at most 0.5 % of one core.
#   bench/idle_window.sh [build/src/app/sarvik] [seconds]
set -euo pipefail
program=${1:-build/src/app/sarvik}
seconds=${2:-30}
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
# The program runs below dbus-run-session, which does not pass its end on:
# each process of the tree is ended by its id, and none of the waits may end
# the clean-up early.
cleanup() {
  set +e
  if [[ -n ${app:-} ]]; then
    for p in $(tree "$app" | tac); do kill "$p" 2>/dev/null; done
    wait "$app" 2>/dev/null
  fi
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config DISPLAY=$display \
  dbus-run-session -- "$program" --port 0 >"$work/out.log" 2>&1 &
app=$!
sleep 15 # the page loads and settles

# The ticks (user + system) of every process below $app.
ticks() {
  local sum=0
  for p in $(tree "$app"); do
    [[ -r /proc/$p/stat ]] || continue
    read -r -a f < <(sed 's/^.*) //' /proc/"$p"/stat)
    sum=$((sum + f[11] + f[12]))
  done
  echo "$sum"
}
threads() {
  for p in $(tree "$app"); do
    for t in /proc/"$p"/task/*; do
      [[ -r $t/stat ]] || continue
      read -r -a f < <(sed 's/^.*) //' "$t"/stat)
      # Thread names may hold spaces ("Core: ..."), which would shift the fields.
      echo "${t##*/} $((f[11] + f[12])) $(tr ' ' _ </proc/"$p"/comm)/$(tr ' ' _ <"$t"/comm)"
    done
  done | sort -k1,1
}
threads >"$work/before"
start=$(ticks)
sleep "$seconds"
end=$(ticks)
threads >"$work/after"
hz=$(getconf CLK_TCK)
awk -v d=$((end - start)) -v s="$seconds" -v hz="$hz" \
  'BEGIN { printf "idle window: %.2f %% of a core over %d s (target <= 0.5 %%); load %s\n", 100 * d / (s * hz), s, "'"$(cut -d' ' -f1 /proc/loadavg)"'" }'
echo "busiest threads (ticks of 1/$hz s in the window):"
join "$work/before" "$work/after" | awk '{ d = $4 - $2; if (d > 0) print d, $3 }' | sort -rn | head -8
