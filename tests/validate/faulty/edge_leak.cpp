// Faulty on purpose: a float takes a block for its reciprocal table, and
// the way out for a value that is not a number forgets to release it.
// Every other value, infinities included, goes the whole way.
#include <cmath>

#include "host/host.h"

namespace {

struct fedgeleak {
    ObjectHeader header;
    double value;
};

Class *edge_class;

void *edge_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(edge_class);
}

void edge_free(fedgeleak *) {}

void edge_float(fedgeleak *x, double f)
{
    auto *table = static_cast<double *>(sysmem_newptr(4 * sizeof(double)));
    if (!table)
        return;
    if (std::isnan(f))
        return;  // the fault: table is not released
    for (int i = 0; i < 4; ++i)
        table[i] = 1.0 / (f + i);
    x->value = table[0];
    sysmem_freeptr(table);
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fedgeleak", HOST_METHOD(edge_new), HOST_METHOD(edge_free), sizeof(fedgeleak), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(edge_float), "float", KIND_FLOAT, KIND_NONE);
    class_register(gensym("box"), c);
    edge_class = c;
}
