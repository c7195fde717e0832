// Faulty on purpose: `list` counts how often its list changes, and to tell
// it compares each list with the last one; but it keeps the host's array of
// the last list, not a copy, and that array is the host's only for the
// call. The next list of the same length reads atoms of a call that has
// returned. Without a sanitizer the read finds whatever the host's memory
// holds by then; the host's atom fences make it fault there.
#include <cstdio>

#include "host/host.h"

namespace {

struct fkeepargv {
    ObjectHeader header;
    Outlet *out;
    const Atom *last;  // the fault: the host's array, kept past its call
    int32_t nlast;
    int64_t changes;
};

Class *keep_class;

bool same_atom(const Atom &a, const Atom &b)
{
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type) {
    case ATOM_LONG: return a.a_w.w_long == b.a_w.w_long;
    case ATOM_FLOAT: return a.a_w.w_float == b.a_w.w_float;
    case ATOM_SYM: return a.a_w.w_sym == b.a_w.w_sym;
    default: return a.a_w.w_obj == b.a_w.w_obj;
    }
}

void *keep_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<fkeepargv *>(object_alloc(keep_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    return x;
}

void keep_free(fkeepargv *)
{
}

void keep_int(fkeepargv *x, int64_t)
{
    ++x->changes;
}

void keep_list(fkeepargv *x, Symbol *, int32_t argc, Atom *argv)
{
    bool same = argc == x->nlast;
    for (int32_t i = 0; same && i < argc; ++i)
        same = same_atom(x->last[i], argv[i]);
    if (!same)
        ++x->changes;
    x->last = argv;
    x->nlast = argc;
}

void keep_assist(fkeepargv *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "lists, to count their changes" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fkeepargv", HOST_METHOD(keep_new), HOST_METHOD(keep_free), sizeof(fkeepargv), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(keep_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(keep_list), "list", KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(keep_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    keep_class = c;
}
