"""The values poolstats must reproduce for from_python.kav: statsmodels'
own pooling of the fits of from_python.py (which it re-creates), and Rubin's
rules with the Barnard-Rubin degrees of freedom computed here directly.

    python3 py_reference.py     writes py_reference.csv
"""
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import from_python  # noqa: E402

DFCOM = 117  # residual degrees of freedom of each fit: 120 rows, 3 parameters


def rubin(est, se, dfcom):
    m = len(est)
    qbar, ubar, b = est.mean(), (se ** 2).mean(), est.var(ddof=1)
    t = ubar + (1 + 1 / m) * b
    lam = (1 + 1 / m) * b / t
    df_old = (m - 1) / lam ** 2
    df_obs = (dfcom + 1) / (dfcom + 3) * dfcom * (1 - lam)
    return qbar, np.sqrt(t), df_old * df_obs / (df_old + df_obs)


def main():
    fits, pooled = from_python.imputed_fits()
    est = np.array([f.params.values for f in fits])
    se = np.array([f.bse.values for f in fits])
    rows = []
    for j, name in enumerate(fits[0].params.index):
        estimate, std_error, df = rubin(est[:, j], se[:, j], DFCOM)
        rows.append({"step": 1, "parm": name, "response": "", "estimate": estimate, "std_error": std_error,
                     "df": df, "tool_estimate": pooled.params[j], "tool_std_error": pooled.bse[j]})
    pd.DataFrame(rows).to_csv("py_reference.csv", index=False, float_format="%.17g")


if __name__ == "__main__":
    main()
