#!/usr/bin/python3
"""Writes the data of the effect-model benchmark into a folder (default
/tmp/kav_effects_bench): a model Intercept a b a*b with two crossed CLASS
variables of 10 levels each (121 parameters), 20 imputations and 100 BY
groups, with its COVB= matrices in each layout:

    parms.csv          PARMS= with the CLASS columns a and b
    covb_stack.csv     COVB= columns named after the parameters
    covb_prm.csv       COVB= with Prm1 ... Prm121, and parminfo.csv
    covb_rowcol.csv    COVB= with Row, Effect, a, b and Col1 ... Col121

and one program per layout (stack.kav, prm.kav, rowcol.kav).  Numbers are
written with 7 significant digits to keep the files near 300 MB each.

    scripts/bench/effects_data.py [FOLDER]"""
import os
import sys

import numpy as np

GROUPS, IMPUTATIONS, LEVELS = 100, 20, 10
# Level texts with a letter, so that a and b are character columns.
LEVEL_TEXT = [f"L{k + 1:02d}" for k in range(LEVELS)]

# Parameters in the procedure's order: Intercept, a, b, then a*b with b fastest.
PARAMS = [("Intercept", "", "")] + [("a", l, "") for l in LEVEL_TEXT] + \
         [("b", "", l) for l in LEVEL_TEXT] + [("a*b", la, lb) for la in LEVEL_TEXT for lb in LEVEL_TEXT]
P = len(PARAMS)
NAMES = [e if e == "Intercept" else ("a" + a if a else "") + ("b" + b if b else "") for e, a, b in PARAMS]
MODEL = "  by g;\n  class a b;\n  modeleffects Intercept a b a*b;\nrun;\n"


def fmt(values):
    return ",".join(f"{v:.7g}" for v in values)


def matrix(rng):
    """A positive definite matrix of order P: a constant plus a diagonal."""
    return np.full((P, P), 0.01) + np.diag(rng.uniform(0.05, 0.1, P))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(7)
    files = {name: open(os.path.join(folder, name), "w") for name in
             ("parms.csv", "covb_stack.csv", "covb_prm.csv", "covb_rowcol.csv", "parminfo.csv")}
    files["parms.csv"].write("_Imputation_,g,Effect,a,b,Estimate,StdErr\n")
    files["covb_stack.csv"].write("_Imputation_,g,Parameter," + ",".join(NAMES) + "\n")
    files["covb_prm.csv"].write("_Imputation_,g,Parameter," + ",".join(f"Prm{k + 1}" for k in range(P)) + "\n")
    files["covb_rowcol.csv"].write("_Imputation_,g,Row,Effect,a,b," + ",".join(f"Col{k + 1}" for k in range(P)) + "\n")
    files["parminfo.csv"].write("g,Parameter,Effect,a,b\n")
    for g in range(1, GROUPS + 1):
        for k, (effect, a, b) in enumerate(PARAMS):
            files["parminfo.csv"].write(f"{g},Prm{k + 1},{effect},{a},{b}\n")
        centre = rng.normal(0, 1, P)
        for m in range(1, IMPUTATIONS + 1):
            cov = matrix(rng)
            est = centre + rng.normal(0, 0.05, P)
            for k, (effect, a, b) in enumerate(PARAMS):
                files["parms.csv"].write(f"{m},{g},{effect},{a},{b},{est[k]:.7g},{np.sqrt(cov[k, k]):.7g}\n")
                row = fmt(cov[k])
                files["covb_stack.csv"].write(f"{m},{g},{NAMES[k]},{row}\n")
                files["covb_prm.csv"].write(f"{m},{g},Prm{k + 1},{row}\n")
                files["covb_rowcol.csv"].write(f"{m},{g},{k + 1},{effect},{a},{b},{row}\n")
    for f in files.values():
        f.close()
    programs = {
        "stack.kav": "proc poolstats parms=parms covb=covb_stack wcov mult;\n",
        "prm.kav": "proc poolstats parms=parms covb=covb_prm parminfo=parminfo wcov mult;\n",
        "rowcol.kav": "proc poolstats parms=parms covb(effectvar=rowcol)=covb_rowcol wcov mult;\n",
    }
    for name, head in programs.items():
        with open(os.path.join(folder, name), "w") as out:
            out.write(head + MODEL)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "/tmp/kav_effects_bench")
