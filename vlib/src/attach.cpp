// Box attachment with registration: how a client subscribes to the box that
// it follows.
#include "vlib/vlib.h"

extern "C" HostErr vlib_attach_box(void *client, Box *box)
{
    // Interned at each call on purpose: this reads no layer state, so it
    // works in modules that never call vlib_init.
    return object_attach_byptr_register(client, box, gensym("box"));
}
