#!/bin/sh
# Checks that every opcode handler of the fast loop ends in its own indirect jump: counts the
# indirect jumps in the disassembly of the unbounded loop in run.cpp's object file.
#   check_dispatch.sh OBJDUMP MINIMUM OBJECT...
# The OBJECT named run.cpp.o (or run.cpp.obj) is examined.
set -eu
objdump=$1
minimum=$2
shift 2
object=
for o in "$@"; do
  case $o in */run.cpp.o | */run.cpp.obj) object=$o ;; esac
done
if [ -z "$object" ]; then
  echo "check_dispatch: no run.cpp object among the arguments" >&2
  exit 1
fi
# The plain loop is RunLoop<policy::Unbounded>; its mangled name holds INS_6policy9UnboundedE.
count=$("$objdump" -d --no-show-raw-insn "$object" |
  awk '/^[0-9a-f]+ <.*RunLoopINS_6policy9UnboundedE.*>:$/ { inside = 1; next }
       /^[0-9a-f]+ <.*>:$/ { inside = 0 }
       inside && /jmp +\*/ { n++ }
       END { print n + 0 }')
echo "indirect jumps in the fast loop: $count (at least $minimum wanted)"
if [ "$count" -lt "$minimum" ]; then
  echo "check_dispatch: handlers share a dispatch jump; the compiler merged them" >&2
  exit 1
fi
