// A module that registers many small classes, for measuring how the
// validator's time grows with the classes of a module: the number comes from
// MANY_CLASSES in the environment at load time, else from the compile
// definition MANY_CLASSES_DEFAULT. Each class is the same plain object that
// keeps the last number it was given and does nothing wrong.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"

#ifndef MANY_CLASSES_DEFAULT
#  define MANY_CLASSES_DEFAULT 100
#endif

namespace {

struct many {
    ObjectHeader header;
    int64_t last;
    double value;
};

// One constructor for every class: the name that the box was made with
// picks the class.
void *many_new(Symbol *name, int32_t, Atom *)
{
    Class *c = class_getifloaded(gensym("box"), name);
    auto *x = c ? static_cast<many *>(object_alloc(c)) : nullptr;
    if (x) {
        x->last = 0;
        x->value = 0;
    }
    return x;
}

void many_free(many *) {}

void many_bang(many *x)
{
    x->last += 1;
}

void many_int(many *x, int64_t n)
{
    x->last = n;
}

void many_float(many *x, double f)
{
    x->value = f;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void * /*host_data*/)
{
    long n = MANY_CLASSES_DEFAULT;
    if (const char *env = std::getenv("MANY_CLASSES")) {
        char *end = nullptr;
        const long v = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && v > 0 && v <= 100000)
            n = v;
    }
    for (long k = 0; k < n; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "many%05ld", k);
        Class *c = class_new(name, HOST_METHOD(many_new), HOST_METHOD(many_free), sizeof(many), nullptr,
                             KIND_MESSAGE, KIND_NONE);
        if (!c)
            return;
        class_addmethod(c, HOST_METHOD(many_bang), "bang", KIND_NONE);
        class_addmethod(c, HOST_METHOD(many_int), "int", KIND_LONG, KIND_NONE);
        class_addmethod(c, HOST_METHOD(many_float), "float", KIND_FLOAT, KIND_NONE);
        class_register(gensym("box"), c);
    }
}
