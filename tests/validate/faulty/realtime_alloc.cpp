// Faulty for real-time use: every list is summed through a scratch block
// taken and released within the call. Nothing leaks; it allocates on every
// message, which a real-time patch cannot afford.
#include "host/host.h"

namespace {

struct frtalloc {
    ObjectHeader header;
    double sum;
};

Class *rt_class;

void *rt_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(rt_class);
}

void rt_free(frtalloc *) {}

void rt_list(frtalloc *x, Symbol *, int32_t argc, Atom *argv)
{
    if (argc <= 0)
        return;
    auto *numbers = static_cast<double *>(sysmem_newptr(static_cast<int64_t>(argc) * static_cast<int64_t>(sizeof(double))));
    if (!numbers)
        return;
    double sum = 0;
    for (int32_t i = 0; i < argc; ++i) {
        numbers[i] = argv[i].a_type == ATOM_LONG ? static_cast<double>(argv[i].a_w.w_long)
                     : argv[i].a_type == ATOM_FLOAT ? argv[i].a_w.w_float
                                                    : 0.0;
        sum += numbers[i];
    }
    sysmem_freeptr(numbers);
    x->sum = sum;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("frtalloc", HOST_METHOD(rt_new), HOST_METHOD(rt_free), sizeof(frtalloc), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(rt_list), "list", KIND_MESSAGE, KIND_NONE);
    class_register(gensym("box"), c);
    rt_class = c;
}
