// The message and label texts of the host (see messages.hpp).
//
// Each entry gives the severity the message has in the log and its template.
// Severity follows what the procedure does after the message: the step ends
// (ERROR), the return code rises or a BY group is skipped (WARNING), or
// nothing changes (NOTE).  Entries that the module only reads as words
// (descriptions, default labels) are NOTEs; they are never logged.
#include "host/core/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace kav::host {
namespace {

// Holds the host's texts in two constant tables and turns a (set, number) pair into finished text.
// kMessages serves the numbered messages and kLabels the labels of set 0, so a function that
// answers for set 0 branches to kLabels before it turns to find_message. format_message and
// label_string look up the entry and pass its template to fill, which renders the insertions
// through show. stable_label keeps the results of label_string for callers that hold on to the
// text, and its cache is the only state here that changes.
struct MessageEntry {
  int32_t set;
  int32_t number;
  Severity severity;
  const char *text;
};

// Short names for the severity column of kMessages. Every E text there tells the reader that the
// step ends, so moving an entry between E and W means rewording it too.
constexpr Severity N = Severity::Note;
constexpr Severity W = Severity::Warning;
constexpr Severity E = Severity::Error;

// clang-format off
constexpr MessageEntry kMessages[] = {
  // Set 129: the host's parser.
  {129, 54, E, "The statement parser of the procedure could not be set up; the step ends."},

  // Set 661: words the module builds tables and labels from.
  {661, 5, N, "Parameter"},
  {661, 8, N, "%d"},                           // default TEST label: the statement's ordinal
  {661, 9, N, "Test: "},                       // TEST group name, followed by the label
  {661, 55, N, "Within-Imputation"},
  {661, 56, N, "Between-Imputation"},
  {661, 57, N, "Total"},
  {661, 84, N, "Data Set"},
  {661, 95, N, "Number of Imputations"},
  {661, 99, N, "PARMS= Data Set"},
  {661, 100, N, "PARMINFO= Data Set"},
  {661, 101, N, "COVB= Data Set"},
  {661, 102, N, "XPXI= Data Set"},
  {661, 138, N, "%g%% Confidence Limits"},

  // Set 661: statements and options.
  {661, 3, N, "The VAR statement names the model variables; each is one parameter."},
  {661, 178, E, "The variable %s was not found in the %s data set; the step ends."},
  {661, 179, E, "None of the variables %s, %s, %s, %s or %s, which name the parameters, was found in the %s data set; the step ends."},
  {661, 180, E, "LINK=LOGIT with an Intercept needs the variable ClassVal0 in the PARMS= data set, and it was not found; the step ends."},
  {661, 181, E, "LINK=GLOGIT or MLOGIT needs the variable Response in the PARMS= data set, and it was not found; the step ends."},
  {661, 200, E, "The %s value must lie strictly between 0 and 1; the step ends."},
  {661, 201, E, "The EDF= value must be greater than 0; the step ends."},
  {661, 277, E, "The DATA= data set has TYPE='%s', which is not COV, CORR or EST (a data set has no TYPE unless the TYPE= data-set option gives one), and no STDERR statement names standard errors for it; the step ends."},
  {661, 279, E, "No model variables: neither a VAR nor a MODELEFFECTS statement names a variable; the step ends."},
  {661, 280, E, "VAR and MODELEFFECTS statements cannot be used together; the step ends."},
  {661, 281, E, "A STDERR statement cannot be used with a MODELEFFECTS model that has CLASS variables; the step ends."},
  {661, 282, E, "A STDERR statement cannot be used with crossed or nested MODELEFFECTS terms; the step ends."},
  {661, 283, E, "The name %s occurs more than once in the MODELEFFECTS statement, which a STDERR statement does not allow; the step ends."},
  {661, 284, E, "The STDERR statement must name one variable for each model variable; the step ends."},
  {661, 285, E, "The %s data set is the main input data set itself; it must be a separate data set. The step ends."},
  {661, 286, E, "COVB= and XPXI= need a PARMS= data set of the parameter estimates; the step ends."},
  {661, 287, E, "COVB= and XPXI= cannot be used together; the step ends."},
  {661, 288, E, "PARMINFO= cannot be used with XPXI=; the step ends."},
  {661, 289, E, "PARMINFO= needs a COVB= data set; the step ends."},
  {661, 292, E, "The COVB= data set has no Prm columns (variables whose names begin with Prm), which PARMINFO= needs; the step ends."},
  {661, 293, E, "The variable %s, which EFFECTVAR=ROWCOL needs, was not found in the COVB= data set; the step ends."},
  {661, 294, E, "XPXI= cannot be used with a MODELEFFECTS model that has CLASS or crossed effects; the step ends."},
  {661, 295, E, "The %2$s variable %1$s is character; it must be numeric. The step ends."},
  {661, 296, W, "MULT needs covariance matrices, which a PARMS= data set alone does not give; MULT is ignored."},
  {661, 297, W, "MULT needs covariance matrices, which estimates with standard errors (STDERR) do not give; MULT is ignored."},
  {661, 298, W, "%s needs covariance matrices, which a PARMS= data set alone does not give; the table is not produced."},
  {661, 299, W, "%s needs covariance matrices, which estimates with standard errors (STDERR) do not give; the table is not produced."},
  {661, 300, W, "The name %s in TEST %s is not a model variable; this TEST statement is ignored."},
  {661, 301, W, "TEST statements need covariance matrices, which a PARMS= data set alone does not give; all TEST statements are ignored."},
  {661, 302, W, "TEST statements need covariance matrices, which estimates with standard errors (STDERR) do not give; all TEST statements are ignored."},
  {661, 303, W, "TEST statements cannot be used with CLASS variables; all TEST statements are ignored."},
  {661, 304, W, "TEST statements cannot be used with crossed or nested MODELEFFECTS terms; all TEST statements are ignored."},
  {661, 305, W, "TEST statements cannot be used with LINK=GLOGIT; all TEST statements are ignored."},
  {661, 306, W, "TEST statements cannot be used with LINK=LOGIT; all TEST statements are ignored."},
  {661, 307, W, "The CLASS variable %s does not occur in the MODELEFFECTS statement; it is ignored."},
  {661, 308, E, "A CLASS statement cannot be used with estimates and standard errors (STDERR); the step ends."},
  {661, 309, E, "A CLASS statement needs a PARMS= data set; the step ends."},
  {661, 310, W, "The STDERR statement is ignored with a PARMS= data set, which carries its own standard errors."},
  {661, 320, E, "LINK= lays the response levels over the MODELEFFECTS effects, so it cannot be used with a VAR statement; use MODELEFFECTS. The step ends."},
  {661, 321, E, "The variable %s inside the nesting parentheses of MODELEFFECTS is not a CLASS variable; only CLASS variables can be nested. The step ends."},
  {661, 322, E, "The name %s in the MODELEFFECTS statement cannot name an effect: an effect is a name, names joined by *, and names nested in parentheses; the step ends."},
  {661, 381, E, "A CLASS statement needs a MODELEFFECTS statement, whose effects give the CLASS levels their parameters; it cannot be used with a VAR statement. The step ends."},
  {661, 382, E, "The CLASS variable %s occurs more than once in the MODELEFFECTS effect %s; an effect can cross or nest a CLASS variable only once. The step ends."},
  {661, 389, E, "The MODELEFFECTS effect %s is %d characters long, more than the 256 an effect name can have; the step ends."},
  {661, 383, W, "The coefficient list in braces in TEST %s is not used in the hypothesis; it is ignored."},

  // Set 661: reading the imputations of a BY group.
  {661, 291, W, "The imputations of the covariance data set do not match those of the PARMS= data set; this BY group is skipped."},
  {661, 311, E, "No parameter estimate of %s was found in the first imputation; the step ends."},
  {661, 312, E, "Not every level combination of the effect %s was found in the first imputation; the step ends."},
  {661, 313, E, "The %s data set has no rows of imputation 1 in this BY group, so its CLASS or response levels cannot be found; the step ends."},
  {661, 314, E, "The CLASS variable %s has no levels in imputation 1; the step ends."},
  {661, 334, E, "The current BY group was not found in the PARMINFO=, COVB= or XPXI= data set; the step ends."},
  {661, 342, W, "The PARMINFO= parameter %s is not a Prm column of the COVB= data set; this BY group is skipped."},
  {661, 343, W, "No covariance column was mapped to %s; this BY group is skipped."},
  {661, 344, W, "A parameter of the effect %s was not mapped to a covariance column; this BY group is skipped."},
  {661, 346, W, "This BY group has fewer than two imputations, so nothing can be pooled; it is skipped."},
  {661, 347, W, "An imputation number below 1 was found in the %s data set; this BY group is skipped."},
  {661, 348, W, "Rows with a missing _Imputation_ value were found; they are ignored."},
  {661, 349, W, "Imputation %d of the %s data set is out of order: imputations must be numbered 1, 2, 3, ...; this BY group is skipped."},
  {661, 350, W, "The %s values of imputation %d in the %s data set are missing or incomplete; this BY group is skipped."},
  {661, 351, W, "The %s value of %s in imputation %d of the %s data set is missing; this BY group is skipped."},
  {661, 352, W, "The %s value of %s in imputation %d of the %s data set is negative; this BY group is skipped."},
  {661, 353, W, "The %s value of %s in imputation %d of the %s data set is 0; its variance is taken as 0."},
  {661, 354, W, "The %s value of the effect %s in imputation %d of the %s data set is missing; this BY group is skipped."},
  {661, 356, W, "The %s matrix of imputation %d in the %s data set is not symmetric; this BY group is skipped."},
  {661, 357, W, "The %s matrix of imputation %d in the %s data set has a negative diagonal element; this BY group is skipped."},
  {661, 358, W, "The N value of imputation %d in the TYPE=COV data set is not positive; this BY group is skipped."},
  {661, 359, W, "The N value of imputation %d in the TYPE=CORR data set is not positive; this BY group is skipped."},
  {661, 360, W, "A standard deviation of imputation %d in the TYPE=CORR data set is negative; this BY group is skipped."},
  {661, 361, W, "A standard deviation of imputation %d in the TYPE=CORR data set is missing; this BY group is skipped."},
  {661, 362, W, "A correlation of imputation %d in the TYPE=CORR data set lies outside [-1, 1]; this BY group is skipped."},
  {661, 363, W, "A diagonal correlation of imputation %d in the TYPE=CORR data set is not 1; this BY group is skipped."},
  {661, 364, W, "The %s rows of the DATA= data set do not all hold the same value; this BY group is skipped."},
  {661, 367, W, "The first diagonal element of the XPXI= matrix of imputation %d is not positive; this BY group is skipped."},
  {661, 368, E, "The response value %s is not a response level of the first imputation; the step ends."},
  {661, 388, E, "The values of the variable %s in the %s data set are up to %d bytes long, more than the 256 bytes a CLASS level or response value can have; the step ends."},
  {661, 384, E, "This BY group has %d parameters, more than the %d rows and columns a covariance matrix can hold; the step ends."},
  {661, 385, E, "The effects up to %s have more parameters in this BY group than can be counted (over 2147483647); the step ends."},
  {661, 387, W, "The standard error of %s in imputation %d of the %s data set is so %s that its square cannot be held; its variance is taken as %s."},
  {661, 386, E, "TEST %s has %d rows, more than the %d rows and columns its covariance matrices (WCOV, BCOV, TCOV, MULT) can hold; the step ends."},

  // Set 661: pooling.
  {661, 365, W, "The between-imputation variance of %s is negligible against its within-imputation variance and is set to 0."},
  {661, 366, W, "The between-imputation variance of a parameter of the effect %s is negligible and is set to 0."},
  {661, 370, W, "The pooled within-imputation covariance matrix is singular; the total covariance matrix and the multivariate test are not computed."},
  {661, 371, W, "The between-imputation variance of %s in TEST %s is negligible and is set to 0."},
  {661, 372, W, "The pooled within-imputation covariance matrix of TEST %s is singular; its multivariate test is not computed."},
  {661, 412, W, "With EDF=, the observed-data degrees of freedom of a parameter are too small to use; its degrees of freedom are left unadjusted."},
};

// Set 0: labels of tables and columns.
constexpr std::pair<int32_t, const char *> kLabels[] = {
  {2, "Pooled Inference"},
  {28, "Model Information"},
  {53, "Variance Information"},
  {54, "Parameter Estimates"},
  {55, "Within-Imputation Covariance Matrix"},
  {56, "Between-Imputation Covariance Matrix"},
  {57, "Total Covariance Matrix"},
  {95, "Imputations"},
  {135, "Between Variance"},
  {136, "Within Variance"},
  {137, "Total Variance"},
  {139, "Multivariate Inference"},
  {140, "Test Coefficients"},
};
// clang-format on

const MessageEntry *find_message(int32_t set, int32_t number) {
  // A linear scan, so the table needs no sorting: it is grouped by topic, and 389 stands before
  // 383, which a binary search could not cope with. If two entries shared a set and number, the
  // first would win here, while known_messages would list both.
  for (const MessageEntry &m : kMessages) {
    if (m.set == set && m.number == number) return &m;
  }
  // Also the result for every number of set 0, since kMessages has no entry of that set. Callers
  // test for null before they read the entry.
  return nullptr;
}

// Copies exactly length bytes, so the text needs no closing NUL, and then drops the trailing
// blanks that pad it. Leading and inner blanks stay. A null pointer or a length of zero or less
// gives an empty string, and the check has to come first because a negative length cast to size_t
// would become huge.
std::string trimmed(const char *text, int32_t length) {
  if (text == nullptr || length <= 0) return {};
  std::string s(text, static_cast<size_t>(length));
  // For "AGE   " with length 6 the last non-blank is at 2, so erasing starts at 3 and leaves
  // "AGE". When the text is all blanks, find_last_not_of returns npos, and npos + 1 wraps to 0,
  // which erases the whole string.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Picks the member to read from the insertion's own kind and not from the letter in the template,
// so a %d that meets a text insertion prints the text instead of misreading it as a number. Only
// text is trimmed; a double such as 97.5 prints as "97.5".
std::string show(const KavInsertion &insertion) {
  switch (insertion.kind) {
    case KAV_INSERT_TEXT: return trimmed(insertion.text, insertion.length);
    case KAV_INSERT_INT: return std::to_string(insertion.integer);
    case KAV_INSERT_DOUBLE: return fmt::format("{}", insertion.real);
  }
  // Reached when kind is none of the three cases, so an unexpected value still leaves a visible
  // mark in the line.
  return "?";
}

// Fills a template: %s %d %g take the next insertion (or the n-th with
// %n$s), %% is a percent sign; a placeholder without an insertion shows absent.
std::string fill(const char *text, std::span<const KavInsertion> insertions, const char *absent) {
  std::string out;
  // Counts the placeholders that carry no position. Those written as %n$s name their insertion
  // themselves and do not move it.
  size_t next = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p != '%') {  // the text up to the next percent sign in one piece
      const char *end = std::strchr(p, '%');
      // run is at least 1, because p stands on a character that is neither a percent sign nor the
      // end. Without a further percent sign the run reaches to the end of the template.
      const size_t run = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
      out.append(p, run);
      // Stops on the last character copied, since the loop's own ++p takes the last step, onto the
      // percent sign or the closing NUL.
      p += run - 1;
      continue;
    }
    // Tested before the placeholders so that "%%" takes no insertion. Reading p[1] is in bounds
    // because *p is a percent sign, so at worst p[1] is the closing NUL.
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    size_t index = next;
    const char *q = p + 1;
    // Positions are a single digit from 1 to 9, counted from 1 in the template and from 0 in
    // insertions. Message 295 of set 661 uses this to swap its words: with the insertions "AGE"
    // and "PARMS=", %2$s takes index 1 and %1$s index 0, giving "The PARMS= variable AGE is
    // character". q[1] is read only after q[0] proved to be a digit, so the test does not run past
    // the end.
    if (q[0] >= '1' && q[0] <= '9' && q[1] == '$') {
      index = static_cast<size_t>(q[0] - '1');
      q += 2;
    } else {
      ++next;
    }
    if (*q != 's' && *q != 'd' && *q != 'g') {  // not a placeholder: keep as written
      // Only the percent sign is written here. p has not moved, so the next turn copies what
      // follows it as ordinary text, and a lone percent sign at the end of a template closes the
      // loop normally.
      out += '%';
      continue;
    }
    // The bounds check covers both ways of choosing index, so a call with too few insertions shows
    // absent instead of reading past the span. The inserted text goes straight to out and is not
    // scanned again; a percent sign inside a data set's value therefore stays as it is.
    out += index < insertions.size() ? show(insertions[index]) : std::string(absent);
    // q is on the s, d or g, and the loop's ++p then moves past it.
    p = q;
  }
  return out;
}

}  // namespace

// Set 0 has to be looked up in kLabels, because find_message would report each of its numbers as
// unknown.
bool message_known(int32_t set, int32_t number) {
  if (set == 0) {
    return std::any_of(std::begin(kLabels), std::end(kLabels), [&](const auto &l) { return l.first == number; });
  }
  return find_message(set, number) != nullptr;
}

// Walks kMessages alone, so the labels of set 0 are left out, while the entries that serve only as
// words, such as "Total", are included.
std::vector<MessageKey> known_messages() {
  std::vector<MessageKey> keys;
  for (const MessageEntry &m : kMessages) keys.push_back({m.set, m.number});
  return keys;
}

// Placeholders and doubled percent signs come back as they stand in the table: number 138 of set
// 661 gives "%g%% Confidence Limits". An empty result therefore means that no entry was found.
std::string message_template(int32_t set, int32_t number) {
  const MessageEntry *m = find_message(set, number);
  return m != nullptr ? m->text : std::string();
}

// Labels of set 0 come out as NOTEs too, since find_message does not see them.
Severity message_severity(int32_t set, int32_t number) {
  const MessageEntry *m = find_message(set, number);
  return m != nullptr ? m->severity : Severity::Note;
}

// A missing insertion shows as "?" here, whereas label_string passes an empty text for it. A
// number without an entry still gives a full sentence, so the message and its values are not lost.
std::string format_message(int32_t set, int32_t number, std::span<const KavInsertion> insertions) {
  if (const MessageEntry *m = find_message(set, number)) return fill(m->text, insertions, "?");
  std::string out = fmt::format("Message {} of set {} (no text for it)", number, set);
  // Joins the insertions with ": " before the first and ", " before the others. Set 5, number 7
  // with the insertions "A" and 3 gives "Message 7 of set 5 (no text for it): A, 3."; without
  // insertions the full stop follows the bracket.
  for (size_t i = 0; i < insertions.size(); ++i) out += (i == 0 ? ": " : ", ") + show(insertions[i]);
  return out + ".";
}

// Set 0 is answered from kLabels alone and returns before find_message, so an unknown label number
// gives an empty string and not a message text.
std::string label_string(int32_t set, int32_t number) {
  if (set == 0) {
    for (const auto &[n, text] : kLabels) {
      if (n == number) return text;
    }
    return {};
  }
  const MessageEntry *m = find_message(set, number);
  // Goes through fill even though there are no insertions, so that "%%" still becomes one percent
  // sign. "%g%% Confidence Limits" turns into "% Confidence Limits", and "%d" into an empty
  // string.
  return m != nullptr ? fill(m->text, {}, "") : std::string();
}

// The reference stays good across later calls because a std::map does not move its elements when
// others are added, and nothing here erases one. A container that relocates its elements, such as
// a vector or a flat map, would leave earlier callers with dangling pointers.
const std::string &stable_label(int32_t set, int32_t number) {
  static std::map<std::pair<int32_t, int32_t>, std::string> cache;
  auto key = std::make_pair(set, number);
  auto it = cache.find(key);
  // label_string runs only on the first request for a key. An unknown number is cached as well, as
  // an empty string, so its reference is just as lasting.
  if (it == cache.end()) it = cache.emplace(key, label_string(set, number)).first;
  return it->second;
}

}  // namespace kav::host
