// Faulty on purpose: the object keeps a copy of its numbers, 0 to begin
// with, replaced by `set`. A `set` whose first atom is not a number empties
// the object, releasing the copy but leaving the pointer to it in place, so
// that the destructor (or the next `set`) releases the same block a second
// time. Nothing reads the stale pointer: the count is zero.
#include <cstdio>

#include "host/host.h"

namespace {

struct ffreetwice {
    ObjectHeader header;
    Outlet *out;
    Atom *kept;  // a block of nkept atoms, or null
    int32_t nkept;
    int64_t last;
};

Class *twice_class;

void *twice_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<ffreetwice *>(object_alloc(twice_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    // Without memory for it the object starts empty.
    if ((x->kept = static_cast<Atom *>(sysmem_newptr(sizeof(Atom)))) != nullptr) {
        atom_setlong(x->kept, 0);
        x->nkept = 1;
    }
    return x;
}

void twice_free(ffreetwice *x)
{
    sysmem_freeptr(x->kept);
}

void twice_int(ffreetwice *x, int64_t n)
{
    x->last = n;
}

void twice_set(ffreetwice *x, Symbol *, int32_t argc, Atom *argv)
{
    if (argc > 0 && argv[0].a_type != ATOM_LONG && argv[0].a_type != ATOM_FLOAT) {
        sysmem_freeptr(x->kept);  // the fault: x->kept stays as it was
        x->nkept = 0;
        return;
    }
    if (argc <= 0)
        return;
    const int64_t bytes = static_cast<int64_t>(argc) * static_cast<int64_t>(sizeof(Atom));
    auto *copy = static_cast<Atom *>(sysmem_newptr(bytes));
    if (!copy)
        return;
    sysmem_copyptr(argv, copy, bytes);
    sysmem_freeptr(x->kept);
    x->kept = copy;
    x->nkept = argc;
}

void twice_assist(ffreetwice *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "set numbers" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("ffreetwice", HOST_METHOD(twice_new), HOST_METHOD(twice_free), sizeof(ffreetwice),
                         nullptr, KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(twice_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(twice_set), "set", KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(twice_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    twice_class = c;
}
