#!/bin/sh
# Time and peak memory of three large inputs:
#   wide:  DATA= estimates with standard errors of PARAMETERS parameters
#          (no covariance matrices), IMPUTATIONS rows;
#   test:  a PARMS= and COVB= model of 10 parameters with one TEST statement
#          of TEST_ROWS equations (no WCOV, BCOV, TCOV or MULT);
#   notsorted: BY g NOTSORTED over GROUPS groups of two parameters, whose
#          COVB= data set holds the groups in the opposite order.
#
#   scripts/bench/large_inputs.sh [BUILD_DIRS] [PARAMETERS] [TEST_ROWS] [IMPUTATIONS] [GROUPS]
#
# BUILD_DIRS is one build directory or several joined by commas (say a build
# of an earlier commit, then the current one): each input runs through every
# build in turn.  Defaults: build, 5000 parameters, 20000 TEST rows, 5
# imputations, 5000 groups.  The files are written to a temporary directory
# and removed afterwards, unless KAV_BENCH_KEEP names a directory to write
# them to and keep (for timing the same runs again).  Each run prints its
# exit status, wall time and peak resident size (/usr/bin/time -v).
set -eu
BUILDS=${1:-build}
PARMS=${2:-5000}
ROWS=${3:-20000}
IMPS=${4:-5}
GROUPS=${5:-5000}
if [ -n "${KAV_BENCH_KEEP:-}" ]; then
  WORK=$KAV_BENCH_KEEP
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d /tmp/kav_bench.XXXXXX)
  trap 'rm -rf "$WORK"' EXIT
fi

/usr/bin/python3 - "$WORK" "$PARMS" "$ROWS" "$IMPS" "$GROUPS" <<'PY'
import random, sys
work, parms, rows, imps, groups = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(20261218)
with open(f"{work}/wide.csv", "w") as f:
    f.write(",".join(["_Imputation_"] + [f"p{j}" for j in range(parms)] + [f"s{j}" for j in range(parms)]) + "\n")
    for m in range(1, imps + 1):
        est = [f"{rng.gauss(j % 7, 1.0):.15g}" for j in range(parms)]
        se = [f"{abs(rng.gauss(0.5, 0.05)):.15g}" for j in range(parms)]
        f.write(",".join([str(m)] + est + se) + "\n")
with open(f"{work}/wide.kav", "w") as f:
    f.write("proc poolstats data=wide;\n  modeleffects " + " ".join(f"p{j}" for j in range(parms)) + ";\n")
    f.write("  stderr " + " ".join(f"s{j}" for j in range(parms)) + ";\nrun;\n")

q = 10
with open(f"{work}/parms.csv", "w") as f, open(f"{work}/covb.csv", "w") as c:
    f.write("_Imputation_,Parameter,Estimate,StdErr\n")
    c.write(",".join(["_Imputation_", "Parameter"] + [f"q{j}" for j in range(q)]) + "\n")
    for m in range(1, imps + 1):
        for j in range(q):
            f.write(f"{m},q{j},{rng.gauss(j, 1.0):.15g},0.5\n")
        for i in range(q):
            cells = [0.25 if i == j else 0.01 for j in range(q)]
            c.write(",".join([str(m), f"q{i}"] + [f"{v:.15g}" for v in cells]) + "\n")
equations = [f"q{r % q} - q{(r * 7 + 3) % q} = {r / 1000:.3f}" if r % q != (r * 7 + 3) % q else f"q{r % q} = {r / 1000:.3f}"
             for r in range(rows)]
with open(f"{work}/test.kav", "w") as f:
    f.write("proc poolstats parms=parms covb=covb;\n  modeleffects " + " ".join(f"q{j}" for j in range(q)) + ";\n")
    f.write("  many: test " + ",\n    ".join(equations) + ";\nrun;\n")

with open(f"{work}/gparms.csv", "w") as f, open(f"{work}/gcovb.csv", "w") as c:
    f.write("g,_Imputation_,Parameter,Estimate,StdErr\n")
    c.write("g,_Imputation_,Parameter,u,v\n")
    for g in range(groups):
        for m in (1, 2):
            f.write(f"{g},{m},u,{rng.gauss(1, 0.1):.15g},0.5\n{g},{m},v,{rng.gauss(2, 0.1):.15g},0.4\n")
    for g in reversed(range(groups)):
        for m in (1, 2):
            c.write(f"{g},{m},u,0.25,0.01\n{g},{m},v,0.01,0.16\n")
with open(f"{work}/notsorted.kav", "w") as f:
    f.write("proc poolstats parms=gparms covb=gcovb;\n  by g notsorted;\n  modeleffects u v;\nrun;\n")
PY

for run in wide test notsorted; do
  for build in $(echo "$BUILDS" | tr ',' ' '); do
    poolstats=$(cd "$build" && pwd)/bin/poolstats
    status=0
    /usr/bin/time -v "$poolstats" --no-listing --work "$WORK" --json "$WORK/$run.json" --log "$WORK/$run.log" \
      "$WORK/$run.kav" 2> "$WORK/$run.time" || status=$?
    wall=$(grep "Elapsed (wall clock)" "$WORK/$run.time" | awk '{print $NF}')
    peak=$(grep "Maximum resident set size" "$WORK/$run.time" | awk '{print $NF}')
    echo "$run ($build): exit $status, wall $wall, peak $((peak / 1024)) MB"
    grep -E "^(ERROR|WARNING)" "$WORK/$run.log" | cut -c1-160 | sort | uniq -c | head -3 || true
  done
done
