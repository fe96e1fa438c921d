#!/bin/sh
# The shim is preloaded into every guest program, so it may need the C library and nothing else
# (the dynamic loader may be named beside it), and it exports the four System V calls alone.
# readelf reads the shared object of any ABI, so a cross build is checked as well.
set -eu
shim=$1
needed=$(readelf -d "$shim" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | grep -v '^ld-linux' | sort)
if [ "$needed" != "libc.so.6" ]; then
  echo "the shim needs more than the C library:"
  echo "$needed"
  exit 1
fi
# Rows of the dynamic symbol table: Num: Value Size Type Bind Vis Ndx Name.
exported=$(readelf --dyn-syms -W "$shim" |
  awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $7 != "ABS" {sub(/@.*/, "", $8); print $8}' | sort)
expected="shmat
shmctl
shmdt
shmget"
if [ "$exported" != "$expected" ]; then
  echo "the shim exports more or less than the four System V calls:"
  echo "$exported"
  exit 1
fi
echo "shim: needs the C library alone, exports shmget, shmat, shmdt and shmctl"
