// The pooled results of the TEST statement being run, as its table writers
// read them.
//
// A TEST statement of k rows is a problem of order k, which may exceed the
// number of parameters p (a statement may repeat a hypothesis), so its
// results do not live in the parameter-sized records: they get their own,
// sized once per step for the largest statement, plus per-imputation room
// for L theta_j, the diagonal of L Sigma_j L' and L Sigma_j L' itself.
#pragma once

#include <cstdint>

#include "module/syntax/proc_state.hpp"

namespace kav {

struct TestResults {
  int32_t rows;                     /* k of the largest kept TEST statement (maxTestRows), >= 1 */
  int32_t impCapacity;              /* imputations the per-imputation block can serve, >= 0 */
  double *impBlock;                 /* [impCapacity * perImp] testEst, testVar, testCov of each imputation */
  int32_t *varMissing;              /* [rows] 1 when a row's transformed variance is missing somewhere */
  VarianceInfoResult variance;      /* kind 3, count k: Estimate .. FracMiss of the rows */
  ParameterEstimatesResult estimates; /* kind 3, count k; Theta0 holds c */
  double *within;                   /* [rows(rows+1)/2] W of L theta, packed */
  double *between;                  /* [rows(rows+1)/2] B, packed */
  double *total;                    /* [rows(rows+1)/2] T, packed */
  MultStatResult stats;             /* joint F test of the statement */
  const TestRecord *current;        /* the statement whose results these are */
};

// The step's TEST results, made on first use for maxTestRows rows.
TestResults &test_results(ProcState &s);

}  // namespace kav
