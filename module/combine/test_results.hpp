// The pooled results of the TEST statement being run, as its table writers
// read them.
//
// A TEST statement of k rows is a problem of order k, which may exceed the
// number of parameters p (a statement may repeat a hypothesis), so its
// results do not live in the parameter-sized records: they get their own,
// sized once per step for the largest statement, plus per-imputation room
// for L theta_j and the diagonal of L Sigma_j L'.  The k x k matrices
// (L Sigma_j L' per imputation, and W, B and T) are made only for a statement
// whose WCOV, BCOV, TCOV or MULT asks for them: the rows' own tests need the
// diagonal alone, and whether the rows are dependent is found from the
// parameters' matrices.
#pragma once

#include <cstdint>

#include "module/syntax/proc_state.hpp"

namespace kav {

struct TestResults {
  int32_t rows;                     /* k of the largest kept TEST statement (maxTestRows), >= 1 */
  int64_t impBlockDoubles;          /* doubles of impBlock, >= 0 */
  double *impBlock;                 /* testEst, testVar (and testCov) of each imputation, one after another */
  double *rowWork;                  /* [nModelVars] work vector of the diagonal of L Sigma_j L' */
  int32_t matrixRows;               /* order within, between and total can hold; 0 until a statement needs them */
  const TestRecord *matricesOf;     /* the statement whose testCov the imputations hold, or null */
  int32_t *varMissing;              /* [rows] 1 when a row's transformed variance is missing somewhere */
  VarianceInfoResult variance;      /* count k: Estimate .. FracMiss of the rows */
  ParameterEstimatesResult estimates; /* count k; Theta0 holds c */
  double *within;                   /* [matrixRows(matrixRows+1)/2] W of L theta, packed */
  double *between;                  /* the same for B */
  double *total;                    /* the same for T */
  MultStatResult stats;             /* joint F test of the statement */
  const TestRecord *current;        /* the statement whose results these are */
};

// The step's TEST results, made on first use for maxTestRows rows.
TestResults &test_results(ProcState &s);

}  // namespace kav
