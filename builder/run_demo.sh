#!/bin/sh
# Runs d88x on the sample image. Its texts are Shift_JIS bytes; where iconv
# is found they are shown converted for a UTF-8 terminal.
d88x=$1
image=$2
if command -v iconv >/dev/null 2>&1; then
  echo "(d88x's Shift_JIS texts, shown through iconv)"
  out=$("$d88x" "$image" 2>&1)
  status=$?
  printf '%s\n' "$out" | iconv -f SHIFT_JIS -t UTF-8
  exit $status
fi
exec "$d88x" "$image"
