// Patchers and boxes: the host's documents, the boxes in them in order,
// scripting names kept unique per patcher, box resolution, deletion, and the
// world API that builds them.
#include <algorithm>

#include "fence.h"
#include "internal.h"

namespace sim::detail {

// Looks at the class and not at the life, so a freed patcher whose state is still known passes
// too. Callers that need a usable one test is_live or go through valid_patcher.
bool is_patcher(const void *x)
{
    ObjState *st = state_of(x);
    return st && st->cls == world().patcher_class;
}

bool is_box(const void *x)
{
    ObjState *st = state_of(x);
    return st && st->cls == world().box_class;
}

// An empty name is stored as null, so the rest of the code has one form of "no name" to test for.
Patcher *make_patcher(Symbol *name)
{
    World &w = world();
    auto *p = host_new<Patcher>(w.patcher_class);
    p->obex = state_of(p);
    p->name = name && *name->s_name ? name : nullptr;
    p->hosted_index = -1;
    return p;
}

// Appends an empty box at the end of p's list. It has no object and no scripting name yet; linked
// stays true for as long as the box is in the list and may hold a name in p->varnames.
Box *make_box(Patcher *p, Symbol *classname)
{
    World &w = world();
    auto *b = host_new<Box>(w.box_class);
    b->patcher = p;
    b->classname = classname;
    b->prev = p->last;
    if (p->last)
        p->last->next = b;
    else
        p->first = b;
    p->last = b;
    ++p->box_count;
    b->linked = true;
    return b;
}

namespace {

// The base and the index of a name "base[k]" as the host writes its indexed
// names (k from 1, in decimal without leading zeros), or false.
bool split_indexed(const Symbol *name, std::string_view &base, unsigned long long &k)
{
    const std::string_view text = name->s_name;
    // The shortest form is "[1]", with an empty base.
    if (text.size() < 3 || text.back() != ']')
        return false;
    // Starts on the closing bracket and moves back over the digits. In "osc[12]" it goes from 6 to
    // 4, which leaves two digits, a bracket at 3, the base "osc" and k = 12.
    size_t first = text.size() - 1;  // the first digit
    while (first > 0 && text[first - 1] >= '0' && text[first - 1] <= '9')
        --first;
    const size_t digits = text.size() - 1 - first;
    // Nineteen digits stay below 2 to the 64th, so k cannot overflow. A leading zero is refused,
    // so "osc[03]" is an ordinary name, and k is at least 1.
    if (digits == 0 || digits > 19 || first == 0 || text[first - 1] != '[' || text[first] == '0')
        return false;
    k = 0;
    for (size_t i = first; i < text.size() - 1; ++i)
        k = k * 10 + static_cast<unsigned long long>(text[i] - '0');
    // A view into the symbol's own text; callers copy it into a std::string before they use it as
    // a key.
    base = text.substr(0, first - 1);
    return true;
}

// name has become one of p's names.
void name_held(Patcher *p, const Symbol *name)
{
    std::string_view base;
    unsigned long long k = 0;
    if (!split_indexed(name, base, k))
        return;
    // For each base, next is the lowest index not yet reached, free holds indices below it that
    // were given up, and ahead holds those in use above it. With next at 1, holding 3 puts it in
    // ahead; holding 1 moves next to 2; holding 2 moves it to 3 and then, as 3 is in ahead, to 4.
    IndexedNames &ix = p->indexed[std::string(base)];
    if (k < ix.next) {
        ix.free.erase(k);
    } else if (k == ix.next) {
        ++ix.next;
        // An index must leave ahead once next has passed it, since name_released looks for it in
        // free or ahead by comparing with next.
        while (ix.ahead.erase(ix.next))
            ++ix.next;
    } else {
        ix.ahead.insert(k);
    }
}

// name is no longer one of p's names.
void name_released(Patcher *p, const Symbol *name)
{
    std::string_view base;
    unsigned long long k = 0;
    if (!split_indexed(name, base, k))
        return;
    // Uses find and not the index operator, so that a release does not create an entry for an
    // unknown base.
    auto it = p->indexed.find(std::string(base));
    if (it == p->indexed.end())
        return;
    IndexedNames &ix = it->second;
    // next does not go back down; an index below it is offered again through free.
    if (k < ix.next)
        ix.free.insert(k);
    else
        ix.ahead.erase(k);
}

}  // namespace

// Takes b out of its patcher's names and list. The linked flag makes a second call do nothing. b
// keeps its patcher pointer and its varname, so under UnlinkFirst clients can still ask for both
// while they are being notified.
void unlink_box_names(Box *b)
{
    Patcher *p = b->patcher;
    if (!p || !b->linked)
        return;
    b->linked = false;
    if (b->varname) {
        auto it = p->varnames.find(b->varname);
        // The entry is removed only when it is b's own, so that another box's hold on the same
        // name survives.
        if (it != p->varnames.end() && it->second == b) {
            p->varnames.erase(it);
            name_released(p, b->varname);
        }
    }
    if (b->prev)
        b->prev->next = b->next;
    else
        p->first = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else
        p->last = b->prev;
    b->prev = b->next = nullptr;
    --p->box_count;
}

// The names go first because unlink_box_names needs b->patcher. For a box already unlinked, this
// just clears the pointer.
void unlink_box(Box *b)
{
    unlink_box_names(b);
    b->patcher = nullptr;
}

// Makes the inlet without linking it into a patcher; new_inlet_box does that.
Inlet *make_inlet(void *owner, int index)
{
    auto *in = host_new<Inlet>(world().inlet_class);
    in->owner = owner;
    in->index = index;
    return in;
}

namespace {

void remove_patcher_inlet(Patcher *p, Inlet *gone)
{
    // link points at the pointer that leads to the current inlet, so the head of the chain needs
    // no case of its own.
    Inlet **link = &p->inlets;
    while (*link && *link != gone)
        link = &(*link)->next;
    if (*link)
        *link = gone->next;
    // Inlets are numbered by position: after the middle one of 0, 1, 2 goes, the last becomes 1.
    // The removed inlet is freed after it has left the chain, as the walk must not pass through
    // it.
    int i = 0;
    for (Inlet *in = p->inlets; in; in = in->next)
        in->index = i++;
    free_object(gone);
}

void bind_and_construct(Patcher *p, Box *b, const std::function<void *()> &make, void **out)
{
    World &w = world();
    // The constructor finds its patcher and box through these two symbols. The old values are kept
    // because a constructor may build another box, and must find its own binding again afterwards.
    Object *old_p = w.s_hash_p->s_thing;
    Object *old_b = w.s_hash_b->s_thing;
    w.s_hash_p->s_thing = reinterpret_cast<Object *>(p);
    w.s_hash_b->s_thing = reinterpret_cast<Object *>(b);
    *out = make();
    w.s_hash_p->s_thing = old_p;
    w.s_hash_b->s_thing = old_b;
}

void place_object(Box *b, void *x)
{
    // Runs after the constructor has returned, so during construction b->object is still null.
    // Setting the state's box also makes obex_owned treat x as belonging to its box.
    World &w = world();
    b->object = static_cast<Object *>(x);
    if (ObjState *st = state_of(x))
        st->box = b;
    switch (w.choices.filing) {
    case FilingChoice::Now:
        file_box(x, b);
        break;
    case FilingChoice::AfterN:
        // The entry holds plain pointers to both, so free_box_object drops it when the object goes
        // before the filing is due.
        w.filings.push_back(PendingFiling{x, b, w.choices.filing_count});
        break;
    case FilingChoice::Never:
        break;
    }
}

// Returns p itself or null after a report. The live check comes first, since the class can be read
// only from a known state.
Patcher *valid_patcher(Patcher *p, const char *op)
{
    ObjState *st = live(p, op);
    if (!st)
        return nullptr;
    if (st->cls != world().patcher_class) {
        misuse("%s: %s is not a patcher", op, L(p));
        return nullptr;
    }
    return p;
}

Box *valid_box(Box *b, const char *op)
{
    ObjState *st = live(b, op);
    if (!st)
        return nullptr;
    if (st->cls != world().box_class) {
        misuse("%s: %s is not a box", op, L(b));
        return nullptr;
    }
    return b;
}

// Whether b holds its name among p's names.
bool own_name(Patcher *p, Box *b)
{
    // A box that was named after it left its patcher has a varname that is not in the table, so
    // having a name is not enough.
    auto it = p->varnames.find(b->varname);
    return it != p->varnames.end() && it->second == b;
}

// A name of the host's own making, for a box that asks for one another box
// holds: "name[1]", "name[2]", ..., the first that no other box of p holds.
Symbol *variant_name(Patcher *p, Box *b, Symbol *name)
{
    // With "osc[1]" and "osc[2]" taken, free is empty and next is 3, which gives "osc[3]". Once
    // "osc[1]" is given up, free holds 1 and the result is "osc[1]".
    unsigned long long k = 1;
    if (auto it = p->indexed.find(name->s_name); it != p->indexed.end())
        k = it->second.free.empty() ? it->second.next : *it->second.free.begin();
    // The variant that b holds itself is free for b.
    std::string_view base;
    // If b itself is "osc[1]" and asks for "osc" again, the tables would offer 3; its own 1 is
    // lower and is used, so set_varname finds the name unchanged.
    unsigned long long own = 0;
    if (b->varname && own_name(p, b) && split_indexed(b->varname, base, own) && own < k && base == name->s_name)
        k = own;
    return intern(format("%s[%llu]", name->s_name, k));
}

// rules: jbox_set_varname's rules, else a name that another box holds is
// refused whatever the host's choice (a box that the world API builds gets
// the name it was asked for or none).
HostErr set_varname(Box *b, Symbol *name, bool rules = true)
{
    World &w = world();
    // A box on its way out that has left its patcher's names takes a name
    // for itself only.
    Patcher *p = b->linked ? b->patcher : nullptr;
    if (name && !*name->s_name)
        name = nullptr;
    // An unchanged name returns early and leaves label_generation alone.
    if (name == b->varname)
        return HOST_OK;
    if (p && name) {
        auto it = p->varnames.find(name);
        if (it != p->varnames.end() && it->second != b) {
            if (!rules || w.choices.rename == RenameChoice::Refuse)
                return HOST_FAILED;
            // The variant is picked while b still holds its old name, since variant_name takes
            // that name into account.
            name = variant_name(p, b, name);
            if (name == b->varname)
                return HOST_OK;
        }
    }
    if (p && b->varname && p->varnames.erase(b->varname))
        name_released(p, b->varname);
    // The old name has left the table by now and the new one enters it next, so b does not hold
    // two names at once.
    b->varname = name;
    if (p && name && p->varnames.emplace(name, b).second)
        name_held(p, name);
    // label builds its text from varname, so a label kept from before the change may be out of
    // date.
    ++w.label_generation;
    return HOST_OK;
}

}  // namespace

namespace {

// Ends the subscriptions of b's clients, once they have heard that it goes.
void end_subscriptions(ObjState *bs)
{
    // Takes the first subscription afresh each round and relies on subs.end to remove it from the
    // list.
    Subscriptions &subs = world().subscriptions;
    while (Subscription *s = bs->clients.first())
        subs.end(s);
}

// Subscriptions that the host leaves in place are stale once the box goes:
// each client that kept one is reported, once, in the order of attaching.
void report_kept_subscriptions(ObjState *bs, Box *b)
{
    // A client with two subscriptions to the box gets one report. A client that is dead by now,
    // such as the box's own object, gets none.
    std::unordered_set<const void *> seen;
    for (const Subscription *s = bs->clients.first(); s; s = ClientList::next(s)) {
        void *client = s->client->self;
        if (seen.insert(client).second && is_live(client))
            problem("%s still held a stale attachment to %s when the box was deleted", L(client), L(b));
    }
}

// The object in a box on its way out (a subpatcher's contents were deleted
// before) goes next, with any filing of it that is still to come.
void free_box_object(World &w, void *x)
{
    // x is null when the constructor failed, and may be dead when a client freed it in the
    // meantime.
    if (!x || !is_live(x))
        return;
    w.filings.erase(std::remove_if(w.filings.begin(), w.filings.end(),
                                   [x](const PendingFiling &f) { return f.object == x; }),
                    w.filings.end());
    // This only queues the free; it happens when tear_down next takes the top step.
    w.teardown.push_back(TeardownStep::of(TeardownStep::Kind::Object, x));
}

void free_box(Box *b)
{
    // The patcher's inlet goes before unlink_box, which clears the b->patcher needed here.
    if (b->inlet && b->patcher) {
        remove_patcher_inlet(b->patcher, b->inlet);
        b->inlet = nullptr;
    }
    unlink_box(b);
    free_object(b);
}

// Deleting a box: its clients hear that it goes, then a subpatcher's
// contents go, then the box and its object in the order of the host's
// choice.
void box_step(World &w, size_t i)
{
    // Steps are reached through w.teardown[i] each time and not through a kept reference, because
    // a push or a nested teardown can move the vector's storage.
    auto *b = static_cast<Box *>(w.teardown[i].x);
    switch (w.teardown[i].phase) {
    case 0: {
        ObjState *bs = state_of(b);
        // The box stays Live until free_box, since free_begin accepts nothing else, so the
        // deleting flag is what turns away a second deletion from a client's reaction.
        if (!bs || bs->life != Life::Live || bs->deleting) {
            w.teardown.pop_back();
            return;
        }
        bs->deleting = true;
        // Copied into the step so that the whole deletion follows one order, even if the choice
        // changes on the way.
        const DeleteChoice order = w.choices.deletion;
        w.teardown[i].st = bs;
        w.teardown[i].order = order;
        // Clients first hear that the box goes. By default everything still
        // exists then; their subscriptions end before anything is freed, so
        // that a client freed with the box (its own object, or one inside
        // the subpatcher) is no longer attached to it.
        if (order == DeleteChoice::UnlinkFirst)
            unlink_box_names(b);
        notify(b, w.common.sym_free, b, nullptr);
        if (order != DeleteChoice::KeepSubs)
            end_subscriptions(bs);
        // Read after the notification, which can run client code.
        void *x = b->object;
        w.teardown[i].object = x;
        // The next phase is set before the contents step is pushed, so that this step resumes at
        // the right place once the contents are gone.
        w.teardown[i].phase = 1;
        // Deleting a subpatcher deletes everything inside it first, whatever
        // the order of the box and its object.
        if (x && is_live(x) && is_patcher(x))
            w.teardown.push_back(TeardownStep::of(TeardownStep::Kind::Contents, x));
        return;
    }
    case 1: {
        void *x = w.teardown[i].object;
        if (w.teardown[i].order == DeleteChoice::BoxFirst) {
            // x is taken from the step before the pop. free_box runs to its end before it returns,
            // so the box is gone before the object's step starts.
            w.teardown.pop_back();
            free_box(b);
            free_box_object(w, x);
            return;
        }
        // In the other orders the object goes first: its step is pushed on top, and phase 2 frees
        // the box when that step is done.
        w.teardown[i].phase = 2;
        free_box_object(w, x);
        return;
    }
    default: {
        ObjState *bs = w.teardown[i].st;
        const bool kept = w.teardown[i].order == DeleteChoice::KeepSubs;
        // Everything still needed has been copied out of the step by now.
        w.teardown.pop_back();
        if (kept)
            report_kept_subscriptions(bs, b);
        free_box(b);
        return;
    }
    }
}

// Deleting a patcher's boxes, first to last as they are then, and the
// patcher after them when it goes too.
void contents_step(World &w, size_t i)
{
    auto *p = static_cast<Patcher *>(w.teardown[i].x);
    // Reads the head of the list afresh each time this step comes round, so a box added by a
    // client during the deletion is deleted too.
    if (p->first) {
        w.teardown.push_back(TeardownStep::of(TeardownStep::Kind::Box, p->first));
        return;
    }
    // Copied before the pop. The patcher's own free is queued only when its list is empty.
    const bool free_after = w.teardown[i].free_after;
    w.teardown.pop_back();
    if (free_after)
        w.teardown.push_back(TeardownStep::of(TeardownStep::Kind::Object, p));
}

// Freeing an object: its clients hear of it, a hoster's patchers go, then
// its free method runs, then what its extension owns goes, in order.
void object_step(World &w, size_t i)
{
    // Works in phases, because the steps pushed here must finish before this one goes on: 0 begins
    // the free, 1 goes through hosted patchers, 2 runs the free method, and the last goes through
    // the extension.
    void *x = w.teardown[i].x;
    switch (w.teardown[i].phase) {
    case 0: {
        ObjState *st = free_begin(x);
        // Another free of x has begun or is done, so this request ends without effect.
        if (!st) {
            w.teardown.pop_back();
            return;
        }
        w.teardown[i].st = st;
        w.teardown[i].phase = stock_hosted_patchers(st) ? 1 : 2;
        return;
    }
    case 1: {
        const std::vector<Patcher *> &hosted = *stock_hosted_patchers(w.teardown[i].st);
        while (w.teardown[i].index < hosted.size()) {
            // The index moves on before the push, so that the step resumes with the next patcher.
            Patcher *p = hosted[w.teardown[i].index++];
            if (is_live(p)) {
                // The true asks contents_step to free the patcher itself after its boxes.
                w.teardown.push_back(TeardownStep::of(TeardownStep::Kind::Contents, p, true));
                return;
            }
        }
        w.teardown[i].phase = 2;
        return;
    }
    case 2: {
        // x is Freeing here and its extension is still in place, so the free method can look up
        // its entries.
        ObjState *st = w.teardown[i].st;
        if (st->cls->freefn)
            reinterpret_cast<void (*)(void *)>(st->cls->freefn)(x);
        // Moved into the step after the free method, so that the list being walked cannot be
        // changed by a later store in the object.
        w.teardown[i].obex = std::move(st->obex);
        w.teardown[i].index = 0;
        w.teardown[i].phase = 3;
        return;
    }
    default: {
        TeardownStep &t = w.teardown[i];
        while (t.index < t.obex.size()) {
            auto [key, val] = t.obex[t.index++];
            // Ownership is judged at this moment, so a value that the free method or an earlier
            // entry has already freed is skipped.
            if (obex_owned(key, val)) {
                w.teardown.push_back(TeardownStep::of(TeardownStep::Kind::Object, val));
                // t may dangle after the push above, so the function must leave at once.
                return;
            }
        }
        // Taken out before the pop, which destroys t. free_finish comes last because it marks x as
        // dead.
        ObjState *st = t.st;
        w.teardown.pop_back();
        free_finish(x, st);
        return;
    }
    }
}

// Runs first and all that it leads to, on top of any teardown under way.
void tear_down(TeardownStep first)
{
    // An explicit stack replaces recursion, so patchers nested deeply do not deepen the call stack
    // with each level.
    World &w = world();
    const size_t base = w.teardown.size();
    w.teardown.push_back(std::move(first));
    // A client or a free method may start a teardown inside another. With two outer steps base is
    // 2: the new step makes 3, and the loop ends when the size is back to 2, leaving the outer
    // steps untouched.
    while (w.teardown.size() > base) {
        const size_t i = w.teardown.size() - 1;
        switch (w.teardown[i].kind) {
        case TeardownStep::Kind::Box:
            box_step(w, i);
            break;
        case TeardownStep::Kind::Contents:
            contents_step(w, i);
            break;
        case TeardownStep::Kind::Object:
            object_step(w, i);
            break;
        }
    }
}

}  // namespace

// Everything the deletion leads to is done on return. b must be a box, since box_step casts
// without a check of the class.
void delete_box_now(Box *b)
{
    tear_down(TeardownStep::of(TeardownStep::Kind::Box, b));
}

// Deletes the boxes but keeps the patcher.
void delete_patcher_contents(Patcher *p)
{
    tear_down(TeardownStep::of(TeardownStep::Kind::Contents, p));
}

// Does not take a box out of its patcher's list; code that frees a box directly has to call
// unlink_box first.
void free_object(void *x)
{
    tear_down(TeardownStep::of(TeardownStep::Kind::Object, x));
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

// *attr is written only when the "box::attr" form matches; a match on the whole name leaves it as
// it was.
Box *jpatcher_resolvebox(Patcher *p, Symbol *name, Symbol **attr)
{
    SIM_ENTRY;
    World &w = world();
    Box *r = nullptr;
    if (!valid_patcher(p, op))
        ;
    else if (!name)
        SIM_ENTRY_MISUSE(": null name");
    else {
        // The whole name is tried first, so a box really named "osc::freq" wins over attribute
        // freq of box "osc".
        auto it = p->varnames.find(name);
        if (it != p->varnames.end()) {
            r = it->second;
        } else if (const char *sep = std::strstr(name->s_name, "::"); sep && sep != name->s_name && sep[2]) {
            // "box::attr": an attribute of the named box's object, or of the
            // box itself.
            Symbol *boxname = find_symbol(std::string_view(name->s_name, static_cast<size_t>(sep - name->s_name)));
            // A text without a symbol cannot be a name in use, so a null from find_symbol means no
            // match. "::freq" and "osc::" do not get this far, as both halves must have text.
            Symbol *attrname = find_symbol(sep + 2);
            auto bt = boxname ? p->varnames.find(boxname) : p->varnames.end();
            if (bt != p->varnames.end() && attrname) {
                Box *b = bt->second;
                ObjState *os = state_of(b->object);
                bool has = (os && find_attr(os->cls, attrname)) || find_attr(w.box_class, attrname);
                if (has) {
                    r = b;
                    if (attr)
                        *attr = attrname;
                }
            }
        }
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %s", L(p), name ? name->s_name : "null", L(r));
    return r;
}

int32_t jpatcher_is_patcher(void *x)
{
    SIM_ENTRY;
    int32_t r = 0;
    if (ObjState *st = live(x, op))
        r = st->cls == world().patcher_class;
    SIM_ENTRY_TRACE("(%s) -> %d", L(x), static_cast<int>(r));
    return r;
}

Box *jpatcher_get_box(Patcher *p)
{
    SIM_ENTRY;
    // Null for a patcher that sits in no box, such as one from new_patcher.
    Box *r = valid_patcher(p, op) ? p->box : nullptr;
    SIM_ENTRY_TRACE("(%s) -> %s", L(p), L(r));
    return r;
}

Box *jpatcher_get_firstobject(Patcher *p)
{
    SIM_ENTRY;
    Box *r = valid_patcher(p, op) ? p->first : nullptr;
    SIM_ENTRY_TRACE("(%s) -> %s", L(p), L(r));
    return r;
}

Symbol *jpatcher_get_name(Patcher *p)
{
    SIM_ENTRY;
    Symbol *r = nullptr;
    if (valid_patcher(p, op)) {
        World &w = world();
        // Only NoNameChoice::Null gives null here, whereas jbox_get_varname gives sym_nothing only
        // under Empty; any further choice would make the two differ.
        r = p->name ? p->name : w.choices.noname == NoNameChoice::Null ? nullptr : w.common.sym_nothing;
    }
    SIM_ENTRY_TRACE("(%s) -> %s", L(p), r ? r->s_name : "null");
    return r;
}

Patcher *jpatcher_get_parentpatcher(Patcher *p)
{
    SIM_ENTRY;
    Patcher *r = nullptr;
    if (valid_patcher(p, op))
        r = p->box ? p->box->patcher : p->hosted_parent;
    SIM_ENTRY_TRACE("(%s) -> %s", L(p), L(r));
    return r;
}

HostErr jpatcher_set_dirty(Patcher *p, int32_t dirty)
{
    SIM_ENTRY;
    SIM_ENTRY_TRACE("(%s, %d)", L(p), static_cast<int>(dirty));
    if (!valid_patcher(p, op))
        return HOST_FAILED;
    // Marks are recorded one by one, so a patcher marked twice is listed twice. A zero records
    // nothing and takes no mark back.
    if (dirty)
        world().dirty.push_back(p);
    return HOST_OK;
}

Object *jbox_get_object(Box *b)
{
    SIM_ENTRY;
    Object *r = valid_box(b, op) ? b->object : nullptr;
    SIM_ENTRY_TRACE("(%s) -> %s", L(b), L(r));
    return r;
}

Patcher *jbox_get_patcher(Box *b)
{
    SIM_ENTRY;
    Patcher *r = valid_box(b, op) ? b->patcher : nullptr;
    SIM_ENTRY_TRACE("(%s) -> %s", L(b), L(r));
    return r;
}

Box *jbox_get_nextobject(Box *b)
{
    SIM_ENTRY;
    // Null at the end of the list and also for a box that was unlinked, so a caller that deletes
    // while walking has to fetch the next box first.
    Box *r = valid_box(b, op) ? b->next : nullptr;
    SIM_ENTRY_TRACE("(%s) -> %s", L(b), L(r));
    return r;
}

Symbol *jbox_get_varname(Box *b)
{
    SIM_ENTRY;
    Symbol *r = nullptr;
    if (valid_box(b, op)) {
        World &w = world();
        r = b->varname ? b->varname : w.choices.noname == NoNameChoice::Empty ? w.common.sym_nothing : nullptr;
    }
    SIM_ENTRY_TRACE("(%s) -> %s", L(b), r ? r->s_name : "null");
    return r;
}

// Success does not mean that the box has exactly this name: under a renaming choice it may have
// got a variant such as "osc[1]", which jbox_get_varname then shows.
HostErr jbox_set_varname(Box *b, Symbol *name)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    if (valid_box(b, op))
        r = set_varname(b, name);
    SIM_ENTRY_TRACE("(%s, %s) -> %lld", L(b), name ? name->s_name : "null", static_cast<long long>(r));
    return r;
}

Symbol *jbox_get_orvoclass(Box *b)
{
    SIM_ENTRY;
    Symbol *r = valid_box(b, op) ? b->classname : nullptr;
    SIM_ENTRY_TRACE("(%s) -> %s", L(b), r ? r->s_name : "null");
    return r;
}

}  // extern "C"

namespace sim {

Patcher *new_patcher(std::string_view name)
{
    World &w = world();
    Patcher *p = make_patcher(name.empty() ? nullptr : intern(name));
    w.top_patchers.push_back(p);
    return p;
}

Box *new_box(Patcher *p, std::string_view classname, const Atoms &args, std::string_view varname)
{
    World &w = world();
    if (!valid_patcher(p, "new_box"))
        return nullptr;
    Symbol *cname = intern(classname);
    Class *c = nullptr;
    auto ns = w.class_ns.find(w.s_box);
    if (ns != w.class_ns.end()) {
        auto it = ns->second.find(cname);
        if (it != ns->second.end())
            c = it->second;
    }
    // The class is looked up before the box is made, so an unknown name leaves nothing to undo.
    if (!c) {
        console_line(nullptr, format("%s: no such object", cname->s_name));
        return nullptr;
    }
    Box *b = make_box(p, cname);
    if (!varname.empty() && set_varname(b, intern(varname), false) != HOST_OK) {
        console_line(nullptr, format("%s: the scripting name \"%.*s\" is taken", cname->s_name,
                                     static_cast<int>(varname.size()), varname.data()));
        // No object and no constructor call exist yet, so the box is unlinked and freed directly,
        // without the steps of a deletion.
        unlink_box(b);
        free_object(b);
        return nullptr;
    }
    void *x = nullptr;
    auto construct_with = [&](int32_t argc, Atom *argv) {
        bind_and_construct(p, b, [&] {
            void *const none[8] = {};
            return construct_object(c, cname, argc, argv, none, "new_box");
        }, &x);
    };
    if (fences_on) [[unlikely]] {
        with_fenced_atoms(FencedCall::Creation, cname, args.data(), args.size(), construct_with);
    } else {
        // The constructor takes a non-const array; the copy keeps the caller's atoms from being
        // changed.
        Atoms copy = args;
        construct_with(static_cast<int32_t>(copy.size()), copy.data());
    }
    if (!x) {
        console_line(nullptr, format("%s: could not create object", cname->s_name));
        // The constructor has run and may have attached clients to the box, so this takes the full
        // deletion, which notifies them.
        delete_box_now(b);
        return nullptr;
    }
    place_object(b, x);
    return b;
}

Box *new_subpatcher_box(Patcher *p, std::string_view patcher_name, std::string_view varname, Patcher **sub)
{
    World &w = world();
    if (!valid_patcher(p, "new_subpatcher_box"))
        return nullptr;
    Box *b = make_box(p, w.common.sym_patcher);
    if (!varname.empty() && set_varname(b, intern(varname), false) != HOST_OK) {
        unlink_box(b);
        free_object(b);
        return nullptr;
    }
    Patcher *sp = make_patcher(patcher_name.empty() ? nullptr : intern(patcher_name));
    // The links that place_object would make are set by hand here, and no filing takes place for a
    // subpatcher.
    sp->box = b;
    b->object = reinterpret_cast<Object *>(sp);
    state_of(sp)->box = b;
    if (sub)
        *sub = sp;
    return b;
}

Box *new_hoster_box(Patcher *p, int count, std::string_view title, std::string_view varname)
{
    World &w = world();
    if (!valid_patcher(p, "new_hoster_box"))
        return nullptr;
    Box *b = make_box(p, intern("hoster"));
    if (!varname.empty() && set_varname(b, intern(varname), false) != HOST_OK) {
        unlink_box(b);
        free_object(b);
        return nullptr;
    }
    void *x = nullptr;
    Symbol *t = title.empty() ? nullptr : intern(title);
    // A negative count is taken as 0.
    bind_and_construct(p, b, [&] { return stock_make_hoster(p, count < 0 ? 0 : count, t); }, &x);
    place_object(b, x);
    (void)w;
    return b;
}

Patcher *hoster_patcher(Box *hoster_box, int index)
{
    if (!valid_box(hoster_box, "hoster_patcher"))
        return nullptr;
    return stock_hoster_patcher(hoster_box->object, index);
}

void set_patcher_title(Patcher *p, std::string_view title)
{
    if (valid_patcher(p, "set_patcher_title"))
        p->title = title.empty() ? nullptr : intern(title);
}

Box *new_inlet_box(Patcher *p)
{
    World &w = world();
    if (!valid_patcher(p, "new_inlet_box"))
        return nullptr;
    Symbol *cname = intern("inlet");
    Box *b = make_box(p, cname);
    void *x = nullptr;
    bind_and_construct(p, b, [&] { return stock_make_inlet_object(); }, &x);
    place_object(b, x);
    // Counts the inlets on the way to the end of the chain, so the new one gets the next number: 2
    // when 0 and 1 exist.
    int index = 0;
    Inlet **link = &p->inlets;
    while (*link) {
        link = &(*link)->next;
        ++index;
    }
    *link = make_inlet(p, index);
    // Remembered so that free_box can remove the patcher's inlet together with this box.
    b->inlet = *link;
    (void)w;
    return b;
}

void delete_box(Box *b)
{
    if (valid_box(b, "delete_box"))
        delete_box_now(b);
}

// An empty text becomes null, which removes the name.
HostErr rename_box(Box *b, std::string_view varname)
{
    return jbox_set_varname(b, varname.empty() ? nullptr : intern(varname));
}

Box *find_box(Patcher *p, std::string_view varname)
{
    if (!valid_patcher(p, "find_box"))
        return nullptr;
    // Looks the text up without creating a symbol, so searching for unknown names does not fill
    // the symbol table.
    Symbol *s = find_symbol(varname);
    if (!s)
        return nullptr;
    auto it = p->varnames.find(s);
    return it == p->varnames.end() ? nullptr : it->second;
}

Object *object_of(Box *b)
{
    return valid_box(b, "object_of") ? b->object : nullptr;
}

Patcher *patcher_of(Box *b)
{
    return valid_box(b, "patcher_of") ? b->patcher : nullptr;
}

Box *box_of(Object *o)
{
    return box_of_object(o);
}

// False for an unknown pointer and for an object whose free is still under way.
bool is_freed(const void *x)
{
    ObjState *st = state_of(x);
    return st && st->life == Life::Dead;
}

std::string label(const void *x)
{
    World &w = world();
    ObjState *st = state_of(x);
    if (!st)
        return format("<%p>", x);
    // A label set by hand wins over every derived one. For a box, its scripting name comes next,
    // then its object's label, a subpatcher's name, and last the object's class and serial, as in
    // "dial#3".
    if (!st->label.empty())
        return st->label;
    if (st->cls == w.box_class) {
        auto *b = static_cast<const Box *>(x);
        if (b->varname)
            return b->varname->s_name;
        if (ObjState *os = state_of(b->object)) {
            if (!os->label.empty())
                return os->label;
            if (os->cls == w.patcher_class) {
                auto *p = reinterpret_cast<const Patcher *>(b->object);
                if (p->name)
                    return p->name->s_name;
            }
            return os->cls->name + "#" + std::to_string(os->serial);
        }
        return "box#" + std::to_string(st->serial);
    }
    if (st->cls == w.patcher_class) {
        auto *p = static_cast<const Patcher *>(x);
        if (p->name)
            return p->name->s_name;
        return "patcher#" + std::to_string(st->serial);
    }
    if (st->cls == w.inlet_class) {
        auto *in = static_cast<const Inlet *>(x);
        return label(in->owner) + " inlet " + std::to_string(in->index);
    }
    // An object in a box shares the box's label. This does not loop, because the box branch reads
    // the object's state directly and does not call label for it.
    if (st->box)
        return label(st->box);
    return st->cls->name + "#" + std::to_string(st->serial);
}

// An empty text removes the label, since label skips an empty one.
void set_label(const void *x, std::string_view text)
{
    if (ObjState *st = state_of(x))
        st->label = std::string(text);
}

void send(void *receiver, std::string_view selector, const Atoms &atoms)
{
    // A box takes no messages itself, so the other overload passes this one to the object inside.
    if (is_box(receiver)) {
        send(static_cast<Box *>(receiver), selector, atoms);
        return;
    }
    Symbol *s = intern(selector);
    if (fences_on) [[unlikely]] {
        with_fenced_atoms(FencedCall::Message, s, atoms.data(), atoms.size(),
                          [&](int32_t argc, Atom *argv) { object_method_typed(receiver, s, argc, argv, nullptr); });
        return;
    }
    Atoms copy = atoms;
    object_method_typed(receiver, s, static_cast<int32_t>(copy.size()), copy.data(), nullptr);
}

void send(Box *b, std::string_view selector, const Atoms &atoms)
{
    if (!valid_box(b, "send"))
        return;
    Symbol *s = intern(selector);
    if (fences_on) [[unlikely]] {
        with_fenced_atoms(FencedCall::Message, s, atoms.data(), atoms.size(),
                          [&](int32_t argc, Atom *argv) { object_method_typed(b->object, s, argc, argv, nullptr); });
        return;
    }
    Atoms copy = atoms;
    object_method_typed(b->object, s, static_cast<int32_t>(copy.size()), copy.data(), nullptr);
}

// For a patcher, n counts its inlets from 0. For other objects 0 is the object itself and n is
// entry n - 1 of its list, so 1 gives the first extra inlet. Out of range gives null.
void *inlet(void *owner, int n)
{
    World &w = world();
    if (is_box(owner))
        owner = static_cast<Box *>(owner)->object;
    ObjState *st = live(owner, "inlet");
    if (!st || n < 0)
        return nullptr;
    if (st->cls == w.patcher_class) {
        Inlet *in = static_cast<Patcher *>(owner)->inlets;
        while (in && n-- > 0)
            in = in->next;
        return in;
    }
    if (n == 0)
        return owner;
    if (static_cast<size_t>(n) <= st->inlets.size())
        return st->inlets[static_cast<size_t>(n) - 1];
    return nullptr;
}

// Refers to the host's own list, so its contents change with later calls and clear_marks empties
// it.
const std::vector<Box *> &shown_boxes()
{
    return world().shown;
}

const std::vector<Patcher *> &dirty_marks()
{
    return world().dirty;
}

void clear_marks()
{
    World &w = world();
    w.shown.clear();
    w.dirty.clear();
}

}  // namespace sim
