#!/bin/sh
# Size and time of the HTML report next to the JSON document of the same run:
# one POOLSTATS step over many BY groups of estimate/standard-error input.
#
#   scripts/bench/html_report.sh [BUILD_DIR] [GROUPS] [IMPUTATIONS] [PARAMETERS]
#
# Defaults: build, 10000 groups, 5 imputations, 10 parameters.  Each run is
# serial (--jobs 1) and writes no listing; "none" writes nothing at all, so
# that "json - none" and "html - none" are what writing each costs.  Figures
# are the median of RUNS (default 5) rounds of /usr/bin/time.
set -eu
BUILD=${1:-build}
GROUPS=${2:-10000}
IMPS=${3:-5}
PARMS=${4:-10}
RUNS=${RUNS:-5}
POOLSTATS=$(cd "$BUILD" && pwd)/bin/poolstats
WORK=$(mktemp -d /tmp/kav_html_bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

/usr/bin/python3 - "$WORK/big.csv" "$GROUPS" "$IMPS" "$PARMS" <<'PY'
import random, sys
path, groups, imps, parms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(20261218)
with open(path, "w") as f:
    f.write(",".join(["g", "_Imputation_"] + [f"p{j}" for j in range(parms)] + [f"s{j}" for j in range(parms)]) + "\n")
    for g in range(1, groups + 1):
        for m in range(1, imps + 1):
            est = [f"{rng.gauss(j * 0.1, 0.3):.15g}" for j in range(parms)]
            se = [f"{abs(rng.gauss(0.5, 0.05)):.15g}" for j in range(parms)]
            f.write(",".join([str(g), str(m)] + est + se) + "\n")
PY

names() { i=0; out=""; while [ $i -lt "$2" ]; do out="$out $1$i"; i=$((i+1)); done; echo "$out"; }
cat > "$WORK/step.kav" <<KAV
proc poolstats data=big; by g; modeleffects$(names p "$PARMS"); stderr$(names s "$PARMS"); run;
KAV

# One run's wall seconds with the given output options.
wall() {
  /usr/bin/time -f %e -o "$WORK/time" "$POOLSTATS" --jobs 1 --no-listing --work "$WORK" --log "$WORK/log" \
    "$@" "$WORK/step.kav"
  cat "$WORK/time"
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "input: $(du -m "$WORK/big.csv" | cut -f1) MB, $GROUPS BY groups x $PARMS parameters, $IMPS imputations"
# The three kinds of run take turns, so that a change in the machine's load
# falls on all of them; the ratio is taken round by round.
: > "$WORK/none"; : > "$WORK/json"; : > "$WORK/html"; : > "$WORK/ratio"
n=0
while [ $n -lt "$RUNS" ]; do
  wall >> "$WORK/none"
  j=$(wall --json "$WORK/out.json")
  h=$(wall --html "$WORK/out.html")
  echo "$j" >> "$WORK/json"
  echo "$h" >> "$WORK/html"
  echo "$h $j" | awk '{ print $1 / $2 }' >> "$WORK/ratio"
  n=$((n + 1))
done
none=$(median "$WORK/none")
json=$(median "$WORK/json")
html=$(median "$WORK/html")
json_bytes=$(stat -c %s "$WORK/out.json")
html_bytes=$(stat -c %s "$WORK/out.html")
echo "size: JSON $json_bytes bytes, HTML $html_bytes bytes, HTML/JSON $(echo "$html_bytes $json_bytes" | awk '{ printf "%.2f", $1 / $2 }')"
echo "wall (median of $RUNS): none ${none}s, JSON ${json}s, HTML ${html}s"
echo "$none $json $html $(median "$WORK/ratio")" |
  awk '{ printf "writing: JSON %.2fs, HTML %.2fs; whole run HTML/JSON %.2f (median of the rounds)\n", $2 - $1, $3 - $1, $4 }'
