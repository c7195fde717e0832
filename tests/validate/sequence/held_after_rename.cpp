// Faulty on purpose: the object follows the box that its argument names and
// passes each message to that box's object. While the box goes by another
// name it keeps the last message, to pass on once the box has its name
// back. When it comes to follow a box again after losing one, it starts
// with nothing kept, and forgets what it kept without freeing it: a block
// leaks only after the box was renamed away, sent to, lost (deleted, or its
// `free` heard) and a box of the name found again.
#include <cstdio>

#include "host/host.h"

namespace {

struct fseqheld {
    ObjectHeader header;
    Outlet *out;
    Patcher *patcher;
    Symbol *name;  // of the box followed
    Box *box;      // followed (attached), or null
    Atom *kept;    // the message kept while the box goes by another name, nkept atoms
    int32_t nkept;
};

Class *held_class;

void *held_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<fseqheld *>(object_alloc(held_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    x->patcher = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
    x->name = argc > 0 && argv[0].a_type == ATOM_SYM ? argv[0].a_w.w_sym : gensym("");
    return x;
}

void held_free(fseqheld *x)
{
    if (x->box)
        object_detach_byptr(x, x->box);
    sysmem_freeptr(x->kept);
}

void follow(fseqheld *x)
{
    if (x->box || !x->name || !*x->name->s_name)
        return;
    Symbol *attr = nullptr;
    Box *b = jpatcher_resolvebox(x->patcher, x->name, &attr);
    if (b && object_attach_byptr(x, b) == HOST_OK) {
        x->box = b;
        x->kept = nullptr;  // the fault: what was kept is not freed
        x->nkept = 0;
    }
}

void pass(fseqheld *x, Symbol *s, int32_t argc, Atom *argv)
{
    follow(x);
    if (!x->box)
        return;
    if (jbox_get_varname(x->box) != x->name) {
        const int64_t bytes = static_cast<int64_t>(argc > 0 ? argc : 1) * static_cast<int64_t>(sizeof(Atom));
        auto *copy = static_cast<Atom *>(sysmem_newptr(bytes));
        if (!copy)
            return;
        if (argc > 0)
            sysmem_copyptr(argv, copy, static_cast<int64_t>(argc) * static_cast<int64_t>(sizeof(Atom)));
        sysmem_freeptr(x->kept);
        x->kept = copy;
        x->nkept = argc;
        return;
    }
    Object *to = jbox_get_object(x->box);
    if (x->kept) {
        object_method_typed(to, gensym("list"), x->nkept, x->kept, nullptr);
        sysmem_freeptr(x->kept);
        x->kept = nullptr;
        x->nkept = 0;
    }
    object_method_typed(to, s, argc, argv, nullptr);
}

void held_int(fseqheld *x, int64_t n)
{
    Atom a;
    atom_setlong(&a, n);
    pass(x, gensym("int"), 1, &a);
}

void held_list(fseqheld *x, Symbol *, int32_t argc, Atom *argv)
{
    pass(x, gensym("list"), argc, argv);
}

HostErr held_notify(fseqheld *x, Symbol *, Symbol *message, void *sender, void *)
{
    if (message == common_symbols_gettable()->sym_free && sender == x->box) {
        object_detach_byptr(x, sender);
        x->box = nullptr;  // what is kept waits for a box of the name
    }
    return HOST_OK;
}

void held_assist(fseqheld *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "numbers and lists to pass on" : "nothing");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fseqheld", HOST_METHOD(held_new), HOST_METHOD(held_free), sizeof(fseqheld), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(held_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(held_list), "list", KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(held_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(held_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    held_class = c;
}
