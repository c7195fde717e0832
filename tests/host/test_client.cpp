/*
 * Keeps one process-wide log of what the host does to instances of a test-made class. The notify
 * and free methods append to the vector behind events(), which tests read whole or as texts
 * through event_texts(). register_client_class() must run before a client is made, since
 * client_new allocates from the class pointer that it fills in.
 */
#include "test_client.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace hosttest {

namespace {

Class *client_class = nullptr;

void *client_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<Client *>(object_alloc(client_class));
    // With no argument, or a first one that is not an integer, id is 0.
    if (x)
        x->id = argc > 0 && argv[0].a_type == ATOM_LONG ? argv[0].a_w.w_long : 0;
    return x;
}

void client_free(Client *x)
{
    events().push_back(Event{"free", x, nullptr, nullptr});
}

HostErr client_notify(Client *x, Symbol *regname, Symbol *message, void *sender, void *)
{
    events().push_back(Event{std::string("notify ") + message->s_name, x, sender, regname});
    return HOST_OK;
}

}  // namespace

std::vector<Event> &events()
{
    static std::vector<Event> all;
    return all;
}

std::vector<std::string> event_texts()
{
    std::vector<std::string> out;
    for (const Event &e : events())
        out.push_back(e.what);
    return out;
}

void pin_choice(const char *name, const char *value)
{
    std::string why;
    if (!sim::set_host_choice(name, value, &why))
        ADD_FAILURE() << why;
}

void register_client_class()
{
    // Makes a second call harmless to the class already in use.
    if (client_class)
        return;
    client_class = class_new("testclient", HOST_METHOD(client_new), HOST_METHOD(client_free), sizeof(Client),
                             nullptr, KIND_MESSAGE, KIND_NONE);
    class_obexoffset_set(client_class, offsetof(Client, obex));
    class_addmethod(client_class, HOST_METHOD(client_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), client_class);
}

}  // namespace hosttest
