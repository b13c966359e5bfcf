#!/usr/bin/env bash
# A private session bus with gnome-keyring's secrets component, unlocked,
# for the tests of provider keys in a Secret Service.
#   private-keyring.sh start   prints the bus address, the bus's pid and the
#                              keyring's pid, one per line; HOME and
#                              XDG_RUNTIME_DIR should be the test's own
#   private-keyring.sh stop BUS_PID KEYRING_PID
# The keyring daemon does not always leave with its bus (under load it can
# outlive it by seconds), so stop ends both and waits until they are gone.
set -u
case "${1:-}" in
start)
  read -r address bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\n' ' ')
  [ -n "${address:-}" ] || exit 1
  printf test | DBUS_SESSION_BUS_ADDRESS="$address" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  keyring_pid=""
  # The daemon forks away from the command that started it; it is the one
  # gnome-keyring-daemon whose environment names this bus.
  for pid in $(pgrep -x gnome-keyring-d); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$address"; then
      keyring_pid=$pid
    fi
  done
  printf '%s\n%s\n%s\n' "$address" "$bus_pid" "${keyring_pid:-0}"
  ;;
stop)
  for pid in "${3:-0}" "${2:-0}"; do
    [ "$pid" -gt 0 ] 2>/dev/null || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  # The last kill fails for a process that went on TERM; that is success.
  exit 0
  ;;
*)
  echo "usage: $0 start | stop BUS_PID KEYRING_PID" >&2
  exit 2
  ;;
esac
