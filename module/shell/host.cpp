// The two module globals: the host's service vector and the loader context.
// mcn_main sets both; a later load simply overwrites them.  The probability
// functions report their floating-point conditions to the host's report.
#include "module/shell/host.hpp"

#include "module/probability/elementary.hpp"

namespace kav::service {
namespace {
void *g_loader_context = nullptr;
}  // namespace

void *loader_context() { return g_loader_context; }
void set_vector(KavHostVector *v, void *context) {
  detail::g_vector = v;
  g_loader_context = context;
  probability::set_math_error_report(v ? &math_error : nullptr);
}

}  // namespace kav::service
