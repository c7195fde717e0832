// A class whose name is one that no report line can show as it is: bytes
// that are not UTF-8 (ODD_NAME_LONG 0) or 10 KB of text (1). Its one fault
// is that of the work-after-free case, a deferral that outlives the object,
// so that the host's text quotes the name back in a finding.
#include <cstring>

#include "host/host.h"

namespace {

struct fodd {
    ObjectHeader header;
    Outlet *out;
};

Class *odd_class;

void odd_ready(fodd *, Symbol *, int32_t, Atom *)
{
}

void *odd_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<fodd *>(object_alloc(odd_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    defer_low(x, HOST_METHOD(odd_ready), nullptr, 0, nullptr);  // the fault
    return x;
}

void odd_free(fodd *)
{
}

// "f" then 10,239 of "n": 10 KB with its NUL.
char long_name[10240];

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    const char *name = "fodd\xff\xfe\x01name";
    if (ODD_NAME_LONG) {
        std::memset(long_name, 'n', sizeof long_name - 1);
        long_name[0] = 'f';
        name = long_name;
    }
    Class *c = class_new(name, HOST_METHOD(odd_new), HOST_METHOD(odd_free), sizeof(fodd), nullptr, KIND_MESSAGE,
                         KIND_NONE);
    if (!c)
        return;
    class_register(gensym("box"), c);
    odd_class = c;
}
