/*
** proc_state.hpp -- the run state of one POOLSTATS step and the records it owns.
**
** A step has exactly one ProcState.  It lives in the driver's frame, is zeroed
** and filled once by run set-up (resolve_statements), and is then read and
** updated by every reader, the pooling and the table writers for each BY group
** until the step ends.  Everything it points to comes from the step's host
** pools: `pool` for what lasts the whole step, `pool2` for blocks that are
** released one by one when a BY group rebuilds them.
**
** The records below are plain structs with no constructors: they are made by
** zero-filled pool allocations, so a freshly allocated record is all zeros and
** all null pointers.  Counts, indices and switches are 32-bit signed integers;
** switches are 0 or 1.  Texts are fixed-width and blank-padded with a separate
** length.  A "missing" double is any double whose exponent bits are all ones;
** the module writes the host's missing value (KAV_MISSING_BITS).
**
** Packed symmetric matrices of order n hold the lower triangle row by row:
** element (a, b) is at min(a,b) + max(a,b)*(max(a,b)+1)/2.  Their order is
** kept below 2^16 (kMaxMatrixOrder), so that every offset fits a 32-bit index.
**
** The record order below has no external meaning: nothing outside the
** module reads ProcState.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavpools/kavpools.h"

namespace kav {

/* Bytes of a bound CLASS or Response value: values are read, compared and
** kept whole up to this width. */
inline constexpr int32_t kValueWidth = 256;

/* The largest order of a packed matrix. */
inline constexpr int32_t kMaxMatrixOrder = 65535;

/* Offset of element (i, j) in a packed symmetric matrix, and the entries of
** one of order n (64 bits wide, as block sizes are). */
inline int32_t packed_index(int32_t i, int32_t j) {
  const int32_t low = i < j ? i : j, high = i < j ? j : i;
  return static_cast<int32_t>(low + static_cast<int64_t>(high) * (high + 1) / 2);
}
inline int64_t packed_count(int32_t n) { return static_cast<int64_t>(n) * (n + 1) / 2; }

/* A name slot: a length and a 32-character blank-padded buffer. */
struct ParmName {
  int16_t length;                   /* characters of the name, 0..32 */
  char *text;                       /* 32 bytes: the name, then blanks */
};

/* The imputation results of one imputation of the current BY group.  Made by
** the readers (record_for_row, or the estimate reader), linked in creation
** order; est, var and cov start all missing. */
struct ImputationResult {
  double *est;                      /* [nParms] parameter estimates */
  double *var;                      /* [nParms] standard errors while reading, variances afterwards */
  double *cov;                      /* [nPacked] packed within-imputation covariance, all missing until read; null when the step reads no covariances */
  double *testEst;                  /* [k] TEST: L*theta of the statement being pooled (k its rows); null until the TEST inference attaches its room */
  double *testVar;                  /* [k] TEST: diagonal of L*Sigma*L'; null until attached */
  double *testCov;                  /* [k(k+1)/2] TEST: packed L*Sigma*L'; null until attached */
  int32_t impNumber;                /* the imputation number this record stands for, >= 1 */
  ImputationResult *next;           /* next record, null at the end of the list */
  size_t nValues;                   /* doubles of the block after the record: 2 nParms + nPacked when made */
};

/* Pooled univariate results: one vector of count doubles each. */
struct VarianceInfoResult {
  int32_t count;                    /* entries of each vector: nParms, or the TEST row count */
  double *Estimate;                 /* pooled estimate (mean over imputations) */
  double *BetVar;                   /* between-imputation variance B */
  double *WinVar;                   /* within-imputation variance W */
  double *TotVar;                   /* total variance T = W + B(1 + 1/m) */
  double *DF;                       /* degrees of freedom, adjusted when EDF= is given */
  double *RIVar;                    /* relative increase in variance r */
  double *FracMiss;                 /* fraction of missing information */
};

/* Pooled estimates with limits and tests. */
struct ParameterEstimatesResult {
  int32_t count;                    /* nModelVars for parameters; the TEST row count for a test */
  double *Estimate;                 /* pooled estimate */
  double *StdErr;                   /* sqrt(TotVar) when TotVar > 0, else TotVar */
  double *LCLMean;                  /* lower confidence limit */
  double *UCLMean;                  /* upper confidence limit */
  double *DF;                       /* degrees of freedom (copy) */
  double *Min;                      /* smallest estimate over the imputations */
  double *Max;                      /* largest estimate over the imputations */
  double *Theta0;                   /* null value; the constants c for a TEST statement */
  double *tValue;                   /* (Estimate - Theta0) / StdErr */
  double *Probt;                    /* two-sided p-value of tValue */
};

/* Multivariate statistics of the pooled covariance test. */
struct MultStatResult {
  double AvgVar;                    /* average relative increase in variance r-bar, >= 0 */
  double NumDF;                     /* numerator degrees of freedom: p, or the TEST row count */
  double DenDF;                     /* denominator degrees of freedom; missing when r-bar <= 0 */
  double FValue;                    /* Q / NumDF */
  double ProbF;                     /* upper F probability; missing when r-bar <= 0 */
};

/* One level of a CLASS variable in the current BY group. */
struct LevelEntry {
  double value;                     /* numeric CLASS variable: the level's value (the number its text spells for text levels) */
  const char *text;                 /* character CLASS variable: the level text (not NUL-terminated) */
  int32_t length;                   /* length of text, blanks on either side removed, 0..kValueWidth */
};

/* The levels of one CLASS variable (zero-filled, from pool2). */
struct ClassVarRecord {
  int32_t nLevels;                  /* levels met in imputation 1 of the current group, >= 1 after set-up */
  LevelEntry *levels;               /* [nLevels] in ascending key order */
};

/* One model effect (zero-filled, from pool2). */
struct EffectRecord {
  const char *effectText;           /* canonical name (not NUL-terminated), effectNameLen bytes */
  int32_t firstParm;                /* index of the effect's first parameter, before response expansion */
  int32_t nEffectParms;             /* parameters of the effect: product of its CLASS level counts, >= 1 */
  int32_t nCont;                    /* continuous variables, repeats counted */
  int32_t *contList;                /* [nCont] continuous indices (modelVarContIdx) */
  int32_t nCross;                   /* crossed CLASS variables */
  int32_t *crossList;               /* [nCross] CLASS indices, in model-variable order */
  int32_t nNest;                    /* nested CLASS variables (inside parentheses) */
  int32_t *nestList;                /* [nNest] CLASS indices, in model-variable order */
  int32_t nClassTotal;              /* nCross + nNest */
  int32_t nameLen;                  /* length of effectText */
};

/* An effect text parsed from a row (PARMS=, PARMINFO=): the same counts and
** lists as an EffectRecord.  Scratch from pool2, given by the caller. */
struct ParsedEffect {
  int32_t nCont;                    /* continuous occurrences */
  int32_t nCross;                   /* crossed CLASS variables */
  int32_t nNest;                    /* nested CLASS variables */
  int32_t *cont;                    /* [nCont] continuous indices */
  int32_t *cross;                   /* [nCross] CLASS indices */
  int32_t *nest;                    /* [nNest] CLASS indices */
  int32_t *counts;                  /* [2*nModelVars] occurrence counters and nest marks */
};

/* One TEST statement (zero-filled, from pool). */
struct TestRecord {
  int64_t ordinal;                  /* the statement's place among the step's TEST statements, from 1 */
  int64_t labelLen;                 /* length of the label, >= 1 */
  const char *labelText;            /* the label, or a 16-byte buffer holding message 8 */
  int32_t nTokens;                  /* tokens of the statement */
  int32_t invalid;                  /* 1 when a name is not a model variable: the record is dropped */
  const int32_t *tokens;            /* [nTokens] token codes (KAV_TEST_*) */
  const KavNameChunk *names;        /* the term names, in order */
  const double *numbers;            /* coefficients and constants, in order */
  int32_t wcov;                     /* WCOV option of the statement */
  int32_t bcov;                     /* BCOV option */
  int32_t tcov;                     /* TCOV option */
  int32_t mult;                     /* MULT option */
  int32_t nRows;                    /* hypotheses (rows of L), >= 1 once compiled */
  double *coef;                     /* [nRows * nModelVars] L, row-major, zero-filled */
  double *rhs;                      /* [nRows] c: the row reads L[r]*theta = c[r] */
  TestRecord *next;                 /* next kept statement, in statement order */
};

/* The shared output row: every column of every table is bound to one field. */
struct OutputRow {
  char DescriptionText[KAV_NAME_WIDTH]; /* ModelInfo Description */
  char ValueText[KAV_DATA_SET_NAME_MAX]; /* ModelInfo Value: a data set's name, whole */
  char *ParmText;                   /* [parmTextSize] Parm of the main tables; Effect of the effect covariance tables */
  char TestParmText[KAV_NAME_WIDTH]; /* Parm of the TEST tables */
  char *ResponseText;               /* [responseTextSize] Response */
  double Slot[10];                  /* the numeric columns, Slot0..Slot9 */
  double NImputeValue;              /* NImpute */
  double *ParmVector;               /* [max(p, nClassVars)] TestSpec coefficients; numeric CLASS columns */
  char **ClassTexts;                /* [nClassVars] buffers of classTextSizes bytes: character CLASS columns */
  double *CovRow;                   /* [p] ColVars of the effect covariance tables */
  double RowNumber;                 /* Row of the effect covariance tables */
  int32_t parmTextSize;             /* bytes of ParmText, >= 32; grows for a BY group with longer names */
  int32_t responseTextSize;         /* bytes of ResponseText, >= 32 */
  int32_t *classTextSizes;          /* [nClassVars] bytes of each ClassTexts buffer, >= 32 */
};

/* What the columns of a per-group definition were made from, all that can
** change from one BY group to the next; a group whose columns would come out
** the same keeps the definition.  Zero: not defined yet. */
struct TableLayout {
  const char *parmText;             /* bound by Parm (Effect) */
  const char *responseText;         /* bound by Response; null when there is none */
  const double *classNumbers;       /* ParmVector, bound by the numeric CLASS columns */
  const double *covRow;             /* CovRow, bound by the ColVars of an effect covariance table */
  int32_t parmWidth;                /* width of Parm (Effect) */
  int32_t responseWidth;            /* width of Response */
  int32_t colColumns;               /* ColVars columns of an effect covariance table */
  bool operator==(const TableLayout &) const = default;
};

/* The table objects of the output system. */
struct OutputTables {
  KavObject *root;                  /* rpx root */
  KavObject *manager;               /* the output manager, owns every definition */
  KavObject *modelInfo;             /* ModelInfo definition, whole run */
  KavObject *multStat;              /* MultStat definition; null unless multOn */
  KavObject *testSpec;              /* TEST definitions; null unless nTests */
  KavObject *testVarianceInfo;
  KavObject *testParameterEstimates;
  KavObject *testMultStat;
  KavObject *varianceInfo;          /* VarianceInfo definition of the current BY group */
  KavObject *parameterEstimates;    /* ParameterEstimates definition of the current BY group */
  KavObject *effectCov[3];          /* WCov, BCov, TCov effect definitions of the current group; null when off */
  TableLayout varianceInfoLayout;   /* what varianceInfo was last defined with */
  TableLayout parameterEstimatesLayout;
  TableLayout effectCovLayout[3];
  /* _nimpute_ as last set on varianceInfo and parameterEstimates; 0: not
  ** since they were defined */
  int32_t varianceInfoImputations;
  int32_t parameterEstimatesImputations;
  /* The Description of each ModelInfo row and the message it was made from
  ** (0: none yet): the texts are the step's, the same for every BY group. */
  int32_t modelInfoMessages[4];
  char modelInfoTexts[4][KAV_NAME_WIDTH];
  /* The Value of the imputations row and the count it shows (0: none yet),
  ** formatted again only when a group's count differs. */
  int32_t modelInfoImputations;
  char modelInfoImputationsText[KAV_DATA_SET_NAME_MAX];
};

struct MultivariateWork;  /* combine/multivariate.hpp */
struct TestResults;       /* combine/test_results.hpp */

/* What the main input holds: DATA= of TYPE=COV, CORR or EST, DATA= with
** STDERR, or none (PARMS= is the main input). */
enum DataKind : int32_t { kDataNone, kDataCov, kDataCorr, kDataEst, kDataStdErr };
inline bool is_type_data(DataKind k) { return k == kDataCov || k == kDataCorr || k == kDataEst; }

/* Where the covariances of a PARMS= input come from: none given yet (DATA=),
** none at all, XPXI= or COVB=. */
enum ParmsKind : int32_t { kParmsNone, kParmsOnly, kParmsXpxi, kParmsCovb };

/* How COVB= rows name their parameter: stacked by name, through PARMINFO=
** Prm columns, or by EFFECTVAR=ROWCOL Row numbers. */
enum CovbMode : int32_t { kCovbStacking, kCovbParmInfo, kCovbRowCol };

/* LINK=: none, cumulative logit, generalized logit (GLOGIT, MLOGIT). */
enum LinkKind : int32_t { kLinkNone, kLinkLogit, kLinkGlogit };

/* CLASSVAR=: levels in the CLASS columns (FULL), in a Level column, or in a
** ClassVal column. */
enum ClassVarMode : int32_t { kClassVarFull, kClassVarLevel, kClassVarClassVal };

/* The run state, in the order the step fills it: the options set-up reads,
** the inputs it opens, the model it builds, then per BY group the bound row,
** the imputation list and its storage, the pooled results and the output. */
struct ProcState {
  /* ---- options (set-up) */
  const KavStatement *stmtList;     /* the parse result's statement list */
  const KavProcOptions *procOptions; /* option record of the PROC node (with VAR, CLASS, STDERR, MODELEFFECTS) */
  DataKind dataKind;
  ParmsKind parmsKind;
  ClassVarMode classVarMode;
  LinkKind linkKind;
  CovbMode covbMode;
  int32_t covbGiven;                /* COVB= given */
  int32_t xpxiGiven;                /* XPXI= given */
  double alpha;                     /* ALPHA=, in (0, 1), 0.05 by default */
  double edf;                       /* EDF=; missing when not given */
  int32_t nTheta0;                  /* THETA0= values */
  double *theta0Values;             /* [nTheta0] THETA0= values as given */
  int32_t covAvailable;             /* a covariance input exists */
  int32_t wcovOn;                   /* WCOV requested and possible */
  int32_t bcovOn;
  int32_t tcovOn;
  int32_t multOn;
  int32_t stepRc;                   /* the step's return code; only raised */

  /* ---- memory */
  KavMemPool *pool;                 /* kept for the step */
  KavMemPool *pool2;                /* blocks freed one by one */
  KavMemPool *groupPool;            /* per-group records, filled again by the next group (imputations.cpp) */

  /* ---- inputs (set-up) */
  KavDataSet *inputData;            /* main input: DATA=, PARMS= or the default data set */
  KavBinding *inputReader;          /* read binding of inputData */
  KavDataSetInfo inputInfo;         /* information area of inputData (name length first) */
  KavDataSet *covData;              /* COVB= or XPXI=; null when neither */
  KavBinding *covReader;
  KavDataSetInfo covInfo;
  KavDataSet *parmInfoData;         /* PARMINFO=; null when not given */
  KavBinding *parmInfoReader;
  KavDataSetInfo parmInfoInfo;
  int32_t parmInfoHasImp;           /* PARMINFO= has _Imputation_ */
  ParmName parmNameVar;             /* parameter-name column of the main input */
  ParmName covRowNameVar;           /* parameter-name column of COVB= or XPXI= */
  ParmName nameCandidates[5];       /* PARAMETER, EFFECT, VARIABLE, PARM, ROWNAME */
  int32_t nCovCols;                 /* covariance columns of covData, else nModelVars */

  /* ---- model: variables (set-up) */
  int32_t nModelVars;               /* distinct model variables, >= 1 after set-up */
  int32_t nNameSlots;               /* max(nModelVars, variables of covData when parmsKind > kParmsOnly) */
  int32_t *modelVarNums;            /* [nNameSlots] variable numbers (main input, or covData columns) */
  int32_t *stderrVarNums;           /* [nModelVars] STDERR variable numbers in the main input */
  ParmName *modelVarNames;          /* [nNameSlots] model variable names, in order */
  ParmName *stderrVarNames;         /* [nModelVars] STDERR variable names */
  ParmName *prmColNames;            /* [nNameSlots] Prm columns of COVB= (kCovbParmInfo) */
  ParmName *colColNames;            /* [nNameSlots] Col columns of COVB= (kCovbRowCol) */
  int32_t nClassVars;               /* CLASS variables kept (effect analysis may shrink it) */
  ParmName *classVarNames;          /* [nClassVars] in CLASS statement order */
  int32_t *classVarLen;             /* [nClassVars] value length of each CLASS variable */
  int32_t *modelVarClassIdx;        /* [nModelVars] CLASS index, -1 when continuous */
  int32_t *classIsNumeric;          /* [nClassVars] per CLASS index: 1 numeric */
  int32_t *modelVarContIdx;         /* [nModelVars] continuous index, -1 for a CLASS variable */
  int32_t *classVarModelIdx;        /* [nClassVars] CLASS index -> model index, -1 when none */
  int32_t *contModelIdx;            /* [nModelVars] continuous index -> model index */
  int16_t respLabelLen;             /* length of respLabel */
  char respLabel[256];              /* label of the Response column */
  int32_t respWidth;                /* display width of response values, 0..kValueWidth */
  int32_t respVarNum;               /* variable number of ClassVal0 (LINK=LOGIT) */

  /* ---- model: effects (set-up) */
  int32_t nEffectTerms;             /* MODELEFFECTS tokens */
  int32_t nEffects;                 /* effects; 0 for a plain list of variables */
  int32_t hasIntercept;             /* LINK=LOGIT and a model variable "Intercept" */
  int32_t maxClassPerEffect;        /* most CLASS variables in one effect */
  int32_t *effectNameLen;           /* [nEffects] */
  uint8_t *effectNames;             /* [nEffects] 258-byte slots: 16-bit length, 256 characters */
  ClassVarRecord *classRecs;        /* [nClassVars] levels of each CLASS variable, filled per BY group */
  int32_t nEffectRecs;              /* effect records */
  EffectRecord *effectRecs;         /* [nEffectRecs] */
  int32_t *effectSeen;              /* [max(nModelVars, nEffects)] zero-filled per group */

  /* ---- model: TEST statements (set-up) */
  int32_t nTests;                   /* TEST statements kept */
  int32_t maxTestRows;              /* most rows of a kept TEST statement */
  int32_t testParmLabelWidth;       /* longest TEST label */
  TestRecord *testsHead;            /* first kept TEST record */
  TestRecord *testsTail;            /* last TEST record */
  ParmName *testPrmNames;           /* [maxTestRows] "TestPrm1", "TestPrm2", ... */

  /* ---- group data: the bound row */
  double impValue;                  /* current row's _Imputation_ */
  double *classNumValues;           /* [nClassVars] raw value of each numeric CLASS variable */
  char typeValue[8];                /* _TYPE_ (TYPE= data) */
  char rowName[256];                /* _NAME_, the parameter-name column, or Parameter */
  char effectName[256];             /* Effect of PARMINFO= */
  char **classFmtValues;            /* [nClassVars] kValueWidth-byte formatted values (also of Level/ClassVal columns) */
  char respValue[kValueWidth];      /* the current row's response value */
  double *rowValues;                /* numeric values of the current row */
  double *rowStdErrValues;          /* STDERR values (kDataStdErr), [nModelVars] */
  double rowEstimate;               /* Estimate (PARMS=) or Row (ROWCOL) */
  double rowStdErr;                 /* StdErr (PARMS=) */

  /* ---- group data: levels and parameters */
  KavTreeNode **levelTrees;         /* [nClassVars] level set of each CLASS variable */
  KavTreeNode **spareNodes;         /* [nClassVars] node left over by a duplicate key */
  int32_t *levelCounts;             /* [nClassVars] levels inserted into each level set so far */
  int32_t nResp;                    /* response levels; 1 without LINK= */
  ParmName *respNames;              /* [nResp] response texts, whole (a slot may hold more than 32 characters) */
  ParmName *respNamesU;             /* [nResp] the same with '.' replaced by '_' */
  int32_t interceptIdx;             /* parameter index of the intercept (LINK=LOGIT) */
  int32_t nParms;                   /* parameters p of the current group, >= 1 */
  ParmName *parmNames;              /* [nNameSlots or nParms] parameter names, first form */
  ParmName *parmNamesAlt;           /* second form */
  int32_t parmNamesCapacity;        /* parmNames slots allocated; grows only when p does */
  int32_t *covColOfParm;            /* [nParms] covariance column of each parameter */
  double *theta0ByParm;             /* [nParms] null value of each parameter */

  /* ---- group data: the imputations */
  int32_t nImp;                     /* imputations read, >= 0 */
  int32_t impMissingNoted;          /* message 348 already given in this group */
  ImputationResult *impList;        /* first record, creation order */
  ImputationResult *impTail;        /* last record (the current record of the row loop) */
  ImputationResult *spareImps;      /* records of earlier groups, kept for the next ones */
  double nObs;                      /* N of TYPE=COV/CORR; missing until the first N row */

  /* ---- group data: per-parameter storage (allocate_parameter_storage) */
  int64_t nPacked;                  /* nParms * (nParms + 1) / 2; 0 when the step reads no covariances */
  int32_t *estMissing;              /* [nParms] estimate missing in some imputation */
  int32_t *varMissing;              /* [nParms] variance missing in some imputation */
  int32_t *intBlock;                /* second-pool block holding estMissing, varMissing, covColOfParm */
  double *vectorBlock;              /* second-pool block holding rowStdErrValues and theta0ByParm */
  double *resultBlock;              /* second-pool block of the seventeen result vectors */
  double *packedBlock;              /* second-pool block of the three pooled matrices */

  /* ---- results */
  VarianceInfoResult *varianceResult;       /* pooled univariate results */
  ParameterEstimatesResult *estimatesResult; /* pooled estimates and tests */
  double *wcovMatrix;               /* [nPacked] pooled within covariance */
  double *bcovMatrix;               /* [nPacked] between covariance */
  double *tcovMatrix;               /* [nPacked] total covariance */
  MultStatResult multStat;          /* multivariate test */
  MultivariateWork *multWork;       /* sweep and trace work space for the largest order met; null until used */
  TestResults *testResults;         /* results of the TEST statement being run; null until used */

  /* ---- output */
  int32_t nameWidth;                /* width of the Parm and Effect columns, 8..32 */
  int32_t descWidth;                /* ModelInfo Description width, <= 32 */
  int32_t valueWidth;               /* ModelInfo Value width: the longest value shown, at least 12 */
  int32_t testRowLabelWidth;        /* TEST Parm width: 8, 9 or 10 */
  int32_t rowVectorCapacity;        /* doubles of row.ParmVector and row.CovRow allocated */
  OutputRow row;                    /* the row every column is bound to */
  OutputTables tables;              /* the output objects */
};

}  // namespace kav
