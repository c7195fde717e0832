// A module of the family that carries its own copy of the naming helper,
// written to the letter of the family's definition and nothing more: the
// record in literal_record.h, the helper class "vesk_obex" (registered here
// when this module loads first), its tasks, the `name` attribute and a client
// class "famliteral". It stands for a module built elsewhere, at another
// time; the tests load it beside modules of this layer. Only the layer's
// announcement and its naming rules are taken from the layer, since they
// read no helper record.
//
// Taken to the letter, its check is deferred on the helper itself, which the
// host may have freed by the time the check runs: that is this copy's own
// fault, kept on purpose, and the tests expect the host to report it.
#include <cstddef>

#include "literal_record.h"
#include "vlib/vlib.h"

namespace {

using literal::helper;

constexpr const char *kNoBoxText =
    "error resolving object to box. unable to link object to vesk system";

Class *client_class;

CommonSymbols *common() { return common_symbols_gettable(); }
Symbol *key() { return gensym("vesk_obex"); }
Symbol *empty() { return common()->sym_nothing; }

helper *helper_of(void *client)
{
    Object *found = nullptr;
    if (object_obex_lookup(client, key(), &found) != HOST_OK || !found)
        return nullptr;
    return reinterpret_cast<helper *>(found);
}

void lit_apply_name(helper *h);
void lit_box_check(helper *h, Symbol *, int32_t, Atom *);

void *lit_new(void *owner, Patcher *patcher, Box *box, Symbol *name)
{
    auto *h = static_cast<helper *>(object_alloc(class_getifloaded(gensym("nobox"), key())));
    if (!h)
        return nullptr;
    h->owner = owner;
    h->patcher = patcher;
    h->box = box;
    h->name = name;
    h->task = qelem_new(h, HOST_METHOD(lit_apply_name));
    h->pending_name = empty();
    h->retries = 0;
    return h;
}

void lit_free(helper *h)
{
    if (h->box)
        object_detach_byptr(h->owner, h->box);
    qelem_unset(h->task);
    qelem_free(h->task);
}

void look_up_box(helper *h)
{
    Object *found = nullptr;
    if (object_obex_lookup(h->owner, gensym("#B"), &found) == HOST_OK)
        h->box = reinterpret_cast<Box *>(found);
}

void lit_apply_name(helper *h)
{
    if (!h->box)
        look_up_box(h);
    if (!h->box) {
        const int8_t old = h->retries;
        h->retries = static_cast<int8_t>(h->retries + 1);
        if (old <= 9)
            qelem_set(h->task);
        else
            error("%s", kNoBoxText);
        return;
    }
    h->retries = 0;
    object_attr_setsym(h->owner, common()->sym_name, h->pending_name);
    h->pending_name = empty();
}

void lit_box_check(helper *h, Symbol *, int32_t, Atom *)
{
    if (!h->box) {
        look_up_box(h);
        if (!h->box) {
            const int8_t old = h->retries;
            h->retries = static_cast<int8_t>(h->retries + 1);
            if (old <= 9)
                defer_low(h, HOST_METHOD(lit_box_check), nullptr, 0, nullptr);
            else
                error("%s", kNoBoxText);
            return;
        }
    }
    h->retries = 0;
    Symbol *v = jbox_get_varname(h->box);
    if (v == empty())
        v = nullptr;
    if (v != h->name) {
        h->pending_name = v;
        lit_apply_name(h);
    }
}

void lit_setup(void *client, Symbol *name)
{
    helper *h = helper_of(client);
    if (h) {
        if (name)
            h->pending_name = name;
    } else {
        auto *p = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
        h = static_cast<helper *>(object_new_imp(gensym("nobox"), key(), client, p, nullptr, name,
                                                 nullptr, nullptr, nullptr, nullptr));
        if (!h)
            return;
        object_obex_store(client, key(), h);
        h->pending_name = h->name;
        h->name = empty();
    }
    qelem_set(h->task);
}

HostErr lit_notify(void *client, Symbol *, Symbol *message, void *sender, void *)
{
    helper *h = helper_of(client);
    if (message == common()->sym_free && h && sender == h->box)
        defer_low(h, HOST_METHOD(lit_box_check), nullptr, 0, nullptr);
    return HOST_OK;
}

Box *lit_getb(void *client)
{
    helper *h = helper_of(client);
    return h ? h->box : nullptr;
}

Patcher *lit_getp(void *client)
{
    helper *h = helper_of(client);
    return h ? h->patcher : nullptr;
}

Symbol *lit_getn(void *client)
{
    helper *h = helper_of(client);
    return h ? h->name : nullptr;
}

HostErr lit_name_get(void *client, Object *, int32_t *argc, Atom **argv)
{
    if (!argc || !argv)
        return HOST_OK;
    if (*argc == 0 || !*argv) {
        *argv = static_cast<Atom *>(sysmem_newptr(sizeof(Atom)));
        if (!*argv) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
    }
    *argc = 1;
    helper *h = helper_of(client);
    atom_setsym(*argv, h ? h->name : nullptr);
    return HOST_OK;
}

HostErr lit_name_set(void *client, Object *, int32_t argc, Atom *argv)
{
    if (argc == 0 || !argv)
        return HOST_FAILED;
    helper *h = helper_of(client);
    Patcher *p = h ? h->patcher : nullptr;
    Box *b = h ? h->box : nullptr;
    Symbol *s = h ? h->name : nullptr;
    Symbol *n = atom_getsym(argv);
    Symbol *v = nullptr;

    bool keep = false;
    bool usable = false;
    if (p && b) {
        v = jbox_get_varname(b);
        usable = v && v != empty();
    }
    if (usable) {
        bool own = false;
        if (vlib_is_auto_name(v)) {
            Box *holder = jpatcher_resolvebox(p, v, nullptr);
            if (holder && holder != b)
                usable = false;
            else if (holder == b)
                own = true;
        }
        if (usable)
            keep = !n || n == empty() || n == v || (vlib_is_auto_name(n) && own) ||
                   vlib_names_match(n, v);
    }
    if (!usable && n == empty())
        n = symbol_unique();
    if (!keep) {
        if (!b || jbox_set_varname(b, n) != HOST_OK) {
            error("vesk: could not change name");
            return HOST_FAILED;
        }
        v = jbox_get_varname(b);
        if (v == empty())
            v = nullptr;
    }
    if (v == s)
        return HOST_OK;
    object_attach_byptr(client, b);
    h->name = v;
    vlib_bubble_now(client, nullptr);
    return HOST_OK;
}

void lit_addmethods(Class *c)
{
    Object *attr = attr_offset_new("name", common()->sym_symbol, 0, HOST_METHOD(lit_name_get),
                                   HOST_METHOD(lit_name_set), 0);
    class_addattr(c, attr);
    class_addmethod(c, HOST_METHOD(method_true), "isvesk", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(lit_getb), "getb", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(lit_getp), "getp", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(lit_getn), "getn", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(vlib_bubble_now), "bubble_now", KIND_PRIVATE, KIND_NONE);
}

struct literal_client {
    ObjectHeader header;
    void *obex;
};

void *client_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<literal_client *>(object_alloc(client_class));
    if (x)
        lit_setup(x, argc > 0 && argv ? atom_getsym(argv) : nullptr);
    return x;
}

void client_free(literal_client *) {}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Symbol *nobox = gensym("nobox");
    if (!class_getifloaded(nobox, key())) {
        Class *h = class_new("vesk_obex", HOST_METHOD(lit_new), HOST_METHOD(lit_free),
                             sizeof(helper), nullptr, KIND_PRIVATE, KIND_NONE);
        class_register(nobox, h);
    }
    // The layer's announcement reads the layer's symbols; its start-up finds
    // the helper class loaded and adopts it.
    vlib_init();
    Class *c = class_new("famliteral", HOST_METHOD(client_new), HOST_METHOD(client_free),
                         sizeof(literal_client), nullptr, KIND_MESSAGE, KIND_NONE);
    class_obexoffset_set(c, offsetof(literal_client, obex));
    lit_addmethods(c);
    class_addmethod(c, HOST_METHOD(lit_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    client_class = c;
}
