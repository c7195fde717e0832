// Faulty on purpose: ext_main makes its class and never registers it, so the
// module offers the host nothing to create.
#include "host/host.h"

namespace {

struct fnoclass {
    ObjectHeader header;
};

Class *noclass_class;

void *noclass_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(noclass_class);
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    noclass_class = class_new("fnoclass", HOST_METHOD(noclass_new), nullptr, sizeof(fnoclass), nullptr,
                              KIND_MESSAGE, KIND_NONE);
    // the fault: no class_register(gensym("box"), noclass_class)
}
