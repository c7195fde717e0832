// Registration bubbling: a family object announces itself to the storage
// objects of its own patcher and of every patcher above it, and the
// "disconnect" message that the family sends between its members.
#include "vlib/vlib.h"

namespace {

// What one announcement carries from patcher to patcher. The arrays belong
// to the caller (VLIB_BUBBLE_ENTRIES entries each); nothing is allocated.
struct Announcement {
    void *object;
    void **patchers;
    Symbol **names;
    Symbol *message;
    int32_t accepted;
};

// Calls the storage objects among the boxes of p with the first count
// entries of the arrays. Returns false when the announcement ends here: the
// first storage object that it meets has declined.
bool call_storage_objects(Announcement &a, Patcher *p, int32_t count)
{
    for (Box *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        if (jbox_get_orvoclass(b) != vlib_symbols.veskstorage)
            continue;
        Object *storage = jbox_get_object(b);
        if (!storage || storage == a.object)
            continue;
        // Count and accepted travel as integers of pointer width.
        void *answer = object_method_imp(storage, a.message, a.patchers, a.names,
                                         reinterpret_cast<void *>(static_cast<intptr_t>(count)),
                                         reinterpret_cast<void *>(static_cast<intptr_t>(a.accepted)),
                                         nullptr, nullptr, nullptr, nullptr);
        if (answer)
            a.accepted = 1;
        else if (!a.accepted)
            return false;
    }
    return true;
}

// Fills entry count with p's parent (or "<<top>>") and p's name, naming p's
// box on the way. Returns the parent, or null at the top. The caller makes
// sure that entry count exists.
Patcher *fill_level(Announcement &a, Patcher *p, int32_t count)
{
    Patcher *parent = jpatcher_get_parentpatcher(p);
    a.patchers[count] = parent ? static_cast<void *>(parent) : static_cast<void *>(vlib_symbols.top);
    a.names[count] = vlib_patcher_name(p, 1);
    return parent;
}

// The walk from p upwards; entries 0 .. count-1 are filled already.
// A hierarchy deeper than the arrays ends the announcement where they are
// full: the storage objects of the patchers above are not told.
void walk_up(Announcement &a, Patcher *p, int32_t count)
{
    while (p && count >= 0 && count < VLIB_BUBBLE_ENTRIES) {
        Patcher *parent = fill_level(a, p, count);
        ++count;
        if (!call_storage_objects(a, p, count))
            return;
        p = parent;
    }
}

}  // namespace

extern "C" void *vlib_bubble_now(void *object, Symbol *message)
{
    void *patchers[VLIB_BUBBLE_ENTRIES];
    Symbol *names[VLIB_BUBBLE_ENTRIES];

    auto *own = static_cast<Patcher *>(object_method_imp(object, vlib_symbols.getp, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr));
    auto *own_name = static_cast<Symbol *>(object_method_imp(
        object, vlib_symbols.getn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr));
    // An object that cannot tell its patcher has no place in the hierarchy:
    // nobody is told of it.
    if (!own)
        return nullptr;
    patchers[0] = own;
    names[0] = own_name;

    Announcement a{object, patchers, names, message ? message : vlib_symbols.vesk_new, 0};
    walk_up(a, own, 1);
    return nullptr;
}

extern "C" void vlib_bubble_up(void *object, Patcher *patcher, void **patchers, Symbol **names,
                               int32_t count, Symbol *message, int32_t accepted)
{
    if (!patchers || !names)
        return;
    Announcement a{object, patchers, names, message ? message : vlib_symbols.vesk_new,
                   accepted ? 1 : 0};
    walk_up(a, patcher, count);
}

extern "C" void vlib_bubble_up_first(void *object, Patcher *patcher, void **patchers,
                                     Symbol **names, int32_t count, Symbol *message)
{
    vlib_bubble_up(object, patcher, patchers, names, count, message, 0);
}

extern "C" HostErr vlib_send_disconnect(void *target, void *first, int32_t n1, void *second,
                                        int32_t n2)
{
    Atom atoms[4] = {};
    atom_setobj(&atoms[0], first);
    atom_setlong(&atoms[1], static_cast<int64_t>(n1));
    atom_setobj(&atoms[2], second);
    atom_setlong(&atoms[3], static_cast<int64_t>(n2));
    return object_method_typed(target, gensym("disconnect"), 4, atoms, nullptr);
}
