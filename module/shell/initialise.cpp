// Initialisation of a step: see initialise.hpp.
//
// The DEBUG text is copied before it is upper-cased (the host's text is not
// ours to change): into a 200-byte local buffer when it fits, else into a
// block of the task pool that is freed again at once.  Upper case comes from
// the host's upcase service when its locale record asks for it, else from
// the locale's 256-byte table, byte by byte.
#include "module/shell/initialise.hpp"

#include <cstring>
#include <string_view>

#include "module/shell/host.hpp"

namespace kav::shell {
namespace {

constexpr int32_t kContextFlags = 0x3006;  // task pool, zero-filled
constexpr int32_t kLocalDebugBytes = 200;  // longest DEBUG text copied on the stack

bool all_blanks(const char *text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] != ' ') return false;
  }
  return true;
}

void to_upper(char *text, int32_t length) {
  const KavLocale *locale = service::locale();
  if (locale->use_upcase != 0) {
    service::upcase(text, length);
    return;
  }
  for (int32_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(locale->upper_table[static_cast<unsigned char>(text[i])]);
  }
}

void read_debug_flags(KavTask *task, KavProcContext *context) {
  const char *text = nullptr;
  int32_t length = 0;
  service::option_text("DEBUG", &text, &length);
  if (text == nullptr || length <= 0 || all_blanks(text, length)) return;

  char local[kLocalDebugBytes];
  char *copy = local;
  if (length > kLocalDebugBytes) {
    copy = static_cast<char *>(service::pool_alloc(task->pool, static_cast<size_t>(length), kContextFlags));
  }
  std::memcpy(copy, text, static_cast<size_t>(length));
  to_upper(copy, length);
  std::string_view words(copy, static_cast<size_t>(length));
  context->debug_syn = words.find(kDebugSyntax) != std::string_view::npos ? 1 : 0;
  context->debug_sem = words.find(kDebugSemantics) != std::string_view::npos ? 1 : 0;
  if (copy != local) service::pool_free(task->pool, copy);
}

}  // namespace

void initialise_procedure() {
  KavTask *task = service::task_current();
  auto *context = static_cast<KavProcContext *>(service::pool_alloc(task->pool, sizeof(KavProcContext), kContextFlags));
  task->proc->context = context;

  service::ctx_register(task, task->proc);
  service::ctx_handle_a(task, &context->host_value_a);
  context->host_value_b = service::ctx_handle_b();
  context->host_value_c = service::ctx_handle_c();
  context->host_value_d = service::ctx_handle_d();

  service::phase(0, -2);
  read_debug_flags(task, context);
}

KavProcContext *procedure_context() {
  KavTask *task = service::task_current();
  return task != nullptr && task->proc != nullptr ? static_cast<KavProcContext *>(task->proc->context) : nullptr;
}

}  // namespace kav::shell
