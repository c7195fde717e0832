// The naming helper: a small boxless object in a family object's extension
// that gives the object's box a unique scripting name once the host has
// filed the box, records it, subscribes the object to its box and announces
// the object whenever that name changes.
//
// The helper class is registered by the first module of the family that the
// host loads and adopted by the others, so the record and everything that
// reads it must stay the same in every module.
#include <cstdint>

#include "obex.h"
#include "vlib/vlib.h"

namespace {

constexpr const char *kNoBoxText =
    "error resolving object to box. unable to link object to vesk system";
constexpr const char *kRenameText = "vesk: could not change name";

// Lookups of the box that may still retry: the first run and 10 more.
constexpr int8_t kRetryLimit = 10;

CommonSymbols *common()
{
    return common_symbols_gettable();
}

vlib_obex_helper *helper_of(void *client)
{
    if (!client)
        return nullptr;
    Object *found = nullptr;
    if (object_obex_lookup(client, vlib_symbols.vesk_obex, &found) != HOST_OK)
        return nullptr;
    return reinterpret_cast<vlib_obex_helper *>(found);
}

// A box's scripting name, the empty symbol counting as none.
Symbol *varname_of(Box *b)
{
    Symbol *v = jbox_get_varname(b);
    return (v && v != vlib_symbols.empty) ? v : nullptr;
}

// Fetches the box that the host has filed under "#B", if it has by now.
void look_up_box(vlib_obex_helper *h)
{
    if (h->box)
        return;
    Object *found = nullptr;
    if (object_obex_lookup(h->owner, gensym("#B"), &found) == HOST_OK && found)
        h->box = reinterpret_cast<Box *>(found);
}

// Counts one more failed lookup. True when the caller is to come back once
// more; false when the limit is spent, which is reported. The count stops
// at its top, so that endless failures never wrap it round into a new
// series of retries.
bool count_failure(vlib_obex_helper *h)
{
    const int8_t old = h->retries;
    if (h->retries < INT8_MAX)
        ++h->retries;
    if (old < kRetryLimit)
        return true;
    error("%s", kNoBoxText);
    return false;
}

// Whether the helper's box is still one of its patcher's boxes. Only the
// live boxes of the patcher are touched, never the helper's box itself, so
// this is safe to ask when the box may have been freed. The recorded name
// finds a box that still has it at once; otherwise the patcher is walked. A
// helper made outside any patcher cannot ask, and trusts its box.
bool box_still_there(const vlib_obex_helper *h)
{
    if (!h->patcher)
        return true;
    if (h->name && h->name != vlib_symbols.empty &&
        jpatcher_resolvebox(h->patcher, h->name, nullptr) == h->box)
        return true;
    for (Box *b = jpatcher_get_firstobject(h->patcher); b; b = jbox_get_nextobject(b))
        if (b == h->box)
            return true;
    return false;
}

// ----------------------------------------------------------------------------
// Pending low-priority checks.
//
// A check asked for by a box's `free` runs later, when the host services its
// work, and by then the box, and the client that it held, are usually gone.
// The family's record has no room for the check, so each waits here, in an
// entry of the layer's own with a queue element of its own on the helper.
// This layer's destructor withdraws and releases the entry's element with
// the helper (vlib_obex_free), so a check never runs for a helper that is
// gone and no work is left queued for a freed object.
//
// That holds only where the helper class is this layer's own. Where another
// module made the class, its destructor knows nothing of these entries: the
// check is then not asked for at all, and a box keeps the name that it has.

struct PendingCheck {
    void *client;
    vlib_obex_helper *helper;
    Qelem *run; // runs run_check on the helper
};

struct PendingChecks {
    PendingCheck *entries = nullptr; // from sysmem_newptr; none while empty
    int32_t count = 0;
    int32_t capacity = 0;
};

PendingChecks pending;
bool helper_class_ours = false;

// Withdraws and releases entry i's element and removes the entry. The
// storage goes back as soon as nothing waits.
void remove_pending(int32_t i)
{
    qelem_unset(pending.entries[i].run);
    qelem_free(pending.entries[i].run);
    for (int32_t j = i + 1; j < pending.count; ++j)
        pending.entries[j - 1] = pending.entries[j];
    if (--pending.count > 0)
        return;
    sysmem_freeptr(pending.entries);
    pending.entries = nullptr;
    pending.capacity = 0;
}

int32_t find_pending(const vlib_obex_helper *h)
{
    for (int32_t i = 0; i < pending.count; ++i)
        if (pending.entries[i].helper == h)
            return i;
    return -1;
}

// Room for one more entry; false when no memory can be had.
bool reserve_pending()
{
    if (pending.count < pending.capacity)
        return true;
    const int32_t capacity = pending.capacity ? pending.capacity * 2 : 4;
    auto *grown = static_cast<PendingCheck *>(
        sysmem_newptr(static_cast<int64_t>(capacity) * static_cast<int64_t>(sizeof(PendingCheck))));
    if (!grown)
        return false;
    for (int32_t j = 0; j < pending.count; ++j)
        grown[j] = pending.entries[j];
    sysmem_freeptr(pending.entries);
    pending.entries = grown;
    pending.capacity = capacity;
    return true;
}

// The entry's task. The entry, and its element, stay until the helper's
// destructor withdraws them, so that a later `free` reuses them.
void run_check(vlib_obex_helper *h)
{
    vlib_obex_box_check(h, nullptr, 0, nullptr);
}

// Asks for one low-priority check of h. Checks asked for before one runs
// are one check. Without memory for the entry or its element no check runs:
// the box keeps the name that it has.
void defer_check(void *client, vlib_obex_helper *h)
{
    if (!helper_class_ours)
        return;
    int32_t i = find_pending(h);
    if (i < 0) {
        Qelem *run = qelem_new(h, HOST_METHOD(run_check));
        if (!run)
            return;
        if (!reserve_pending()) {
            qelem_free(run);
            return;
        }
        i = pending.count++;
        pending.entries[i] = PendingCheck{client, h, run};
    }
    qelem_set(pending.entries[i].run);
}

}  // namespace

void vlib::set_helper_class_ours(bool ours)
{
    helper_class_ours = ours;
}

// ------------------------------------------------------------ client class --

extern "C" void vlib_obex_addmethods(Class *c)
{
    Object *attr = attr_offset_new("name", common()->sym_symbol, 0,
                                   HOST_METHOD(vlib_obex_name_get),
                                   HOST_METHOD(vlib_obex_name_set), 0);
    if (attr)
        class_addattr(c, attr);
    class_addmethod(c, HOST_METHOD(method_true), "isvesk", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(vlib_obex_getb), "getb", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(vlib_obex_getp), "getp", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(vlib_obex_getn), "getn", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(vlib_bubble_now), "bubble_now", KIND_PRIVATE, KIND_NONE);
}

extern "C" void vlib_obex_setup(void *client, Symbol *name)
{
    vlib_obex_helper *h = helper_of(client);
    if (!h) {
        Symbol *bound_patcher = gensym("#P");
        auto *p = reinterpret_cast<Patcher *>(bound_patcher->s_thing);
        h = static_cast<vlib_obex_helper *>(object_new_imp(gensym("nobox"),
                                                           vlib_symbols.vesk_obex, client, p,
                                                           nullptr, name, nullptr, nullptr,
                                                           nullptr, nullptr));
        if (!h)
            return;
        // A helper that the extension did not take would never run its task
        // for anyone; it is left alone rather than queued.
        if (object_obex_store(client, vlib_symbols.vesk_obex, h) != HOST_OK)
            return;
        h->pending_name = h->name;
        h->name = vlib_symbols.empty;
    } else if (name) {
        h->pending_name = name;
    }
    if (h->task)
        qelem_set(h->task);
}

extern "C" void vlib_obex_set_name(void *client, Symbol *name)
{
    if (vlib_obex_helper *h = helper_of(client))
        h->name = name;
}

extern "C" void vlib_obex_notify(void *client, Symbol * /*s*/, Symbol *message, void *sender,
                                 void * /*data*/)
{
    if (message != common()->sym_free)
        return;
    vlib_obex_helper *h = helper_of(client);
    if (h && h->box && sender == h->box)
        defer_check(client, h);
}

extern "C" void vlib_obex_release(void *client)
{
    for (int32_t i = pending.count; i-- > 0;)
        if (pending.entries[i].client == client)
            remove_pending(i);
}

extern "C" Box *vlib_obex_getb(void *client)
{
    vlib_obex_helper *h = helper_of(client);
    return h ? h->box : nullptr;
}

extern "C" Patcher *vlib_obex_getp(void *client)
{
    vlib_obex_helper *h = helper_of(client);
    return h ? h->patcher : nullptr;
}

extern "C" Symbol *vlib_obex_getn(void *client)
{
    vlib_obex_helper *h = helper_of(client);
    return h ? h->name : nullptr;
}

// ------------------------------------------------------------ helper class --

extern "C" void *vlib_obex_new(void *owner, Patcher *patcher, Box *box, Symbol *name)
{
    if (!vlib_obex_class)
        return nullptr;
    auto *h = static_cast<vlib_obex_helper *>(object_alloc(vlib_obex_class));
    if (!h)
        return nullptr;
    h->owner = owner;
    h->patcher = patcher;
    h->box = box;
    h->name = name;
    // Without a queue element the helper still answers its client; it only
    // never names the box.
    h->task = qelem_new(h, HOST_METHOD(vlib_obex_apply_name));
    h->pending_name = vlib_symbols.empty;
    h->retries = 0;
    return h;
}

extern "C" void vlib_obex_free(vlib_obex_helper *h)
{
    if (const int32_t i = find_pending(h); i >= 0)
        remove_pending(i);
    // The box may have gone first (the host frees a deleted box and the
    // object in it in an order of its own): only a box that is still there
    // is detached from.
    if (h->box && box_still_there(h))
        object_detach_byptr(h->owner, h->box);
    if (h->task) {
        qelem_unset(h->task);
        qelem_free(h->task);
    }
    h->task = nullptr;
}

extern "C" void vlib_obex_apply_name(vlib_obex_helper *h)
{
    look_up_box(h);
    if (!h->box) {
        if (count_failure(h) && h->task)
            qelem_set(h->task);
        return;
    }
    h->retries = 0;
    // Emptied before the setter runs, never after: what the setter sets off
    // (the announcement, the host's attr_modified to the box's clients) may
    // free the client, and the helper with it.
    Symbol *request = h->pending_name;
    h->pending_name = vlib_symbols.empty;
    object_attr_setsym(h->owner, common()->sym_name, request);
}

extern "C" void vlib_obex_box_check(vlib_obex_helper *h, Symbol * /*s*/, int32_t /*argc*/,
                                    Atom * /*argv*/)
{
    if (!h)
        return;
    if (h->box && !box_still_there(h)) {
        // The box has been freed while its object lives on: there is no box
        // to name any more, and none to detach from later.
        h->box = nullptr;
        return;
    }
    look_up_box(h);
    if (!h->box) {
        if (count_failure(h))
            defer_check(h->owner, h);
        return;
    }
    h->retries = 0;
    Symbol *v = varname_of(h->box);
    if (v != h->name) {
        h->pending_name = v;
        vlib_obex_apply_name(h);
    }
}

// ---------------------------------------------------------- name attribute --

extern "C" HostErr vlib_obex_name_get(void *client, Object * /*attr*/, int32_t *argc,
                                      Atom **argv)
{
    if (!argc || !argv)
        return HOST_OK;
    if (*argc == 0 || !*argv) {
        auto *a = static_cast<Atom *>(sysmem_newptr(sizeof(Atom)));
        if (!a) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
        *argv = a;
    }
    *argc = 1;
    vlib_obex_helper *h = helper_of(client);
    atom_setsym(*argv, h ? h->name : nullptr);
    return HOST_OK;
}

extern "C" HostErr vlib_obex_name_set(void *client, Object * /*attr*/, int32_t argc, Atom *argv)
{
    if (argc <= 0 || !argv)
        return HOST_FAILED;

    vlib_obex_helper *h = helper_of(client);
    Patcher *p = h ? h->patcher : nullptr;
    Box *b = h ? h->box : nullptr;
    Symbol *stored = h ? h->name : nullptr;
    Symbol *requested = atom_getsym(&argv[0]);

    // Whether the box keeps the name that it has (then v is that name), or
    // is to be renamed to `requested`.
    Symbol *v = (p && b) ? varname_of(b) : nullptr;
    bool keep = false;
    bool usable = v != nullptr;
    if (usable) {
        bool own = false;
        if (vlib_is_auto_name(v)) {
            Box *holder = jpatcher_resolvebox(p, v, nullptr);
            if (holder && holder != b)
                usable = false; // the automatic name designates another box
            else if (holder == b)
                own = true;
        }
        if (usable)
            keep = !requested || requested == vlib_symbols.empty || requested == v ||
                   (own && vlib_is_auto_name(requested)) || vlib_names_match(requested, v);
    }
    if (!usable && requested == vlib_symbols.empty)
        requested = symbol_unique();

    if (!keep) {
        if (!b || jbox_set_varname(b, requested) != HOST_OK) {
            error("%s", kRenameText);
            return HOST_FAILED;
        }
        v = varname_of(b);
    }

    if (v == stored)
        return HOST_OK;
    // Once subscribed, always once: a host may count each attach of the
    // same pair as a subscription of its own, and the client's one detach
    // would then leave the others behind.
    object_detach_byptr(client, b);
    object_attach_byptr(client, b);
    h->name = v;
    vlib_bubble_now(client, nullptr);
    return HOST_OK;
}
