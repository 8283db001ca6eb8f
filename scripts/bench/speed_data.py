#!/usr/bin/python3
"""Writes the speed benchmark's workloads into a directory.

  speed_data.py DIR

Each workload is one CSV file of estimates and standard errors by BY group
and imputation, and one program that pools it:

  wide    10,000 BY groups x 20 imputations x 10 parameters (about 55 MB)
  narrow  100,000 BY groups x 20 imputations x 1 parameter (about 77 MB)
  large   1 BY group: COVB= of 500 parameters x 20 imputations at 17 digits
          (about 240 MB), for the resident size of one large group

Values are 11 significant digits (17 for large), from a fixed seed, so the
files are the same on every run.  Files already there are kept.
"""
import os
import random
import sys


def write_stderr_workload(directory, name, groups, imputations, parameters):
    path = os.path.join(directory, name + ".csv")
    if not os.path.exists(path):
        rng = random.Random(20240601)
        partial = path + ".partial"
        with open(partial, "w") as f:
            f.write(",".join(["g", "_Imputation_"] + [f"p{j}" for j in range(parameters)]
                             + [f"s{j}" for j in range(parameters)]) + "\n")
            for g in range(1, groups + 1):
                lines = []
                for m in range(1, imputations + 1):
                    est = [f"{rng.gauss(j, 1.0):.11g}" for j in range(parameters)]
                    se = [f"{abs(rng.gauss(0.5, 0.05)):.11g}" for _ in range(parameters)]
                    lines.append(",".join([str(g), str(m)] + est + se))
                f.write("\n".join(lines) + "\n")
        os.replace(partial, path)
    effects = " ".join(f"p{j}" for j in range(parameters))
    errors = " ".join(f"s{j}" for j in range(parameters))
    with open(os.path.join(directory, name + ".kav"), "w") as f:
        f.write(f"proc poolstats data={name}; by g; modeleffects {effects}; stderr {errors}; run;\n")


def write_covb_workload(directory, name, imputations, parameters):
    """PARMS= with one row per imputation, COVB= with a full matrix each."""
    names = [f"x{j}" for j in range(parameters)]
    parms = os.path.join(directory, name + "_parms.csv")
    covb = os.path.join(directory, name + "_covb.csv")
    if not (os.path.exists(parms) and os.path.exists(covb)):
        rng = random.Random(20240602)
        with open(parms + ".partial", "w") as f:
            f.write("_Imputation_,Parameter,Estimate\n")
            for m in range(1, imputations + 1):
                for j, n in enumerate(names):
                    f.write(f"{m},{n},{rng.gauss(j, 1.0):.17g}\n")
        with open(covb + ".partial", "w") as f:
            f.write(",".join(["_Imputation_", "Parameter"] + names) + "\n")
            for m in range(1, imputations + 1):
                # A diagonal-dominant symmetric matrix: positive definite.
                upper = [[rng.uniform(-0.001, 0.001) for _ in range(parameters)] for _ in range(parameters)]
                for i, n in enumerate(names):
                    row = []
                    for j in range(parameters):
                        a, b = min(i, j), max(i, j)
                        row.append(f"{1.0 + upper[a][a]:.17g}" if i == j else f"{upper[a][b]:.17g}")
                    f.write(",".join([str(m), n] + row) + "\n")
        os.replace(parms + ".partial", parms)
        os.replace(covb + ".partial", covb)
    with open(os.path.join(directory, name + ".kav"), "w") as f:
        f.write(f"proc poolstats parms={name}_parms covb={name}_covb; modeleffects {' '.join(names)}; run;\n")


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    write_stderr_workload(directory, "wide", 10000, 20, 10)
    write_stderr_workload(directory, "narrow", 100000, 20, 1)
    write_covb_workload(directory, "large", 20, 500)


if __name__ == "__main__":
    main()
