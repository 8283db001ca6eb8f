# The values poolstats must reproduce for the programs of from_r.kav: for
# every model of from_r.R (whose fits it re-creates by running it), the
# estimates and standard errors that mice's pool() gives, and Rubin's rules
# with the Barnard-Rubin degrees of freedom computed here directly from the
# per-imputation estimates and standard errors.
#
#   Rscript r_reference.R      (in the directory where from_r.R writes)
#                              writes r_reference.csv
script_dir <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(script_dir, "from_r.R"))

dfcom <- c(lm = 21, glm = 22, multinom = 19, polr = 21)

# Parameter and response level as poolstats names them.
poolstats_key <- function(term, level) {
  cut <- grepl("|", term, fixed = TRUE)
  level <- ifelse(cut, sub("\\|.*", "", term), level)
  term <- ifelse(cut | term == "(Intercept)", "Intercept", term)
  data.frame(parm = term, response = level)
}

rubin <- function(est, se, m, dfcom) {
  qbar <- mean(est); ubar <- mean(se^2); b <- var(est)
  t <- ubar + (1 + 1 / m) * b
  lambda <- (1 + 1 / m) * b / t
  df_old <- (m - 1) / lambda^2
  df_obs <- (dfcom + 1) / (dfcom + 3) * dfcom * (1 - lambda)
  c(estimate = qbar, std_error = sqrt(t), df = df_old * df_obs / (df_old + df_obs))
}

rows <- list()
for (model in names(fits)) {
  analyses <- fits[[model]]$analyses
  m <- length(analyses)
  long <- stack_imputations(analyses, tidy)
  level <- if ("y.level" %in% names(long)) long$y.level else ""
  key <- poolstats_key(long$term, level)
  groups <- split(seq_len(nrow(long)), paste(key$parm, key$response, sep = "\r"))
  direct <- do.call(rbind, lapply(groups, function(g) {
    data.frame(key[g[1], ], t(rubin(long$estimate[g], long$std.error[g], m, dfcom[[model]])))
  }))
  pooled <- summary(pool(fits[[model]]))
  level <- if ("y.level" %in% names(pooled)) as.character(pooled$y.level) else ""
  mice <- data.frame(poolstats_key(as.character(pooled$term), level),
                     tool_estimate = pooled$estimate, tool_std_error = pooled$std.error)
  rows[[model]] <- cbind(step = match(model, names(fits)), merge(direct, mice, by = c("parm", "response")))
}
write.csv(do.call(rbind, rows), "r_reference.csv", row.names = FALSE, quote = FALSE)
