// The catalog: what a validator sees of the classes in "box" (their
// methods with kinds, their attributes) and which module registered each.
#include <algorithm>
#include <unordered_map>

#include "catalog.h"

namespace sim::detail {

namespace {

// Kept beside the world rather than in Class, whose layout other units rely
// on; classes are never freed, so the keys stay valid.
std::unordered_map<const Class *, std::string> &owners()
{
    static auto *table = new std::unordered_map<const Class *, std::string>;
    return *table;
}

std::string type_text(const Symbol *s)
{
    return s && s->s_name ? s->s_name : "";
}

ClassInfo info_of(const Class *c)
{
    ClassInfo info;
    info.name = c->name;
    auto it = owners().find(c);
    if (it != owners().end())
        info.module = it->second;
    info.constructor_kind = c->ctor_kind;
    for (const MethodRec &m : c->methods)
        info.methods.push_back(MethodInfo{m.selector->s_name, m.kind});
    for (const AttrRec *a : c->attrs)
        info.attributes.push_back(AttributeInfo{a->name->s_name, type_text(a->type), a->getter != nullptr,
                                                a->setter != nullptr});
    return info;
}

}  // namespace

std::vector<Class *> box_classes_now(World &w)
{
    std::vector<Class *> out;
    auto ns = w.class_ns.find(w.s_box);
    if (ns != w.class_ns.end()) {
        for (const auto &entry : ns->second)
            out.push_back(entry.second);
    }
    return out;
}

void note_module_classes(World &w, const std::string &module_key, const std::vector<Class *> &before)
{
    for (Class *c : box_classes_now(w)) {
        if (std::find(before.begin(), before.end(), c) == before.end())
            owners().emplace(c, module_key);
    }
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

std::vector<ClassInfo> box_classes()
{
    World &w = world();
    std::vector<ClassInfo> out;
    // In the order of definition, which is stable from run to run, unlike
    // the namespace's hash order.
    const std::vector<Class *> registered = box_classes_now(w);
    for (const auto &c : w.classes) {
        if (std::find(registered.begin(), registered.end(), c.get()) != registered.end())
            out.push_back(info_of(c.get()));
    }
    return out;
}

std::vector<ClassInfo> module_classes(const std::string &path)
{
    const std::string key = module_key(path);
    std::vector<ClassInfo> out;
    for (ClassInfo &info : box_classes()) {
        if (info.module == key)
            out.push_back(std::move(info));
    }
    return out;
}

}  // namespace sim
