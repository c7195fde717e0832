// Faulty on purpose: the constructor defers the rest of its setup to a
// low-priority call for itself, as an object does that waits for its box to
// be in place. A deferral cannot be withdrawn, and nothing in the object
// keeps it from outliving it: an object deleted before the host services
// its queue leaves that call behind for a freed object.
#include <cstdio>

#include "host/host.h"

namespace {

struct fdeferfree {
    ObjectHeader header;
    Outlet *out;
    int32_t ready;
    int64_t value;
};

Class *defer_class;

void defer_ready(fdeferfree *x, Symbol *, int32_t, Atom *)
{
    x->ready = 1;
}

void *defer_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<fdeferfree *>(object_alloc(defer_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    defer_low(x, HOST_METHOD(defer_ready), nullptr, 0, nullptr);  // the fault
    return x;
}

void defer_free(fdeferfree *)
{
}

void defer_int(fdeferfree *x, int64_t n)
{
    if (x->ready)
        x->value = n;
}

void defer_assist(fdeferfree *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "a number, once ready" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fdeferfree", HOST_METHOD(defer_new), HOST_METHOD(defer_free), sizeof(fdeferfree),
                         nullptr, KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(defer_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(defer_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    defer_class = c;
}
