#!/usr/bin/python3
# Makes this case from parms_covb: the (X'X)^-1 matrices are its covariance
# matrices scaled by 2^-k in imputation k (exact in binary), and the expected
# values are parms_covb's, because the PARMS= standard error of Intercept is
# the square root of its COVB= variance, so the XPXI= scaling restores them.
import csv
import json

rows = list(csv.reader(open('../parms_covb/lgscovb.csv')))
out = [rows[0]]
for r in rows[1:]:
    scale = 0.5 ** int(r[0])
    out.append(r[:6] + [repr(float(v) * scale) for v in r[6:]])
csv.writer(open('lgsxpxi.csv', 'w', newline=''), lineterminator='\n').writerows(out)

expected = json.load(open('../parms_covb/expected.json'))
expected['case'] = 'parms_xpxi'
expected['note'] = ("The (X'X)^-1 matrices of lgsxpxi.csv are the covariance matrices of parms_covb scaled by 2^-k in "
                    "imputation k; the PARMS= standard error of Intercept is the square root of its variance there, so "
                    "rescaling gives back those matrices and the expected values are those of parms_covb.")
json.dump(expected, open('expected.json', 'w'), indent=2)
