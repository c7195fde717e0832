// A tiny module, loaded by the host tests as the host loads any module: its
// class "probe" reports each call on the console, so that a test can see
// which method the host called, with which arguments.
#include <cinttypes>
#include <cstdio>

#include "host/host.h"

namespace {

// Defines a class whose methods mostly just write a console line naming themselves and what they
// got, while getp and getb hand back what the constructor saw. ext_main builds the class, adds its
// methods and the level attribute, registers it and stores it in probe_class; probe_new allocates
// from that pointer, so no object can be made before ext_main has run. The header has to stay the
// record's first member.
struct Probe {
    ObjectHeader header;
    void *obex;
    Patcher *patcher;  // "#P" as bound while the constructor ran
    Box *box;          // "#B" as bound while the constructor ran
    Symbol *level;
};

Class *probe_class = nullptr;
// Counts the calls of ext_main since the module was loaded, so a second call shows as 2 on the
// console.
int entry_calls = 0;

void *probe_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<Probe *>(object_alloc(probe_class));
    if (!x)
        return nullptr;
    // Read here because the bindings are only sure to stand while the constructor runs; getp, getb
    // and assist use the kept copies later.
    x->patcher = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
    x->box = reinterpret_cast<Box *>(gensym("#B")->s_thing);
    x->level = gensym("");
    object_error(x, "new with %d atoms", static_cast<int>(argc));
    (void)argv;
    return x;
}

void probe_free(Probe *x)
{
    object_error(x, "free");
}

void probe_bang(Probe *x)
{
    object_error(x, "bang");
}

void probe_int(Probe *x, int64_t n)
{
    object_error(x, "int %" PRId64, n);
}

void probe_float(Probe *x, double f)
{
    object_error(x, "float %g", f);
}

void probe_list(Probe *x, Symbol *s, int32_t argc, Atom *)
{
    object_error(x, "list %s %d", s->s_name, static_cast<int>(argc));
}

void probe_anything(Probe *x, Symbol *s, int32_t argc, Atom *)
{
    object_error(x, "anything %s %d", s->s_name, static_cast<int>(argc));
}

void *probe_secret(Probe *x, void *a, void *b)
{
    object_error(x, "secret");
    // Adds both arguments as integers, so a caller can check that each arrived and that the result
    // came back: 2 and 3 give 5.
    return reinterpret_cast<void *>(reinterpret_cast<intptr_t>(a) + reinterpret_cast<intptr_t>(b));
}

void *probe_getp(Probe *x)
{
    return x->patcher;
}

void *probe_getb(Probe *x)
{
    return x->box;
}

void probe_assist(Probe *x, Box *b, int64_t kind, int64_t index, char *text)
{
    // Only kind 1 writes anything; for other kinds the caller's buffer stays as it was. snprintf
    // cuts the text to fit ASSIST_TEXT_SIZE.
    if (kind == 1)
        std::snprintf(text, ASSIST_TEXT_SIZE, "inlet %" PRId64 " of %s", index, b == x->box ? "own box" : "?");
}

void probe_dblclick(Probe *x)
{
    object_error(x, "dblclick");
}

HostErr probe_level_get(Probe *x, Object *, int32_t *argc, Atom **argv)
{
    if (!argc || !argv)
        return HOST_OK;
    // An array from the caller is used only if its count is not 0; otherwise one atom is allocated
    // and handed over to the caller. On failure the count becomes 0, so that nobody reads a null
    // array.
    if (*argc == 0 || !*argv) {
        *argv = static_cast<Atom *>(sysmem_newptr(sizeof(Atom)));
        if (!*argv) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
    }
    *argc = 1;
    atom_setsym(*argv, x->level);
    return HOST_OK;
}

HostErr probe_level_set(Probe *x, Object *, int32_t argc, Atom *argv)
{
    x->level = argc > 0 ? atom_getsym(argv) : gensym("");
    object_error(x, "level set to %s", x->level ? x->level->s_name : "null");
    return HOST_OK;
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    ++entry_calls;
    error("probe ext_main call %d", entry_calls);
    Class *c = class_new("probe", HOST_METHOD(probe_new), HOST_METHOD(probe_free), sizeof(Probe), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    class_obexoffset_set(c, offsetof(Probe, obex));
    class_addmethod(c, HOST_METHOD(probe_bang), "bang", KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_float), "float", KIND_FLOAT, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_list), "list", KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_anything), "anything", KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_secret), "secret", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_getp), "getp", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_getb), "getb", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_dblclick), "dblclick", KIND_PRIVATE, KIND_NONE);
    class_addattr(c, attr_offset_new("level", common_symbols_gettable()->sym_symbol, 0, HOST_METHOD(probe_level_get),
                                     HOST_METHOD(probe_level_set), 0));
    class_register(gensym("box"), c);
    probe_class = c;
}
