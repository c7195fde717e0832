// The chain of event contexts: a stack of records by depth whose top is the
// current one, each linked to the one it was opened inside. Opening and
// closing one is the message path's (path.cpp).
#include "path.h"

namespace sim::detail {

EventContext *deep_record(World &w, size_t depth)
{
    const size_t deep = depth - World::kContextRecords;
    while (w.deep_contexts.size() <= deep)
        w.deep_contexts.push_back(std::make_unique<EventContext>());
    return w.deep_contexts[deep].get();
}

std::vector<const EventContext *> open_contexts(const World &w)
{
    std::vector<const EventContext *> open;
    for (const EventContext *ec = w.context; ec; ec = ec->ec_next)
        open.push_back(ec);
    return open;  // the current one first
}

void contexts_reset(World &w, std::vector<std::string> &out)
{
    for (const EventContext *ec : open_contexts(w))
        out.push_back(format("event context of type %d never closed", static_cast<int>(ec->ec_type)));
    while (w.context) {
        EventContext *ec = w.context;
        w.context = ec->ec_next;
        *ec = EventContext{};
    }
    w.context_depth = 0;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

EventContext *eventcontext_get(void)
{
    SIM_ENTRY;
    EventContext *r = world().context;
    SIM_ENTRY_TRACE("() -> %p", static_cast<void *>(r));
    return r;
}

}  // extern "C"

namespace sim {

void begin_context(int32_t type)
{
    eventcontext_begin(type, 0, 0, nullptr);
}

void end_context()
{
    eventcontext_end();
}

}  // namespace sim
