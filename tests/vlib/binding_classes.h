// Classes that the binding and path tests put into patches beside the
// simulated host's stock ones: a client that keeps a binding and sorts the
// notifications it hears, a family object with attributes and a value, and an
// object that can be bound to nothing.
#pragma once

#include <cstring>

#include "vlib/vlib.h"

namespace vlibtest {

// ------------------------------------------------------------- client --

enum { CLIENT_RESULTS = 16 };

// A binding object: its notify sorts each notification with its record.
struct Client {
    ObjectHeader header;
    vlib_binding binding;
    int32_t results[CLIENT_RESULTS];
    int32_t count;
};

inline Class *&client_class()
{
    static Class *c = nullptr;
    return c;
}

inline void *client_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<Client *>(object_alloc(client_class()));
    if (x != nullptr)
        vlib_binding_init(&x->binding, true);
    return x;
}

inline void client_free(Client *) {}

inline HostErr client_notify(Client *x, Symbol *registered, Symbol *message, void *sender,
                             void *data)
{
    const int32_t result = vlib_binding_classify(&x->binding, registered, message, sender, data);
    if (x->count < CLIENT_RESULTS)
        x->results[x->count++] = result;
    // A box that goes is let go of while it is still there, as a binding
    // object does: a host need not end the subscription itself.
    if (message == common_symbols_gettable()->sym_free)
        object_detach_byptr(x, sender);
    return HOST_OK;
}

// ------------------------------------------------------ family object --

// One of the family: answers "isvesk", holds a value and two symbol
// attributes, "level" and "color" (the box carries a "color" too).
struct Family {
    ObjectHeader header;
    Symbol *level;
    Symbol *color;
    Atom value;
};

inline Class *&family_class()
{
    static Class *c = nullptr;
    return c;
}

inline void *family_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<Family *>(object_alloc(family_class()));
    if (x == nullptr)
        return nullptr;
    x->level = gensym("low");
    x->color = gensym("red");
    atom_setlong(&x->value, 0);
    return x;
}

inline void family_free(Family *) {}

inline Symbol **family_slot(Family *x, Object *attr)
{
    Symbol *name = static_cast<Symbol *>(object_method_imp(attr, gensym("getname"), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr));
    return name == gensym("color") ? &x->color : &x->level;
}

inline HostErr family_attr_get(Family *x, Object *attr, int32_t *argc, Atom **argv)
{
    if (*argc == 0 || *argv == nullptr) {
        *argv = static_cast<Atom *>(sysmem_newptr(sizeof(Atom)));
        if (*argv == nullptr) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
    }
    *argc = 1;
    atom_setsym(*argv, *family_slot(x, attr));
    return HOST_OK;
}

inline HostErr family_attr_set(Family *x, Object *attr, int32_t argc, Atom *argv)
{
    if (argc < 1 || argv[0].a_type != ATOM_SYM)
        return HOST_FAILED;
    *family_slot(x, attr) = argv[0].a_w.w_sym;
    return HOST_OK;
}

inline HostErr family_getvalueof(Family *x, int32_t *argc, Atom **argv)
{
    if (*argc == 0 || *argv == nullptr) {
        *argv = static_cast<Atom *>(sysmem_newptr(sizeof(Atom)));
        if (*argv == nullptr) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
    }
    *argc = 1;
    **argv = x->value;
    return HOST_OK;
}

inline HostErr family_setvalueof(Family *x, int32_t argc, Atom *argv)
{
    if (argc < 1)
        return HOST_FAILED;
    x->value = argv[0];
    return HOST_OK;
}

// ------------------------------------------------------- plain object --

// Holds no value and carries no attribute of its own.
struct Plain {
    ObjectHeader header;
};

inline Class *&plain_class()
{
    static Class *c = nullptr;
    return c;
}

inline void *plain_new(Symbol *, int32_t, Atom *) { return object_alloc(plain_class()); }
inline void plain_free(Plain *) {}

// -------------------------------------------------------- registration --

// Registers the three classes in "box" once per process ("vlibtest_client",
// "vlibtest_family", "vlibtest_plain"); classes outlive the world's resets.
inline void register_classes()
{
    if (client_class() != nullptr)
        return;
    Symbol *box = gensym("box");
    CommonSymbols *cs = common_symbols_gettable();

    Class *c = class_new("vlibtest_client", HOST_METHOD(client_new), HOST_METHOD(client_free),
                         sizeof(Client), nullptr, KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(client_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_register(box, c);
    client_class() = c;

    Class *f = class_new("vlibtest_family", HOST_METHOD(family_new), HOST_METHOD(family_free),
                         sizeof(Family), nullptr, KIND_MESSAGE, KIND_NONE);
    class_addmethod(f, HOST_METHOD(method_true), "isvesk", KIND_PRIVATE, KIND_NONE);
    class_addmethod(f, HOST_METHOD(family_getvalueof), "getvalueof", KIND_PRIVATE, KIND_NONE);
    class_addmethod(f, HOST_METHOD(family_setvalueof), "setvalueof", KIND_PRIVATE, KIND_NONE);
    for (const char *name : {"level", "color"})
        class_addattr(f, attr_offset_new(name, cs->sym_symbol, 0, HOST_METHOD(family_attr_get),
                                         HOST_METHOD(family_attr_set), 0));
    class_register(box, f);
    family_class() = f;

    Class *p = class_new("vlibtest_plain", HOST_METHOD(plain_new), HOST_METHOD(plain_free),
                         sizeof(Plain), nullptr, KIND_MESSAGE, KIND_NONE);
    class_register(box, p);
    plain_class() = p;
}

inline Client *client_of(Box *b) { return reinterpret_cast<Client *>(jbox_get_object(b)); }

} // namespace vlibtest
