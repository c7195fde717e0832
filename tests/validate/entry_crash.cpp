// A module whose ext_main dies before it registers anything: the validator
// must say so and stop, not die with it.
#include <csignal>

#include "host/host.h"

extern "C" MODULE_EXPORT void ext_main(void * /*host_data*/)
{
    std::raise(SIGSEGV);
}
