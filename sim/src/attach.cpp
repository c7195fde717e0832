// Attachment of clients to objects and boxes, notifications, registration
// in namespaces, and the host's hash tables.
#include "internal.h"

namespace sim::detail {

// The shifts drop the low four address bits, which differ little between allocations, and the two
// multipliers make (client, obj) and (obj, client) hash apart. The mask stands in for a modulo
// only because grow() keeps the size a power of two. With no slots it would be all ones, so the
// table must not be empty here.
size_t Subscriptions::home(const void *client, const void *obj) const
{
    const uint64_t a = reinterpret_cast<uintptr_t>(client) >> 4;
    const uint64_t b = reinterpret_cast<uintptr_t>(obj) >> 4;
    const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
    return static_cast<size_t>(h >> 32) & (slots_.size() - 1);
}

// Linear probing from the home slot. A slot whose pair has ended holds ended_mark() as its client,
// which is not null, so the walk goes on past it. The loop has no other bound than an empty slot,
// which add() guarantees by never letting more than three quarters of the slots be used.
const Subscriptions::Slot *Subscriptions::slot_of(const void *client, const void *obj) const
{
    if (slots_.empty())
        return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(client, obj);; i = (i + 1) & mask) {
        const Slot &s = slots_[i];
        if (s.client == client && s.obj == obj)
            return &s;
        if (!s.client)
            return nullptr;
    }
}

Subscriptions::Slot *Subscriptions::slot_of(const void *client, const void *obj)
{
    return const_cast<Slot *>(std::as_const(*this).slot_of(client, obj));
}

// The result points into the slot array: an add() that grows the table leaves it dangling, and an
// end() may turn its slot into an ended one. Look it up again after either.
const Subscriptions::Pair *Subscriptions::find(const void *client, const void *obj) const
{
    const Slot *s = slot_of(client, obj);
    return s ? &s->pair : nullptr;
}

// Twice the slots when pairs fill half of them, else as many: either way
// the ended ones are gone.
void Subscriptions::grow()
{
    std::vector<Slot> old = std::move(slots_);
    size_t size = old.empty() ? 64 : old.size();
    // With 64 slots, 20 pairs and 28 ended slots the size stays 64 and the rebuild merely sweeps
    // out the ended ones; with 32 pairs, 32 * 2 >= 64 doubles it to 128.
    if (pairs_ * 2 >= size)
        size *= 2;
    slots_.assign(size, Slot{});
    // used_ counts occupied and ended slots alike. No ended slot is carried over, so it falls back
    // to the number of pairs.
    used_ = pairs_;
    const size_t mask = size - 1;
    for (const Slot &s : old) {
        if (!s.client || s.client == ended_mark())
            continue;
        size_t i = home(s.client, s.obj);
        // No comparison of keys is needed: each pair held one slot in the old table, so the first
        // empty slot will do.
        while (slots_[i].client)
            i = (i + 1) & mask;
        slots_[i] = s;
    }
}

// Makes one subscription, linked into the object's clients, the client's attachments and the chain
// of its pair. All three keep raw pointers to the record, so a record must stay at its address
// while it lasts; ended ones are reused through spare_.
void Subscriptions::add(ObjState *client, ObjState *obj)
{
    Subscription *s = nullptr;
    if (spare_.empty()) {
        s = &store_.emplace_back();
    } else {
        s = spare_.back();
        spare_.pop_back();
    }
    *s = Subscription{client, obj, nullptr, nullptr, nullptr, nullptr, nullptr};
    obj->clients.push_back(s);
    client->attached_to.push_back(s);
    // A pair that is already known takes no new slot: the record joins the end of the chain, so
    // the chain runs from oldest to youngest.
    if (Slot *held = slot_of(client->self, obj->self)) {
        held->pair.youngest->next_of_pair = s;
        held->pair.youngest = s;
        ++held->pair.count;
        return;
    }
    // A new pair takes the first ended slot on its way, or the empty one at
    // its end.
    if ((used_ + 1) * 4 > slots_.size() * 3)
        grow();
    // Taken after grow(), which may have changed the size. With 64 slots the 48th used slot still
    // fits (48 * 4 = 192), and the 49th makes the table rebuild first.
    const size_t mask = slots_.size() - 1;
    size_t i = home(client->self, obj->self);
    Slot *ended = nullptr;
    for (; slots_[i].client; i = (i + 1) & mask) {
        if (slots_[i].client == ended_mark() && !ended)
            ended = &slots_[i];
    }
    Slot &slot = ended ? *ended : slots_[i];
    // A reused ended slot was counted in used_ when it was first taken, and end() did not take it
    // off.
    if (!ended)
        ++used_;
    slot = Slot{client->self, obj->self, Pair{s, s, 1}};
    ++pairs_;
}

// Undoes add() for one subscription, which must be the oldest of its pair, as the pair's oldest
// simply moves on to the next in the chain. Callers meet this by passing pair->oldest or the first
// entry of a list, since lists are filled in order of attachment.
void Subscriptions::end(Subscription *s)
{
    s->obj->clients.unlink(s);
    s->client->attached_to.unlink(s);
    Slot *slot = slot_of(s->client->self, s->obj->self);
    if (slot == nullptr) [[unlikely]]
        return;  // never: a subscription's pair keeps its slot while it lasts
    if (--slot->pair.count == 0) {
        // The slot is marked, not emptied: a null client would stop slot_of() early and hide pairs
        // that had probed past this slot.
        slot->client = ended_mark();
        --pairs_;
    } else {
        slot->pair.oldest = s->next_of_pair;
    }
    // From here the next add() may overwrite the record, so callers take what they need from it
    // before the call.
    spare_.push_back(s);
}

namespace {

HostErr attach(void *client, void *obj, const char *op)
{
    ObjState *cs = live(client, op);
    ObjState *os = live(obj, op);
    if (!cs || !os)
        return HOST_FAILED;
    if (client == obj) {
        misuse("%s: %s cannot attach to itself", op, L(client));
        return HOST_FAILED;
    }
    if (cs->life != Life::Live || os->life != Life::Live) {
        misuse("%s: %s is being freed", op, L(cs->life != Life::Live ? client : obj));
        return HOST_FAILED;
    }
    // A host that counts attachments makes each one a subscription of its
    // own; this one by default keeps one per pair.
    World &w = world();
    // Under Once a repeated attach succeeds without adding anything, so a single detach ends it
    // however often the client attached.
    if (w.choices.attach == AttachChoice::Once && w.subscriptions.find(client, obj))
        return HOST_OK;
    w.subscriptions.add(cs, os);
    return HOST_OK;
}

// Gives an object its one registration. It answers false, without a misuse, when the object is
// unknown, already registered under some name, or the name is taken in that namespace; a taken
// name keeps its present object.
bool register_in(Symbol *ns, Symbol *name, void *obj)
{
    World &w = world();
    ObjState *st = state_of(obj);
    if (!st || st->reg_ns)
        return false;
    auto &names = w.registry[ns];
    if (!names.emplace(name, obj).second)
        return false;
    // The object's record mirrors the registry entry. A non-null reg_ns is what marks an object as
    // registered, and unregister() finds the entry through these two fields.
    st->reg_ns = ns;
    st->reg_name = name;
    return true;
}

void *lookup_registered(Symbol *ns, Symbol *name)
{
    World &w = world();
    // find() rather than the index operator, so that asking for an unknown namespace does not
    // create it.
    auto it = w.registry.find(ns);
    if (it == w.registry.end())
        return nullptr;
    auto jt = it->second.find(name);
    return jt == it->second.end() ? nullptr : jt->second;
}

// The lookup of a registered object, which the host offers under two names:
// entry is the one that asked, for its misuse and its trace.
void *find_registered(const char *entry, Symbol *name_space, Symbol *name)
{
    void *r = nullptr;
    if (!name_space || !name)
        misuse("%s: null %s", entry, name_space ? "name" : "namespace");
    else
        r = lookup_registered(name_space, name);
    SIM_TRACE("%s(%s, %s) -> %s", entry, name_space ? name_space->s_name : "null", name ? name->s_name : "null",
              L(r));
    return r;
}

// Checks liveness before the class, which is read from the object's state. The class must be
// exactly the hash table class. On null the callers leave their result at HOST_FAILED.
Hashtab *valid_hashtab(Hashtab *ht, const char *op)
{
    ObjState *st = live(ht, op);
    if (!st)
        return nullptr;
    if (st->cls != world().hashtab_class) {
        misuse("%s: %s is not a hash table", op, L(ht));
        return nullptr;
    }
    return ht;
}

// One counter serves all namespaces. It is raised before use, so the first generated name is reg1.
uint64_t registration_counter = 0;

}  // namespace

// Calls the private notify method of each attached client. The state of obj is read only before
// the first call, because a method may free the object or unregister it; afterwards obj serves as
// a mere key, and all clients hear the same registration name.
void notify(void *obj, Symbol *message, void *sender, void *data)
{
    World &w = world();
    ObjState *os = state_of(obj);
    if (!os)
        return;
    Symbol *regname = os->reg_name ? os->reg_name : w.common.sym_nothing;
    // Clients may detach (or attach others) while they hear of it: those
    // who hear are the clients of the moment it began, each as long as it
    // is still attached. A client with several subscriptions hears once per
    // subscription, never more often than it holds subscriptions at that
    // moment: its places in the list so far are counted as it goes.
    std::vector<void *> clients;
    for (const Subscription *s = os->clients.first(); s; s = ClientList::next(s))
        clients.push_back(s->client->self);
    const bool counted = w.choices.attach == AttachChoice::Counted;
    std::unordered_map<void *, size_t> places;
    for (void *client : clients) {
        // With Counted, a client holding three subscriptions has places 0, 1 and 2. If it detaches
        // twice during the first call, the count falls to 1 and places 1 and 2 are skipped.
        // Otherwise the place is 0, and being attached is enough.
        const size_t place = counted ? places[client]++ : 0;
        // Looked up afresh on each round, since the method called before may have changed the
        // table.
        const Subscriptions::Pair *pair = w.subscriptions.find(client, obj);
        if (!pair || place >= pair->count)
            continue;
        ObjState *cs = state_of(client);
        if (!cs || cs->life == Life::Dead)
            continue;
        const MethodRec *m = find_private(cs->cls, w.s_notify);
        if (!m)
            continue;
        using Fn = HostErr (*)(void *, Symbol *, Symbol *, void *, void *);
        reinterpret_cast<Fn>(m->fn)(client, regname, message, sender, data);
    }
}

// Ends every subscription of an object in both of its roles. Those it holds as a client are
// reported one by one as a problem; those others hold on it end silently. Each loop asks for the
// first again because end() unlinks it.
void drop_attachments(ObjState *st)
{
    Subscriptions &subs = world().subscriptions;
    while (Subscription *s = st->attached_to.first()) {
        void *obj = s->obj->self;
        subs.end(s);
        problem("%s was freed while still attached to %s", L(st->self), L(obj));
    }
    while (Subscription *s = st->clients.first())
        subs.end(s);
}

void unregister(ObjState *st)
{
    if (!st->reg_ns)
        return;
    World &w = world();
    auto it = w.registry.find(st->reg_ns);
    if (it != w.registry.end()) {
        auto jt = it->second.find(st->reg_name);
        // The entry goes only if it still leads to this object.
        if (jt != it->second.end() && jt->second == st->self)
            it->second.erase(jt);
    }
    // Cleared so that register_in() will accept the object again.
    st->reg_ns = nullptr;
    st->reg_name = nullptr;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

HostErr object_attach_byptr(void *client, void *obj)
{
    SIM_ENTRY;
    HostErr r = attach(client, obj, op);
    SIM_ENTRY_TRACE("(%s, %s) -> %lld", L(client), L(obj), static_cast<long long>(r));
    return r;
}

HostErr object_attach_byptr_register(void *client, void *obj, Symbol *name_space)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    if (!name_space)
        SIM_ENTRY_MISUSE(": null namespace");
    else if (ObjState *os = live(obj, op)) {
        // Only an attachment that will be made registers: a refused one
        // changes nothing.
        ObjState *cs = state_of(client);
        // The same conditions attach() tests, checked ahead so that registration can be skipped;
        // attach() below still runs and reports the refusal itself.
        const bool attachable = cs && cs->life == Life::Live && os->life == Life::Live && client != obj;
        if (attachable && !os->reg_ns) {
            // The host names the registration itself; the client hears the
            // name as the first argument of notify.
            for (;;) {
                // A generated name may already be taken, say by an object registered as "reg1" by
                // hand; then the next number is tried. The object is known and unregistered here,
                // so a taken name is the only cause of failure and the loop ends.
                Symbol *name = intern(format("reg%llu", static_cast<unsigned long long>(++registration_counter)));
                if (register_in(name_space, name, obj))
                    break;
            }
        }
        r = attach(client, obj, op);
    }
    SIM_ENTRY_TRACE("(%s, %s, %s) -> %lld", L(client), L(obj),
              name_space ? name_space->s_name : "null", static_cast<long long>(r));
    return r;
}

HostErr object_detach_byptr(void *client, void *obj)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    World &w = world();
    ObjState *cs = live(w, client, op);
    ObjState *os = live(w, obj, op);
    if (cs && os) {
        if (const Subscriptions::Pair *pair = w.subscriptions.find(client, obj)) {
            // One call ends one subscription, the oldest of the pair. A client that was counted
            // twice stays attached after the first detach. Detaching a pair that is not attached
            // fails without a misuse.
            w.subscriptions.end(pair->oldest);
            r = HOST_OK;
        }
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %lld", L(client), L(obj), static_cast<long long>(r));
    return r;
}

void *object_findregistered(Symbol *name_space, Symbol *name)
{
    SIM_ENTRY;
    // find_registered() writes the trace under this entry's name, so none is written here.
    return find_registered(entry_name.text, name_space, name);
}

HostErr object_unregister(void *obj)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    if (ObjState *st = live(obj, op)) {
        if (st->reg_ns) {
            unregister(st);
            r = HOST_OK;
        }
    }
    SIM_ENTRY_TRACE("(%s) -> %lld", L(obj), static_cast<long long>(r));
    return r;
}

void *reg_object_namespace_lookup(Symbol *name_space, Symbol *name)
{
    SIM_ENTRY;
    return find_registered(entry_name.text, name_space, name);
}

HostErr hashtab_storeflags(Hashtab *ht, Symbol *key, void *val, int64_t flags)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    if (!valid_hashtab(ht, op))
        ;
    else if (!key)
        SIM_ENTRY_MISUSE(": null key");
    else {
        // An existing key has both its value and its flags replaced.
        ht->entries[key] = Hashtab::Entry{val, flags};
        r = HOST_OK;
    }
    SIM_ENTRY_TRACE("(%s, %s, %s, %lld) -> %lld", L(ht), key ? key->s_name : "null", L(val),
              static_cast<long long>(flags), static_cast<long long>(r));
    return r;
}

HostErr hashtab_lookup(Hashtab *ht, Symbol *key, Object **val)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    if (!valid_hashtab(ht, op))
        ;
    else if (!key || !val)
        SIM_ENTRY_MISUSE(": null %s", key ? "result pointer" : "key");
    else {
        // *val is written only when the key is found, so on failure the caller's variable keeps
        // its old content. A stored null value still counts as found.
        auto it = ht->entries.find(key);
        if (it != ht->entries.end()) {
            *val = static_cast<Object *>(it->second.value);
            r = HOST_OK;
        }
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %lld", L(ht), key ? key->s_name : "null", static_cast<long long>(r));
    return r;
}

HostErr hashtab_chuckkey(Hashtab *ht, Symbol *key)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    if (!valid_hashtab(ht, op))
        ;
    else if (!key)
        SIM_ENTRY_MISUSE(": null key");
    else if (ht->entries.erase(key))
        r = HOST_OK;
    SIM_ENTRY_TRACE("(%s, %s) -> %lld", L(ht), key ? key->s_name : "null", static_cast<long long>(r));
    return r;
}

HostErr hashtab_chuck(Hashtab *ht)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    // Traced before the work, unlike in the other entries, because ht may no longer exist at the
    // end; hence the trace shows no result.
    SIM_ENTRY_TRACE("(%s)", L(ht));
    if (valid_hashtab(ht, op)) {
        // A table that a name still finds would be found after it is gone.
        ObjState *st = state_of(ht);
        if (st->reg_ns)
            SIM_ENTRY_MISUSE(": %s is still registered as \"%s\" in \"%s\"; unregister it first", L(ht),
                   st->reg_name->s_name, st->reg_ns->s_name);
        else {
            free_object(ht);
            r = HOST_OK;
        }
    }
    return r;
}

}  // extern "C"

namespace sim {

Hashtab *new_registry(std::string_view name)
{
    World &w = world();
    auto *ht = host_new<Hashtab>(w.hashtab_class);
    if (!register_in(w.s_nobox, intern(name), ht)) {
        misuse("new_registry: \"%.*s\" is registered in \"nobox\" already", static_cast<int>(name.size()),
               name.data());
        // The table is not in the registry at this point and nobody else has been given it, so it
        // is freed here.
        free_object(ht);
        return nullptr;
    }
    w.world_registries.push_back(ht);
    return ht;
}

HostErr register_object(std::string_view name_space, std::string_view name, void *obj)
{
    if (!live(obj, "register_object"))
        return HOST_FAILED;
    // Besides a dead object, an object that already has a name or a name already in use gives
    // HOST_FAILED.
    return register_in(intern(name_space), intern(name), obj) ? HOST_OK : HOST_FAILED;
}

bool is_attached(const void *client, const void *obj)
{
    return world().subscriptions.find(client, obj) != nullptr;
}

// In order of attachment, with a client listed once per subscription, so it can appear more than
// once. An unknown object gives an empty list.
std::vector<const void *> clients_of(const void *obj)
{
    std::vector<const void *> out;
    if (ObjState *os = state_of(obj)) {
        for (const Subscription *s = os->clients.first(); s; s = ClientList::next(s))
            out.push_back(s->client->self);
    }
    return out;
}

std::vector<const void *> attachments_of(const void *client)
{
    std::vector<const void *> out;
    if (ObjState *cs = state_of(client)) {
        for (const Subscription *s = cs->attached_to.first(); s; s = AttachmentList::next(s))
            out.push_back(s->obj->self);
    }
    return out;
}

void notify_clients(Box *b, Symbol *message, void *data)
{
    if (!live(b, "notify_clients"))
        return;
    notify(b, message, b, data);
}

}  // namespace sim
