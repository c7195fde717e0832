// Target resolution and tracking: the name becomes a cached target, the
// object subscribes to the target's box, and the cache is dropped when the
// name changes or the box goes away, so that the next message resolves again.
#include "forward/forward.h"
#include "vlib/vlib.h"

namespace {

// The own box's scripting name for the "(%s): " prefix, or null.
Symbol *own_scripting_name(const forward_object *x)
{
    Symbol *own = x->box != nullptr ? jbox_get_varname(x->box) : nullptr;
    return forward_has_name(own) ? own : nullptr;
}

// Patch text is always an argument of the format, never the format itself.
void report_attribute(forward_object *x, Symbol *name)
{
    if (Symbol *own = own_scripting_name(x)) {
        object_error(x, "(%s): requested target (%s) is an attribute, not an object", own->s_name,
                     name->s_name);
    } else {
        object_error(x, "requested target (%s) is an attribute, not an object", name->s_name);
    }
}

void report_not_found(forward_object *x, Symbol *name)
{
    if (Symbol *own = own_scripting_name(x)) {
        object_error(x, "(%s): could not resolve requested object (%s)", own->s_name,
                     name->s_name);
    } else {
        object_error(x, "could not resolve requested object (%s)", name->s_name);
    }
}

void drop_target(forward_object *x)
{
    x->target = nullptr;
    x->needs_resolve = 1;
    forward_update_route(x);
}

// Lets go of whatever the current name designates and of the followed box,
// before a new target is taken.
void let_go(forward_object *x)
{
    if (x->target_name != nullptr) {
        forward_detach_name(x, x->target_name);
    }
    forward_detach_followed(x);
}

}  // namespace

Object *forward_resolve(forward_object *x, Symbol *name)
{
    if (!x->needs_resolve) {
        return x->target;
    }
    if (name == nullptr) {
        return nullptr;
    }
    Symbol *attr = nullptr;
    Box *b = jpatcher_resolvebox(x->patcher, name, &attr);
    if (b != nullptr) {
        if (attr != nullptr) {
            report_attribute(x, name);
            return nullptr;
        }
        // Detach first, even from this same box, so that the object ends
        // attached to it exactly once.
        let_go(x);
        vlib_attach_box(x, b);
        x->attached_box = b;
        x->target_name = name;
        x->target = jbox_get_object(b);
        x->target_is_patcher = x->target != nullptr && jpatcher_is_patcher(x->target) != 0;
        x->target_is_box = 1;
        x->needs_resolve = 0;
        forward_update_route(x);
        return x->target;
    }
    // "this" counts only where no box answers to it.
    if (name == forward_state.sym_this) {
        let_go(x);
        x->target = reinterpret_cast<Object *>(x->patcher);
        x->target_name = name;
        x->target_is_patcher = 1;
        x->target_is_box = 0;
        x->needs_resolve = 0;
        forward_update_route(x);
        return x->target;
    }
    report_not_found(x, name);
    return nullptr;
}

void forward_detach_name(forward_object *x, Symbol *name)
{
    if (!forward_has_name(name)) {
        return;
    }
    Symbol *attr = nullptr;
    Box *b = jpatcher_resolvebox(x->patcher, name, &attr);
    if (b == nullptr) {
        return;
    }
    if (attr != nullptr) {
        object_error(x, "entity is an attribute, not an object");
        return;
    }
    object_detach_byptr(x, b);
    if (b == x->attached_box) {
        x->attached_box = nullptr;
    }
    drop_target(x);
}

// Detaches from the box that the object follows, whatever it is called now.
void forward_detach_followed(forward_object *x)
{
    if (x->attached_box == nullptr) {
        return;
    }
    object_detach_byptr(x, x->attached_box);
    x->attached_box = nullptr;
    drop_target(x);
}

void forward_update_route(forward_object *x)
{
    if (x->needs_resolve || x->target == nullptr || !forward_has_name(x->target_name)) {
        x->route = forward_route::resolve;
    } else if (!x->target_is_box) {
        x->route = forward_route::own_patcher;
    } else {
        x->route = x->target_is_patcher ? forward_route::patcher : forward_route::object;
    }
}

HostErr forward_send_get(forward_object *x, Object *attr, int32_t *argc, Atom **argv)
{
    (void)attr;
    if (argc == nullptr || argv == nullptr) {
        return HOST_OK;
    }
    // A negative count is no array either.
    if (*argc <= 0 || *argv == nullptr) {
        auto *a = static_cast<Atom *>(sysmem_newptr(static_cast<int64_t>(sizeof(Atom))));
        if (a == nullptr) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
        *argv = a;  // passes to the caller
    }
    *argc = 1;
    atom_setsym(*argv, x->target_name);
    return HOST_OK;
}

HostErr forward_send_set(forward_object *x, Object *attr, int32_t argc, Atom *argv)
{
    (void)attr;
    if (argc > 0 && argv != nullptr && argv[0].a_type == ATOM_SYM && argv[0].a_w.w_sym != nullptr) {
        // On failure the previous name stays in force, unresolved.
        x->needs_resolve = 1;
        forward_update_route(x);
        forward_resolve(x, argv[0].a_w.w_sym);
        return HOST_OK;
    }
    forward_detach_name(x, x->target_name);
    forward_detach_followed(x);
    x->target_name = forward_state.sym_nothing;
    forward_update_route(x);
    return HOST_OK;
}

HostErr forward_notify(forward_object *x, Symbol *s, Symbol *message, void *sender, void *data)
{
    (void)s;
    (void)data;
    if (message != forward_state.common->sym_free) {
        return HOST_OK;
    }
    // The name stays: the next message looks it up again.
    object_detach_byptr(x, sender);
    if (sender == x->attached_box) {
        x->attached_box = nullptr;
    }
    drop_target(x);
    return HOST_OK;
}
