// This test program is not next to the window monitor's module, as kestrel
// is: it is pointed at the modules' directory in the build before any test
// runs.
#include "display/monitor/module_load.hpp"

#ifdef KESTREL_WINDOW_MODULE_DIR
namespace {
[[maybe_unused]] const bool pointed = (module_directory = KESTREL_WINDOW_MODULE_DIR, true);
}  // namespace
#endif
