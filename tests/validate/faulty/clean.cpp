// An object of the same kind as the faulty ones, with no fault: it keeps
// the last number it was given and a copy of the last list, has a symbol
// attribute, and sets a queue element on a bang. The validator must find
// nothing here; otherwise a finding on a faulty module could be owed to
// what it shares with this one.
#include <cstddef>
#include <cstdio>

#include "host/host.h"

namespace {

struct fclean {
    ObjectHeader header;
    Outlet *out;
    Qelem *tick;
    Atom *kept;  // a copy of the last list, a block of nkept atoms
    int32_t nkept;
    int32_t ticks;
    double value;
    Symbol *mode;
};

Class *clean_class;

void clean_tick(fclean *x)
{
    ++x->ticks;
}

void *clean_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<fclean *>(object_alloc(clean_class));
    if (!x)
        return nullptr;
    x->mode = argc > 0 ? atom_getsym(argv) : gensym("");
    x->out = outlet_new(x, nullptr);
    x->tick = qelem_new(x, HOST_METHOD(clean_tick));
    return x;
}

void clean_free(fclean *x)
{
    qelem_free(x->tick);  // null when the constructor could not make it
    sysmem_freeptr(x->kept);
}

void clean_bang(fclean *x)
{
    if (x->tick)
        qelem_set(x->tick);
}

void clean_int(fclean *x, int64_t n)
{
    x->value = static_cast<double>(n);
}

void clean_float(fclean *x, double f)
{
    x->value = f;
}

void clean_list(fclean *x, Symbol *, int32_t argc, Atom *argv)
{
    if (argc <= 0)
        return;
    auto *copy = static_cast<Atom *>(sysmem_newptr(static_cast<int64_t>(argc) * static_cast<int64_t>(sizeof(Atom))));
    if (!copy)
        return;
    sysmem_copyptr(argv, copy, static_cast<int64_t>(argc) * static_cast<int64_t>(sizeof(Atom)));
    sysmem_freeptr(x->kept);
    x->kept = copy;
    x->nkept = argc;
}

void clean_assist(fclean *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "numbers and lists" : "nothing yet");
}

HostErr clean_mode_get(fclean *x, Object *, int32_t *argc, Atom **argv)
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
    atom_setsym(*argv, x->mode);
    return HOST_OK;
}

HostErr clean_mode_set(fclean *x, Object *, int32_t argc, Atom *argv)
{
    x->mode = argc > 0 ? atom_getsym(argv) : gensym("");
    return HOST_OK;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fclean", HOST_METHOD(clean_new), HOST_METHOD(clean_free), sizeof(fclean), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(clean_bang), "bang", KIND_NONE);
    class_addmethod(c, HOST_METHOD(clean_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(clean_float), "float", KIND_FLOAT, KIND_NONE);
    class_addmethod(c, HOST_METHOD(clean_list), "list", KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(clean_assist), "assist", KIND_PRIVATE, KIND_NONE);
    if (Object *attr = attr_offset_new("mode", common_symbols_gettable()->sym_symbol, 0,
                                       HOST_METHOD(clean_mode_get), HOST_METHOD(clean_mode_set), 0))
        class_addattr(c, attr);
    class_register(gensym("box"), c);
    clean_class = c;
}
