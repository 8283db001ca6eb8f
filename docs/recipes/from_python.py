"""Fits a linear model to each of five imputations made by statsmodels' MICE
and writes the estimates (params, bse) and covariance matrices (cov_params)
of every imputation with pandas' to_csv, for poolstats to read as they are.

    python3 from_python.py      writes py_parms.csv and py_covb.csv
"""
import numpy as np
import pandas as pd
import statsmodels.api as sm
from statsmodels.imputation.mice import MICE, MICEData


def imputed_fits(imputations=5):
    """The fit of y ~ x1 + x2 to each imputation, and statsmodels' own pooling."""
    rng = np.random.default_rng(2024)
    n = 120
    x1, x2 = rng.normal(size=n), rng.normal(size=n)
    data = pd.DataFrame({"y": 1 + 0.8 * x1 - 0.5 * x2 + rng.normal(size=n), "x1": x1, "x2": x2})
    data.loc[rng.random(n) < 0.2, "x1"] = np.nan
    data.loc[rng.random(n) < 0.15, "y"] = np.nan
    np.random.seed(2024)  # MICEData draws from numpy's global generator
    mice = MICE("y ~ x1 + x2", sm.OLS, MICEData(data))
    pooled = mice.fit(n_burnin=10, n_imputations=imputations)
    return mice.results_list, pooled


def main():
    fits, _ = imputed_fits()
    parms, covb = [], []
    for i, fit in enumerate(fits, start=1):
        parms.append(pd.DataFrame({"estimate": fit.params, "std.error": fit.bse}).assign(imputation=i))
        covb.append(fit.cov_params().assign(imputation=i))
    pd.concat(parms).to_csv("py_parms.csv", index_label="term")
    pd.concat(covb).to_csv("py_covb.csv", index_label="term")


if __name__ == "__main__":
    main()
