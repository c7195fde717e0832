// Registries: host hash tables that members of the family register under a
// name in the "nobox" namespace. The layer finds a registry by name on every
// call and never creates one; only the two free operations end one.
#include <cstdio>

#include "vlib/vlib.h"

namespace {

Hashtab *find_registry(Symbol *registry)
{
    return static_cast<Hashtab *>(object_findregistered(gensym("nobox"), registry));
}

// Unregistered first, so that no later lookup by name finds a table that is
// being disposed of. The values are the owners' and stay.
HostErr dispose(Hashtab *table)
{
    object_unregister(table);
    return hashtab_chuck(table);
}

}  // namespace

extern "C" HostErr vlib_registry_store(Symbol *registry, Symbol *key, void *value)
{
    Hashtab *table = find_registry(registry);
    if (!table)
        return HOST_FAILED;
    // Flag 1: the table holds a reference and never frees the value.
    hashtab_storeflags(table, key, value, 1);
    return HOST_OK;
}

extern "C" HostErr vlib_registry_remove(Symbol *registry, Symbol *key, void *expected)
{
    Hashtab *table = find_registry(registry);
    if (!table)
        return HOST_FAILED;
    Object *stored = nullptr;
    if (hashtab_lookup(table, key, &stored) != HOST_OK)
        return HOST_FAILED;
    // Only the object that put itself there takes itself out; an entry that
    // holds nothing goes whoever asks.
    if (stored && stored != expected)
        return HOST_FAILED;
    hashtab_chuckkey(table, key);
    return HOST_OK;
}

extern "C" void *vlib_registry_lookup(Symbol *registry, Symbol *key)
{
    Hashtab *table = find_registry(registry);
    if (!table)
        return nullptr;
    Object *stored = nullptr;
    if (hashtab_lookup(table, key, &stored) != HOST_OK)
        return nullptr;
    return stored;
}

extern "C" HostErr vlib_registry_free(Symbol *name_space, Symbol *name)
{
    auto *table = static_cast<Hashtab *>(reg_object_namespace_lookup(name_space, name));
    if (!table)
        return HOST_OK;
    return dispose(table);
}

extern "C" HostErr vlib_exclude_registry_free(void *object)
{
    // "__exclude_" and at most 16 hex digits of a 64-bit address: 27 bytes.
    char text[32];
    const auto address = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object));
    std::snprintf(text, sizeof text, "__exclude_%llX", address);
    Hashtab *table = find_registry(gensym(text));
    if (!table)
        return HOST_OK;
    return dispose(table);
}
