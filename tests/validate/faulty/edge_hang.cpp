// Faulty on purpose: a float is counted up to in steps of one, which never
// ends for an infinity (or for a value past 2^53, where a step of one no
// longer changes the count). Small values return at once.
#include "host/host.h"

namespace {

struct fedgehang {
    ObjectHeader header;
    double steps;
};

Class *hang_class;

void *hang_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(hang_class);
}

void hang_free(fedgehang *) {}

void hang_float(fedgehang *x, double f)
{
    double t = 0;
    while (t < f)  // the fault: no bound on the count
        t += 1.0;
    x->steps = t;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fedgehang", HOST_METHOD(hang_new), HOST_METHOD(hang_free), sizeof(fedgehang), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(hang_float), "float", KIND_FLOAT, KIND_NONE);
    class_register(gensym("box"), c);
    hang_class = c;
}
