/*
** proc_state.hpp -- the run state of one POOLSTATS step and the records it owns.
**
** A step has exactly one ProcState.  It lives in the driver's frame, is zeroed
** and filled once by run set-up (ResolveStatements), and is then read and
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
** element (a, b) is at min(a,b) + max(a,b)*(max(a,b)+1)/2.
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
  int32_t reserved;
  ImputationResult *next;           /* next record, null at the end of the list */
};

/* Pooled univariate results (64 bytes): one vector of count doubles each. */
struct VarianceInfoResult {
  int32_t kind;                     /* 1 parameter results; 3 reused for a TEST statement */
  int32_t count;                    /* entries of each vector: nParms, or the TEST row count */
  double *Estimate;                 /* pooled estimate (mean over imputations) */
  double *BetVar;                   /* between-imputation variance B */
  double *WinVar;                   /* within-imputation variance W */
  double *TotVar;                   /* total variance T = W + B(1 + 1/m) */
  double *DF;                       /* degrees of freedom, adjusted when EDF= is given */
  double *RIVar;                    /* relative increase in variance r */
  double *FracMiss;                 /* fraction of missing information */
};

/* Pooled estimates with limits and tests (88 bytes). */
struct ParameterEstimatesResult {
  int32_t kind;                     /* 1 parameter results; 3 reused for a TEST statement */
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
  int32_t reserved;
};

/* One CLASS variable (160 bytes, zero-filled, from pool2). */
struct ClassVarRecord {
  KavVarRecord *varRecord;          /* 192-byte copy of the variable's record */
  int32_t words2to15[14];           /* host-read words; set-up leaves them 0 */
  int32_t constant85;               /* the 17th word: 85 */
  int32_t words17to27[11];
  int32_t constantMinus2;           /* the 29th word: -2 */
  int32_t nLevels;                  /* levels met in imputation 1 of the current group, >= 1 after set-up */
  LevelEntry *levels;               /* [nLevels] in ascending key order */
  int32_t *parmOffsets;             /* parameter offsets per level, filled per BY group */
  uint8_t reserved136[24];
};

/* One model effect (216 bytes, zero-filled, from pool2). */
struct EffectRecord {
  const char *effectText;           /* canonical name (not NUL-terminated), effectNameLen bytes */
  int32_t firstParm;                /* index of the effect's first parameter, before response expansion */
  int32_t nEffectParms;             /* parameters of the effect: product of its CLASS level counts, >= 1 */
  int32_t nCont;                    /* continuous variables, repeats counted */
  int32_t reserved20;
  int32_t *contList;                /* [nCont] continuous indices (modelVarContIdx) */
  int32_t nCross;                   /* crossed CLASS variables */
  int32_t reserved36;
  int32_t *crossList;               /* [nCross] CLASS indices, in model-variable order */
  int32_t nNest;                    /* nested CLASS variables (inside parentheses) */
  int32_t reserved52;
  int32_t *nestList;                /* [nNest] CLASS indices, in model-variable order */
  int32_t nClassTotal;              /* nCross + nNest */
  int32_t nameLen;                  /* length of effectText */
  int32_t *crossListAlias;          /* the same list as crossList */
  uint8_t reserved80[136];
};

/* An effect text parsed from a row (PARMS=, PARMINFO=): the same counts and
** lists as an EffectRecord.  Scratch from pool2, given by the caller. */
struct ParsedEffect {
  int32_t nCont;                    /* continuous occurrences */
  int32_t nCross;                   /* crossed CLASS variables */
  int32_t nNest;                    /* nested CLASS variables */
  int32_t nClass;                   /* nCross + nNest */
  int32_t *cont;                    /* [nCont] continuous indices */
  int32_t *cross;                   /* [nCross] CLASS indices */
  int32_t *nest;                    /* [nNest] CLASS indices */
  int32_t *counts;                  /* [2*nModelVars] occurrence counters and nest marks */
};

/* One TEST statement (176 bytes, zero-filled, from pool). */
struct TestRecord {
  int64_t ordinal;                  /* the statement's place among the step's TEST statements, from 1 */
  int64_t labelLen;                 /* length of the label, >= 1 */
  const char *labelText;            /* the label, or a 16-byte buffer holding message 8 */
  int32_t nTokens;                  /* tokens of the statement */
  int32_t invalid;                  /* 1 when a name is not a model variable: the record is dropped */
  const int32_t *tokens;            /* [nTokens] token codes (KAV_TEST_*) */
  const KavNameChunk *names;        /* the term names, in order */
  const double *numbers;            /* coefficients and constants, in order */
  int32_t switch1;                  /* 1 */
  int32_t switchVarianceInfo;       /* 1: gates the TestVarianceInfo table */
  int32_t switch3;                  /* 1 */
  int32_t wcov;                     /* WCOV option of the statement */
  int32_t bcov;                     /* BCOV option */
  int32_t tcov;                     /* TCOV option */
  int32_t mult;                     /* MULT option */
  int32_t nRows;                    /* hypotheses (rows of L), >= 1 once compiled */
  double *coef;                     /* [nRows * nModelVars] L, row-major, zero-filled */
  double *rhs;                      /* [nRows] c: the row reads L[r]*theta = c[r] */
  uint8_t further[64];              /* room for the TEST inference */
  TestRecord *next;                 /* next kept statement, in statement order */
};

/* The shared output row: every column of every table is bound to one field. */
struct OutputRow {
  char DescriptionText[KAV_NAME_WIDTH]; /* ModelInfo Description */
  char ValueText[512];              /* ModelInfo Value */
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
};

struct MultivariateWork;  /* combine/multivariate.hpp */
struct TestResults;       /* combine/test_results.hpp */

/* The run state. */
struct ProcState {
  /* ---- the parse result */
  const KavProcOptions *procOptions; /* option record of the PROC node (with VAR, CLASS, STDERR, MODELEFFECTS) */

  /* ---- data sets */
  KavDataSet *inputData;            /* main input: DATA=, PARMS= or the default data set */
  KavBinding *inputReader;          /* read binding of inputData */
  KavDataSetInfo inputInfo;         /* information area of inputData (name length first) */
  KavDataSet *covData;              /* COVB= or XPXI=; null when neither */
  KavBinding *covReader;
  KavDataSetInfo covInfo;
  KavDataSet *parmInfoData;         /* PARMINFO=; null when not given */
  KavBinding *parmInfoReader;
  KavDataSetInfo parmInfoInfo;

  /* ---- bound row fields */
  double impValue;                  /* current row's _Imputation_ */
  double *classNumValues;           /* [nClassVars] raw value of each numeric CLASS variable */
  char typeValue[8];                /* _TYPE_ (DATA kinds 1..3) */
  char rowName[256];                /* _NAME_, the parameter-name column, or Parameter */
  char effectName[256];             /* Effect of PARMINFO= */
  char **classFmtValues;            /* [nClassVars] kValueWidth-byte formatted values (also of Level/ClassVal columns) */
  ParmName parmNameVar;             /* parameter-name column of the main input */
  ParmName covRowNameVar;           /* parameter-name column of COVB= or XPXI= */
  ParmName parmNameVarCopy;
  ParmName covRowNameVarCopy;
  ParmName nameCandidates[5];       /* PARAMETER, EFFECT, VARIABLE, PARM, ROWNAME */
  int32_t parmInfoHasImp;           /* PARMINFO= has _Imputation_ */
  int32_t stepRc;                   /* the step's return code; only raised */

  /* ---- names and counts */
  int32_t nModelVars;               /* distinct model variables, >= 1 after set-up */
  int32_t nNameSlots;               /* max(nModelVars, variables of covData when parmsKind > 1) */
  int32_t *modelVarNums;            /* [nNameSlots] variable numbers (main input, or covData columns) */
  int32_t *stderrVarNums;           /* [nModelVars] STDERR variable numbers in the main input */
  ParmName *modelVarNames;          /* [nNameSlots] model variable names, in order */
  ParmName *stderrVarNames;         /* [nModelVars] STDERR variable names */
  ParmName *prmColNames;            /* [nNameSlots] Prm columns of COVB= (covbMode 1) */
  ParmName *colColNames;            /* [nNameSlots] Col columns of COVB= (covbMode 2) */
  ParmName *parmNames;              /* [nNameSlots or nParms] parameter names, first form */
  ParmName *parmNamesAlt;           /* second form */
  int32_t nContVars;                /* nModelVars - nClassVars */
  int32_t nClassVars;               /* CLASS variables kept (effect analysis may shrink it) */
  int32_t nParms;                   /* parameters p of the current group, >= 1 */
  int16_t respLabelLen;             /* length of respLabel */
  char respLabel[256];              /* label of the Response column */
  int32_t respWidth;                /* display width of response values, 0..kValueWidth */
  int32_t respVarNum;               /* variable number of ClassVal0 (LINK=LOGIT) */
  char respValue[kValueWidth];      /* bound: the current row's response value */
  ParmName *classVarNames;          /* [nClassVars] in CLASS statement order */
  int32_t *classVarLen;             /* [nClassVars] value length of each CLASS variable */
  int32_t *modelVarClassIdx;        /* [nModelVars] CLASS index, -1 when continuous */
  int32_t *classIsNumeric;          /* [nModelVars] per CLASS index: 1 numeric */
  int32_t *modelVarContIdx;         /* [nModelVars] continuous index, -1 for a CLASS variable */
  int32_t *classVarModelIdx;        /* [nModelVars] CLASS index -> model index, -1 when none */
  int32_t *contModelIdx;            /* [nModelVars] continuous index -> model index */

  /* ---- effects */
  int32_t nEffectTerms;             /* MODELEFFECTS tokens */
  int32_t nEffects;                 /* effects; 0 for a plain list of variables */
  int32_t hasIntercept;             /* LINK=LOGIT and a model variable "Intercept" */
  int32_t maxClassPerEffect;        /* most CLASS variables in one effect */
  int32_t *effectNameLen;           /* [nEffects] */
  int32_t *effectNCont;             /* [nEffects] continuous occurrences */
  int32_t *effectNClass;            /* [nEffects] CLASS variables, crossed plus nested */
  uint8_t *effectNames;             /* [nEffects] 258-byte slots: 16-bit length, 256 characters */
  int32_t nClassRecs;               /* CLASS records */
  ClassVarRecord *classRecs;        /* [nClassRecs] */
  int32_t nEffectRecs;              /* effect records */
  EffectRecord *effectRecs;         /* [nEffectRecs] */
  int32_t *effectSeen;              /* [max(nModelVars, nEffects)] zero-filled per group */
  KavTreeNode **levelTrees;         /* [nClassVars] level set of each CLASS variable */
  KavTreeNode **spareNodes;         /* [nClassVars] node left over by a duplicate key */
  int32_t *strides;                 /* [nClassVars] */
  int32_t *levelIdx;                /* [nClassVars] */

  /* ---- the current BY group */
  int32_t nImp;                     /* imputations read, >= 0 */
  int32_t impMissingNoted;          /* message 348 already given in this group */
  ImputationResult *impList;        /* first record, creation order */
  ImputationResult *impTail;        /* last record (the current record of the row loop) */
  double nObs;                      /* N of TYPE=COV/CORR; missing until the first N row */
  int32_t interceptIdx;             /* parameter index of the intercept (LINK=LOGIT) */
  int32_t nResp;                    /* response levels; 1 without LINK= */
  int32_t *covColOfParm;            /* [nParms] covariance column of each parameter */
  ParmName *respNames;              /* [nResp] response texts, whole (a slot may hold more than 32 characters) */
  ParmName *respNamesU;             /* [nResp] the same with '.' replaced by '_' */
  double *theta0ByParm;             /* [nParms] null value of each parameter */

  /* ---- kinds and switches */
  int32_t dataKind;                 /* 0 none; 1 TYPE=COV; 2 CORR; 3 EST; 4 estimates with STDERR */
  int32_t parmsKind;                /* 0 none; 1 PARMS only; 2 PARMS and XPXI=; 3 PARMS and COVB= */
  int32_t classVarMode;             /* CLASSVAR=: 0 FULL, 1 LEVEL, 2 CLASSVAL */
  int32_t linkKind;                 /* LINK=: 0 NONE, 1 LOGIT, 2 GLOGIT or MLOGIT */
  int32_t covbGiven;                /* COVB= given */
  int32_t covbMode;                 /* 0 STACKING; 1 PARMINFO= given; 2 EFFECTVAR=ROWCOL */
  int32_t xpxiGiven;                /* XPXI= given */
  int32_t nCovCols;                 /* covariance columns of covData, else nModelVars */
  int32_t nTheta0;                  /* THETA0= values */
  int32_t varianceInfoOn;           /* always 1 */
  int32_t covAvailable;             /* a covariance input exists */
  int32_t wcovOn;                   /* WCOV requested and possible */
  int32_t bcovOn;
  int32_t tcovOn;
  int32_t multOn;
  double alpha;                     /* ALPHA=, in (0, 1), 0.05 by default */
  double *theta0Values;             /* [nTheta0] THETA0= values as given */

  /* ---- memory */
  KavMemPool *pool;                 /* kept for the step */
  KavMemPool *pool2;                /* blocks freed one by one */
  KavMemPool *groupPool;            /* per-group records, released when the next group starts */
  int32_t intSize;                  /* 4 */
  int32_t dblSize;                  /* 8 */

  /* ---- row buffers */
  double *rowValues;                /* bound: numeric values of the current row */
  double *rowStdErrValues;          /* bound: STDERR values (DATA kind 4), [nModelVars] */
  double rowEstimate;               /* bound: Estimate (PARMS=) or Row (ROWCOL) */
  double rowStdErr;                 /* bound: StdErr (PARMS=) */
  double edf;                       /* EDF=; missing when not given */

  /* ---- results */
  VarianceInfoResult *varianceResult;       /* pooled univariate results */
  ParameterEstimatesResult *estimatesResult; /* pooled estimates and tests */
  double *wcovMatrix;               /* [nPacked] pooled within covariance */
  double *bcovMatrix;               /* [nPacked] between covariance */
  double *tcovMatrix;               /* [nPacked] total covariance */
  MultStatResult multStat;          /* multivariate test */

  /* ---- per-parameter work space (allocate_parameter_storage) */
  int64_t vecBytes;                 /* 8 * nParms */
  int64_t nPacked;                  /* nParms * (nParms + 1) / 2; 0 when the step reads no covariances */
  int64_t packedBytes;              /* 8 * nPacked */
  int32_t *estMissing;              /* [nParms] estimate missing in some imputation */
  int32_t *varMissing;              /* [nParms] variance missing in some imputation */
  uint8_t *workBytes;               /* [max(nModelVars, nParms)] pivot flags and the like */
  double *workVectors[5];           /* [nParms] each: first five work vectors */
  double *effectRowValues;          /* [nParms] effect covariance table row */
  double *workVectors2[5];          /* [nParms] each: last five work vectors */
  double *workPacked[2];            /* [nPacked] each: work matrices; null with nPacked 0 */
  int32_t *intBlock;                /* second-pool block holding estMissing, varMissing, covColOfParm */
  double *vectorBlock;              /* second-pool block of the thirteen vectors */
  double *resultBlock;              /* second-pool block of the seventeen result vectors */
  double *packedBlock;              /* second-pool block of the five packed matrices */
  int32_t parmNamesCapacity;        /* parmNames slots allocated; grows only when p does */
  int32_t rowVectorCapacity;        /* doubles of row.ParmVector and row.CovRow allocated */

  /* ---- TEST statements */
  int32_t nTests;                   /* TEST statements kept */
  int32_t maxTestRows;              /* most rows of a kept TEST statement */
  int32_t testParmLabelWidth;       /* longest TEST label */
  const KavStatement *stmtList;     /* the parse result's statement list */
  TestRecord *testsHead;            /* first kept TEST record */
  TestRecord *testsTail;            /* last TEST record */
  ParmName *testPrmNames;           /* [maxTestRows] "TestPrm1", "TestPrm2", ... */

  /* ---- output */
  char dfLabel[8];                  /* "DF      " */
  char parmLabelText[KAV_NAME_WIDTH]; /* a blank followed by the text of message 5 */
  char *parmTextBuffer;             /* [(w + 1) * nModelVars] blanks */
  int32_t nameWidth;                /* width of the Parm and Effect columns, 8..32 */
  int32_t descWidth;                /* ModelInfo Description width, <= 32 */
  int32_t valueWidth;               /* ModelInfo Value width: the longest value shown, at least 12 */
  int32_t prmLabelWidth;            /* 4, 5 or 6 */
  int32_t testRowLabelWidth;        /* TEST Parm width: 8, 9 or 10 */
  uint8_t *varFlags;                /* [max(nModelVars, nEffectTerms)] output flags */
  char parmText[KAV_NAME_WIDTH];    /* the output row's Parm text, blank at set-up */
  char **outTexts;                  /* [nModelVars] 256-byte output texts */
  double *outValues;                /* [nModelVars] output values */
  OutputRow row;                    /* the row every column is bound to */
  OutputTables tables;              /* the output objects */

  /* ---- multivariate and TEST pooling */
  MultivariateWork *multWork;       /* sweep and trace work space for the largest order met; null until used */
  TestResults *testResults;         /* results of the TEST statement being run; null until used */
};

static_assert(sizeof(VarianceInfoResult) == 64, "VarianceInfo result record");
static_assert(sizeof(ParameterEstimatesResult) == 88, "ParameterEstimates result record");
static_assert(sizeof(ClassVarRecord) == 160, "CLASS record");
static_assert(offsetof(ClassVarRecord, constant85) == 64, "17th word of the CLASS record");
static_assert(offsetof(ClassVarRecord, constantMinus2) == 112, "29th word of the CLASS record");
static_assert(sizeof(EffectRecord) == 216, "effect record");
static_assert(sizeof(TestRecord) == 176, "TEST record");

}  // namespace kav
