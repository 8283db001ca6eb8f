#!/usr/bin/python3
"""Writes the small effect-model cases of the end-to-end table: their PARMS=
(and COVB=/PARMINFO=) data sets, the program and expected.json with pooled
values computed here, from the written numbers, by the plain combining rules
(numpy and scipy, nothing of the procedure).

    link_logit      cumulative logits: two intercepts told apart by ClassVal0
    link_glogit     generalized logits: every parameter once per Response level
    class_level     CLASSVAR=LEVEL: Level1, Level2 columns of a crossed effect
    class_classval  CLASSVAR=CLASSVAL: ClassVal0, ClassVal1 of a nested effect
    parminfo        Prm columns mapped by PARMINFO=, not in parameter order
    rowcol_crossed  EFFECTVAR=ROWCOL with a crossed effect, rows in another
                    order; WCov, BCov and TCov in the effect form

Run from anywhere: python3 make_effect_cases.py (writes beside itself)."""
import csv
import json
import os
import sys

import numpy as np
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))
# The full-precision t quantile and the matrix pooling of the other reference cases.
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "reference"))
from pooling_cases import pool_vector, t_quantile  # noqa: E402
M = 5                      # imputations of every case
ALPHA = 0.05
rng = np.random.default_rng(20261218)


def pooled(est, var):
    """Pooled values of one parameter from m estimates and variances."""
    est, var = np.asarray(est, float), np.asarray(var, float)
    m = len(est)
    q, w = est.mean(), var.mean()
    b = est.var(ddof=1)
    t = w + (1 + 1 / m) * b
    r = (1 + 1 / m) * b / w
    df = (m - 1) * (1 + 1 / r) ** 2
    frac = (r + 2 / (df + 3)) / (r + 1)
    se = np.sqrt(t)
    half = t_quantile(1 - ALPHA / 2, df) * se
    tv = q / se
    return {
        "vi": {"BetVar": b, "WinVar": w, "TotVar": t, "DF": df, "RIVar": r,
               "FracMiss": frac, "RelEff": 1 / (1 + frac / m)},
        "pe": {"Estimate": q, "StdErr": se, "LCLMean": q - half, "UCLMean": q + half,
               "DF": df, "Min": est.min(), "Max": est.max(), "Theta0": 0.0,
               "tValue": tv, "Probt": 2 * stats.t.sf(abs(tv), df)},
    }


def write_csv(folder, name, header, rows):
    with open(os.path.join(folder, name), "w", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)


def clear_of_zero(est, var):
    """True when every confidence limit lies at least 0.25 from 0: the
    procedure's t quantiles differ from exact ones in the last digits, which
    only a limit near 0 would show as a large relative difference."""
    for j in range(est.shape[1]):
        pe = pooled(est[:, j], var[:, j])["pe"]
        if min(abs(pe["LCLMean"]), abs(pe["UCLMean"])) < 0.25:
            return False
    return True


def draws(p):
    """m estimate vectors and standard errors of p parameters."""
    while True:
        centre = rng.normal(0, 1.5, p)
        se = rng.uniform(0.2, 0.6, p)
        est = centre + rng.normal(0, 0.15, (M, p))
        ses = se * rng.uniform(0.9, 1.1, (M, p))
        if clear_of_zero(est, ses ** 2):
            return est, ses


def parameter_rows(labels, est, ses):
    """VarianceInfo and ParameterEstimates rows, in parameter order, each with
    its label columns (Parm, CLASS levels, Response) first."""
    vi, pe = [], []
    for j, label in enumerate(labels):
        result = pooled(est[:, j], ses[:, j] ** 2)
        vi.append({**label, **{k: float(v) for k, v in result["vi"].items()}})
        pe.append({**label, **{k: float(v) for k, v in result["pe"].items()}})
    return [{"name": "VarianceInfo", "rows": vi}, {"name": "ParameterEstimates", "rows": pe}]


def write_case(name, program, files, tables, return_code=0):
    folder = os.path.join(HERE, name)
    os.makedirs(folder, exist_ok=True)
    for file_name, header, rows in files:
        write_csv(folder, file_name, header, rows)
    with open(os.path.join(folder, "program.kav"), "w") as out:
        out.write(program)
    with open(os.path.join(folder, "expected.json"), "w") as out:
        json.dump({"returnCode": return_code, "tables": tables}, out, indent=1)
        out.write("\n")


def link_logit():
    # Parameters: Intercept at response levels 1 and 2, then x and z.
    est, ses = draws(4)
    rows = []
    for i in range(M):
        rows += [[i + 1, "Intercept", "1", est[i, 0], ses[i, 0]],
                 [i + 1, "Intercept", "2", est[i, 1], ses[i, 1]],
                 [i + 1, "x", "", est[i, 2], ses[i, 2]],
                 [i + 1, "z", "", est[i, 3], ses[i, 3]]]
    labels = [{"Parm": "Intercept", "Response": "1"}, {"Parm": "Intercept", "Response": "2"},
              {"Parm": "x", "Response": ""}, {"Parm": "z", "Response": ""}]
    write_case("link_logit", "proc poolstats parms(link=logit)=lp;\n  modeleffects Intercept x z;\nrun;\n",
               [("lp.csv", ["_Imputation_", "Parameter", "ClassVal0", "Estimate", "StdErr"], rows)],
               parameter_rows(labels, est, ses))


def link_glogit():
    # Parameters: Intercept and x, each at response levels A and B.
    est, ses = draws(4)
    rows = []
    for i in range(M):
        for j, (parm, resp) in enumerate([("Intercept", "A"), ("Intercept", "B"), ("x", "A"), ("x", "B")]):
            rows.append([i + 1, parm, resp, est[i, j], ses[i, j]])
    labels = [{"Parm": p, "Response": r} for p in ("Intercept", "x") for r in ("A", "B")]
    write_case("link_glogit", "proc poolstats parms(link=glogit)=gp;\n  modeleffects Intercept x;\nrun;\n",
               [("gp.csv", ["_Imputation_", "Parameter", "Response", "Estimate", "StdErr"], rows)],
               parameter_rows(labels, est, ses))


def class_level():
    # CLASS a (levels 1, 2) and b (u, v, w); effects Intercept, a, a*b.
    # Parameter order: Intercept; a1 a2; a*b with b varying fastest.
    params = [("Intercept", "", "")] + [("a", a, "") for a in "12"] + \
             [("a*b", a, b) for a in "12" for b in "uvw"]
    est, ses = draws(len(params))
    rows = []
    for i in range(M):
        # Written in the modeling program's own order (b slowest) and with a
        # row of an effect outside the model, which is ignored.
        order = [0, 1, 2] + [3 + ia * 3 + ib for ib in range(3) for ia in range(2)]
        for j in order:
            effect, a, b = params[j]
            rows.append([i + 1, effect, a, b, est[i, j], ses[i, j]])
        rows.append([i + 1, "x", "", "", 9.0, 1.0])
    labels = [{"Parm": e, "a": a, "b": b} for e, a, b in params]
    write_case("class_level", "proc poolstats parms(classvar=level)=cp;\n  class a b;\n  modeleffects Intercept a a*b;\nrun;\n",
               [("cp.csv", ["_Imputation_", "Effect", "Level1", "Level2", "Estimate", "StdErr"], rows)],
               parameter_rows(labels, est, ses))


def class_classval():
    # CLASS a (levels 10, 2: as texts 10 sorts before 2) and b (u, v);
    # effects Intercept, a, b(a): ClassVal0 holds b, ClassVal1 holds a.
    params = [("Intercept", "", "")] + [("a", a, "") for a in ("10", "2")] + \
             [("b(a)", a, b) for a in ("10", "2") for b in "uv"]
    est, ses = draws(len(params))
    rows = []
    for i in range(M):
        for j in reversed(range(len(params))):
            effect, a, b = params[j]
            first, second = (b, a) if effect == "b(a)" else (a, "")
            rows.append([i + 1, effect, first, second, est[i, j], ses[i, j]])
    labels = [{"Parm": e, "a": a, "b": b} for e, a, b in params]
    write_case("class_classval", "proc poolstats parms(classvar=classval)=vp;\n  class a b;\n  modeleffects Intercept a b(a);\nrun;\n",
               [("vp.csv", ["_Imputation_", "Effect", "ClassVal0", "ClassVal1", "Estimate", "StdErr"], rows)],
               parameter_rows(labels, est, ses))


def parminfo():
    # CLASS g (c1, c2, c3); effects Intercept, x, g.  Parameter order:
    # Intercept, x, gc1, gc2, gc3.  The Prm columns follow another order:
    # Prm1 Intercept, Prm2 x, Prm3 gc3, Prm4 gc1, Prm5 gc2.
    params = [("Intercept", ""), ("x", ""), ("g", "c1"), ("g", "c2"), ("g", "c3")]
    prm_of = [0, 1, 3, 4, 2]                     # parameter -> Prm column index
    p = len(params)
    est, covs = covariance_draws(p, 0.6)
    parms_rows, covb_rows = [], []
    for i in range(M):
        for j, (effect, level) in enumerate(params):
            parms_rows.append([i + 1, effect, level, est[i, j], np.sqrt(covs[i, j, j])])
        for k in range(p):                       # matrix row of Prm column k
            j = prm_of.index(k)
            cells = [covs[i, j, prm_of.index(c)] for c in range(p)]
            covb_rows.append([i + 1, f"Prm{k + 1}"] + cells)
    info_rows = [[f"Prm{prm_of[j] + 1}", effect, level] for j, (effect, level) in enumerate(params)]
    var = np.array([np.diag(c) for c in covs])
    labels = [{"Parm": e, "g": g} for e, g in params]
    tables = parameter_rows(labels, est, np.sqrt(var))
    w, b, t, mult = pool_vector(est, covs, np.zeros(len(est[0])))
    names = [f"Prm{prm_of[j] + 1}" for j in range(p)]
    for table, matrix in (("WCov", w), ("BCov", b), ("TCov", t)):
        tables.append({"name": table, "labels": names, "matrix": matrix.tolist()})
    tables.append({"name": "MultStat", "rows": [{k: float(v) for k, v in mult.items()}]})
    write_case("parminfo", "proc poolstats parms=pp covb=pc parminfo=pi wcov bcov tcov mult;\n  class g;\n  modeleffects Intercept x g;\nrun;\n",
               [("pp.csv", ["_Imputation_", "Effect", "g", "Estimate", "StdErr"], parms_rows),
                ("pc.csv", ["_Imputation_", "Parameter"] + [f"Prm{k + 1}" for k in range(p)], covb_rows),
                ("pi.csv", ["Parameter", "Effect", "g"], info_rows)],
               tables)


def covariance_draws(p, scale):
    """m estimate vectors and positive definite matrices of order p."""
    while True:
        est = rng.normal(0, scale, p) + rng.normal(0, 0.15, (M, p))
        covs = []
        for i in range(M):
            a = rng.normal(0, 0.3, (p, p))
            covs.append(a @ a.T / p + np.diag(rng.uniform(0.05, 0.1, p)))
        covs = np.array(covs)
        if clear_of_zero(est, np.array([np.diag(c) for c in covs])):
            return est, covs


def rowcol_crossed():
    # CLASS a (p, q) and b (u, v); effects Intercept, a*b.  Parameter order:
    # Intercept, a*b pu pv qu qv.  The COVB= rows and Col columns follow the
    # order Intercept, a*b qv pu qu pv, and Row numbers say which is which.
    params = [("Intercept", "", ""), ("a*b", "p", "u"), ("a*b", "p", "v"), ("a*b", "q", "u"), ("a*b", "q", "v")]
    col_of = [0, 2, 4, 3, 1]                     # parameter -> Row / Col index
    p = len(params)
    est, covs = covariance_draws(p, 1.0)
    parms_rows, covb_rows = [], []
    for i in range(M):
        for j, (effect, a, b) in enumerate(params):
            parms_rows.append([i + 1, effect, a, b, est[i, j], np.sqrt(covs[i, j, j])])
        for k in range(p):
            j = col_of.index(k)
            effect, a, b = params[j]
            covb_rows.append([i + 1, k + 1, effect, a, b] + [covs[i, j, col_of.index(c)] for c in range(p)])
    labels = [{"Parm": e, "a": a, "b": b} for e, a, b in params]
    tables = parameter_rows(labels, est, np.sqrt(np.array([np.diag(c) for c in covs])))
    w, b, t, mult = pool_vector(est, covs, np.zeros(len(est[0])))
    names = [e + a + b for e, a, b in params]
    for table, matrix in (("WCov", w), ("BCov", b), ("TCov", t)):
        tables.append({"name": table, "labels": names, "matrix": matrix.tolist()})
    tables.append({"name": "MultStat", "rows": [{k: float(v) for k, v in mult.items()}]})
    write_case("rowcol_crossed", "proc poolstats parms=rp covb(effectvar=rowcol)=rc wcov bcov tcov mult;\n  class a b;\n  modeleffects Intercept a*b;\nrun;\n",
               [("rp.csv", ["_Imputation_", "Effect", "a", "b", "Estimate", "StdErr"], parms_rows),
                ("rc.csv", ["_Imputation_", "Row", "Effect", "a", "b"] + [f"Col{k + 1}" for k in range(p)], covb_rows)],
               tables)


if __name__ == "__main__":
    link_logit()
    link_glogit()
    class_level()
    class_classval()
    parminfo()
    rowcol_crossed()
