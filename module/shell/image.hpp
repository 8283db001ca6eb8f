// The module's fixed records: the image-information block with the version
// record right behind it, and the module descriptor naming the main routine.
#pragma once

#include "kavpools/kavpools.h"

namespace kav::shell {

// The block mcn_main returns; the version record follows it at offset 128.
const KavImage &image();

// The procedure's main routine, named by the module descriptor.
void procedure_main();

}  // namespace kav::shell
