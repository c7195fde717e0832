// Faulty on purpose: a list is averaged through a scratch block, and the
// copy that the object keeps is made after it. When that second allocation
// fails, the method returns without releasing the scratch block, which then
// leaks. Every other path releases what it takes.
#include <cstdio>

#include "host/host.h"

namespace {

struct fleakerr {
    ObjectHeader header;
    Outlet *out;
    Atom *kept;  // the last list, a block of nkept atoms
    int32_t nkept;
    double mean;
};

Class *leak_class;

void *leak_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<fleakerr *>(object_alloc(leak_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    return x;
}

void leak_free(fleakerr *x)
{
    sysmem_freeptr(x->kept);
}

void leak_int(fleakerr *x, int64_t n)
{
    x->mean = static_cast<double>(n);
}

void leak_list(fleakerr *x, Symbol *, int32_t argc, Atom *argv)
{
    if (argc <= 0)
        return;
    auto *numbers = static_cast<double *>(sysmem_newptr(static_cast<int64_t>(argc) * static_cast<int64_t>(sizeof(double))));
    if (!numbers)
        return;
    for (int32_t i = 0; i < argc; ++i)
        numbers[i] = argv[i].a_type == ATOM_LONG    ? static_cast<double>(argv[i].a_w.w_long)
                     : argv[i].a_type == ATOM_FLOAT ? argv[i].a_w.w_float
                                                    : 0.0;
    const int64_t bytes = static_cast<int64_t>(argc) * static_cast<int64_t>(sizeof(Atom));
    auto *copy = static_cast<Atom *>(sysmem_newptr(bytes));
    if (!copy)
        return;  // the fault: numbers is not released
    double sum = 0;
    for (int32_t i = 0; i < argc; ++i)
        sum += numbers[i];
    sysmem_freeptr(numbers);
    x->mean = sum / argc;
    sysmem_copyptr(argv, copy, bytes);
    sysmem_freeptr(x->kept);
    x->kept = copy;
    x->nkept = argc;
}

void leak_assist(fleakerr *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "numbers to average" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fleakerr", HOST_METHOD(leak_new), HOST_METHOD(leak_free), sizeof(fleakerr), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(leak_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(leak_list), "list", KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(leak_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    leak_class = c;
}
