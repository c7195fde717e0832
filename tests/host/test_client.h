// A class defined by the test itself, as a module would define it: a box
// class "testclient" whose notify and destructor are logged in order, so that
// tests can see what the host called and when.
#pragma once

#include <string>
#include <vector>

#include "orvosim/world.h"

namespace hosttest {

struct Client {
    ObjectHeader header;
    void *obex;
    int64_t id;
};

struct Event {
    std::string what;  // "notify <message>" or "free"
    const void *object;
    const void *sender;
    Symbol *regname;
};

// The events since the last clear, across all clients.
std::vector<Event> &events();
std::vector<std::string> event_texts();  // "notify free" ...

// Registers "testclient" in "box" once per process.
void register_client_class();

// Gives a host choice a value for the rest of the test, whatever
// ORVOSIM_CHOICES says: a test of one of the host's own answers pins the
// choice that decides it.
void pin_choice(const char *name, const char *value);

}  // namespace hosttest
