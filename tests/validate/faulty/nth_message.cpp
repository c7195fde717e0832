// Faulty on purpose: every list is kept in a history of 256 entries, and
// the entry that falls out when the history wraps round is never released.
// A list or two, as most tests send, never reach it.
#include "host/host.h"

namespace {

constexpr int kHistory = 256;

struct fnthmsg {
    ObjectHeader header;
    Atom *history[kHistory];
    int32_t count;
};

Class *nth_class;

void *nth_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(nth_class);
}

void nth_free(fnthmsg *x)
{
    for (int i = 0; i < kHistory && i < x->count; ++i)
        sysmem_freeptr(x->history[i]);
}

void nth_list(fnthmsg *x, Symbol *, int32_t argc, Atom *argv)
{
    if (argc <= 0)
        return;
    const int64_t bytes = static_cast<int64_t>(argc) * static_cast<int64_t>(sizeof(Atom));
    auto *copy = static_cast<Atom *>(sysmem_newptr(bytes));
    if (!copy)
        return;
    sysmem_copyptr(argv, copy, bytes);
    // The fault: the entry overwritten once the history is full is not freed.
    x->history[x->count % kHistory] = copy;
    ++x->count;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fnthmsg", HOST_METHOD(nth_new), HOST_METHOD(nth_free), sizeof(fnthmsg), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(nth_list), "list", KIND_MESSAGE, KIND_NONE);
    class_register(gensym("box"), c);
    nth_class = c;
}
