// Faulty on purpose: the gain attribute's getter reports the gain in the
// unit that the object works in, one more than the value set, while its
// setter takes the value as given; so what is read, set again, reads back
// otherwise.
#include "host/host.h"

namespace {

struct froundtrip {
    ObjectHeader header;
    int64_t gain;
};

Class *rt_class;

void *rt_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(rt_class);
}

void rt_free(froundtrip *) {}

void rt_int(froundtrip *x, int64_t n)
{
    x->gain = n;
}

HostErr rt_gain_get(froundtrip *x, Object *, int32_t *argc, Atom **argv)
{
    if (!argc || !argv)
        return HOST_FAILED;
    if (*argc == 0 || !*argv) {
        *argv = static_cast<Atom *>(sysmem_newptr(sizeof(Atom)));
        if (!*argv) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
    }
    *argc = 1;
    // The fault: the getter's unit is not the setter's.
    atom_setlong(*argv, static_cast<int64_t>(static_cast<uint64_t>(x->gain) + 1));
    return HOST_OK;
}

HostErr rt_gain_set(froundtrip *x, Object *, int32_t argc, Atom *argv)
{
    x->gain = argc > 0 && argv[0].a_type == ATOM_LONG ? argv[0].a_w.w_long : 0;
    return HOST_OK;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("froundtrip", HOST_METHOD(rt_new), HOST_METHOD(rt_free), sizeof(froundtrip), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(rt_int), "int", KIND_LONG, KIND_NONE);
    if (Object *attr = attr_offset_new("gain", gensym("long"), 0, HOST_METHOD(rt_gain_get),
                                       HOST_METHOD(rt_gain_set), 0))
        class_addattr(c, attr);
    class_register(gensym("box"), c);
    rt_class = c;
}
