// Faulty on purpose: an integer is handled inside an event context, and the
// early way out for zero returns before the context is closed.
#include "host/host.h"

namespace {

struct fedgectx {
    ObjectHeader header;
    Outlet *out;
    int64_t inverse;
};

Class *ctx_class;

void *ctx_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<fedgectx *>(object_alloc(ctx_class));
    if (x)
        x->out = outlet_new(x, nullptr);
    return x;
}

void ctx_free(fedgectx *) {}

void ctx_int(fedgectx *x, int64_t n)
{
    eventcontext_begin(15, 0, 0, x);
    if (n == 0)
        return;  // the fault: the context stays open
    x->inverse = 1000 / n;
    eventcontext_end();
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fedgectx", HOST_METHOD(ctx_new), HOST_METHOD(ctx_free), sizeof(fedgectx), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(ctx_int), "int", KIND_LONG, KIND_NONE);
    class_register(gensym("box"), c);
    ctx_class = c;
}
