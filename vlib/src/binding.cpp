// Binding records: a client's binding to a box, read and written through the
// host's value and attribute calls, and the sorting of the box's
// notifications.
#include <cstring>

#include "vlib/vlib.h"

namespace {

CommonSymbols *common() { return common_symbols_gettable(); }

bool is_none(Symbol *s) { return s == nullptr || s == common()->sym_nothing; }

// A record binds an attribute when it names one; null and the empty symbol
// both mean a value binding.
bool binds_attribute(const vlib_binding *r) { return !is_none(r->attr_name); }

// The text of name after its last colon that is followed by a character;
// the whole text when there is none.
const char *leaf_of(const char *text)
{
    const size_t len = std::strlen(text);
    for (size_t i = len >= 2 ? len - 1 : 0; i > 0; --i)
        if (text[i - 1] == ':')
            return text + i;
    return text;
}

// The name of the attribute that an attr_modified notification is about;
// null when it names none (no attribute object, or one that has no name).
Symbol *changed_attribute(void *data)
{
    if (data == nullptr)
        return nullptr;
    return static_cast<Symbol *>(object_method_imp(data, common()->sym_getname, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr));
}

// The object whose family membership decides an attr_modified from sender:
// the object in the box when the sender is a box, else the sender.
void *bound_object(void *sender)
{
    if (object_classname_compare(sender, common()->sym_newobj) != 0)
        if (Object *o = jbox_get_object(static_cast<Box *>(sender)))
            return o;
    return sender;
}

bool is_family_object(void *o)
{
    if (vlib_symbols.isvesk == nullptr)
        return false; // the layer is not initialised: nothing is known as one of the family
    return object_method_imp(o, vlib_symbols.isvesk, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr) != nullptr;
}

} // namespace

extern "C" void vlib_binding_init(vlib_binding *r, bool reset_names)
{
    r->box = nullptr;
    r->attr_owner = nullptr;
    if (reset_names) {
        r->name = common()->sym_nothing;
        r->attr_name = common()->sym_nothing;
    }
}

extern "C" void vlib_binding_release(void *client, Patcher *p, vlib_binding *r, bool reset_names)
{
    // The box that the name designates now, which need not be the stored one.
    if (!is_none(r->name) && p != nullptr) {
        Symbol *scratch = nullptr;
        if (Box *b = jpatcher_resolvebox(p, r->name, &scratch))
            object_detach_byptr(client, b);
    }
    vlib_binding_init(r, reset_names);
}

extern "C" void vlib_binding_reset(void *client, Patcher *p, vlib_binding *r)
{
    vlib_binding_release(client, p, r, true);
}

extern "C" HostErr vlib_binding_getvalue(vlib_binding *r, int32_t *argc, Atom **argv)
{
    if (r->box == nullptr)
        return HOST_FAILED;
    if (r->attr_owner != nullptr && binds_attribute(r))
        return object_attr_getvalueof(r->attr_owner, r->attr_name, argc, argv);
    Object *o = jbox_get_object(r->box);
    if (o == nullptr)
        return HOST_FAILED;
    return object_getvalueof(o, argc, argv);
}

extern "C" HostErr vlib_binding_setvalue(vlib_binding *r, int32_t argc, Atom *argv)
{
    if (r->box == nullptr)
        return HOST_FAILED;
    if (r->attr_owner != nullptr && binds_attribute(r))
        return object_attr_setvalueof(r->attr_owner, r->attr_name, argc, argv);
    Object *o = jbox_get_object(r->box);
    if (o == nullptr)
        return HOST_FAILED;
    return object_setvalueof(o, argc, argv);
}

extern "C" bool vlib_binding_bindable(const vlib_binding *r, Object **owner)
{
    if (owner != nullptr)
        *owner = nullptr;
    if (r->box == nullptr)
        return false;
    Object *o = jbox_get_object(r->box);
    if (binds_attribute(r)) {
        // The object takes precedence over its box.
        Object *found = nullptr;
        if (o != nullptr && object_attr_get(o, r->attr_name) != nullptr)
            found = o;
        else if (object_attr_get(r->box, r->attr_name) != nullptr)
            found = reinterpret_cast<Object *>(r->box);
        if (found == nullptr)
            return false;
        if (owner != nullptr)
            *owner = found;
        return true;
    }
    if (o == nullptr)
        return false;
    return zgetfn(o, common()->sym_getvalueof) != nullptr ||
           zgetfn(o, common()->sym_setvalueof) != nullptr;
}

extern "C" HostErr vlib_binding_recheck(void *, vlib_binding *r)
{
    if (r == nullptr || r->box == nullptr)
        return HOST_FAILED;
    r->attr_owner = nullptr;
    Object *owner = nullptr;
    if (vlib_binding_bindable(r, &owner)) {
        r->attr_owner = owner;
        return HOST_OK;
    }
    // An attribute that is gone unbinds; a value binding keeps its box and
    // leaves the decision to the client.
    if (binds_attribute(r))
        r->box = nullptr;
    return HOST_FAILED;
}

extern "C" bool vlib_binding_leaf_is(const vlib_binding *r, Symbol *s)
{
    if (is_none(r->name) || s == nullptr)
        return false;
    return std::strcmp(leaf_of(r->name->s_name), s->s_name) == 0;
}

extern "C" int32_t vlib_binding_classify(const vlib_binding *r, Symbol *, Symbol *message,
                                         void *sender, void *data)
{
    CommonSymbols *cs = common();
    const bool from_box = sender != nullptr && sender == r->box;

    if (message == cs->sym_modified || message == cs->sym_setvalueof)
        return from_box && !binds_attribute(r) ? 1 : 0;

    if (message == cs->sym_attr_modified && from_box) {
        Symbol *changed = changed_attribute(data);
        if (changed != nullptr && changed == r->attr_name)
            return 2;
        if (!is_family_object(bound_object(sender)))
            return 0;
        if (binds_attribute(r))
            return 0;
        // A family object's attribute named like the leaf of the path; the
        // name is asked for again, as the attribute says it now.
        changed = changed_attribute(data);
        return changed != nullptr && vlib_binding_leaf_is(r, changed) ? 2 : 0;
    }

    if (message == cs->sym_free && from_box)
        return 3;
    return 0;
}

extern "C" HostMethod vlib_getfn(void *obj, Symbol *selector) { return zgetfn(obj, selector); }
