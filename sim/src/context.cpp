// The chain of event contexts: a stack whose top is the current record.
#include "internal.h"

namespace sim::detail {

void contexts_reset(World &w, std::vector<std::string> &out)
{
    for (auto it = w.contexts.rbegin(); it != w.contexts.rend(); ++it) {
        out.push_back(format("event context of type %d never closed", static_cast<int>((*it)->ec_type)));
        w.spare_contexts.push_back(*it);
    }
    w.contexts.clear();
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

EventContext *eventcontext_begin(int32_t type, int32_t flags, intptr_t data, void *owner)
{
    World &w = world();
    if (owner)
        live(owner, "eventcontext_begin");
    EventContext *ec;
    if (w.spare_contexts.empty()) {
        ec = new EventContext;
    } else {
        ec = w.spare_contexts.back();
        w.spare_contexts.pop_back();
    }
    *ec = EventContext{type, flags, data, static_cast<Object *>(owner),
                       w.contexts.empty() ? nullptr : w.contexts.back()};
    w.contexts.push_back(ec);
    SIM_TRACE("eventcontext_begin(%d, %d, %lld, %s) -> %p", static_cast<int>(type), static_cast<int>(flags),
              static_cast<long long>(data), L(owner), static_cast<void *>(ec));
    return ec;
}

void eventcontext_end(void)
{
    World &w = world();
    SIM_TRACE("eventcontext_end()");
    if (w.contexts.empty()) {
        misuse("eventcontext_end: no event context is open");
        return;
    }
    EventContext *ec = w.contexts.back();
    w.contexts.pop_back();
    // The record stays readable, but says nothing any more.
    *ec = EventContext{};
    w.spare_contexts.push_back(ec);
}

EventContext *eventcontext_get(void)
{
    World &w = world();
    EventContext *r = w.contexts.empty() ? nullptr : w.contexts.back();
    SIM_TRACE("eventcontext_get() -> %p", static_cast<void *>(r));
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
