// Faulty on purpose: `list` adds up the numbers of its list and keeps the
// last symbol in it, but its loop runs to the count inclusive: it reads one
// atom past the atoms it was given, on every list. Without a sanitizer that
// atom is whatever follows the host's array; the host's atom fences make the
// read fault there.
#include <cstdio>

#include "host/host.h"

namespace {

struct foverread {
    ObjectHeader header;
    Outlet *out;
    double sum;
    Symbol *name;
};

Class *overread_class;

void *overread_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<foverread *>(object_alloc(overread_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    x->name = gensym("");
    return x;
}

void overread_free(foverread *)
{
}

void overread_int(foverread *x, int64_t n)
{
    x->sum += static_cast<double>(n);
}

void overread_list(foverread *x, Symbol *, int32_t argc, Atom *argv)
{
    for (int32_t i = 0; i <= argc; ++i) {  // the fault: i < argc
        const Atom &a = argv[i];
        if (a.a_type == ATOM_LONG)
            x->sum += static_cast<double>(a.a_w.w_long);
        else if (a.a_type == ATOM_FLOAT)
            x->sum += a.a_w.w_float;
        else if (a.a_type == ATOM_SYM && a.a_w.w_sym)
            x->name = a.a_w.w_sym;
    }
}

void overread_assist(foverread *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "numbers and lists to add" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("foverread", HOST_METHOD(overread_new), HOST_METHOD(overread_free), sizeof(foverread),
                         nullptr, KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(overread_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(overread_list), "list", KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(overread_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    overread_class = c;
}
