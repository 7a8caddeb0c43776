#!/bin/sh
# Runs one cross-built test program under wine: run-under-wine.sh WINE PROGRAM [ARGS...].
#
# Wine now and then fails to start a process at all: it ends with a failure status in a few
# milliseconds and the program prints nothing. A GoogleTest program prints its banner before any
# test runs, so a failed run with nothing on stdout never reached a test; such a run is started
# again (twice at most), with a line on stderr saying so. Any run that printed is reported as is.
wine=$1
shift
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -ge 3 ]; then
    break
  fi
  echo "run-under-wine: wine ended with status $status before the program printed anything;" \
    "starting it again" >&2
  cat "$err" >&2
  attempt=$((attempt + 1))
done
cat "$out"
cat "$err" >&2
exit "$status"
