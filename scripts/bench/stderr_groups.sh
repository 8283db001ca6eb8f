#!/bin/sh
# Time and peak memory of one POOLSTATS step over many BY groups of
# estimate/standard-error input, next to a baseline that reads the same rows
# with one parameter (almost all of its time is the data-set scan).
#
#   scripts/bench/stderr_groups.sh [BUILD_DIR] [GROUPS] [IMPUTATIONS] [PARAMETERS]
#
# Defaults: build, 10000 groups, 20 imputations, 10 parameters (about 50 MB of
# CSV, written to a temporary directory and removed afterwards).
set -eu
BUILD=${1:-build}
GROUPS=${2:-10000}
IMPS=${3:-20}
PARMS=${4:-10}
POOLSTATS=$(cd "$BUILD" && pwd)/bin/poolstats
WORK=$(mktemp -d /tmp/kav_bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

/usr/bin/python3 - "$WORK/big.csv" "$GROUPS" "$IMPS" "$PARMS" <<'PY'
import random, sys
path, groups, imps, parms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(20240601)
with open(path, "w") as f:
    f.write(",".join(["g", "_Imputation_"] + [f"p{j}" for j in range(parms)] + [f"s{j}" for j in range(parms)]) + "\n")
    for g in range(1, groups + 1):
        for m in range(1, imps + 1):
            est = [f"{rng.gauss(j, 1.0):.15g}" for j in range(parms)]
            se = [f"{abs(rng.gauss(0.5, 0.05)):.15g}" for j in range(parms)]
            f.write(",".join([str(g), str(m)] + est + se) + "\n")
PY

names() { i=0; out=""; while [ $i -lt "$2" ]; do out="$out $1$i"; i=$((i+1)); done; echo "$out"; }
cat > "$WORK/whole.kav" <<KAV
proc poolstats data=big; by g; modeleffects$(names p "$PARMS"); stderr$(names s "$PARMS"); run;
KAV
cat > "$WORK/scan.kav" <<KAV
proc poolstats data=big; by g; modeleffects p0; stderr s0; run;
KAV

ROWS=$((GROUPS * IMPS))
echo "input: $(du -m "$WORK/big.csv" | cut -f1) MB, $ROWS rows, $GROUPS BY groups"
for run in scan whole; do
  /usr/bin/time -v "$POOLSTATS" --no-listing --work "$WORK" --json "$WORK/$run.json" --log "$WORK/$run.log" \
    "$WORK/$run.kav" 2> "$WORK/$run.time" || true
  wall=$(grep "Elapsed (wall clock)" "$WORK/$run.time" | awk '{print $NF}')
  peak=$(grep "Maximum resident set size" "$WORK/$run.time" | awk '{print $NF}')
  echo "$run: wall $wall, peak $((peak / 1024)) MB"
done
