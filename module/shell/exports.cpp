// The module's two exported entry points.  Nothing else leaves the module
// (exports.map); the shared library's load entry is the loader's default and
// does nothing, as the module needs no per-process initialisation.
#include "kavpools/kavpools.h"
#include "module/shell/host.hpp"
#include "module/shell/image.hpp"

#include <cstring>

extern "C" __attribute__((visibility("default"))) const KavImageInfo *mcn_main(KavHostVector *vector,
                                                                               void *loader_context) {
  kav::service::set_vector(vector, loader_context);
  return &kav::shell::image().info;
}

extern "C" __attribute__((visibility("default"))) int32_t qxvercn1(void *buffer) {
  std::memcpy(buffer, &kav::shell::image().version, sizeof(KavVersionRecord));
  return 0;
}
