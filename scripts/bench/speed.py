#!/usr/bin/python3
"""Speed of poolstats next to a bare scan of its input, as one table.

  scripts/bench/speed.py [--build DIR] [--runs N] [--jobs N] [--data DIR]

Every row runs its command and its yardstick in turn (A B A B ...), RUNS
times each, and gives the median wall time, the median of the pairwise
ratios A/B (pairing keeps the ratio honest when the machine's speed drifts)
and the largest peak resident size that /usr/bin/time reported.  The
yardstick is the bare scan (bench/baseline/bare_scan: mmap and from_chars of
every field of the same file), or the --jobs 1 run for the rows that show
what more worker processes gain (--jobs: default, the processors there are),
or cp of the JSON document the run wrote, over the copy it made before: what
writing those bytes in place of a file of their size costs this machine with
nothing else to do, a floor for a --jobs run (the file system writes one
file's pages one writer at a time, so more workers cannot share it).

The workloads (speed_data.py writes them into --data, default
/tmp/kav_speed_bench, and keeps them for later runs):
  wide    10,000 BY groups x 20 imputations x 10 parameters, DATA= with STDERR
  narrow  100,000 BY groups x 20 imputations x 1 parameter
  large   one group: COVB= of 500 parameters, 20 imputations, 17 digits
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_once(command, peak_file):
    """Wall seconds and peak resident MB of one run; exits on a failed run."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(command)}\n{done.stderr.decode(errors='replace')}")
    with open(peak_file) as f:
        peak_kb = int(f.read().split()[-1])
    return wall, peak_kb / 1024


def paired(command, yardstick, runs, peak_file):
    """Median wall of command, median ratio to the yardstick, peak MB."""
    walls, ratios, peaks = [], [], []
    run_once(command, peak_file)  # warm-up: the file into the page cache
    for _ in range(runs):
        a, peak = run_once(command, peak_file)
        b, _ = run_once(yardstick, peak_file) if yardstick else (a, 0)
        walls.append(a)
        ratios.append(a / b)
        peaks.append(peak)
    return statistics.median(walls), statistics.median(ratios), max(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--data", default=os.environ.get("KAV_BENCH_DIR", "/tmp/kav_speed_bench"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    poolstats = os.path.join(build, "bin", "poolstats")
    bare_scan = os.path.join(build, "bench", "bare_scan")
    data = os.path.abspath(args.data)
    subprocess.run([sys.executable, os.path.join(HERE, "speed_data.py"), data], check=True)

    out = tempfile.mkdtemp(prefix="kav_speed_")
    peak_file = os.path.join(out, "peak")

    def pool(workload, json_output=True, jobs=1, listing=False):
        command = [poolstats, "--work", data, "--log", os.path.join(out, "log"), "--jobs", str(jobs)]
        command += ["--listing", os.path.join(out, workload + ".lst")] if listing else ["--no-listing"]
        if json_output:
            command += ["--json", os.path.join(out, workload + ".json")]
        return command + [os.path.join(data, workload + ".kav")]

    def scan(workload):
        return [bare_scan, os.path.join(data, workload + ".csv")]

    def copy_json(workload):
        json = os.path.join(out, workload + ".json")
        return ["cp", json, json + ".copy"]

    n = args.jobs
    rows = [
        ("wide", "bare scan", scan("wide"), None, "-"),
        ("wide", "JSON, --jobs 1", pool("wide"), scan("wide"), "bare scan"),
        ("wide", "no output, --jobs 1", pool("wide", json_output=False), scan("wide"), "bare scan"),
        ("wide", f"JSON, --jobs {n}", pool("wide", jobs=n), scan("wide"), "bare scan"),
        ("wide", f"JSON, --jobs {n}", pool("wide", jobs=n), pool("wide"), "--jobs 1"),
        ("wide", f"JSON, --jobs {n}", pool("wide", jobs=n), copy_json("wide"), "cp of JSON"),
        ("wide", f"no output, --jobs {n}", pool("wide", json_output=False, jobs=n), pool("wide", json_output=False),
         "--jobs 1"),
        ("wide", f"listing, --jobs {n}", pool("wide", False, n, listing=True), pool("wide", False, listing=True),
         "--jobs 1"),
        ("narrow", "bare scan", scan("narrow"), None, "-"),
        ("narrow", "JSON, --jobs 1", pool("narrow"), scan("narrow"), "bare scan"),
        ("narrow", "no output, --jobs 1", pool("narrow", json_output=False), scan("narrow"), "bare scan"),
        ("narrow", f"JSON, --jobs {n}", pool("narrow", jobs=n), scan("narrow"), "bare scan"),
        ("narrow", f"JSON, --jobs {n}", pool("narrow", jobs=n), pool("narrow"), "--jobs 1"),
        ("large", "bare scan (COVB=)", [bare_scan, os.path.join(data, "large_covb.csv")], None, "-"),
        ("large", "JSON, --jobs 1", pool("large"), [bare_scan, os.path.join(data, "large_covb.csv")], "bare scan"),
    ]
    print(f"{args.runs} runs each, paired with the yardstick; medians; peak = largest of the runs")
    print(f"{'workload':<8} {'poolstats':<22} {'wall s':>8} {'ratio':>7}  {'to':<10} {'peak MB':>8}")
    for workload, label, command, yardstick, against in rows:
        wall, ratio, peak = paired(command, yardstick, args.runs, peak_file)
        shown = f"{ratio:7.2f}" if yardstick else f"{'':7}"
        print(f"{workload:<8} {label:<22} {wall:8.3f} {shown}  {against:<10} {peak:8.1f}", flush=True)


if __name__ == "__main__":
    main()
