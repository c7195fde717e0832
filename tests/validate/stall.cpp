// A module whose object never returns from a bang and gives up on the
// number 7: the validator must end the one test that hangs and report the
// one that aborts, each with the host calls before it, and go on.
#include <cstdio>
#include <cstdlib>

#include "host/host.h"

namespace {

struct stall {
    ObjectHeader header;
    int64_t last;
};

Class *stall_class;

void *stall_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(stall_class);
}

void stall_free(stall *) {}

void stall_bang(stall *x)
{
    for (volatile int64_t *p = &x->last;;)
        *p = *p + 1;
}

void stall_int(stall *x, int64_t n)
{
    if (n == 7) {
        std::fputs("fstall: seven is too many\n", stderr);
        std::abort();
    }
    x->last = n;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void * /*host_data*/)
{
    stall_class = class_new("fstall", HOST_METHOD(stall_new), HOST_METHOD(stall_free), sizeof(stall), nullptr,
                            KIND_MESSAGE, KIND_NONE);
    if (!stall_class)
        return;
    class_addmethod(stall_class, HOST_METHOD(stall_bang), "bang", KIND_NONE);
    class_addmethod(stall_class, HOST_METHOD(stall_int), "int", KIND_LONG, KIND_NONE);
    class_register(gensym("box"), stall_class);
}
