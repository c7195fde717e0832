// Faulty on purpose: the object listens to its patcher, attaching again on
// every bang to be sure, and detaches once when it is freed. Where the host
// keeps one subscription however often a client attaches, that is enough;
// where it counts each attach, the object is freed still attached.
#include "host/host.h"

namespace {

struct fcountatt {
    ObjectHeader header;
    Patcher *patcher;  // the patcher listened to, or null
    int64_t changes;
};

Class *count_class;

void listen(fcountatt *x)
{
    auto *p = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
    if (!x->patcher)
        x->patcher = p;
    if (x->patcher)
        object_attach_byptr(x, x->patcher);  // the fault: one more each time under a counting host
}

void *count_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<fcountatt *>(object_alloc(count_class));
    if (x)
        listen(x);
    return x;
}

void count_free(fcountatt *x)
{
    if (x->patcher)
        object_detach_byptr(x, x->patcher);
}

void count_bang(fcountatt *x)
{
    listen(x);
}

HostErr count_notify(fcountatt *x, Symbol *, Symbol *message, void *sender, void *)
{
    if (sender != x->patcher)
        return HOST_OK;
    if (message == common_symbols_gettable()->sym_free)
        x->patcher = nullptr;
    else
        ++x->changes;
    return HOST_OK;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fcountatt", HOST_METHOD(count_new), HOST_METHOD(count_free), sizeof(fcountatt), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(count_bang), "bang", KIND_NONE);
    class_addmethod(c, HOST_METHOD(count_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    count_class = c;
}
