#!/usr/bin/python3
"""Reference tables for the probability library's accuracy tests.

Run with Debian's python3-scipy:  /usr/bin/python3 scripts/reference/make_tables.py
Writes tests/probability/data/*.csv (one header line, then rows of numbers
printed with 17 significant digits).

Values come from scipy.special (Cephes) and scipy.stats; the incomplete beta
values from scipy.stats.beta, whose Boost evaluation holds up at extreme
parameters where Cephes betainc loses digits.  The t quantiles are
polished by Newton steps on the incomplete beta function in the form that
keeps relative accuracy: the central probability P(0 < T < t) near the
median, the upper tail beyond it.
"""
import os
import numpy as np
from scipy import special, stats

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'probability', 'data')


def write(name, header, rows):
    path = os.path.join(OUT, name)
    with open(path, 'w') as f:
        f.write(','.join(header) + '\n')
        for row in rows:
            f.write(','.join('%.17g' % v for v in row) + '\n')
    print('%-24s %5d rows' % (name, len(rows)))


def t_density(t, df):
    return np.exp(special.gammaln((df + 1) / 2) - special.gammaln(df / 2) - 0.5 * np.log(df * np.pi)
                  - (df + 1) / 2 * np.log1p(t * t / df))


def cornish_fisher(p, df):
    """t quantile for large df by its expansion in 1/df (Abramowitz and
    Stegun 26.7.5, four terms); the first term left out is O(df^-5)."""
    z = special.ndtri(p)
    g1 = (z**3 + z) / 4
    g2 = (5 * z**5 + 16 * z**3 + 3 * z) / 96
    g3 = (3 * z**7 + 19 * z**5 + 17 * z**3 - 15 * z) / 384
    g4 = (79 * z**9 + 776 * z**7 + 1482 * z**5 - 1920 * z**3 - 945 * z) / 92160
    return z + g1 / df + g2 / df**2 + g3 / df**3 + g4 / df**4


def t_quantile(p, df):
    # The incomplete beta function loses digits at large df; the expansion is
    # exact to double precision there (its next term is below 1e-14).
    if df >= 1e4 or (df >= 1e3 and p < 0.9):
        return cornish_fisher(p, df)
    t = stats.t.ppf(p, df)
    central = p - 0.5          # exact for 0.5 <= p < 1
    upper = 1.0 - p            # exact as well
    for _ in range(6):
        if p < 0.9:
            g = 0.5 * special.betainc(0.5, df / 2, t * t / (df + t * t)) - central
        else:
            g = upper - 0.5 * special.betainc(df / 2, 0.5, df / (df + t * t))
        step = g / t_density(t, df)
        t -= step
        if abs(step) <= 1e-17 * abs(t):
            break
    return t


def t_table():
    ps = [0.5005, 0.5008, 0.501, 0.51, 0.55, 0.6, 0.75, 0.9, 0.95, 0.975, 0.99, 0.995, 0.999,
          0.9995, 0.9999, 0.99999, 0.999999, 0.9999995]
    dfs = [0.3, 0.5, 0.75, 1, 1.5, 2, 2.5, 3, 4, 5, 7.3, 10, 15, 20, 30, 50, 100, 300, 1000,
           1e4, 1e5, 1e6, 1e7, 1e8, 1e9]
    return [(p, df, t_quantile(p, df)) for df in dfs for p in ps]


def f_table():
    rows = []
    for d1 in [1, 2, 3, 5, 8, 13, 20, 50]:
        for d2 in [0.5, 1, 2, 3.5, 5, 10, 30, 100, 1e3, 1e4, 1e5, 1e6, 1e8, 3e9, 1e10]:
            for f in [1e-4, 0.01, 0.3, 0.8, 0.99, 1, 1.01, 1.2, 2, 4, 10, 50, 1e3]:
                # P(F > f) = 1 - I_y(d1/2, d2/2) with y = d1 f / (d1 f + d2),
                # which avoids forming 1 - y where y is near 0 or 1.
                y = d1 * f / (d1 * f + d2)
                rows.append((f, d1, d2, stats.beta.sf(y, d1 / 2, d2 / 2)))
    return rows


def beta_table():
    rows = []
    for a in [0.001, 0.1, 0.5, 1, 2, 3.7, 10, 50, 200, 1000, 1e4, 1e5]:
        for b in [0.001, 0.1, 0.5, 1, 2, 5.5, 10, 100, 1000, 1e5]:
            mean = a / (a + b)
            for x in sorted({1e-6, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.999999,
                             min(0.999, max(1e-3, mean)), min(0.999, max(1e-3, mean * 0.9)),
                             min(0.999, max(1e-3, mean * 1.1 if mean < 0.9 else mean))}):
                rows.append((x, a, b, stats.beta.cdf(x, a, b)))
    return rows


def gamma_table():
    rows = []
    for s in [0.01, 0.3, 0.5, 0.9, 1, 1.5, 3, 9.5, 10, 25, 100, 1e3, 1e5, 1e7]:
        for r in [1e-3, 0.1, 0.5, 0.8, 0.95, 1, 1.05, 1.3, 2, 5, 20]:
            x = s * r
            rows.append((x, s, special.gammainc(s, x), special.gammaincc(s, x)))
    for x in [0.05, 0.5, 2, 30]:
        for s in [0.2, 2, 7]:
            rows.append((x, s, special.gammainc(s, x), special.gammaincc(s, x)))
    return rows


def chisq_table():
    rows = []
    for df in [1, 2, 3, 5, 10, 30, 100, 1000]:
        for ncp in [0, 0.5, 2, 10, 80]:
            mean = df + ncp
            for x in [0.01 * mean, 0.3 * mean, 0.7 * mean, mean, 1.3 * mean, 2 * mean, 4 * mean]:
                if ncp == 0:
                    P, Q = special.chdtr(df, x), special.chdtrc(df, x)
                else:
                    P, Q = stats.ncx2.cdf(x, df, ncp), stats.ncx2.sf(x, df, ncp)
                rows.append((x, df, ncp, P, Q))
    return rows


def normal_cdf_table():
    xs = list(np.linspace(-37.5, 8.25, 160)) + [-0.6, -0.3, -1e-5, 0, 1e-5, 0.3, 0.6, 5.6, 5.7]
    return [(x, special.ndtr(x)) for x in sorted(set(xs))]


def normal_log_table():
    xs = list(np.linspace(-60, 60, 121)) + [-5.0001, -4.9999, -0.1, 0.1, 4.9999, 5.0001]
    return [(x, special.log_ndtr(x), special.log_ndtr(-x)) for x in sorted(set(xs))]


def normal_quantile_table():
    ps = [10.0 ** -e for e in [300, 250, 200, 150, 100, 80, 60, 40, 30, 25, 20, 17, 16.5]]
    ps += [10.0 ** -e for e in np.arange(16, 2, -0.5)]
    ps += [0.011, 0.0099, 0.02, 0.05, 0.1, 0.2, 0.3, 0.4, 0.45, 0.49, 0.499]
    ps += [0.501, 0.6, 0.8, 0.9, 0.975, 0.99, 0.999, 0.99999, 0.9999999, 1 - 1e-9, 1 - 1e-12]
    return [(p, special.ndtri(p)) for p in ps]


def main():
    os.makedirs(OUT, exist_ok=True)
    write('t_quantile.csv', ['p', 'df', 't'], t_table())
    write('f_upper_prob.csv', ['f', 'd1', 'd2', 'sf'], f_table())
    write('beta_cdf.csv', ['x', 'a', 'b', 'cdf'], beta_table())
    write('gamma_cdf.csv', ['x', 's', 'P', 'Q'], gamma_table())
    write('chisq_cdf.csv', ['x', 'df', 'ncp', 'P', 'Q'], chisq_table())
    write('normal_cdf.csv', ['x', 'cdf'], normal_cdf_table())
    write('normal_log_cdf.csv', ['x', 'log_cdf', 'log_sf'], normal_log_table())
    write('normal_quantile.csv', ['p', 'z'], normal_quantile_table())


if __name__ == '__main__':
    main()
