// Faulty on purpose: the object listens to its patcher (to count the
// patcher's changes) from its constructor on, and its destructor forgets to
// detach, so the object is freed while still attached.
#include <cstdio>

#include "host/host.h"

namespace {

struct fstaleatt {
    ObjectHeader header;
    Outlet *out;
    Patcher *patcher;  // the patcher listened to, or null
    int64_t changes;
    int64_t value;
};

Class *stale_class;

void *stale_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<fstaleatt *>(object_alloc(stale_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    auto *p = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
    if (p && object_attach_byptr(x, p) == HOST_OK)
        x->patcher = p;
    return x;
}

void stale_free(fstaleatt *)
{
    // the fault: no object_detach_byptr(x, x->patcher)
}

void stale_int(fstaleatt *x, int64_t n)
{
    x->value = n;
}

HostErr stale_notify(fstaleatt *x, Symbol *, Symbol *message, void *sender, void *)
{
    if (sender != x->patcher)
        return HOST_OK;
    if (message == common_symbols_gettable()->sym_free)
        x->patcher = nullptr;  // the patcher goes first: nothing to listen to
    else
        ++x->changes;
    return HOST_OK;
}

void stale_assist(fstaleatt *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "a number" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fstaleatt", HOST_METHOD(stale_new), HOST_METHOD(stale_free), sizeof(fstaleatt),
                         nullptr, KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(stale_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(stale_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(stale_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    stale_class = c;
}
