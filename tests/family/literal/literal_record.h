// The naming helper's record exactly as the family defines it, written out
// here by hand, apart from the layer's header, so that a test can hold the
// layer to it.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace literal {

struct helper {
    ObjectHeader header;
    void *owner;
    Symbol *name;
    Patcher *patcher;
    Box *box;
    Qelem *task;
    Symbol *pending_name;
    int8_t retries;
};

}  // namespace literal
