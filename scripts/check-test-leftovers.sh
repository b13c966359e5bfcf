#!/usr/bin/env bash
# After a test run: nothing the tests started may still run, and no test
# folder may be left in the run's temporary folder. Every process of the run
# carries SARVIK_TEST_RUN=<run folder> in its environment, whatever started it
# (a test, a daemon a test started, a daemon that one started).
# Usage: check-test-leftovers.sh RUN_FOLDER
set -u
run="$1"
status=0
# Daemons told to stop at a test's end may take a moment to go.
sleep 1
for environ in /proc/[0-9]*/environ; do
  pid="${environ#/proc/}"
  pid="${pid%/environ}"
  [ "$pid" = "$$" ] && continue
  if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "SARVIK_TEST_RUN=$run"; then
    echo "left running by the tests: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    kill -KILL "$pid" 2>/dev/null
    status=1
  fi
done
left=$(find "$run" -mindepth 1 -maxdepth 1 -name 'sarvik-test-*' 2>/dev/null)
if [ -n "$left" ]; then
  echo "left behind by the tests (with what they hold, to tell whose they are):"
  for dir in $left; do
    echo "$dir"
    find "$dir" -mindepth 1 -maxdepth 3 2>/dev/null | head -20 | sed 's/^/  /'
  done
  status=1
fi
rm -rf "$run"
exit $status
