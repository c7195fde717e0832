// A family client class as the family's binding objects define theirs: an
// extension, the layer's name attribute and methods, the naming helper set
// up from the constructor, and a notify that passes everything to the
// layer. The class name comes from the build (FAMILY_CLASS), so that one
// source makes several modules of the family.
//
// Creation argument: the requested name (a symbol); none: no name asked.
#include <cstddef>

#include "vlib/vlib.h"

#ifndef FAMILY_CLASS
#  error "FAMILY_CLASS names the client class"
#endif

namespace {

struct family_client {
    ObjectHeader header;
    void *obex;
};

Class *client_class;

void *client_new(Symbol * /*classname*/, int32_t argc, Atom *argv)
{
    auto *x = static_cast<family_client *>(object_alloc(client_class));
    if (!x)
        return nullptr;
    vlib_obex_setup(x, argc > 0 && argv ? atom_getsym(argv) : nullptr);
    return x;
}

// What the layer still keeps for the object (a pending box check) goes with
// it.
void client_free(family_client *x)
{
    vlib_obex_release(x);
}

HostErr client_notify(family_client *x, Symbol *s, Symbol *message, void *sender, void *data)
{
    vlib_obex_notify(x, s, message, sender, data);
    return HOST_OK;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void * /*host_data*/)
{
    vlib_init();
    Class *c = class_new(FAMILY_CLASS, HOST_METHOD(client_new), HOST_METHOD(client_free),
                         sizeof(family_client), nullptr, KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(family_client, obex));
    vlib_obex_addmethods(c);
    class_addmethod(c, HOST_METHOD(client_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    client_class = c;
}
