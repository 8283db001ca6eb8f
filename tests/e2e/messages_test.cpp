// Every message of set-up, the input bindings, the DATA= readers, the BY-group
// loop, the univariate pooling, the TEST statements and the effect models,
// produced from a small program and data set through the poolstats command:
// the message with its insertions, the step's return code, and its effect on
// the tables (a note or warning keeps them, a group fault skips the group, a
// fatal rule ends the step before any table).
#include <algorithm>

#include "poolstats_run.hpp"

namespace kav::e2e {
namespace {

// How far the tables are expected to get. The test reads it in two places: Kept requires a
// VarianceInfo table, and the other two require that there is none. What separates StepEnded from
// GroupSkipped is the severity demanded of the message, ERROR for the first and WARNING for the
// second when the return code is above zero.
enum class Effect { Kept, GroupSkipped, StepEnded };

// One row of the table in cases(). Rows are brace-initialised by position, so a field added
// anywhere but at the end shifts the values of the existing rows. The id also becomes the last
// part of the test's name, so it must be unique and made of letters, digits and underscores.
struct MessageCase {
  const char *id;
  std::vector<File> files;
  // A borrowed pointer: the record does not own the text. Most rows pass a literal;
  // effect_name_past_256 passes c_str() of a static string, which has to live as long as the table
  // does.
  const char *program;
  // The step may issue further messages beside this one; the test looks up this number and does
  // not examine the rest.
  int number;                        // the message expected
  // Each text is searched for on its own as a plain substring, in no order. A short one such as
  // "1" is met by any 1 in the message, so where the position matters the row includes
  // neighbouring words, as in "variable Col1," or "variable a ".
  std::vector<std::string> inserts;  // texts the message must show
  // Compared for equality with the step's code, not as a minimum. It also decides whether severity
  // is tested: a row with Kept and 0 leaves the severity unchecked, as for the note in var_note.
  int returnCode;
  Effect effect;
  // The default lets rows leave this out. When it is given, none of the step's tables may bear one
  // of these names, even though VarianceInfo must still be there: parms_mult keeps its pooling but
  // must not write MultStat.
  std::vector<std::string> absentTables = {};  // tables a warning must have kept out
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const MessageCase &c, std::ostream *out) { *out << c.id; }

// Estimates and standard errors of two parameters, three imputations.
constexpr const char *kEst =
    "_Imputation_,a,b,se_a,se_b,name\n1,1.0,2.0,0.5,0.4,x\n2,1.2,2.1,0.5,0.4,x\n3,0.9,1.8,0.6,0.5,x\n";
// A TYPE=EST data set of two parameters, two imputations.
constexpr const char *kTypeEst =
    "_Imputation_,_TYPE_,_NAME_,a,b\n"
    "1,PARMS,,1.0,2.0\n1,COV,a,0.25,0.01\n1,COV,b,0.01,0.16\n"
    "2,PARMS,,1.2,2.1\n2,COV,a,0.26,0.02\n2,COV,b,0.02,0.17\n";
// A PARMS= table of two parameters, two imputations.
constexpr const char *kParms =
    "_Imputation_,Parameter,Estimate,StdErr\n1,a,1.0,0.5\n1,b,2.0,0.4\n2,a,1.2,0.5\n2,b,2.1,0.4\n";

// kParms with one character column, se, that a STDERR statement may name.
constexpr const char *kParmsTextSe =
    "_Imputation_,Parameter,Estimate,StdErr,se\n1,a,1.0,0.5,x\n1,b,2.0,0.4,x\n2,a,1.2,0.5,x\n2,b,2.1,0.4,x\n";
// An Intercept and x, with neither ClassVal0 nor Response.
constexpr const char *kInterceptParms =
    "_Imputation_,Parameter,Estimate,StdErr\n1,Intercept,1,0.5\n1,x,2,0.4\n2,Intercept,1.1,0.5\n2,x,2.2,0.4\n";
// Intercept and a CLASS variable a (levels p, q), two imputations, and a
// PARMINFO= table naming their Prm columns.
constexpr const char *kClassParms =
    "_Imputation_,Effect,a,Estimate,StdErr\n"
    "1,Intercept,,1.0,0.5\n1,a,p,0.3,0.2\n1,a,q,0.1,0.2\n2,Intercept,,1.2,0.5\n2,a,p,0.4,0.2\n2,a,q,0.2,0.2\n";
// The map is complete: Intercept has a blank under a because it has no CLASS level, and p and q
// each have their own Prm name. The case using it therefore turns on its COVB= columns, which are
// called Intercept, ap and aq where Prm names are expected.
constexpr const char *kClassParmInfo = "Parameter,Effect,a\nPrm1,Intercept,\nPrm2,a,p\nPrm3,a,q\n";

// COVB= matrices for kParms.
constexpr const char *kCovb =
    "_Imputation_,Parameter,a,b\n1,a,0.25,0.01\n1,b,0.01,0.16\n2,a,0.25,0.02\n2,b,0.02,0.16\n";

// kClassParms with the level q of a tied across the two imputations, and COVB=
// matrices for it with Prm columns: Prm1 Intercept, Prm2 a p, Prm3 a q.
constexpr const char *kClassParmsTiedQ =
    "_Imputation_,Effect,a,Estimate,StdErr\n"
    "1,Intercept,,1.0,0.5\n1,a,p,0.3,0.2\n1,a,q,0.1,0.2\n"
    "2,Intercept,,1.2,0.5\n2,a,p,0.4,0.2\n2,a,q,0.1,0.2\n";
// Each imputation has a full symmetric 3 x 3 matrix whose diagonal agrees with the standard errors
// of kClassParmsTiedQ: 0.5 squared is 0.25 and 0.2 squared is 0.04. With the matrices consistent,
// the PARMINFO= cases differ from each other just in the rows of their map.
constexpr const char *kPrmCovb =
    "_Imputation_,Parameter,Prm1,Prm2,Prm3\n"
    "1,Prm1,0.25,0.01,0.01\n1,Prm2,0.01,0.04,0.01\n1,Prm3,0.01,0.01,0.04\n"
    "2,Prm1,0.25,0.01,0.01\n2,Prm2,0.01,0.04,0.01\n2,Prm3,0.01,0.01,0.04\n";
// Puts the header before the rows of a PARMINFO= table, so a case states only its mapping. Rows
// must each end in a newline and have three fields, the last one blank for Intercept.
std::string parminfo(const char *rows) { return std::string("Parameter,Effect,a\n") + rows; }
// Shared by the three cases that vary the PARMINFO= rows: an extra Prm7, no row for Prm1, no row
// for Prm3. The names p, c and i must match the files p.csv, c.csv and i.csv of those cases.
constexpr const char *kPrmProgram =
    "proc poolstats parms=p covb=c parminfo=i; class a; modeleffects Intercept a; run;";

// Puts the header before the rows of a special TYPE= data set with variables a and b. A row has
// five fields: imputation, _TYPE_, _NAME_ and the two values. PARMS, N, MEAN and STD rows leave
// _NAME_ blank, hence the double comma in "1,N,,50,50"; COV and CORR rows name their matrix row
// there.
std::string type_data(const char *rows) { return std::string("_Imputation_,_TYPE_,_NAME_,a,b\n") + rows; }

// A PARMS= table of one CLASS variable a with n levels in imputation 1.
std::string one_class_levels(int n) {
  // The a in the header is the CLASS variable; the a in each row below stands in the Effect column
  // and names the effect.
  std::string rows = "_Imputation_,Effect,a,Estimate,StdErr\n";
  // Each row has a new level, l0, l1 and so on, so n rows make n parameters. A packed triangle of
  // n parameters has n(n+1)/2 cells: 65535 gives 2147450880, still within a signed 32-bit integer,
  // and 65536 gives 2147516416, which is 32769 above its maximum. The size used by the caller is
  // thus the smallest that crosses the limit, and lowering it would lose the case.
  for (int i = 0; i < n; ++i) rows += "1,a,l" + std::to_string(i) + ",1,0.5\n";
  return rows;
}

// CLASS variables a, b, c, d with n levels each in imputation 1.
std::string many_levels(int n) {
  // Four CLASS columns are filled from the same rows, so the file grows with n while the full
  // crossing of the four grows with n to the fourth power.
  std::string rows = "_Imputation_,Effect,a,b,c,d,Estimate,StdErr\n";
  // Row i puts the same level in all four columns, which gives every variable n levels from n
  // rows. The size is the smallest that crosses a signed 32-bit count: 215 levels give 2136750625
  // combinations, below 2147483647, while 216 give 2176782336. The rows name the effect a; the
  // crossing comes from the program's MODELEFFECTS statement.
  for (int i = 0; i < n; ++i) rows += "1,a,l" + std::to_string(i) + ",l" + std::to_string(i) + ",l" + std::to_string(i) + ",l" + std::to_string(i) + ",1,0.5\n";
  return rows;
}


// Builds the table once, on the first call, and hands out a reference to it. The function's
// statics are initialised in the order they are written, so a string used by a row must be
// declared above the table, and one built from another string must come after it.
const std::vector<MessageCase> &cases() {
  // Means and matrices are complete in both imputations, so the absent N rows are the one thing
  // left to report.
  static const std::string covMissingN = type_data("1,MEAN,,1,2\n1,COV,a,4,1\n1,COV,b,1,9\n2,MEAN,,1,2\n2,COV,a,4,1\n2,COV,b,1,9\n");
  // Row b is absent and the b cell of row a is blank, so the a,b element has no value in either
  // half of the matrix and b has no diagonal. N and MEAN are given, which leaves COV as the item
  // message 350 must name.
  static const std::string covLower = type_data("1,N,,50,50\n1,MEAN,,1,2\n1,COV,a,4,\n");
  // Imputation 2 is complete and imputation 1 lacks its MEAN row, so the message has to name 1 and
  // cannot be satisfied by a check of the last imputation read.
  static const std::string covNoMean = type_data("1,N,,50,50\n1,COV,a,4,1\n1,COV,b,1,9\n2,N,,50,50\n2,MEAN,,1,2\n2,COV,a,4,1\n2,COV,b,1,9\n");
  // Both imputations have PARMS rows but the first has no matrix rows at all. The message is
  // expected to say COVB here, although the rows in the data are of _TYPE_ COV.
  static const std::string estNoRows = type_data("1,PARMS,,1,2\n2,PARMS,,1,2\n2,COV,a,4,1\n2,COV,b,1,9\n");
  // The reverse of the string above: imputation 1 has its whole matrix and no PARMS row.
  static const std::string estNoParms = type_data("1,COV,a,4,1\n1,COV,b,1,9\n2,PARMS,,1,2\n2,COV,a,4,1\n2,COV,b,1,9\n");
  // The two halves of the matrix disagree, 1 in row a against 1.5 in row b. The diagonal is valid,
  // so the difference is what must be reported.
  static const std::string asym = type_data("1,PARMS,,1,2\n1,COV,a,4,1\n1,COV,b,1.5,9\n");
  // Row b is missing as well, yet the case expects message 357 for the -4: a negative diagonal has
  // to be reported even when the matrix is incomplete.
  static const std::string negDiag = type_data("1,PARMS,,1,2\n1,COV,a,-4,1\n");
  // An N row and nothing else. The value 0 must be reported although MEAN and matrix rows are
  // absent too, so those rows are not needed to reach message 358.
  static const std::string nZero = type_data("1,N,,0,0\n");
  // N is the same for a and b within an imputation, and changes from 50 to 60 between the two
  // imputations.
  static const std::string nDiffers = type_data("1,N,,50,50\n2,N,,60,60\n");
  // The correlations are valid and symmetric, so the standard deviation of -2 for a is the sole
  // irregular value of the imputation.
  static const std::string corrNegStd = type_data("1,N,,50,50\n1,MEAN,,1,2\n1,STD,,-2,3\n1,CORR,a,1,0.5\n1,CORR,b,0.5,1\n");
  // The same correlations with no STD row. This must give message 361 and not 360, which keeps a
  // missing standard deviation apart from a negative one.
  static const std::string corrNoStd = type_data("1,N,,50,50\n1,MEAN,,1,2\n1,CORR,a,1,0.5\n1,CORR,b,0.5,1\n");
  // Both halves hold the same 1.000001, so the matrix is symmetric and the range is what is
  // tested. An excess of one millionth over 1 must already count as out of range; a tolerance of
  // that size or wider would make the case fail.
  static const std::string corrOut = type_data("1,N,,50,50\n1,MEAN,,1,2\n1,STD,,2,3\n1,CORR,a,1,1.000001\n1,CORR,b,1.000001,1\n");
  // The diagonal element of a is 0.9, which lies within the range of a correlation, so a range
  // check alone would let it pass; message 363 concerns the diagonal being other than 1.
  static const std::string corrDiag = type_data("1,N,,50,50\n1,MEAN,,1,2\n1,STD,,2,3\n1,CORR,a,0.9,0.5\n1,CORR,b,0.5,1\n");
  // As for TYPE=COV, one N row is enough to reach the check, but a correlation data set must
  // report it under message 359 instead of 358.
  static const std::string corrNZero = type_data("1,N,,-1,-1\n");
  // Two identical rows without an imputation number stand between two complete imputations. They
  // must be left out with a warning and pooling must go on. The estimates move from 1 to 1.2 and
  // from 2 to 2.2, so the between-imputation variance is not zero and adds no warning of its own.
  static const std::string impMissing = type_data(
      "1,PARMS,,1,2\n1,COV,a,4,1\n1,COV,b,1,9\n.,PARMS,,5,5\n.,PARMS,,5,5\n2,PARMS,,1.2,2.2\n2,COV,a,4,1\n2,COV,b,1,9\n");
  // Rounding 0.85 to the nearest whole number would give 1, a valid imputation. The case therefore
  // requires the comparison with 1 to see the value as it was read.
  static const std::string impBelow = type_data("0.85,PARMS,,1,2\n");
  // Imputations 2 and 3 are complete and number 1 is absent. Two imputations would be enough to
  // pool, so what stops the group is the gap in the numbering.
  static const std::string impGap = type_data("2,PARMS,,1,2\n2,COV,a,4,1\n2,COV,b,1,9\n3,PARMS,,1,2\n3,COV,a,4,1\n3,COV,b,1,9\n");
  // a and b each rise by 0.2, so each varies between imputations, while a - b stays at -1 and has
  // no between variance. In doubles 1.2 - 2.2 comes out as -1.0000000000000002, so an exact
  // comparison of the two differences would not find them equal. The same data serve
  // test_rows_singular, where 2*a = 0 is a multiple of a = 0.
  static const std::string testFlat = type_data("1,PARMS,,1.0,2.0\n1,COV,a,0.25,0.01\n1,COV,b,0.01,0.16\n2,PARMS,,1.2,2.2\n2,COV,a,0.26,0.02\n2,COV,b,0.02,0.17\n");
  // 65536 parameters with COVB=: their packed matrix has 2147516416 cells, past 32 bits
  static const std::string manyParameters = one_class_levels(65536);
  // 216^4 = 2176782336 parameters of a*b*c*d, past 32 bits
  static const std::string manyLevels = many_levels(216);
  // A CLASS level, a Level1 value and a response value of 257 bytes: cut to 256 they
  // could no longer be told from a level that shares those bytes.
  static const std::string longText = std::string(257, 'L');
  // The long text stands in the CLASS variable's own column, so the message must name variable a.
  static const std::string longLevel = "_Imputation_,Effect,a,Estimate,StdErr\n1,a," + longText + ",1,0.5\n";
  // The same length reached through PARMS(CLASSVAR=LEVEL), where levels are read from Level1; the
  // message must name that column and not the CLASS variable.
  static const std::string longLevel1 = "_Imputation_,Effect,Level1,Estimate,StdErr\n1,a," + longText + ",1,0.5\n";
  // Here the long text is a response level, read because the program sets LINK=GLOGIT. There is no
  // CLASS variable in this case.
  static const std::string longResponse = "_Imputation_,Parameter,Response,Estimate,StdErr\n1,x," + longText + ",1,0.5\n";
  // a*b*...*h of 32-character names: an effect name of 263 characters
  static const std::string longEffect = [] {
    std::string effect;
    // The parentheses around c + std::string(31, 'n') are needed: without them c would be added to
    // the pointer chosen by the conditional and move it, instead of becoming the first letter of
    // the name. Each name has 32 characters, and eight of them with seven asterisks make 8 * 32 +
    // 7 = 263.
    for (char c = 'a'; c <= 'h'; ++c) effect += (effect.empty() ? "" : "*") + (c + std::string(31, 'n'));
    return effect;
  }();
  // Derives the CLASS list from longEffect, so the declared names and the crossed names cannot
  // drift apart. It reads longEffect while it is being initialised and so has to stay below it.
  static const std::string longEffectProgram = [] {
    std::string names = longEffect;
    // Turning each asterisk into a blank makes the crossed effect a list of eight separate names;
    // the untouched longEffect is used again for MODELEFFECTS.
    std::replace(names.begin(), names.end(), '*', ' ');
    return "proc poolstats parms=p; class " + names + "; modeleffects " + longEffect + "; run;";
  }();
  // In these rows the return code and the effect go together: 0 and 4 with Kept, 108 and 112 with
  // GroupSkipped, 1008 and 3000 with StepEnded. The name after data=, parms=, covb=, xpxi= or
  // parminfo= is the file name without .csv. Inputs are kept valid apart from what the case is
  // about, since an earlier fault could end the step before the expected message is reached.
  static const std::vector<MessageCase> all = {
      // ---- set-up rules
      {"var_note", {{"est.csv", kEst}}, "proc poolstats data=est; var a b; stderr se_a se_b; run;", 3, {}, 0, Effect::Kept},
      {"alpha_one", {{"est.csv", kEst}}, "proc poolstats data=est alpha=1; modeleffects a b; stderr se_a se_b; run;", 200, {"ALPHA="}, 3000, Effect::StepEnded},
      {"edf_zero", {{"est.csv", kEst}}, "proc poolstats data=est edf=0; modeleffects a b; stderr se_a se_b; run;", 201, {}, 3000, Effect::StepEnded},
      {"unknown_type", {{"est.csv", kEst}}, "proc poolstats data=est; modeleffects a b; run;", 277, {}, 1008, Effect::StepEnded},
      {"no_model", {{"est.csv", kEst}}, "proc poolstats data=est; stderr se_a; run;", 279, {}, 1008, Effect::StepEnded},
      {"var_and_effects", {{"est.csv", kEst}}, "proc poolstats data=est; var a; modeleffects b; stderr se_a; run;", 280, {}, 1008, Effect::StepEnded},
      {"stderr_effects", {{"est.csv", kEst}}, "proc poolstats data=est; modeleffects a a*b; stderr se_a se_b; run;", 282, {}, 1008, Effect::StepEnded},
      {"stderr_repeat", {{"est.csv", kEst}}, "proc poolstats data=est; modeleffects a b a; stderr se_a se_b; run;", 283, {"a"}, 1008, Effect::StepEnded},
      {"stderr_count", {{"est.csv", kEst}}, "proc poolstats data=est; modeleffects a b; stderr se_a; run;", 284, {}, 1008, Effect::StepEnded},
      {"covb_without_parms", {{"est.csv", kEst}, {"c.csv", kParms}}, "proc poolstats data=est covb=c; modeleffects a b; stderr se_a se_b; run;", 286, {}, 1008, Effect::StepEnded},
      {"covb_and_xpxi", {{"p.csv", kParms}}, "proc poolstats parms=p covb=p xpxi=p; modeleffects a b; run;", 287, {}, 1008, Effect::StepEnded},
      {"parminfo_xpxi", {{"p.csv", kParms}}, "proc poolstats parms=p xpxi=p parminfo=p; modeleffects a b; run;", 288, {}, 1008, Effect::StepEnded},
      {"parminfo_alone", {{"p.csv", kParms}}, "proc poolstats parms=p parminfo=p; modeleffects a b; run;", 289, {}, 1008, Effect::StepEnded},
      {"xpxi_effects", {{"p.csv", kParms}}, "proc poolstats parms=p xpxi=p; modeleffects a a*b; run;", 294, {}, 1008, Effect::StepEnded},
      {"stderr_character", {{"est.csv", kEst}}, "proc poolstats data=est; modeleffects a b; stderr se_a name; run;", 295, {"name", "STDERR"}, 1008, Effect::StepEnded},
      {"mult_stderr", {{"est.csv", kEst}}, "proc poolstats data=est mult; modeleffects a b; stderr se_a se_b; run;", 297, {}, 4, Effect::Kept},
      {"wcov_stderr", {{"est.csv", kEst}}, "proc poolstats data=est wcov; modeleffects a b; stderr se_a se_b; run;", 299, {"WCOV"}, 4, Effect::Kept},
      {"class_stderr", {{"est.csv", kEst}}, "proc poolstats data=est; class a; modeleffects a b; stderr se_a se_b; run;", 308, {}, 3000, Effect::StepEnded},
      {"parms_mult", {{"p.csv", kParms}}, "proc poolstats parms=p mult; modeleffects a b; run;", 296, {"MULT"}, 4, Effect::Kept, {"MultStat"}},
      {"parms_cov_tables", {{"p.csv", kParms}}, "proc poolstats parms=p wcov bcov tcov mult; modeleffects a b; run;", 298, {"TCOV"}, 4, Effect::Kept, {"WCov", "BCov", "TCov", "MultStat"}},
      // se is one character column: read as STDERR, it would end the step (284, 295)
      {"parms_stderr", {{"p.csv", kParmsTextSe}}, "proc poolstats parms=p; modeleffects a b; stderr se; run;", 310, {"STDERR"}, 4, Effect::Kept},
      {"class_without_parms", {{"t.csv", kTypeEst}}, "proc poolstats data=t(type=est); class a; modeleffects a b; run;", 309, {}, 3000, Effect::StepEnded},
      // ---- input look-up
      {"missing_variable", {{"est.csv", kEst}}, "proc poolstats data=est; modeleffects a zz; stderr se_a se_b; run;", 178, {"zz", "DATA="}, 1008, Effect::StepEnded},
      {"no_name_column", {{"p.csv", "_Imputation_,Estimate,StdErr\n1,1,1\n"}}, "proc poolstats parms=p; modeleffects a; run;", 179, {"PARAMETER", "ROWNAME", "PARMS="}, 1008, Effect::StepEnded},
      {"missing_type_variable", {{"t.csv", "_Imputation_,_NAME_,a,b\n1,,1,2\n"}}, "proc poolstats data=t(type=est); modeleffects a b; run;", 178, {"_TYPE_", "DATA="}, 1008, Effect::StepEnded},
      {"parms_no_imputation", {{"p.csv", "Parameter,Estimate,StdErr\na,1,1\n"}}, "proc poolstats parms=p; modeleffects a; run;", 178, {"_Imputation_", "PARMS="}, 1008, Effect::StepEnded},
      {"parms_no_estimate", {{"p.csv", "_Imputation_,Parameter,StdErr\n1,a,1\n"}}, "proc poolstats parms=p; modeleffects a; run;", 178, {"Estimate", "PARMS="}, 1008, Effect::StepEnded},
      {"parms_no_stderr", {{"p.csv", "_Imputation_,Parameter,Estimate\n1,a,1\n"}}, "proc poolstats parms=p; modeleffects a; run;", 178, {"StdErr", "PARMS="}, 1008, Effect::StepEnded},
      {"covb_no_imputation", {{"p.csv", kParms}, {"c.csv", "Parameter,a,b\na,1,0\n"}}, "proc poolstats parms=p covb=c; modeleffects a b; run;", 178, {"_Imputation_", "COVB="}, 1008, Effect::StepEnded},
      {"covb_no_name_column", {{"p.csv", kParms}, {"c.csv", "_Imputation_,a,b\n1,1,0\n"}}, "proc poolstats parms=p covb=c; modeleffects a b; run;", 179, {"PARAMETER", "ROWNAME", "COVB="}, 1008, Effect::StepEnded},
      {"covb_missing_column", {{"p.csv", kParms}, {"c.csv", "_Imputation_,Parameter,a\n1,a,1\n"}}, "proc poolstats parms=p covb=c; modeleffects a b; run;", 178, {"b", "COVB="}, 1008, Effect::StepEnded},
      {"xpxi_missing_column", {{"p.csv", kParms}, {"x.csv", "_Imputation_,Parameter,b\n1,b,1\n"}}, "proc poolstats parms=p xpxi=x; modeleffects a b; run;", 178, {"a", "XPXI="}, 1008, Effect::StepEnded},
      {"logit_no_classval0", {{"p.csv", kInterceptParms}}, "proc poolstats parms(link=logit)=p; modeleffects Intercept x; run;", 180, {"ClassVal0"}, 1008, Effect::StepEnded},
      {"glogit_no_response", {{"p.csv", kInterceptParms}}, "proc poolstats parms(link=glogit)=p; modeleffects Intercept x; run;", 181, {"Response"}, 1008, Effect::StepEnded},
      {"mlogit_no_response", {{"p.csv", kInterceptParms}}, "proc poolstats parms(link=mlogit)=p; modeleffects Intercept x; run;", 181, {"MLOGIT", "Response"}, 1008, Effect::StepEnded},
      {"parminfo_no_prm_column", {{"p.csv", kClassParms}, {"c.csv", "_Imputation_,Parameter,Intercept,ap,aq\n1,Intercept,0.25,0,0\n"}, {"i.csv", kClassParmInfo}},
       "proc poolstats parms=p covb=c parminfo=i; class a; modeleffects Intercept a; run;", 292, {"Prm"}, 1008, Effect::StepEnded},
      {"rowcol_no_col1", {{"p.csv", kClassParms}, {"c.csv", "_Imputation_,Row,Effect,a,Col2,Col3\n1,1,Intercept,,0.25,0\n"}},
       "proc poolstats parms=p covb(effectvar=rowcol)=c; class a; modeleffects Intercept a; run;", 293, {"variable Col1,"}, 1008, Effect::StepEnded},
      {"rowcol_no_row", {{"p.csv", kClassParms}, {"c.csv", "_Imputation_,Effect,a,Col1,Col2,Col3\n1,Intercept,,0.25,0,0\n"}},
       "proc poolstats parms=p covb(effectvar=rowcol)=c; class a; modeleffects Intercept a; run;", 293, {"variable Row,"}, 1008, Effect::StepEnded},
      {"covb_is_parms", {{"p.csv", "_Imputation_,Parameter,Estimate,StdErr,a,b\n1,a,1,.5,.25,.01\n1,b,2,.4,.01,.16\n"}}, "proc poolstats parms=p covb=p; modeleffects a b; run;", 285, {"COVB/XPXI="}, 1008, Effect::StepEnded},
      // ---- the PARMS= and COVB=/XPXI= readers, the covariance pooling and TESTs
      {"covb_group_absent", {{"p.csv", "g,_Imputation_,Parameter,Estimate,StdErr\n1,1,a,1,.5\n1,2,a,1.2,.5\n"}, {"c.csv", "g,_Imputation_,Parameter,a\n2,1,a,0.25\n2,2,a,0.25\n"}}, "proc poolstats parms=p covb=c; by g; modeleffects a; run;", 334, {}, 1008, Effect::StepEnded},
      {"parms_without_row", {{"p.csv", "_Imputation_,Parameter,Estimate,StdErr\n1,a,1,1\n2,a,1,1\n"}}, "proc poolstats parms=p; modeleffects a b; run;", 311, {"b"}, 1008, Effect::StepEnded},
      {"parms_stderr_negative", {{"p.csv", "_Imputation_,Parameter,Estimate,StdErr\n1,a,1,1\n2,a,1.2,-1\n"}}, "proc poolstats parms=p; modeleffects a; run;", 352, {"StdErr", "a", "2", "PARMS="}, 108, Effect::GroupSkipped},
      {"covb_fewer_imputations", {{"p.csv", kParms}, {"c.csv", "_Imputation_,Parameter,a,b\n1,a,0.25,0.01\n1,b,0.01,0.16\n"}}, "proc poolstats parms=p covb=c; modeleffects a b; run;", 291, {}, 108, Effect::GroupSkipped},
      // every PARMS= row without _Imputation_ leaves no record; a COVB= row of number 0 has none to go to
      {"covb_without_parms_records", {{"p.csv", "_Imputation_,Parameter,Estimate,StdErr\n.,x,1,0.5\n.,x*z,2,0.4\n"}, {"c.csv", "_Imputation_,Parameter,x,xz\n0,x,0.25,0.01\n0,xz,0.01,0.16\n"}}, "proc poolstats parms=p covb=c; modeleffects x x*z; run;", 291, {}, 108, Effect::GroupSkipped},
      {"covb_cell_missing", {{"p.csv", kParms}, {"c.csv", "_Imputation_,Parameter,a,b\n1,a,0.25,0.01\n1,b,0.01,0.16\n2,a,0.25,0.02\n"}}, "proc poolstats parms=p covb=c; modeleffects a b; run;", 350, {"COVB", "2", "COVB="}, 108, Effect::GroupSkipped},
      {"covb_halves_differ", {{"p.csv", kParms}, {"c.csv", "_Imputation_,Parameter,a,b\n1,a,0.25,0.01\n1,b,0.011,0.16\n2,a,0.25,0.02\n2,b,0.02,0.16\n"}}, "proc poolstats parms=p covb=c; modeleffects a b; run;", 356, {"COVB", "1", "COVB="}, 108, Effect::GroupSkipped},
      {"xpxi_first_diagonal", {{"p.csv", kParms}, {"x.csv", "_Imputation_,Parameter,a,b\n1,a,2,0.1\n1,b,0.1,3\n2,a,0,0.1\n2,b,0.1,3\n"}}, "proc poolstats parms=p xpxi=x; modeleffects a b; run;", 367, {"2"}, 108, Effect::GroupSkipped},
      {"singular_within", {{"p.csv", kParms}, {"c.csv", "_Imputation_,Parameter,a,b\n1,a,0.25,0\n1,b,0,0\n2,a,0.25,0\n2,b,0,0\n"}}, "proc poolstats parms=p covb=c mult; modeleffects a b; run;", 370, {}, 4, Effect::Kept},
      {"test_unknown_name", {{"p.csv", kParms}, {"c.csv", kCovb}}, "proc poolstats parms=p covb=c; modeleffects a b; test a = zz; run;", 300, {"zz"}, 4, Effect::Kept},
      {"test_parms_alone", {{"p.csv", kParms}}, "proc poolstats parms=p; modeleffects a b; test a = b; run;", 301, {}, 4, Effect::Kept},
      {"test_stderr", {{"est.csv", kEst}}, "proc poolstats data=est; modeleffects a b; stderr se_a se_b; test a = b; run;", 302, {}, 4, Effect::Kept},
      // ---- the BY-group loop and the DATA= readers
      {"one_imputation", {{"t.csv", type_data("1,PARMS,,1,2\n1,COV,a,4,1\n1,COV,b,1,9\n")}}, "proc poolstats data=t(type=est); modeleffects a b; run;", 346, {}, 112, Effect::GroupSkipped},
      {"imputation_missing", {{"t.csv", impMissing}}, "proc poolstats data=t(type=est); modeleffects a b; run;", 348, {}, 4, Effect::Kept},
      {"imputation_below_one", {{"t.csv", impBelow}}, "proc poolstats data=t(type=est); modeleffects a b; run;", 347, {"DATA="}, 108, Effect::GroupSkipped},
      {"imputation_gap", {{"t.csv", impGap}}, "proc poolstats data=t(type=est); modeleffects a b; run;", 349, {"1", "DATA="}, 108, Effect::GroupSkipped},
      {"matrix_row_missing", {{"t.csv", covLower}}, "proc poolstats data=t(type=cov); modeleffects a b; run;", 350, {"COV", "1", "DATA="}, 108, Effect::GroupSkipped},
      {"cov_without_n", {{"t.csv", covMissingN}}, "proc poolstats data=t(type=cov); modeleffects a b; run;", 350, {"N", "DATA="}, 108, Effect::GroupSkipped},
      {"cov_without_mean", {{"t.csv", covNoMean}}, "proc poolstats data=t(type=cov); modeleffects a b; run;", 350, {"MEAN", "1"}, 108, Effect::GroupSkipped},
      {"est_without_parms", {{"t.csv", estNoParms}}, "proc poolstats data=t(type=est); modeleffects a b; run;", 350, {"PARMS", "1"}, 108, Effect::GroupSkipped},
      {"est_without_matrix", {{"t.csv", estNoRows}}, "proc poolstats data=t(type=est); modeleffects a b; run;", 350, {"COVB", "1"}, 108, Effect::GroupSkipped},
      {"asymmetric", {{"t.csv", asym}}, "proc poolstats data=t(type=est); modeleffects a b; run;", 356, {"COV", "DATA="}, 108, Effect::GroupSkipped},
      {"negative_diagonal", {{"t.csv", negDiag}}, "proc poolstats data=t(type=est); modeleffects a b; run;", 357, {"COV"}, 108, Effect::GroupSkipped},
      {"cov_n_zero", {{"t.csv", nZero}}, "proc poolstats data=t(type=cov); modeleffects a b; run;", 358, {"1"}, 108, Effect::GroupSkipped},
      {"corr_n_negative", {{"t.csv", corrNZero}}, "proc poolstats data=t(type=corr); modeleffects a b; run;", 359, {"1"}, 108, Effect::GroupSkipped},
      {"corr_negative_std", {{"t.csv", corrNegStd}}, "proc poolstats data=t(type=corr); modeleffects a b; run;", 360, {"1"}, 108, Effect::GroupSkipped},
      {"corr_missing_std", {{"t.csv", corrNoStd}}, "proc poolstats data=t(type=corr); modeleffects a b; run;", 361, {"1"}, 108, Effect::GroupSkipped},
      {"corr_out_of_range", {{"t.csv", corrOut}}, "proc poolstats data=t(type=corr); modeleffects a b; run;", 362, {"1"}, 108, Effect::GroupSkipped},
      {"corr_diagonal", {{"t.csv", corrDiag}}, "proc poolstats data=t(type=corr); modeleffects a b; run;", 363, {"1"}, 108, Effect::GroupSkipped},
      {"n_differs", {{"t.csv", nDiffers}}, "proc poolstats data=t(type=cov); modeleffects a b; run;", 364, {"N"}, 108, Effect::GroupSkipped},
      {"estimate_missing", {{"est.csv", "a,b,se_a,se_b\n1,2,0.5,0.4\n1.1,,0.5,0.4\n"}}, "proc poolstats data=est; modeleffects a b; stderr se_a se_b; run;", 351, {"Estimate", "b", "2", "DATA="}, 108, Effect::GroupSkipped},
      {"stderr_missing", {{"est.csv", "a,b,se_a,se_b\n1,2,0.5,0.4\n1.1,2.1,,0.4\n"}}, "proc poolstats data=est; modeleffects a b; stderr se_a se_b; run;", 351, {"StdErr", "a", "2"}, 108, Effect::GroupSkipped},
      {"stderr_negative", {{"est.csv", "a,b,se_a,se_b\n1,2,0.5,0.4\n1.1,2.1,0.5,-0.4\n"}}, "proc poolstats data=est; modeleffects a b; stderr se_a se_b; run;", 352, {"StdErr", "b", "2"}, 108, Effect::GroupSkipped},
      {"stderr_zero", {{"est.csv", "a,b,se_a,se_b\n1,2,0.5,0.4\n1.1,2.1,0,0.4\n"}}, "proc poolstats data=est; modeleffects a b; stderr se_a se_b; run;", 353, {"StdErr", "a", "2"}, 4, Effect::Kept},
      // standard errors whose squares leave the range of doubles
      {"stderr_square_underflow", {{"est.csv", "a,b,se_a,se_b\n1,2,1e-170,0.4\n1.1,2.1,0.5,0.4\n"}}, "proc poolstats data=est; modeleffects a b; stderr se_a se_b; run;", 387, {"a", "1", "small", "0"}, 4, Effect::Kept},
      {"parms_stderr_square_overflow", {{"p.csv", "_Imputation_,Parameter,Estimate,StdErr\n1,a,1,0.5\n1,b,2,1e200\n2,a,1.2,0.5\n2,b,2.1,0.4\n"}}, "proc poolstats parms=p; modeleffects a b; run;", 387, {"b", "1", "PARMS=", "large", "infinite"}, 4, Effect::Kept},
      // ---- pooling
      {"between_zero", {{"est.csv", "a,b,se_a,se_b\n1,2,0.5,0.4\n1,2.1,0.5,0.4\n"}}, "proc poolstats data=est; modeleffects a b; stderr se_a se_b; run;", 365, {"a"}, 4, Effect::Kept},
      {"edf_no_observed_df", {{"est.csv", "a,se_a\n1,1e-8\n2,1e-8\n"}}, "proc poolstats data=est edf=10; modeleffects a; stderr se_a; run;", 412, {}, 4, Effect::Kept},
      // ---- TEST statements (a - b is -1 in both imputations)
      {"test_row_between_zero", {{"t.csv", testFlat}}, "proc poolstats data=t(type=est); modeleffects a b; flat: test a - b = -1; run;", 371, {"TestPrm1", "flat"}, 4, Effect::Kept},
      {"test_coefficient_list", {{"p.csv", kParms}, {"c.csv", kCovb}}, "proc poolstats parms=p covb=c; modeleffects a b; braced: test a {1 2} = b; run;", 383, {"braced"}, 4, Effect::Kept},
      {"test_rows_singular", {{"t.csv", testFlat}}, "proc poolstats data=t(type=est); modeleffects a b; dup: test a = 0, 2*a = 0 / mult; run;", 372, {"dup"}, 4, Effect::Kept},
      // ---- effect models
      // ClassVal0 gives the response levels only on Intercept rows; with none, the intercept has no parameter
      {"logit_without_intercept_rows", {{"p.csv", "_Imputation_,Parameter,ClassVal0,Estimate,StdErr\n1,x,,1,0.5\n2,x,,1.2,0.5\n"}},
       "proc poolstats parms(link=logit)=p; modeleffects Intercept x; run;", 311, {"Intercept"}, 1008, Effect::StepEnded},
      {"link_with_var", {{"p.csv", "_Imputation_,Parameter,Response,Estimate,StdErr\n1,x,A,1,1\n"}},
       "proc poolstats parms(link=glogit)=p; var x; run;", 320, {"LINK=", "VAR"}, 1008, Effect::StepEnded},
      {"continuous_nested", {{"p.csv", kClassParmsTiedQ}},
       "proc poolstats parms=p; class a; modeleffects a a(x); run;", 321, {"x"}, 1008, Effect::StepEnded},
      // a name literal holding the separators of an effect text is never dropped
      {"literal_not_an_effect", {{"p.csv", kInterceptParms}},
       "proc poolstats parms=p; modeleffects '(Intercept)'n x; run;", 322, {"(Intercept)"}, 1008, Effect::StepEnded},
      {"literal_with_blank", {{"p.csv", kInterceptParms}},
       "proc poolstats parms=p; modeleffects Intercept 'x y'n; run;", 322, {"x y"}, 1008, Effect::StepEnded},
      {"crossed_effect_not_met",
       {{"p.csv", "_Imputation_,Effect,Level1,Level2,Estimate,StdErr\n1,a,p,,1,0.5\n1,b,u,,1,0.5\n"
                  "2,a,p,,1,0.5\n2,b,u,,1,0.5\n"}},
       "proc poolstats parms(classvar=level)=p; class a b; modeleffects a b a*b; run;", 312, {"a*b"}, 1008,
       Effect::StepEnded},
      {"parminfo_unknown_column", {{"p.csv", kClassParmsTiedQ}, {"c.csv", kPrmCovb},
        {"i.csv", parminfo("Prm1,Intercept,\nPrm2,a,p\nPrm3,a,q\nPrm7,a,q\n")}},
       kPrmProgram, 342, {"Prm7"}, 108, Effect::GroupSkipped},
      {"parminfo_single_parameter_unmapped", {{"p.csv", kClassParmsTiedQ}, {"c.csv", kPrmCovb},
        {"i.csv", parminfo("Prm2,a,p\nPrm3,a,q\n")}},
       kPrmProgram, 343, {"Intercept"}, 108, Effect::GroupSkipped},
      {"parminfo_level_unmapped", {{"p.csv", kClassParmsTiedQ}, {"c.csv", kPrmCovb},
        {"i.csv", parminfo("Prm1,Intercept,\nPrm2,a,p\n")}},
       kPrmProgram, 344, {"a"}, 108, Effect::GroupSkipped},
      {"class_with_var", {{"p.csv", "_Imputation_,Parameter,Estimate,StdErr,g\n1,x,1,0.5,1\n1,g,2,0.4,1\n"}},
       "proc poolstats parms=p; class g; var x g; run;", 381, {}, 1008, Effect::StepEnded},
      // more CLASS variables than VAR variables
      {"class_with_shorter_var", {{"p.csv", "_Imputation_,Parameter,Estimate,StdErr,g\n1,x,1,0.5,1\n1,g,2,0.4,1\n"}},
       "proc poolstats parms=p; class a x g; var g; run;", 381, {}, 1008, Effect::StepEnded},
      // one CLASS variable crossed and nested, or nested twice, in one effect
      {"class_crossed_and_nested", {{"p.csv", "_Imputation_,Effect,Level1,Level2,Level3,Estimate,StdErr\n1,a*b(a),p,u,p,1,0.5\n"}},
       "proc poolstats parms(classvar=level)=p; class a b; modeleffects a b a*b(a); run;", 382, {"a", "a*b(a)"}, 1008,
       Effect::StepEnded},
      {"class_nested_twice", {{"p.csv", "_Imputation_,Effect,ClassVal0,ClassVal1,ClassVal2,Estimate,StdErr\n1,b(a a),u,p,p,1,0.5\n"}},
       "proc poolstats parms(classvar=classval)=p; class a b; modeleffects a b(a a); run;", 382, {"a", "b(a a)"}, 1008,
       Effect::StepEnded},
      // BC is no response level, though it begins with the level B
      {"response_value_prefix",
       {{"p.csv", "_Imputation_,Parameter,Response,Estimate,StdErr\n1,x,A,1,0.5\n1,x,B,2,0.5\n2,x,A,1.1,0.5\n2,x,BC,2.1,0.5\n"}},
       "proc poolstats parms(link=glogit)=p; modeleffects x; run;", 368, {"BC"}, 1008, Effect::StepEnded},
      // ---- sizes computed from the input
      {"matrix_past_32_bits", {{"p.csv", manyParameters}, {"c.csv", "_Imputation_,Parameter\n"}},
       "proc poolstats parms=p covb=c; class a; modeleffects a; run;", 384, {"65536"}, 1008, Effect::StepEnded},
      {"parameters_past_32_bits", {{"p.csv", manyLevels}}, "proc poolstats parms=p; class a b c d; modeleffects a*b*c*d; run;",
       385, {"a*b*c*d"}, 1008, Effect::StepEnded},
      {"class_level_past_256_bytes", {{"p.csv", longLevel}}, "proc poolstats parms=p; class a; modeleffects a; run;", 388,
       {"variable a ", "PARMS=", "257"}, 1008, Effect::StepEnded},
      {"level_column_past_256_bytes", {{"p.csv", longLevel1}},
       "proc poolstats parms(classvar=level)=p; class a; modeleffects a; run;", 388, {"Level1", "257"}, 1008, Effect::StepEnded},
      {"response_past_256_bytes", {{"p.csv", longResponse}}, "proc poolstats parms(link=glogit)=p; modeleffects x; run;",
       388, {"Response", "257"}, 1008, Effect::StepEnded},
      {"effect_name_past_256", {{"p.csv", "_Imputation_,Effect,Estimate,StdErr\n"}}, longEffectProgram.c_str(), 389,
       {longEffect, "263"}, 1008, Effect::StepEnded},
      {"effect_between_zero", {{"p.csv", kClassParmsTiedQ}},
       "proc poolstats parms=p; class a; modeleffects Intercept a; run;", 366, {"a"}, 4, Effect::Kept},
  };
  return all;
}

// Holds no state: each case makes its own run of the command, so cases do not depend on one
// another or on their order.
class Messages : public ::testing::TestWithParam<MessageCase> {};

// Runs the case's program, finds the expected message in the first step of the JSON output, then
// compares its text, the return code, the tables and the severity. Lookups that later lines
// dereference use ASSERT and end the case; the comparisons use EXPECT, so one run reports all the
// mismatches of a case together.
TEST_P(Messages, IssuedWithInsertsReturnCodeAndEffect) {
  const MessageCase &c = GetParam();
  // No address-space bound is passed here, unlike in the memory cases, so the inputs with very
  // large computed sizes must be stopped by their own messages.
  const RunResult r = run_case(c.id, c.files, c.program);
  // Attaches the complete log to any failure below, which shows what was issued when the expected
  // message was not.
  SCOPED_TRACE(r.log);
  const json *first = first_step(r);
  // A run that wrote no step gives null here. The case has to stop, because the next line
  // dereferences the pointer; the exit status is printed as the remaining clue.
  ASSERT_NE(first, nullptr) << "no step in the JSON output; exit status " << r.exitStatus;
  const json &step = *first;
  const json *message = find_message(step, c.number);
  // Null means that the step ran without this message. Stopping here protects the reads of its
  // text and severity further down.
  ASSERT_NE(message, nullptr) << "message " << c.number << " not issued";
  const std::string text = (*message)["text"];
  for (const std::string &insert : c.inserts) EXPECT_NE(text.find(insert), std::string::npos) << text;
  EXPECT_EQ(step["returnCode"], c.returnCode);
  // VarianceInfo is taken as the sign that pooling took place. The GroupSkipped cases have no BY
  // statement, so their one group is the whole input and skipping it leaves no such table.
  bool pooled = false;
  for (const json &t : step["tables"]) {
    // The flag accumulates and the loop does not stop at the first match, because each table still
    // has to be compared with the names that must be absent.
    pooled = pooled || t["name"] == "VarianceInfo";
    for (const std::string &absent : c.absentTables) EXPECT_NE(t["name"], absent);
  }
  // Checks both directions: a Kept case fails when the table is missing, and a skipped or ended
  // case fails when it was written all the same.
  EXPECT_EQ(pooled, c.effect == Effect::Kept);
  const std::string severity = (*message)["severity"];
  // StepEnded demands ERROR whatever the return code. Any other case with a code above zero
  // demands WARNING, and that includes a skipped group: code 108 goes with a warning about the
  // group, not with an error.
  if (c.effect == Effect::StepEnded) {
    EXPECT_EQ(severity, "ERROR");
  } else if (c.returnCode > 0) {
    EXPECT_EQ(severity, "WARNING");
  }
}

// Makes one test per row and names it by its id, so a single case can be selected by a filter such
// as Table/Messages.IssuedWithInsertsReturnCodeAndEffect/var_note.
INSTANTIATE_TEST_SUITE_P(Table, Messages, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace
}  // namespace kav::e2e
