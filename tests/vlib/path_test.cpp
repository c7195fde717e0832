// Path resolution: splitting names into segments, the walk through nested
// subpatchers and hosted patchers, resolving and attaching records.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "binding_classes.h"
#include "orvosim/testing.h"
#include "vlib/vlib.h"

namespace {

// A null symbol and an empty one give different texts, "<null>" and "", so a box without a name
// fails a check against "" with a readable message and is never dereferenced.
std::string text(Symbol *s) { return s == nullptr ? "<null>" : s->s_name; }

// The segments of name as texts; {"<failed>"} when it could not be split.
std::vector<std::string> split(const std::string &name)
{
    // Start values that no split gives back. A failed split that cleared the array but left the
    // count alone would show as "<bad count>", which no test expects, and not as "<failed>".
    int32_t n = -1;
    Symbol *sentinel = nullptr;
    Symbol **segments = &sentinel; // must be overwritten
    vlib_split_path(gensym(name.c_str()), &n, &segments);
    if (segments == nullptr)
        return n == 0 ? std::vector<std::string>{"<failed>"} : std::vector<std::string>{"<bad count>"};
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i)
        out.push_back(segments[i]->s_name);
    // The array belongs to the caller. The texts are copied into out before this, so the result
    // does not depend on the array.
    sysmem_freeptr(segments);
    return out;
}

// Each test starts from a fresh patcher, top, whose first box is the client's. That box has no
// scripting name, and client is its object, the one that later calls resolve and attach for.
class PathTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        vlib_init();
        vlibtest::register_classes();
        cs = common_symbols_gettable();
        top = sim::new_patcher("top");
        client_box = sim::new_box(top, "vlibtest_client");
        client = sim::object_of(client_box);
    }

    // A subpatcher of parent with its own name and box name (either may be
    // empty).
    Patcher *sub(Patcher *parent, const char *own, const char *varname = "", Box **box = nullptr)
    {
        Patcher *p = nullptr;
        Box *b = sim::new_subpatcher_box(parent, own, varname, &p);
        if (box != nullptr)
            *box = b;
        return p;
    }

    // An unbound record: no box and no attribute owner, with the empty symbol as attribute when
    // attr is left out. Tests that must see an earlier binding survive a failure build their
    // record by hand with an old box in it.
    vlib_binding record(const char *name, const char *attr = "") const
    {
        return vlib_binding{gensym(name), nullptr, nullptr, gensym(attr)};
    }

    CommonSymbols *cs = nullptr;
    Patcher *top = nullptr;
    Box *client_box = nullptr;
    Object *client = nullptr;
};

// ------------------------------------------------------------- splitting --

TEST(PathSplit, RunsOfColonsSeparateSegments)
{
    struct Case {
        std::string name;
        std::vector<std::string> segments;
    };
    // A segment may have 511 characters. With 512 the whole name is refused, and so is a name
    // whose overlong segment stands between two good ones: nothing is cut short or skipped. The
    // limit is for one segment, so two of 511 in one name still pass.
    const std::string s511(511, 'x');
    // A run of colons at the end adds no segment, while one at the start leaves an empty first
    // segment. ":" is therefore one empty segment and not two, and the empty name has no segments
    // at all and counts as a failure.
    const std::vector<Case> cases = {
        {"a:b", {"a", "b"}},
        {"a::b", {"a", "b"}},
        {"a:::b", {"a", "b"}},
        {"knob:", {"knob"}},
        {"knob", {"knob"}},
        {"a:b:c::", {"a", "b", "c"}},
        {":knob", {"", "knob"}},
        {"::knob", {"", "knob"}},
        {":", {""}},
        {"", {"<failed>"}},
        {s511 + ":" + s511, {s511, s511}},
        {std::string(512, 'x'), {"<failed>"}},
        {"a:" + std::string(4000, 'y') + ":b", {"<failed>"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(split(c.name), c.segments) << c.name.substr(0, 40);
}

TEST(PathSplit, NullNameGivesNothing)
{
    // The count starts at 5 to show that it is reset even without a name. A caller looping up to a
    // stale count would read through the null array.
    int32_t n = 5;
    Symbol **segments = nullptr;
    vlib_split_path(nullptr, &n, &segments);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(segments, nullptr);
}

TEST_F(PathTest, SplitAllocatesOneBlockOrNothing)
{
    const uint64_t made = sim::blocks_allocated();
    EXPECT_EQ(split(std::string(512, 'x') + ":b"), std::vector<std::string>{"<failed>"});
    EXPECT_EQ(sim::blocks_allocated(), made); // refused before allocating

    EXPECT_EQ(split("a:b:c"), (std::vector<std::string>{"a", "b", "c"}));
    // This counter runs over all blocks ever made, not the live ones: split has already freed the
    // array, and the total still stands one higher. Three segments cost a single block.
    EXPECT_EQ(sim::blocks_allocated(), made + 1);

    sim::fail_nth_allocation(1);
    EXPECT_EQ(split("a:b:c"), std::vector<std::string>{"<failed>"});
    sim::clear_faults();
}

// ----------------------------------------------------------------- walk --

TEST_F(PathTest, WalkNamesSubpatchersInnermostFirst)
{
    // Neither subpatcher box has a scripting name yet, so the segments can match only the
    // patchers' own names. A successful walk then gives each box on the path that name, and each
    // naming marks the patcher that holds the box: inner's box marks outer, outer's box marks top.
    Box *outer_box = nullptr;
    Box *inner_box = nullptr;
    Patcher *outer = sub(top, "outer", "", &outer_box);
    Patcher *inner = sub(outer, "inner", "", &inner_box);
    Box *knob = sim::new_box(inner, "value", {}, "knob");

    vlib_binding r = record("outer:inner:knob");
    ASSERT_EQ(vlib_binding_resolve(client, top, &r), HOST_OK);
    EXPECT_EQ(r.box, knob);
    EXPECT_EQ(r.attr_owner, nullptr);
    EXPECT_EQ(r.attr_name, cs->sym_nothing);
    EXPECT_EQ(text(vlib_box_name(inner_box)), "inner");
    EXPECT_EQ(text(vlib_box_name(outer_box)), "outer");
    // The inner box is named first, so its patcher is marked first.
    EXPECT_EQ(sim::dirty_marks(), (std::vector<Patcher *>{outer, top}));
}

TEST_F(PathTest, SeparatorRunsResolveAlike)
{
    // Where the host gives a box without a name the empty symbol, a path of
    // colons alone (one empty segment) must still match no box.
    ASSERT_TRUE(sim::set_host_choice("noname", "empty"));
    Patcher *fx = sub(top, "fx", "fx");
    Box *knob = sim::new_box(fx, "value", {}, "knob");
    Box *old = sim::new_box(top, "value", {}, "old");
    // The later ":" cases depend on this. The client's box comes first and its name equals the one
    // empty segment, so a lookup that compared symbols without refusing the empty one would bind
    // it.
    ASSERT_EQ(jbox_get_varname(client_box), cs->sym_nothing); // the first box, without a name
    struct Case {
        const char *name;
        Box *box; // after the resolution; old when nothing binds
    };
    const Case cases[] = {
        {"fx:knob", knob}, {"fx::knob", knob}, {"fx:::knob", knob}, {"fx:knob:", knob},
        {":", old},        {"::", old},
    };
    for (const Case &c : cases) {
        // The record starts bound to old, so a path that binds nothing can be told from one that
        // binds a wrong box or clears the record.
        vlib_binding r{gensym(c.name), old, nullptr, cs->sym_nothing};
        EXPECT_EQ(vlib_binding_resolve(client, top, &r), c.box == old ? HOST_FAILED : HOST_OK) << c.name;
        EXPECT_EQ(r.box, c.box) << c.name;
    }
}

// The first "fx" matches by name but holds just "gain", so the walk has to back out of it and go
// on to the second. Naming boxes on the way down would leave a name on the first one, which the
// last checks rule out.
TEST_F(PathTest, OnlyTheSameNamedSubpatcherHoldingTheRestWins)
{
    Box *first_box = nullptr;
    Box *second_box = nullptr;
    Patcher *first = sub(top, "fx", "", &first_box);
    Patcher *second = sub(top, "fx", "", &second_box);
    sim::new_box(first, "value", {}, "gain");
    Box *knob = sim::new_box(second, "value", {}, "knob");

    vlib_binding r = record("fx:knob");
    ASSERT_EQ(vlib_binding_resolve(client, top, &r), HOST_OK);
    EXPECT_EQ(r.box, knob);
    // Only the subpatcher on the path is named.
    EXPECT_EQ(vlib_box_name(first_box), nullptr);
    EXPECT_EQ(text(vlib_box_name(second_box)), "fx");
}

// Both subpatchers hold the whole rest of the path, so both would do. The one made first is
// expected, which means the search stops at its first full match.
TEST_F(PathTest, EarliestMatchInHostOrderWins)
{
    Patcher *first = sub(top, "fx");
    Patcher *second = sub(top, "fx");
    Box *a = sim::new_box(first, "value", {}, "knob");
    sim::new_box(second, "value", {}, "knob");
    vlib_binding r = record("fx:knob");
    ASSERT_EQ(vlib_binding_resolve(client, top, &r), HOST_OK);
    EXPECT_EQ(r.box, a);
}

// The subpatcher matches but the last segment does not, so nothing was found. In that case the
// record keeps its old box and attribute, no box is named and no patcher is marked. A box that is
// found but cannot be bound is treated differently, see
// WalkedBoxThatCannotBeBoundStillNamesThePath.
TEST_F(PathTest, WalkThatFindsNothingAssignsNothingAndKeepsTheRecord)
{
    Box *fx_box = nullptr;
    Patcher *fx = sub(top, "fx", "", &fx_box);
    Box *old = sim::new_box(fx, "value", {}, "gain");
    vlib_binding r{gensym("fx:knob"), old, nullptr, gensym("level")};
    EXPECT_EQ(vlib_binding_resolve(client, top, &r), HOST_FAILED);
    EXPECT_EQ(r.box, old);
    EXPECT_EQ(r.attr_name, gensym("level"));
    EXPECT_EQ(r.name, gensym("fx:knob"));
    EXPECT_EQ(vlib_box_name(fx_box), nullptr);
    EXPECT_TRUE(sim::dirty_marks().empty());
}

// A single segment means depth zero: the walk enters no subpatcher, so the "knob" inside fx stays
// out of reach.
TEST_F(PathTest, OneSegmentIsLookedUpInThePatcherItselfOnly)
{
    Patcher *fx = sub(top, "fx", "fx");
    sim::new_box(fx, "value", {}, "knob");
    vlib_binding r = record("knob");
    EXPECT_EQ(vlib_binding_resolve(client, top, &r), HOST_FAILED);
    EXPECT_EQ(r.box, nullptr);
}

// ":knob" splits into "" and "knob". The leading colon does not stand for the patcher itself, so
// the "knob" in top is no match, and fx fails on its name.
TEST_F(PathTest, LeadingColonNeedsASubpatcherWithTheEmptyName)
{
    sim::new_box(top, "value", {}, "knob");
    Patcher *fx = sub(top, "fx", "fx");
    sim::new_box(fx, "value", {}, "knob");
    vlib_binding r = record(":knob");
    EXPECT_EQ(vlib_binding_resolve(client, top, &r), HOST_FAILED);
    EXPECT_EQ(r.box, nullptr);
}

// The hoster box has no scripting name, so its patchers are called after the file without its
// extension, plus an index counted from zero: "voice.2" is the last of three. The "knob" at index
// 1 is there to catch a walk that ignores the index.
TEST_F(PathTest, WalkFindsTheHostedPatcherByIndex)
{
    Box *hoster = sim::new_hoster_box(top, 3, "voice.pat");
    Box *knob = sim::new_box(sim::hoster_patcher(hoster, 2), "value", {}, "knob");
    sim::new_box(sim::hoster_patcher(hoster, 1), "value", {}, "knob");

    vlib_binding r = record("voice.2:knob");
    ASSERT_EQ(vlib_binding_resolve(client, top, &r), HOST_OK);
    EXPECT_EQ(r.box, knob);
    EXPECT_EQ(text(vlib_box_name(hoster)), "voice");
    EXPECT_EQ(sim::dirty_marks(), std::vector<Patcher *>{top});

    // Named now, the hosted patchers answer to that name with their index.
    vlib_binding again = record("voice.2:knob");
    EXPECT_EQ(vlib_binding_resolve(client, top, &again), HOST_OK);
    EXPECT_EQ(again.box, knob);
}

// With a scripting name on the hoster, index 0 answers to "synth" alone and index 1 to "synth.1".
// An unnamed hoster has no such bare form, as HostedPatcherWithoutItsIndexMatchesNoSegment shows.
TEST_F(PathTest, NamedHosterIndexZeroIsTheBareName)
{
    Box *hoster = sim::new_hoster_box(top, 2, "", "synth");
    Box *zero = sim::new_box(sim::hoster_patcher(hoster, 0), "value", {}, "knob");
    Box *one = sim::new_box(sim::hoster_patcher(hoster, 1), "value", {}, "knob");
    vlib_binding r = record("synth:knob");
    ASSERT_EQ(vlib_binding_resolve(client, top, &r), HOST_OK);
    EXPECT_EQ(r.box, zero);
    vlib_binding s = record("synth.1:knob");
    ASSERT_EQ(vlib_binding_resolve(client, top, &s), HOST_OK);
    EXPECT_EQ(s.box, one);
}

TEST_F(PathTest, FindPathBoxAtEveryDepth)
{
    Patcher *a = sub(top, "a", "a");
    Patcher *b = sub(a, "b", "b");
    Box *deep = sim::new_box(b, "value", {}, "knob");
    Box *shallow = sim::new_box(top, "value", {}, "knob");
    // The depth is the number of subpatchers to go through, and the array must hold one segment
    // more than that, the last being the box's name. Depth 2 reads a, b and knob; depth 0 with
    // segments + 2 reads knob alone.
    Symbol *segments[] = {gensym("a"), gensym("b"), gensym("knob")};
    EXPECT_EQ(vlib_find_path_box(client, top, 2, segments), deep);
    EXPECT_EQ(vlib_find_path_box(client, top, 0, segments + 2), shallow);
    EXPECT_EQ(vlib_find_path_box(client, a, 1, segments + 1), deep);
    // The last segment may also name a subpatcher's own box: here "b" is looked up among the boxes
    // of a by scripting name, not entered.
    EXPECT_EQ(vlib_find_path_box(client, top, 1, segments), sim::find_box(a, "b"));
    Symbol *skipping[] = {gensym("a"), gensym("knob")}; // knob is one level deeper
    EXPECT_EQ(vlib_find_path_box(client, top, 1, skipping), nullptr);
    EXPECT_EQ(vlib_find_path_box(client, top, -1, segments), nullptr);
}

// The walk as a plain recursion over the same host calls, to hold the
// layer's own walk against: results and calls must be the same.
Box *reference_find(Patcher *p, int32_t depth, Symbol **segments)
{
    for (Box *b = jpatcher_get_firstobject(p); b != nullptr; b = jbox_get_nextobject(b)) {
        if (depth == 0) {
            Symbol *name = jbox_get_varname(b);
            if (name != nullptr && name != common_symbols_gettable()->sym_nothing && name == *segments)
                return b;
            continue;
        }
        // A negative depth matches nothing, yet the loop still steps through every box. Returning
        // early would give the same result but a shorter list of calls.
        if (depth < 0)
            continue;
        Object *o = jbox_get_object(b);
        if (o == nullptr)
            continue;
        int32_t index = 0;
        // The host moves index on with each call, so this goes through all the patchers of a box
        // that hosts several and ends at the null after the last.
        while (Patcher *s = object_subpatcher(o, &index, nullptr)) {
            if (vlib_patcher_name(s, 0) != *segments)
                continue;
            if (Box *found = reference_find(s, depth - 1, segments + 1)) {
                // With 0 the name is just read, with 1 it is also given to the box. This runs
                // after the deeper call has found its box, so a failed branch names nothing and
                // the names are set from the inside out.
                vlib_patcher_name(s, 1);
                return found;
            }
        }
    }
    return nullptr;
}

// The host calls that body makes, as the tracer gives them.
std::vector<std::string> calls_of(const std::function<void()> &body)
{
    std::vector<std::string> calls;
    sim::set_tracer([&calls](const std::string &line) { calls.push_back(line); });
    body();
    // The tracer refers to the local list, so it must be removed before that list goes out of
    // scope.
    sim::set_tracer(nullptr);
    return calls;
}

std::vector<std::string> without_memory_calls(std::vector<std::string> calls)
{
    std::erase_if(calls, [](const std::string &call) { return call.starts_with("sysmem_"); });
    return calls;
}

// Copies the symbols out so that the array can be freed here. The name has to be one that splits:
// a failure would give an empty vector, which the caller would turn into a depth of -1.
std::vector<Symbol *> segments_of(const std::string &name)
{
    int32_t n = 0;
    Symbol **array = nullptr;
    vlib_split_path(gensym(name.c_str()), &n, &array);
    std::vector<Symbol *> out(array, array + n);
    sysmem_freeptr(array);
    return out;
}

TEST_F(PathTest, WalkMakesTheCallsOfTheDepthFirstSearch)
{
    // Dead ends at several depths, passed over on the way to the boxes. The
    // boxes on the paths found are named already and the dead ends are never
    // named, so walking twice changes nothing.
    Patcher *decoy = sub(top, "a");
    sub(decoy, "b");
    sim::new_box(top, "value", {}, "knob");
    // Own name "a2", box name "a": the box's scripting name is what the segment is compared with.
    // The decoy before it bears "a" as its own name and also holds a "b", so each path through a:b
    // fails there first.
    Patcher *a = sub(top, "a2", "a");
    sim::new_box(a, "value", {}, "x");
    Patcher *b = sub(a, "b", "b");
    Patcher *chain = b;
    std::string deep = "a:b";
    for (int i = 0; i < 300; ++i) {
        // At i = 0, 7, 14 and so on up to 294 a dead end is put before the real "c" of that level,
        // so the walk has to go two patchers down and come back 43 times on its way to the bottom.
        if (i % 7 == 0)
            sub(sub(chain, "c"), "c"); // a c with a c, but no more
        chain = sub(chain, "c2", "c");
        deep += ":c";
    }
    sim::new_box(chain, "value", {}, "knob");
    sim::new_box(b, "value", {}, "knob");

    const std::string names[] = {"knob", "a:b:knob", "a:knob", "a:b:c:knob", deep + ":knob",
                                 deep + ":c:knob", "a:b:x", ":knob", "c:knob"};
    for (const std::string &name : names) {
        const std::vector<Symbol *> segments = segments_of(name);
        const auto depth = static_cast<int32_t>(segments.size()) - 1;
        // Each name is also tried one level short and with a negative depth. The start moves along
        // so that the last segment remains the box's name: for "a:b:knob", depth 2 starts at a,
        // depth 1 at b, and -1 at knob.
        for (int32_t d : {depth, depth - 1, int32_t{-1}}) {
            Symbol **first = const_cast<Symbol **>(segments.data()) + (depth - std::max(d, 0));
            Box *walked = nullptr;
            Box *expected = nullptr;
            const auto walk = calls_of([&] { walked = vlib_find_path_box(client, top, d, first); });
            const auto reference = calls_of([&] { expected = reference_find(top, d, first); });
            EXPECT_EQ(walked, expected) << name.substr(0, 20) << " at depth " << d;
            // Up to 256 levels the walk takes no memory; deeper, the blocks
            // for its levels are the only calls of its own.
            if (d <= 256)
                EXPECT_EQ(walk, reference) << name.substr(0, 20) << " at depth " << d;
            else
                EXPECT_EQ(without_memory_calls(walk), reference) << name.substr(0, 20) << " at depth " << d;
        }
    }
    // Two walks that both found nothing would agree as well, so one result is held against the box
    // it must be.
    EXPECT_EQ(vlib_find_path_box(client, top, 2, segments_of("a:b:knob").data()), sim::find_box(b, "knob"));
}

// The walk's levels are its own: a path runs as deep as the nesting goes.
TEST_F(PathTest, PathThroughTwoHundredThousandLevelsResolves)
{
    constexpr int levels = 200000;
    // A dead end as deep as the path comes first: the walk goes all the way
    // down it and back before it takes the other one.
    std::vector<Box *> dead_boxes;
    // These subpatchers have the same names as the path's, so nothing but the missing "knob" at
    // the very bottom tells the walk that it took the wrong way.
    Patcher *dead = top;
    for (int i = 0; i < levels; ++i) {
        Box *b = nullptr;
        dead = sub(dead, "p", "", &b);
        dead_boxes.push_back(b);
    }
    sim::new_box(dead, "value", {}, "other");

    std::vector<Box *> path_boxes;
    Patcher *p = top;
    for (int i = 0; i < levels; ++i) {
        Box *b = nullptr;
        p = sub(p, "p", "", &b);
        path_boxes.push_back(b);
    }
    Box *knob = sim::new_box(p, "value", {}, "knob");

    std::string name;
    // Two characters for each "p:" and four for "knob", 400004 in all.
    name.reserve(2 * levels + 4);
    for (int i = 0; i < levels; ++i)
        name += "p:";
    name += "knob";

    // Taken after the building, so that the comparison below covers just the resolution: the
    // memory for the segments and for the levels must be given back.
    const uint64_t live = sim::live_blocks();
    vlib_binding r = record(name.c_str());
    ASSERT_EQ(vlib_binding_resolve(client, top, &r), HOST_OK);
    EXPECT_EQ(r.box, knob);
    EXPECT_EQ(sim::live_blocks(), live);
    // Every subpatcher on the path is named, innermost first; the dead end's
    // are not.
    const auto &marks = sim::dirty_marks();
    // One mark for each of the 200000 boxes named. The first is for the patcher around the
    // innermost box, the last for top, which holds the outermost.
    ASSERT_EQ(marks.size(), size_t{levels});
    EXPECT_EQ(marks.front(), jbox_get_patcher(path_boxes.back()));
    EXPECT_EQ(marks.back(), top);
    EXPECT_EQ(text(vlib_box_name(path_boxes.front())), "p");
    EXPECT_EQ(text(vlib_box_name(path_boxes.back())), "p");
    EXPECT_EQ(vlib_box_name(dead_boxes.back()), nullptr);
    EXPECT_EQ(vlib_box_name(dead_boxes.front()), nullptr);

    // Taken apart from the inside, one empty level at a time.
    for (auto b = path_boxes.rbegin(); b != path_boxes.rend(); ++b)
        sim::delete_box(*b);
    for (auto b = dead_boxes.rbegin(); b != dead_boxes.rend(); ++b)
        sim::delete_box(*b);
}

// Past the first few levels the walk takes memory for its levels; without
// it the walk finds nothing, names nothing and leaves the record as it was.
TEST_F(PathTest, NoMemoryForTheLevelsFindsNothing)
{
    std::vector<Box *> boxes;
    Patcher *p = top;
    std::string name;
    // 300 levels are enough to go past the 256 that need no memory, so the walk has to allocate.
    for (int i = 0; i < 300; ++i) {
        Box *b = nullptr;
        p = sub(p, "p", "", &b);
        boxes.push_back(b);
        name += "p:";
    }
    Box *knob = sim::new_box(p, "value", {}, "knob");
    name += "knob";
    Box *old = sim::new_box(top, "value", {}, "old");

    // The segments, then the levels past the first 256.
    struct Case {
        uint64_t failing;
        HostErr result;
    };
    // The first allocation is the array of segments, the second the levels; a failure set for the
    // third no longer prevents the binding. The successful case must come last: it names the boxes
    // and marks the patchers, after which the checks for no marks and no names could not hold.
    for (const Case c : {Case{1, HOST_FAILED}, Case{2, HOST_FAILED}, Case{3, HOST_OK}}) {
        vlib_binding r{gensym(name.c_str()), old, nullptr, cs->sym_nothing};
        const uint64_t live = sim::live_blocks();
        sim::fail_nth_allocation(c.failing);
        EXPECT_EQ(vlib_binding_resolve(client, top, &r), c.result) << c.failing;
        sim::clear_faults();
        EXPECT_EQ(sim::live_blocks(), live) << c.failing;
        EXPECT_EQ(r.box, c.result == HOST_OK ? knob : old) << c.failing;
        if (c.result == HOST_FAILED) {
            EXPECT_TRUE(sim::dirty_marks().empty()) << c.failing;
            EXPECT_EQ(vlib_box_name(boxes.front()), nullptr) << c.failing;
        }
    }
    // All 300 marks come from the one round that succeeded.
    EXPECT_EQ(sim::dirty_marks().size(), boxes.size());
}

// ------------------------------------------------------------ resolution --

TEST_F(PathTest, HostResolvedBoxBindsByValueOrAttribute)
{
    Box *value = sim::new_box(top, "value", {}, "knob");
    Box *holder = sim::new_box(top, "attrholder", {}, "holder");
    Box *plain = sim::new_box(top, "vlibtest_plain", {}, "plain");

    struct Case {
        const char *name;
        const char *attr_before;
        HostErr result;
        Box *box;
        // Untyped because the expected owner is an object in some cases and a box in others.
        void *owner;
        const char *attr_after;
    };
    // "plain" cannot be bound by value but can through its attribute "hidden". In the last three
    // cases the attribute comes from the name itself and replaces the one in the record:
    // "holder::color" turns "level" into "color".
    const Case cases[] = {
        {"knob", "", HOST_OK, value, nullptr, ""},
        {"holder", "level", HOST_OK, holder, sim::object_of(holder), "level"},
        {"holder", "color", HOST_OK, holder, holder, "color"},
        {"holder", "nonesuch", HOST_FAILED, nullptr, nullptr, ""},
        {"plain", "", HOST_FAILED, nullptr, nullptr, ""},
        {"plain", "hidden", HOST_OK, plain, plain, "hidden"},
        // The host reports the attribute that the name designates.
        {"holder::label", "", HOST_OK, holder, sim::object_of(holder), "label"},
        {"holder::color", "level", HOST_OK, holder, holder, "color"},
        {"knob::hidden", "", HOST_OK, value, value, "hidden"},
    };
    for (const Case &c : cases) {
        vlib_binding r = record(c.name, c.attr_before);
        r.attr_owner = reinterpret_cast<Object *>(top); // must be replaced
        EXPECT_EQ(vlib_binding_resolve(client, top, &r), c.result) << c.name << "/" << c.attr_before;
        EXPECT_EQ(r.box, c.box) << c.name << "/" << c.attr_before;
        EXPECT_EQ(static_cast<void *>(r.attr_owner), c.owner) << c.name << "/" << c.attr_before;
        EXPECT_EQ(text(r.attr_name), c.attr_after) << c.name << "/" << c.attr_before;
        EXPECT_EQ(r.name, gensym(c.name));
    }
}

// The attribute asked for counts just when the host resolves the name itself. A box reached by the
// walk is bound by value, and "color" is wiped from the record.
TEST_F(PathTest, WalkDropsTheAttributeAndBindsByValue)
{
    Patcher *fx = sub(top, "fx", "fx");
    Box *fam = sim::new_box(fx, "vlibtest_family", {}, "fam");
    vlib_binding r = record("fx:fam", "color");
    ASSERT_EQ(vlib_binding_resolve(client, top, &r), HOST_OK);
    EXPECT_EQ(r.box, fam);
    EXPECT_EQ(r.attr_owner, nullptr);
    EXPECT_EQ(r.attr_name, cs->sym_nothing);
}

// The walk finds the box, names the path and drops "level"; only then does it turn out that the
// box has no value to bind. So unlike a walk that finds nothing, this failure changes both the
// patch and the record.
TEST_F(PathTest, WalkedBoxThatCannotBeBoundStillNamesThePath)
{
    Box *fx_box = nullptr;
    Patcher *fx = sub(top, "fx", "", &fx_box);
    sim::new_box(fx, "vlibtest_plain", {}, "plain");
    vlib_binding r = record("fx:plain", "level");
    EXPECT_EQ(vlib_binding_resolve(client, top, &r), HOST_FAILED);
    EXPECT_EQ(r.box, nullptr);
    EXPECT_EQ(r.attr_name, cs->sym_nothing);
    EXPECT_EQ(r.name, gensym("fx:plain"));
    EXPECT_EQ(text(vlib_box_name(fx_box)), "fx");
}

TEST_F(PathTest, EmptyNameResolvesToNothing)
{
    Box *old = sim::new_box(top, "value", {}, "knob");
    // A null name and the empty symbol are both refused before the record is touched, so the old
    // box stays.
    for (Symbol *name : {static_cast<Symbol *>(nullptr), cs->sym_nothing}) {
        vlib_binding r{name, old, nullptr, cs->sym_nothing};
        EXPECT_EQ(vlib_binding_resolve(client, top, &r), HOST_FAILED);
        EXPECT_EQ(r.box, old);
    }
}

TEST_F(PathTest, LongestSegmentResolvesAndALongerOneBindsNothing)
{
    const std::string s511(511, 'k');
    Patcher *fx = sub(top, "fx", "fx");
    Box *knob = sim::new_box(fx, "value", {}, s511);
    vlib_binding r = record(("fx:" + s511).c_str());
    ASSERT_EQ(vlib_binding_resolve(client, top, &r), HOST_OK);
    EXPECT_EQ(r.box, knob);

    // One character more is not the box above, whatever a cut would give.
    const uint64_t live = sim::live_blocks();
    Box *old = sim::new_box(top, "value", {}, "old");
    vlib_binding longer{gensym(("fx:" + s511 + "k").c_str()), old, nullptr, cs->sym_nothing};
    EXPECT_EQ(vlib_binding_resolve(client, top, &longer), HOST_FAILED);
    EXPECT_EQ(longer.box, old);
    EXPECT_EQ(sim::live_blocks(), live);
}

TEST_F(PathTest, NoMemoryForTheSegmentsResolvesToNothing)
{
    Patcher *fx = sub(top, "fx", "fx");
    sim::new_box(fx, "value", {}, "knob");
    Box *old = sim::new_box(top, "value", {}, "old");
    vlib_binding r{gensym("fx:knob"), old, nullptr, cs->sym_nothing};
    const uint64_t live = sim::live_blocks();
    sim::fail_every_allocation(true);
    EXPECT_EQ(vlib_binding_resolve(client, top, &r), HOST_FAILED);
    // The faults are lifted before the checks, so nothing after the call under test runs short of
    // memory.
    sim::clear_faults();
    EXPECT_EQ(r.box, old);
    EXPECT_EQ(sim::live_blocks(), live);
}

TEST_F(PathTest, ResolutionFreesWhatItAllocatesWhateverAllocationFails)
{
    Box *hoster = sim::new_hoster_box(top, 3, "voice.pat");
    Patcher *inner = sub(sim::hoster_patcher(hoster, 2), "fx", "");
    Box *knob = sim::new_box(inner, "value", {}, "knob");
    // Each allocation in turn is made to fail, and a number past the last one fails nothing.
    // Either result is accepted, since which allocations matter is not the point: no block may
    // stay behind, and the box is the right one or none.
    for (uint64_t nth = 1; nth <= 8; ++nth) {
        vlib_binding r = record("voice.2:fx:knob");
        const uint64_t live = sim::live_blocks();
        sim::fail_nth_allocation(nth);
        const HostErr err = vlib_binding_resolve(client, top, &r);
        sim::clear_faults();
        EXPECT_EQ(sim::live_blocks(), live) << nth;
        if (err == HOST_OK)
            EXPECT_EQ(r.box, knob) << nth;
        else
            EXPECT_EQ(r.box, nullptr) << nth;
    }
}

TEST_F(PathTest, HostedPatcherWithoutItsIndexMatchesNoSegment)
{
    // "voice" designates none of the hosted patchers (they are voice.0 ...),
    // also when there is no memory to form their names.
    Box *hoster = sim::new_hoster_box(top, 2, "voice.pat");
    sim::new_box(sim::hoster_patcher(hoster, 0), "value", {}, "knob");
    // Round 0 runs without a fault. In the others, a name left without its index for want of
    // memory would read "voice" and wrongly match the segment.
    for (uint64_t nth = 0; nth <= 6; ++nth) {
        vlib_binding r = record("voice:knob");
        const uint64_t live = sim::live_blocks();
        if (nth != 0)
            sim::fail_nth_allocation(nth);
        EXPECT_EQ(vlib_binding_resolve(client, top, &r), HOST_FAILED) << nth;
        sim::clear_faults();
        EXPECT_EQ(r.box, nullptr) << nth;
        EXPECT_EQ(sim::live_blocks(), live) << nth;
    }
}

// ------------------------------------------------------------ attachment --

TEST_F(PathTest, AttachSubscribesTheClientToTheBoundBoxOnly)
{
    Patcher *fx = sub(top, "fx", "fx");
    Box *knob = sim::new_box(fx, "value", {}, "knob");
    vlib_binding r = record("fx:knob");
    ASSERT_EQ(vlib_binding_attach(client, top, &r), HOST_OK);
    EXPECT_TRUE(sim::is_attached(client, knob));

    vlib_binding missing = record("fx:nothing");
    // Taken after the first, successful attach, so the comparison shows both that the failed one
    // adds nothing and that it leaves the existing subscription alone.
    const auto before = sim::attachments_of(client);
    EXPECT_EQ(vlib_binding_attach(client, top, &missing), HOST_FAILED);
    EXPECT_EQ(sim::attachments_of(client), before);

    // The bound box's notifications now reach the client.
    auto *c = vlibtest::client_of(client_box);
    // The client works from its own record when a notification arrives, so it is given the one
    // that was bound here.
    c->binding = r;
    sim::send(knob, "int", {sim::atom(int64_t{9})});
    EXPECT_EQ(c->count, 1);
    EXPECT_EQ(c->results[0], 1);
    object_detach_byptr(client, knob); // as the client's destructor would
}

// Binding the same record again, as a client does on every new patch load,
// leaves one subscription however the host counts attachments.
TEST_F(PathTest, AttachingAgainLeavesOneSubscription)
{
    Patcher *fx = sub(top, "fx", "fx");
    Box *knob = sim::new_box(fx, "value", {}, "knob");
    // A host that counts attachments would need two detaches after two plain attaches. One detach
    // must do here, and it also clears the way for the next round, which uses the same box and
    // client.
    for (const char *attach : {"once", "counted"}) {
        SCOPED_TRACE(attach);
        ASSERT_TRUE(sim::set_host_choice("attach", attach));
        vlib_binding r = record("fx:knob");
        ASSERT_EQ(vlib_binding_attach(client, top, &r), HOST_OK);
        ASSERT_EQ(vlib_binding_attach(client, top, &r), HOST_OK);
        const auto clients = sim::clients_of(knob);
        EXPECT_EQ(std::count(clients.begin(), clients.end(), client), 1);
        object_detach_byptr(client, knob);
        EXPECT_FALSE(sim::is_attached(client, knob));
    }
}

} // namespace
