#!/bin/sh
# Time and peak resident memory of the poolstats command on an effect model:
# two crossed CLASS variables of 10 levels each (Intercept a b a*b, 121
# parameters), 20 imputations, 100 BY groups, with COVB= in each layout
# (columns named after the parameters, Prm columns with PARMINFO=, and
# EFFECTVAR=ROWCOL), WCOV and MULT on.  The data (about 460 MB of CSV) are
# written by effects_data.py into KAV_BENCH_DIR (default
# /tmp/kav_effects_bench) and kept for later runs; remove the folder when done.
#
#   scripts/bench/effects.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
POOLSTATS=$(cd "$BUILD" && pwd)/bin/poolstats
DATA=${KAV_BENCH_DIR:-/tmp/kav_effects_bench}
HERE=$(cd "$(dirname "$0")" && pwd)
[ -f "$DATA/rowcol.kav" ] || /usr/bin/python3 "$HERE/effects_data.py" "$DATA"
cd "$DATA"
for layout in stack prm rowcol; do
  /usr/bin/time -v "$POOLSTATS" --no-listing --work . --json "$layout.json" --log "$layout.log" "$layout.kav" 2>time.txt ||
    { echo "$layout: poolstats failed"; cat "$layout.log"; exit 1; }
  awk -v name="$layout" '/Elapsed \(wall clock\)/ { wall = $8 } /Maximum resident set size/ { peak = $6 }
    END { printf "%-7s wall %s   peak %7.1f MB\n", name, wall, peak / 1024 }' time.txt
  grep -q 'return code 0' "$layout.log" || { echo "$layout: unexpected return code"; tail -3 "$layout.log"; exit 1; }
done
