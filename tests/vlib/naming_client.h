// A family client class for the layer's tests, defined in the test process
// as a family module would define it: an extension, the helper's attribute
// and methods, vlib_obex_setup from the constructor and a notify that passes
// everything on.
//
//   "vlibclient"  creation argument: the requested name (a symbol, "" for
//                 the empty name); none: no name requested.
//   "vlibbare"    the same class without vlib_obex_setup in its constructor,
//                 for tests that give an object a helper of their own making.
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "orvosim/world.h"
#include "vlib/vlib.h"

namespace namingtest {

struct Client {
    ObjectHeader header;
    void *obex;
};

template <bool Setup>
void *client_new(Symbol * /*classname*/, int32_t argc, Atom *argv)
{
    Class *c = class_getifloaded(gensym("box"), gensym(Setup ? "vlibclient" : "vlibbare"));
    auto *x = static_cast<Client *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (Setup)
        vlib_obex_setup(x, argc > 0 && argv ? atom_getsym(argv) : nullptr);
    return x;
}

// Withdraws what the layer still keeps for the client, as every client
// class's destructor should.
inline void client_free(Client *x) { vlib_obex_release(x); }

inline HostErr client_notify(Client *x, Symbol *s, Symbol *message, void *sender, void *data)
{
    vlib_obex_notify(x, s, message, sender, data);
    return HOST_OK;
}

template <bool Setup>
void define_client(const char *name)
{
    Class *c = class_new(name, HOST_METHOD(client_new<Setup>), HOST_METHOD(client_free),
                         sizeof(Client), nullptr, KIND_MESSAGE, KIND_NONE);
    class_obexoffset_set(c, offsetof(Client, obex));
    vlib_obex_addmethods(c);
    class_addmethod(c, HOST_METHOD(client_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
}

// Initialises the layer and defines both classes, once per process.
inline void ensure_classes()
{
    static const bool done = [] {
        vlib_init();
        define_client<true>("vlibclient");
        define_client<false>("vlibbare");
        return true;
    }();
    (void)done;
}

inline vlib_obex_helper *helper_of(void *client)
{
    Object *h = nullptr;
    if (object_obex_lookup(client, vlib_symbols.vesk_obex, &h) != HOST_OK)
        return nullptr;
    return reinterpret_cast<vlib_obex_helper *>(h);
}

inline std::string text_of(const Symbol *s)
{
    return s ? s->s_name : "<null>";
}

// A box's scripting name; "<null>" for none, which the host may answer as
// null or as the empty symbol.
inline std::string varname(Box *b)
{
    Symbol *s = jbox_get_varname(b);
    return text_of(s && s->s_name[0] ? s : nullptr);
}

// Tears the world down between the cases of one test, expecting nothing
// wrong.
inline void expect_clean_reset()
{
    std::string found;
    for (const std::string &p : sim::reset())
        found += p + "\n";
    EXPECT_TRUE(found.empty()) << found;
}

}  // namespace namingtest
