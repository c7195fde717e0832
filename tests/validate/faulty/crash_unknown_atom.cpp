// Faulty on purpose: the constructor sorts its arguments into numbers,
// names and objects, and takes whatever is neither a number nor a symbol to
// be an object, whose header it reads. An atom of a type that it does not
// know carries no object: its value is read as a pointer and followed.
#include <cstdio>

#include "host/host.h"

namespace {

struct fcrashatom {
    ObjectHeader header;
    Outlet *out;
    double sum;
    Symbol *name;
    uint64_t seen;  // the headers of the objects among the arguments, folded
};

Class *crash_class;

void *crash_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<fcrashatom *>(object_alloc(crash_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    for (int32_t i = 0; i < argc; ++i) {
        const Atom &a = argv[i];
        if (a.a_type == ATOM_LONG)
            x->sum += static_cast<double>(a.a_w.w_long);
        else if (a.a_type == ATOM_FLOAT)
            x->sum += a.a_w.w_float;
        else if (a.a_type == ATOM_SYM)
            x->name = a.a_w.w_sym;
        else  // the fault: only ATOM_OBJ holds an object
            x->seen ^= reinterpret_cast<const ObjectHeader *>(a.a_w.w_obj)->oh_magic;
    }
    return x;
}

void crash_free(fcrashatom *)
{
}

void crash_int(fcrashatom *x, int64_t n)
{
    x->sum += static_cast<double>(n);
}

void crash_assist(fcrashatom *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "numbers to add" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fcrashatom", HOST_METHOD(crash_new), HOST_METHOD(crash_free), sizeof(fcrashatom),
                         nullptr, KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(crash_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(crash_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    crash_class = c;
}
