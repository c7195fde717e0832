// What the naming helper's unit learns from the layer's start-up; not part
// of the family's interface.
#pragma once

namespace vlib {

// Told by vlib_init whether this module's copy of the layer made the helper
// class, so that every helper's destructor is this copy's vlib_obex_free, or
// adopted the class of a module that the host loaded before.
void set_helper_class_ours(bool ours);

} // namespace vlib
