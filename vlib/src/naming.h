// Naming operations shared between the layer's own units; not part of the
// family's interface.
#pragma once

#include "vlib/vlib.h"

namespace vlib {

// vlib_patcher_name, told that holder is probably the box of the object that
// hosts p. A boxless patcher whose association is holder's object, in the
// patcher that holds holder, is then placed without walking that patcher's
// boxes for the association's box (an object sits in one box). Any other
// holder, or none, falls back to the walk; the answer is the same, except
// that a hosted patcher whose index cannot be appended for want of memory
// gets no name (null) rather than a name that could be another patcher's.
Symbol *patcher_name(Patcher *p, int32_t assign, Box *holder);

} // namespace vlib
