// Creating, describing, showing and destroying a forwarding object.
#include <cstddef>

#include "forward/forward.h"

void *forward_new(Symbol *s, int32_t argc, Atom *argv)
{
    (void)s;
    auto *x = static_cast<forward_object *>(object_alloc(forward_state.forward_class));
    if (x == nullptr) {
        return nullptr;
    }
    // The host binds these two while a constructor runs.
    x->patcher = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
    x->box = reinterpret_cast<Box *>(gensym("#B")->s_thing);

    Outlet *dumpout = outlet_new(x, nullptr);
    if (dumpout != nullptr) {
        object_obex_store(x, gensym("dumpout"), dumpout);
    }

    x->target = nullptr;
    x->needs_resolve = 1;
    x->attached_box = nullptr;

    // Only the first argument counts, and only as a name: it is looked up
    // when the first message arrives.
    Symbol *name = forward_state.common->sym_nothing;
    if (argc > 0 && argv != nullptr && argv[0].a_type == ATOM_SYM && argv[0].a_w.w_sym != nullptr) {
        name = argv[0].a_w.w_sym;
    }
    x->target_name = name;
    forward_update_route(x);
    return x;
}

void forward_free(forward_object *x)
{
    forward_detach_name(x, x->target_name);
    // The name may designate another box by now, or none.
    forward_detach_followed(x);
}

namespace {

// Writes one of this file's own texts, far shorter than the host's buffer,
// with the bound kept all the same.
void write_text(char *text, const char *what)
{
    size_t i = 0;
    for (; what[i] != '\0' && i + 1 < ASSIST_TEXT_SIZE; ++i) {
        text[i] = what[i];
    }
    text[i] = '\0';
}

}  // namespace

void forward_assist(forward_object *x, Box *b, int64_t kind, int64_t index, char *text)
{
    (void)x;
    (void)b;
    if (text == nullptr) {
        return;
    }
    if (kind == 1) {
        write_text(text, "messages or data in");
    } else if (index == 0) {
        write_text(text, "dumpout");
    }
}

void forward_dblclick(forward_object *x)
{
    // The empty name is not special here: the host's resolution decides.
    if (x == nullptr || x->target_name == nullptr) {
        return;
    }
    Symbol *attr = nullptr;
    Box *b = jpatcher_resolvebox(x->patcher, x->target_name, &attr);
    if (b != nullptr) {
        object_show(1, &b, 0);
    }
}
