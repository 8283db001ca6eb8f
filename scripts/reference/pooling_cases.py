#!/usr/bin/python3
"""Writes end-to-end cases for the options that the other cases leave out,
with expected values computed here from the combining rules as the textbooks
state them (numpy and scipy only):

    Rubin (1987)                    pooled estimate, within, between and total
                                    variance, relative increase, fraction of
                                    missing information, DF = (m-1)(1+1/r)^2
    Barnard and Rubin (1999)        small-sample DF with the complete-data DF
    Li, Raghunathan and Rubin (1991) the F test of all parameters with the
                                    proportional total covariance

Cases (folder under tests/e2e/data, one step each):

    edf_stderr       estimates and standard errors, EDF= and ALPHA=0.1
    edf_bounds       EDF=2: one DF adjusted above 1, one below 1 (t value
                     only), one whose observed-data DF vanishes (DF kept
                     unadjusted, warning 412)
    type_cov_theta0  TYPE=COV through the data-set option (means, the data's
                     covariance / N, STD and COVB rows ignored), THETA0= list
                     shorter than the parameters, ALPHA=0.01, all matrices
    type_corr_mu0    TYPE=CORR (standard deviations, correlations and N),
                     MU0= one value for every parameter, the F test against it
    test_chain_edf   TYPE=EST with a TEST of chained equals and constants on
                     both sides and a second TEST, both under EDF=
    mult_m2          two imputations, OLS and COVB rows: the small-sample
                     denominator DF of the F test (p(m-1) <= 4)
    by_descending    BY DESCENDING site then ascending visit
    by_notsorted     BY NOTSORTED with PARMS= and COVB= matched group by group
    libname_rename   a LIBNAME two-level name written in mixed case, RENAME=
                     of every PARMS= column, COVB= by a quoted path with a
                     blank in it

Run with /usr/bin/python3 scripts/reference/pooling_cases.py from anywhere;
it rewrites the case folders in place (the seed is fixed)."""
import csv
import json
import math
import os

import numpy as np
from scipy import special, stats

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "tests", "e2e", "data")
ZERO_RULE = 1.110223024625157e-12   # B below this share of W counts as 0
VOBS_FLOOR = 1.110223024625157e-10  # observed-data DF at or below: kept unadjusted
rng = np.random.default_rng(20270113)


def as_written(x, digits=10):
    """x as the CSV will hold it: the value the program reads back."""
    return float(format(float(x), f".{digits}g"))


written = np.vectorize(as_written)


# ---------------------------------------------------------------- pooling
def t_quantile(p, df):
    """The t quantile to full precision.  stats.t.ppf alone is off by up to a
    few parts in 1e9 for fractional df (about 3e-9 at df = 42), so its value
    is refined by Newton steps on the distribution function written through
    the regularized incomplete beta, which is exact to rounding; p > 0.5."""
    q = stats.t.ppf(p, df)
    for _ in range(3):
        cdf = 1 - 0.5 * special.betainc(df / 2, 0.5, df / (df + q * q))
        q -= (cdf - p) / stats.t.pdf(q, df)
    return q


def pool_scalar(est, var, alpha=0.05, edf=None, null=0.0, edf_floor=True):
    """Rubin's rules for one scalar quantity from m estimates and variances.

    Returns (VarianceInfo values, ParameterEstimates values, floor_hit).
    edf_floor False applies the Barnard-Rubin adjustment whatever v_obs is
    (the TEST rows); True keeps the unadjusted DF when v_obs vanishes."""
    est, var = np.asarray(est, float), np.asarray(var, float)
    m = len(est)
    qbar, w = est.mean(), var.mean()
    b = ((est - qbar) ** 2).sum() / (m - 1)
    if b < ZERO_RULE * w:
        b = 0.0
    t = w + (1 + 1 / m) * b
    r = (1 + 1 / m) * b / w
    df = frac = None
    floor_hit = False
    if r > 0:
        df = (m - 1) * (1 + 1 / r) ** 2
        frac = (r + 2 / (df + 3)) / (r + 1)
        if edf is not None:
            gamma = (1 + 1 / m) * b / t
            v_obs = (1 - gamma) * edf * (edf + 1) / (edf + 3)
            if edf_floor and abs(v_obs) <= VOBS_FLOOR:
                floor_hit = True
            else:
                df = 1 / (1 / df + 1 / v_obs)
    se = math.sqrt(t)
    tval = lcl = ucl = probt = None
    if df is not None:
        tval = (qbar - null) / se
        if df >= 1:
            q = t_quantile(1 - alpha / 2, df)
            lcl, ucl = qbar - q * se, qbar + q * se
            probt = 2 * stats.t.sf(abs(tval), df)
    vi = {"BetVar": b, "WinVar": w, "TotVar": t, "DF": df, "RIVar": r, "FracMiss": frac,
          "RelEff": None if frac is None else 1 / (1 + frac / m)}
    pe = {"Estimate": qbar, "StdErr": se, "LCLMean": lcl, "UCLMean": ucl, "DF": df,
          "Min": est.min(), "Max": est.max(), "tValue": tval, "Probt": probt}
    return vi, pe, floor_hit


def pool_vector(est, cov, null):
    """Pooled W, B, proportional T and the F test of Q = null."""
    est, cov = np.asarray(est, float), np.asarray(cov, float)
    m, k = est.shape
    qbar = est.mean(axis=0)
    w = cov.mean(axis=0)
    d = est - qbar
    b = d.T @ d / (m - 1)
    rbar = (1 + 1 / m) * np.trace(b @ np.linalg.inv(w)) / k
    t = (1 + rbar) * w
    diff = qbar - np.asarray(null, float)
    f = float(diff @ np.linalg.solve(t, diff)) / k
    u = k * (m - 1)
    if u > 4:
        den = 4 + (u - 4) * (1 + (1 - 2 / u) / rbar) ** 2
    else:
        den = u * (1 + 1 / k) * (1 + 1 / rbar) ** 2 / 2
    mult = {"AvgVar": rbar, "NumDF": k, "DenDF": den, "FValue": f, "ProbF": stats.f.sf(f, k, den)}
    return w, b, t, mult


def plain(values):
    return {k: (None if v is None else float(v)) for k, v in values.items()}


def parameter_tables(names, est, var, alpha=0.05, edf=None, nulls=None, extra=None):
    """VarianceInfo and ParameterEstimates of every parameter, and the names
    whose DF stayed unadjusted."""
    nulls = nulls if nulls is not None else [0.0] * len(names)
    vi_rows, pe_rows, floored = [], [], []
    for j, name in enumerate(names):
        vi, pe, hit = pool_scalar(est[:, j], var[:, j], alpha, edf, nulls[j])
        vi_rows.append({"Parm": name, **plain(vi)})
        pe_rows.append({"Parm": name, **plain(pe), "Theta0": float(nulls[j])})
        if hit:
            floored.append(name)
    tables = [{"name": "VarianceInfo", "key": "Parm", "rows": vi_rows},
              {"name": "ParameterEstimates", "key": "Parm", "rows": pe_rows}]
    for table in tables:
        table.update(extra or {})
    return tables, floored


def matrix_tables(names, est, cov, nulls, which=("WCov", "BCov", "TCov"), prefix="", extra=None):
    w, b, t, mult = pool_vector(est, cov, nulls)
    tables = [{"name": prefix + n, "labels": list(names), "matrix": m.tolist(), **(extra or {})}
              for n, m in (("WCov", w), ("BCov", b), ("TCov", t)) if n in which]
    tables.append({"name": prefix + "MultStat", "rows": [plain(mult)], **(extra or {})})
    return tables


def clear_limits(tables):
    """True when every confidence limit lies at least the interval's half
    width from 0 and no p-value is tiny: a limit near 0 or a p-value far out
    in the tail would turn a last-digit difference of the quantile or the
    tail probability into a large relative one."""
    for table in tables:
        for row in table.get("rows", []):
            lcl, ucl = row.get("LCLMean"), row.get("UCLMean")
            if lcl is not None and min(abs(lcl), abs(ucl)) < (ucl - lcl) / 2:
                return False
            for column in ("Probt", "ProbF"):
                v = row.get(column)
                if v is not None and v < 1e-12:
                    return False
    return True


# ---------------------------------------------------------------- writing
def cell(v):
    if v is None:
        return ""
    if isinstance(v, (float, np.floating)):
        return format(float(v), ".10g")
    return v


def write_csv(folder, name, header, rows):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(header)
        writer.writerows([[cell(v) for v in row] for row in rows])


def write_case(name, program, files, tables, return_code=0):
    folder = os.path.join(DATA, name)
    os.makedirs(folder, exist_ok=True)
    for file_name, header, rows in files:
        write_csv(folder, file_name, header, rows)
    with open(os.path.join(folder, "program.kav"), "w") as out:
        out.write(program)
    with open(os.path.join(folder, "expected.json"), "w") as out:
        json.dump({"case": name, "returnCode": return_code, "tables": tables}, out, indent=1)
        out.write("\n")


# ---------------------------------------------------------------- inputs
def regression_draws(m, centre, se, spread):
    """m imputed fits: estimates around centre with between-imputation
    spread, standard errors near se, and positive definite covariance
    matrices with those standard errors; all as written to the CSV."""
    p = len(centre)
    est = written(np.asarray(centre) + rng.normal(0, 1, (m, p)) * np.asarray(spread))
    covs = []
    for _ in range(m):
        a = rng.normal(0, 1, (p + 3, p))
        corr = np.corrcoef(a, rowvar=False)
        s = np.asarray(se) * rng.uniform(0.95, 1.05, p)
        c = corr * np.outer(s, s)
        covs.append(written((c + c.T) / 2))
    return est, np.array(covs)


def est_rows(est, covs, names, estimate_type="PARMS", matrix_type="COV", by=()):
    rows = []
    for i in range(len(est)):
        rows.append([*by, i + 1, estimate_type, ""] + list(est[i]))
        for j, n in enumerate(names):
            rows.append([*by, i + 1, matrix_type, n] + list(covs[i, j]))
    return rows


def sample_statistics(m, n_obs, means, sds, n_missing):
    """Per imputation the mean, standard deviation, covariance and
    correlation of a sample of n_obs rows in which n_missing rows of every
    variable are imputed anew."""
    p = len(means)
    mix = rng.normal(0, 1, (p, p)) * 0.4 + np.eye(p)
    base = rng.normal(0, 1, (n_obs, p)) @ mix
    base = np.asarray(means) + base / base.std(axis=0) * np.asarray(sds)
    out = []
    for _ in range(m):
        x = written(base.copy(), 6)
        for j in range(p):
            rows = rng.choice(n_obs, n_missing, replace=False)
            x[rows, j] = written(means[j] + rng.normal(0, sds[j], n_missing), 6)
        cov = np.cov(x, rowvar=False)
        sd = np.sqrt(np.diag(cov))
        out.append((x.mean(axis=0), sd, cov, cov / np.outer(sd, sd)))
    return out


# ---------------------------------------------------------------- cases
def edf_stderr():
    names = ["Intercept", "age", "bmi"]
    m, edf, alpha = 6, 8.0, 0.1
    while True:
        est, covs = regression_draws(m, [4.2, 0.31, -0.45], [0.9, 0.05, 0.08], [0.5, 0.03, 0.05])
        ses = written(np.sqrt(np.array([np.diag(c) for c in covs])))
        tables, _ = parameter_tables(names, est, ses ** 2, alpha, edf)
        if clear_limits(tables):
            break
    rows = [[i + 1] + list(est[i]) + list(ses[i]) for i in range(m)]
    write_case("edf_stderr",
               "proc poolstats data=fits edf=8 alpha=0.1;\n  modeleffects Intercept age bmi;\n"
               "  stderr se_int se_age se_bmi;\nrun;\n",
               [("fits.csv", ["_Imputation_"] + names + ["se_int", "se_age", "se_bmi"], rows)], tables)


def edf_bounds():
    # a: little missing information, DF adjusted to just above 1;
    # b: much missing information, DF below 1 (t value alone);
    # c: a within variance of almost nothing, so the observed-data DF
    #    vanishes and the unadjusted DF stays, with warning 412.
    names = ["a", "b", "c"]
    m, edf = 5, 2.0
    while True:
        est = written(np.column_stack([40 + rng.normal(0, 0.1, m), 7 + rng.normal(0, 1.2, m),
                                       25 + rng.normal(0, 2.0, m)]))
        ses = written(np.column_stack([rng.uniform(0.9, 1.1, m), rng.uniform(0.9, 1.1, m),
                                       rng.uniform(0.9, 1.1, m) * 1e-6]))
        tables, floored = parameter_tables(names, est, ses ** 2, edf=edf)
        df = [row["DF"] for row in tables[0]["rows"]]
        if df[0] > 1.05 and df[1] < 0.9 and floored == ["c"] and clear_limits(tables):
            break
    rows = [[i + 1] + list(est[i]) + list(ses[i]) for i in range(m)]
    write_case("edf_bounds",
               "proc poolstats data=small edf=2;\n  modeleffects a b c;\n  stderr sa sb sc;\nrun;\n",
               [("small.csv", ["_Imputation_", "a", "b", "c", "sa", "sb", "sc"], rows)], tables, 4)


def type_cov_theta0():
    names = ["weight", "height", "dsbp", "dchol"]
    m, n_obs, alpha = 5, 48, 0.01
    nulls = [71.0, 172.0, 0.0, 0.0]          # THETA0=71 172: the rest stay 0
    while True:
        stats_ = sample_statistics(m, n_obs, [72.5, 171.0, -9.5, -0.7], [11.0, 8.5, 9.0, 0.6], 9)
        est = np.array([s[0] for s in stats_])
        covs = np.array([written((s[2] + s[2].T) / 2) for s in stats_])
        mean_rows = written(est)
        within = covs / n_obs
        tables, _ = parameter_tables(names, mean_rows, np.array([np.diag(c) for c in within]), alpha,
                                     nulls=nulls)
        tables += matrix_tables(names, mean_rows, within, nulls)
        if clear_limits(tables):
            break
    rows = []
    for i, s in enumerate(stats_):
        rows.append([i + 1, "N", ""] + [float(n_obs)] * 4)
        rows.append([i + 1, "MEAN", ""] + list(mean_rows[i]))
        rows.append([i + 1, "STD", ""] + list(written(s[1])))
        for j, n in enumerate(names):
            rows.append([i + 1, "COV", n] + list(covs[i, j]))
        rows.append([i + 1, "COVB", "weight", 1.0, 0.0, 0.0, 0.0])
    write_case("type_cov_theta0",
               "proc poolstats data=clinic(type=cov) theta0=71 172 alpha=0.01 wcov bcov tcov mult;\n"
               "  var weight height dsbp dchol;\nrun;\n",
               [("clinic.csv", ["_Imputation_", "_TYPE_", "_NAME_"] + names, rows)], tables)


def type_corr_mu0():
    names = ["reading", "writing", "maths"]
    m, n_obs, mu0 = 4, 120, 50.0
    nulls = [mu0] * 3
    while True:
        stats_ = sample_statistics(m, n_obs, [51.3, 49.2, 52.6], [9.5, 10.2, 9.1], 25)
        means = written(np.array([s[0] for s in stats_]))
        sds = written(np.array([s[1] for s in stats_]))
        corrs = []
        for s in stats_:
            c = written((s[3] + s[3].T) / 2)
            np.fill_diagonal(c, 1.0)
            corrs.append(c)
        corrs = np.array(corrs)
        within = np.array([np.outer(sds[i], sds[i]) * corrs[i] / n_obs for i in range(m)])
        tables, _ = parameter_tables(names, means, np.array([np.diag(c) for c in within]), nulls=nulls)
        tables += matrix_tables(names, means, within, nulls, which=("TCov",))
        if clear_limits(tables) and tables[-1]["rows"][0]["ProbF"] > 1e-6:
            break
    rows = []
    for i in range(m):
        rows.append([i + 1, "MEAN", ""] + list(means[i]))
        rows.append([i + 1, "STD", ""] + list(sds[i]))
        rows.append([i + 1, "N", ""] + [float(n_obs)] * 3)
        for j, n in enumerate(names):
            rows.append([i + 1, "CORR", n] + list(corrs[i, j]))
    write_case("type_corr_mu0",
               "proc poolstats data=scores(type=corr) mu0=50 tcov mult;\n  var reading writing maths;\nrun;\n",
               [("scores.csv", ["_Imputation_", "_TYPE_", "_NAME_"] + names, rows)], tables)


def test_spec(names, coef, const):
    return [{"Parm": f"TestPrm{r + 1}", **{n: float(coef[r][j]) for j, n in enumerate(names)},
             "CConst": float(const[r])} for r in range(len(coef))]


def test_tables(label, names, est, covs, coef, const, alpha, edf, which):
    """The tables of one TEST statement: L theta = c pooled row by row (with
    the Barnard-Rubin DF always applied) and together."""
    coef, const = np.asarray(coef, float), np.asarray(const, float)
    t_est = est @ coef.T
    t_cov = np.array([coef @ c @ coef.T for c in covs])
    rows_vi, rows_pe = [], []
    for r in range(len(coef)):
        vi, pe, _ = pool_scalar(t_est[:, r], t_cov[:, r, r], alpha, edf, const[r], edf_floor=False)
        rows_vi.append({"Parm": f"TestPrm{r + 1}", **plain(vi)})
        rows_pe.append({"Parm": f"TestPrm{r + 1}", **plain(pe), "C": float(const[r])})
    group = {"group": label}
    labels = [f"TestPrm{r + 1}" for r in range(len(coef))]
    return ([{"name": "TestSpec", "key": "Parm", "rows": test_spec(names, coef, const), **group},
             {"name": "TestVarianceInfo", "key": "Parm", "rows": rows_vi, **group},
             {"name": "TestParameterEstimates", "key": "Parm", "rows": rows_pe, **group}]
            + matrix_tables(labels, t_est, t_cov, const, which, "Test", group))


def test_chain_edf():
    names = ["Intercept", "dose", "age", "male"]
    m, edf, alpha = 7, 40.0, 0.1
    # chain: dose + 1 = age - 2 = 0.5*male + 3 reads dose - age = -3 and
    #        age - 0.5 male = 5.
    chain = ([[0, 1, -1, 0], [0, 0, 1, -0.5]], [-3, 5])
    # 2: 2*dose - male = -1, Intercept + 4 = dose reads 2 dose - male = -1
    #    and Intercept - dose = -4.
    pair = ([[0, 2, 0, -1], [1, -1, 0, 0]], [-1, -4])
    while True:
        est, covs = regression_draws(m, [-1.5, 3.1, 6.4, 9.5], [0.3, 0.18, 0.2, 0.25], [0.2, 0.1, 0.12, 0.15])
        var = np.array([np.diag(c) for c in covs])
        tables, _ = parameter_tables(names, est, var, alpha, edf)
        tables += test_tables("chain", names, est, covs, *chain, alpha, edf, ("WCov", "BCov", "TCov"))
        tables += test_tables(2, names, est, covs, *pair, alpha, edf, ())
        if clear_limits(tables):
            break
    write_case("test_chain_edf",
               "proc poolstats data=trial(type=est) edf=40 alpha=0.1;\n  var Intercept dose age male;\n"
               "  chain: test dose + 1 = age - 2 = 0.5*male + 3 / wcov bcov tcov mult;\n"
               "  test 2*dose - male = -1, Intercept + 4 = dose / mult;\nrun;\n",
               [("trial.csv", ["_Imputation_", "_TYPE_", "_NAME_"] + names, est_rows(est, covs, names))],
               tables)


def mult_m2():
    names = ["Intercept", "x1", "x2"]
    m = 2
    while True:
        est, covs = regression_draws(m, [1.5, -0.8, 2.2], [0.3, 0.2, 0.25], [0.15, 0.1, 0.12])
        var = np.array([np.diag(c) for c in covs])
        tables, _ = parameter_tables(names, est, var)
        tables += matrix_tables(names, est, covs, [0.0] * 3)
        if clear_limits(tables):
            break
    write_case("mult_m2",
               "proc poolstats data=two(type=est) wcov bcov tcov mult;\n  modeleffects Intercept x1 x2;\nrun;\n",
               [("two.csv", ["_Imputation_", "_TYPE_", "_NAME_"] + names,
                 est_rows(est, covs, names, "OLS", "COVB"))], tables)


def by_descending():
    names = ["Intercept", "slope"]
    groups = [("west", 1), ("west", 2), ("north", 1), ("north", 3), ("east", 2)]
    m = 4
    rows, tables = [], []
    for site, visit in groups:
        while True:
            est, covs = regression_draws(m, rng.uniform(2, 5, 2), [0.4, 0.15], [0.2, 0.08])
            ses = written(np.sqrt(np.array([np.diag(c) for c in covs])))
            group_tables, _ = parameter_tables(names, est, ses ** 2, extra={"by": {"site": site, "visit": visit}})
            if clear_limits(group_tables):
                break
        tables += group_tables
        rows += [[site, visit, i + 1] + list(est[i]) + list(ses[i]) for i in range(m)]
    write_case("by_descending",
               "proc poolstats data=visits;\n  by descending site visit;\n  modeleffects Intercept slope;\n"
               "  stderr se_i se_s;\nrun;\n",
               [("visits.csv", ["site", "visit", "_Imputation_", "Intercept", "slope", "se_i", "se_s"], rows)],
               tables)


def parms_rows(est, covs, names, by=()):
    return [[*by, i + 1, n, est[i, j], as_written(math.sqrt(covs[i, j, j]))]
            for i in range(len(est)) for j, n in enumerate(names)]


def covb_rows(covs, names, by=()):
    return [[*by, i + 1, n] + list(covs[i, j]) for i in range(len(covs)) for j, n in enumerate(names)]


def by_notsorted():
    names = ["Intercept", "treat", "base"]
    arms = ["placebo", "active", "control"]
    m = 5
    parms, covb, tables = [], [], []
    for arm in arms:
        while True:
            est, covs = regression_draws(m, rng.uniform(-3, 3, 3), [0.5, 0.3, 0.2], [0.25, 0.15, 0.1])
            by = {"by": {"arm": arm}}
            var = np.array([np.diag(c) for c in covs])
            group_tables, _ = parameter_tables(names, est, var, extra=by)
            group_tables += matrix_tables(names, est, covs, [0.0] * 3, which=(), extra=by)
            if clear_limits(group_tables):
                break
        tables += group_tables
        parms += parms_rows(est, covs, names, (arm,))
        covb += covb_rows(covs, names, (arm,))
    write_case("by_notsorted",
               "proc poolstats parms=arms covb=armcov mult;\n  by notsorted arm;\n"
               "  modeleffects Intercept treat base;\nrun;\n",
               [("arms.csv", ["arm", "_Imputation_", "Parameter", "Estimate", "StdErr"], parms),
                ("armcov.csv", ["arm", "_Imputation_", "Parameter"] + names, covb)], tables)


def libname_rename():
    names = ["Intercept", "dose", "age"]
    m, alpha = 5, 0.2
    while True:
        est, covs = regression_draws(m, [-1.8, 0.9, 0.04], [0.45, 0.2, 0.012], [0.2, 0.12, 0.006])
        var = np.array([np.diag(c) for c in covs])
        tables, _ = parameter_tables(names, est, var, alpha)
        tables += matrix_tables(names, est, covs, [0.0] * 3, which=("WCov",))
        if clear_limits(tables):
            break
    parms = [[r[0], r[1], r[2], r[3]] for r in parms_rows(est, covs, names)]
    write_case("libname_rename",
               "libname fits 'fits';\n"
               "proc poolstats parms=fits.LgsParms(rename=(Imp=_Imputation_ Term=Parameter Coef=Estimate SE=StdErr))\n"
               "               covb='cov files/lgs covb.csv' alpha=0.2 wcov mult;\n"
               "  modeleffects Intercept dose age;\nrun;\n",
               [("fits/lgsparms.csv", ["Imp", "Term", "Coef", "SE"], parms),
                ("cov files/lgs covb.csv", ["_Imputation_", "Parameter"] + names, covb_rows(covs, names))],
               tables)


if __name__ == "__main__":
    edf_stderr()
    edf_bounds()
    type_cov_theta0()
    type_corr_mu0()
    test_chain_edf()
    mult_m2()
    by_descending()
    by_notsorted()
    libname_rename()
