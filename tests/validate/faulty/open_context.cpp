// Faulty on purpose: a number is taken inside an event context of the
// object's own, so that what it does meanwhile can tell that it is busy. The
// int path closes the context; the float path returns without closing it.
#include <cstdio>

#include "host/host.h"

namespace {

struct fopenctx {
    ObjectHeader header;
    Outlet *out;
    double value;
    int64_t taken;
};

Class *ctx_class;

// Not a type that the host or the module's family uses.
constexpr int32_t busy_context = 40;

void *ctx_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<fopenctx *>(object_alloc(ctx_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    return x;
}

void ctx_free(fopenctx *)
{
}

void ctx_bang(fopenctx *x)
{
    x->taken = 0;
}

void ctx_int(fopenctx *x, int64_t n)
{
    eventcontext_begin(busy_context, 0, 0, x);
    x->value = static_cast<double>(n);
    ++x->taken;
    eventcontext_end();
}

void ctx_float(fopenctx *x, double f)
{
    eventcontext_begin(busy_context, 0, 0, x);
    x->value = f;
    ++x->taken;
    // the fault: no eventcontext_end
}

void ctx_assist(fopenctx *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "numbers" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fopenctx", HOST_METHOD(ctx_new), HOST_METHOD(ctx_free), sizeof(fopenctx), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(ctx_bang), "bang", KIND_NONE);
    class_addmethod(c, HOST_METHOD(ctx_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(ctx_float), "float", KIND_FLOAT, KIND_NONE);
    class_addmethod(c, HOST_METHOD(ctx_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    ctx_class = c;
}
