// placeholder replaced by the driver
#include "module/shell/image.hpp"
namespace kav::shell { void procedure_main() {} }
