# Fits four models to each of five imputations of mice's nhanes2 data and
# writes, per model, the estimates (broom::tidy) and the covariance matrices
# (vcov) of every imputation to CSV files that poolstats reads as they are.
#
#   Rscript from_r.R        writes lm_parms.csv, lm_covb.csv, glm_..., multinom_..., polr_...
suppressPackageStartupMessages({
  library(mice)
  library(broom)
  library(nnet)   # multinom
  library(MASS)   # polr
})

imp <- mice(nhanes2, m = 5, seed = 20240, printFlag = FALSE)

fits <- list(
  lm       = with(imp, lm(bmi ~ age + chl)),
  glm      = with(imp, glm(hyp ~ bmi + chl, family = binomial)),
  multinom = with(imp, multinom(age ~ bmi + chl, trace = FALSE)),
  polr     = with(imp, polr(age ~ bmi + chl, Hess = TRUE))
)

# One block of rows per imputation, numbered from 1 in the column .imp.
stack_imputations <- function(analyses, rows_of) {
  do.call(rbind, lapply(seq_along(analyses), function(i) cbind(.imp = i, rows_of(analyses[[i]]))))
}

# A covariance matrix with its row names in a column of their own.  One
# inverted from a numerical Hessian (multinom) can differ from its mirror
# image by more than rounding; its two halves are averaged, which leaves an
# exactly symmetric matrix (and the variances on the diagonal) as it is.
covariance_rows <- function(v, names = rownames(v)) {
  v <- (v + t(v)) / 2
  dimnames(v) <- list(NULL, names)
  data.frame(term = names, v, check.names = FALSE)
}

# lm and glm: tidy() and vcov() as they come.
for (model in c("lm", "glm")) {
  analyses <- fits[[model]]$analyses
  write.csv(stack_imputations(analyses, tidy), paste0(model, "_parms.csv"))
  write.csv(stack_imputations(analyses, function(f) covariance_rows(vcov(f))), paste0(model, "_covb.csv"))
}

# multinom: one row per term and response level (y.level).  The covariance
# columns are named as poolstats names these parameters: term_level.
glogit_names <- function(v) sub("^([^:]*):(.*)$", "\\2_\\1", sub("(Intercept)", "Intercept", rownames(v), fixed = TRUE))
analyses <- fits$multinom$analyses
write.csv(stack_imputations(analyses, tidy), "multinom_parms.csv")
write.csv(stack_imputations(analyses, function(f) covariance_rows(vcov(f), glogit_names(vcov(f)))),
          "multinom_covb.csv")

# polr: the cut points ("20-39|40-59") are the intercepts of a cumulative
# logit model, one per response level; they become Intercept rows with the
# level in ClassVal0, and covariance columns Intercept_level.
polr_rows <- function(f) {
  t <- tidy(f)
  cut <- t$coef.type == "scale"
  t$ClassVal0 <- ifelse(cut, sub("\\|.*", "", t$term), "")
  t$term[cut] <- "Intercept"
  t
}
logit_names <- function(v) sub("^(.*)\\|.*$", "Intercept_\\1", rownames(v))
analyses <- fits$polr$analyses
write.csv(stack_imputations(analyses, polr_rows), "polr_parms.csv")
write.csv(stack_imputations(analyses, function(f) covariance_rows(vcov(f), logit_names(vcov(f)))), "polr_covb.csv")
