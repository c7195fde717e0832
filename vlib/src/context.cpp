// Tests of the host's chain of event contexts, for family objects that need
// to tell a change delivered by a forwarding object from any other.
#include "vlib/vlib.h"

namespace {

bool chain_holds(int32_t type)
{
    for (const EventContext *c = eventcontext_get(); c; c = c->ec_next)
        if (c->ec_type == type)
            return true;
    return false;
}

}  // namespace

extern "C" bool vlib_in_forwarded_context(void)
{
    return chain_holds(EVENTCONTEXT_FORWARDED);
}

extern "C" int32_t vlib_in_context_type8(void)
{
    // No meaning of its own here; offered to the family as the host has it.
    return chain_holds(8) ? 1 : 0;
}
