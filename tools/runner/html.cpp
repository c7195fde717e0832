/*
 * Turns one run of a scenario into a single HTML page that can be stepped through. While the
 * scenario runs, a recorder is called with each step and notes the live boxes and patchers, what
 * changed since the step before, and which parts the messages reached. Afterwards the record
 * becomes a dot graph, the layout library turns that into an SVG, and the page joins the SVG with
 * a list of steps and the changes as JSON. The drawing is laid out once for the whole run, and the
 * page's script then shows, hides and relabels its parts. A thing's index in the record ties it
 * all together: it is the number in the element ids, in the JSON and in the arrows.
 */
#include "html.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string_view>
#include <variant>

#include "host/host.h"
#include "layout.h"
#include "orvosim/world.h"

namespace runner {

namespace {

// The class whose boxes forward, and whose target the page draws.
constexpr std::string_view forwarding_class = "veskforward";
// The inlets that a message can address by number (in0 ... in9).
constexpr int most_inlets_drawn = 10;
// Longer class-and-argument texts are cut, so that one box cannot widen a page.
constexpr size_t longest_box_text = 48;
// The look that the page's script needs to find again in the drawing: the
// rows of a box's label, in order, and the fill of its inlets.
constexpr int name_row = 2;    // after the ref and the class
constexpr int target_row = 3;  // forwarding objects only
// The script finds a box's inlets by comparing this text with the fill attribute of the box's
// polygons. Another polygon of a box with the same fill would be counted as an inlet and shift the
// numbers after it.
constexpr std::string_view inlet_fill = "#c8c8c8";
// Boxes in one patcher laid out in rows of about the square root of their
// number, once there are more than this.
constexpr size_t boxes_in_one_row = 8;
// Frames within frames that a page draws at most: the layout library walks
// nested frames by recursion, and no drawing that deep could be read.
constexpr size_t deepest_drawn = 100;

// Text made of pieces, appended one by one (g++ 12 at -O3 takes a literal
// put before a temporary string for an overlapping copy).
std::string cat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view p : pieces) out += p;
    return out;
}

// Works for element text and for attribute values in double quotes; a single quote passes
// unchanged. The bytes of a multibyte UTF-8 character match no case, so they are copied as they
// are.
std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A dot string's contents: quotes and backslashes escaped.
std::string dot_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (size_t k = 0; k < s.size(); ++k) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative, pass the
        // test for less than 0x20 and index outside the hex digits.
        const auto c = static_cast<unsigned char>(s[k]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == '/' && k > 0 && s[k - 1] == '<') {
            out += "\\/";  // so that no "</script" ends the data early
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// At most n bytes, cut at a character's start, with an ellipsis when cut.
std::string shortened(std::string_view s, size_t n) {
    // Past this return s[n] exists and is the first byte to be dropped. While it is a continuation
    // byte (10xxxxxx) the cut moves left: with n = 48 and a two-byte character at bytes 47 and 48,
    // n becomes 47 and the whole character goes. The ellipsis comes on top of the n bytes.
    if (s.size() <= n) return std::string(s);
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    std::string out(s.substr(0, n));
    out += "\u2026";
    return out;
}

// Keeps the longest text that a label row will ever show, since the layout is made once and must
// leave room for it. Length is counted in bytes, not in drawn width, and of two equally long texts
// the first stays.
void widen(std::string *widest, const std::string &text) {
    if (text.size() > widest->size()) *widest = text;
}

// A null symbol and a symbol without a name both give an empty string, which the callers read as
// "no name".
std::string symbol_text(Symbol *s) { return s && s->s_name ? s->s_name : ""; }

// Frames are drawn as clusters with a mark and inlet nodes of their own; only a Box becomes a
// single node with a table. The script makes the same split when it turns a thing's number into
// element ids.
bool is_frame(DrawnThing::Kind k) { return k != DrawnThing::Kind::Box; }

// ------------------------------------------------------------ recording --

class Recorder {
public:
    Recorder(const Scenario &scenario, PageRecord *record) : scenario_(scenario), record_(record) {}

    // Works in passes whose order matters: first each live handle gets its thing, then containers
    // are linked, then the present state is observed and compared with the last one, and only then
    // does it replace the last one. The lit ways come at the end because they read the new state.
    void operator()(const StepView &view) {
        // The runner's questions stay out of the modules' trace.
        const bool tracing = sim::set_tracing(false);
        DrawnStep step;
        // The index comes from pointer subtraction, so the view's statement must be an element of
        // the scenario's own vector and not a copy of it.
        step.statement = static_cast<size_t>(&view.statement - scenario_.statements.data());
        step.first_line = view.first_line;
        // Filled completely before any lookup, because a handle may be listed before its container
        // and a target may be any live thing. The keys only view the refs' text, so the map is not
        // kept beyond this call.
        std::map<std::string_view, size_t> live_ref;
        for (const LiveHandle &h : view.live) live_ref[h.ref] = thing_of(view, h);
        for (const LiveHandle &h : view.live) {
            DrawnThing &t = record_->things[live_ref[h.ref]];
            // Containers are stored as index + 1, with 0 for none: a box held by thing 0 gets 1.
            // Once found, the container is kept for the rest of the run, since the one drawing can
            // hold a thing in one place only.
            if (t.container == 0 && !h.container.empty()) {
                auto c = live_ref.find(h.container);
                if (c != live_ref.end()) t.container = c->second + 1;
            }
        }
        // Sized after the first pass, so things made in this step have a slot too. A thing without
        // a live handle keeps its default entry, and the comparison below then reports it as gone.
        std::vector<PageRecord::Now> next(record_->things.size());
        for (const LiveHandle &h : view.live) next[live_ref[h.ref]] = observe(h, live_ref);
        // Reads the previous state from the record, so it has to run before the move below
        // overwrites it.
        for (size_t k = 0; k < next.size(); ++k) changes(k, next[k], &step);
        record_->now = std::move(next);
        // Follows the targets as they stand after the statement, since the new state is already in
        // the record.
        light(view, live_ref, &step);
        record_->steps.push_back(std::move(step));
        // Restores the setting that was in force before the call, so a run with tracing off stays
        // that way.
        sim::set_tracing(tracing);
    }

private:
    // The thing of a live handle, made when the handle is new.
    size_t thing_of(const StepView &view, const LiveHandle &h) {
        // Things are told apart by address, not by ref. A subpatcher has both a box and a patcher
        // and goes by its box; a patcher without a box goes by its own address. target() looks
        // attached addresses up in the same index.
        const void *key = h.box ? static_cast<const void *>(h.box) : static_cast<const void *>(h.patcher);
        // The current size is the index that the new thing will have once it is pushed below, so
        // nothing else may be added to the things in between. For a known key the existing index
        // is returned and the thing is left as it was.
        auto [it, added] = record_->index_of.try_emplace(key, record_->things.size());
        if (!added) return it->second;
        DrawnThing t;
        t.ref = std::string(h.ref);
        t.kind = h.box ? (h.patcher ? DrawnThing::Kind::Subpatcher : DrawnThing::Kind::Box)
                       : DrawnThing::Kind::Patcher;
        // The text is known only while the statement that makes the box is the current one. A box
        // that appears in any other way keeps an empty text and does not count as forwarding.
        // Class foo with arguments 1 and 2 gives "foo 1 2".
        if (const auto *b = std::get_if<NewBox>(&view.statement.action); b && b->ref == h.ref) {
            t.text = b->classname;
            for (const AtomSpec &a : b->args) t.text.append(" ").append(format_atom(a));
            t.text = shortened(t.text, longest_box_text);
            t.forwarding = b->classname == forwarding_class;
        }
        // The handle alone does not tell a hoster from a patcher or subpatcher, so the statement
        // that made it overrides the kind chosen above.
        if (const auto *o = std::get_if<NewHoster>(&view.statement.action); o && o->ref == h.ref) {
            t.kind = DrawnThing::Kind::Hoster;
        }
        // For a subpatcher the patcher inside is asked, not the box around it. Inlets are counted
        // from 0 up to the first one missing, and no further than most_inlets_drawn; the count is
        // taken once, when the thing is first seen.
        void *owner = h.patcher ? static_cast<void *>(h.patcher) : static_cast<void *>(sim::object_of(h.box));
        // A plain object's inlet 0 is the object itself; a patcher's are its inlet boxes.
        if (t.kind != DrawnThing::Kind::Hoster) {
            while (t.inlets < most_inlets_drawn && sim::inlet(owner, t.inlets)) ++t.inlets;
        }
        record_->things.push_back(std::move(t));
        // Keeps the list of states as long as the list of things. The default entry serves as the
        // state before this step, so the comparison sees a new thing come alive.
        record_->now.emplace_back();
        return it->second;
    }

    // Builds the text shown for a thing at this step. A box shows only its scripting name, or
    // nothing. A frame has one label for everything: a subpatcher p with title main and name v
    // reads p: subpatcher "main" @name v. The widest texts are updated on the way.
    PageRecord::Now observe(const LiveHandle &h, const std::map<std::string_view, size_t> &live_ref) {
        PageRecord::Now n;
        n.alive = true;
        const size_t k = live_ref.at(h.ref);
        DrawnThing &t = record_->things[k];
        if (h.box) {
            const std::string var = symbol_text(jbox_get_varname(h.box));
            if (!var.empty()) n.name = cat({"@name ", var});
        }
        if (is_frame(t.kind)) {
            std::string label = t.ref;
            if (t.kind == DrawnThing::Kind::Subpatcher) label += ": subpatcher";
            if (t.kind == DrawnThing::Kind::Hoster) label += ": hoster";
            if (h.patcher) {
                const std::string title = symbol_text(jpatcher_get_name(h.patcher));
                if (!title.empty()) label += cat({" \"", title, "\""});
            }
            if (!n.name.empty()) label += cat({" ", n.name});
            n.name = label;
        }
        widen(&t.widest_name, n.name);
        if (t.forwarding) target(h, t, live_ref, &n);
        return n;
    }

    // A forwarding object's target as it holds it now: the box that it is
    // attached to, its own patcher for "this", else none.
    void target(const LiveHandle &h, DrawnThing &t, const std::map<std::string_view, size_t> &live_ref,
                PageRecord::Now *n) {
        Object *x = sim::object_of(h.box);
        // The index keeps entries of things that are gone, so a freed address has to be left out
        // here. If several attached things are known, the last one in the list becomes the target.
        for (const void *b : sim::attachments_of(x)) {
            auto it = record_->index_of.find(b);
            if (it != record_->index_of.end() && !sim::is_freed(b)) n->target = it->second + 1;
        }
        // The getter writes into an atom of ours: nothing is allocated, so
        // that a scenario's allocation faults fall where they would.
        Atom a{};
        Atom *argv = &a;
        int32_t argc = 1;
        std::string name;
        // Unless the getter succeeds and gives a symbol, the name stays empty, and an object
        // without a target then reads just "no target" instead of naming what is unresolved.
        if (object_attr_getvalueof(x, gensym("send"), &argc, &argv) == HOST_OK && argc >= 1 &&
            argv[0].a_type == ATOM_SYM) {
            name = symbol_text(argv[0].a_w.w_sym);
        }
        // "this" needs nothing found: the object's own patcher is its target
        // from the time it holds the name, as the module resolves it.
        if (n->target == 0 && name == "this") {
            auto c = live_ref.find(h.container);
            if (c != live_ref.end()) n->target = c->second + 1;
        }
        if (n->target != 0) {
            const DrawnThing &to = record_->things[n->target - 1];
            // "this patcher" is shown only when the name is "this" and the target really is the
            // object's container; any other target is shown by its ref.
            n->target_text = cat({"\u2192 ", to.ref == h.container && name == "this" ? "this patcher" : to.ref});
            // Collects the arrows of the whole run, not just this step's, because the layout has
            // to hold each one that is ever shown. The pair holds plain indexes, while target is
            // one more than the index.
            record_->arrows.insert({record_->index_of.at(h.box), n->target - 1});
        } else {
            n->untargeted = true;
            n->target_text = name.empty() ? "no target" : cat({"no target (", quote_symbol(name), " unresolved)"});
        }
        widen(&t.widest_target, n->target_text);
    }

    // Writes down only the differences, as one letter and a value: s for shown, n for the name, t
    // for the target's text, u for untargeted. An empty value for s or u switches it off.
    void changes(size_t k, const PageRecord::Now &n, DrawnStep *step) {
        const PageRecord::Now &was = record_->now[k];
        auto change = [&](char what, std::string value) {
            step->changes.push_back(DrawnChange{k, {}, what, std::move(value)});
        };
        if (n.alive != was.alive) change('s', n.alive ? "1" : "");
        // A box that is gone takes its arrow with it (its target is none).
        if (n.target != was.target) {
            // An arrow is addressed by its element id, so the thing number 0 here is only a
            // filler. If thing 4 turns from thing 1 to thing 2, e4_1 is hidden and e4_2 is shown.
            if (was.target) step->changes.push_back({0, arrow_id(k, was.target - 1), 's', ""});
            if (n.target) step->changes.push_back({0, arrow_id(k, n.target - 1), 's', "1"});
        }
        // Nothing more is sent for a thing that is gone: its elements are hidden, so their texts
        // do not matter.
        if (!n.alive) return;
        // A thing that has just come alive gets its name sent even if it is empty and so equal to
        // the default. The drawing starts with the widest name in that row, which would otherwise
        // stay visible.
        if (n.name != was.name || !was.alive) change('n', n.name);
        if (!record_->things[k].forwarding) return;
        if (n.target_text != was.target_text || !was.alive) change('t', n.target_text);
        if (n.untargeted != was.untargeted) change('u', n.untargeted ? "1" : "");
    }

    // The ways that the statement's messages took: from the box that it sent
    // to, through each forwarding object, to the inlet that each reached.
    void light(const StepView &view, const std::map<std::string_view, size_t> &live_ref, DrawnStep *step) {
        std::vector<std::string> lit;
        std::vector<size_t> way;
        if (const auto *s = std::get_if<Send>(&view.statement.action)) {
            auto from = live_ref.find(s->ref);
            if (from != live_ref.end()) {
                way.push_back(from->second);
                // With thing 3 forwarding to thing 5 and thing 5 a plain box, this lights e3_5 and
                // stops at 5. In a loop 3, 5, 3 it lights e3_5 and stops before the arrow back,
                // because 3 is already on the way.
                while (record_->things[way.back()].forwarding && record_->now[way.back()].target) {
                    const size_t to = record_->now[way.back()].target - 1;
                    if (std::find(way.begin(), way.end(), to) != way.end()) break;  // a loop
                    lit.push_back(arrow_id(way.back(), to));
                    way.push_back(to);
                }
                // A patcher that is sent to is lit at its frame's own mark.
                const size_t first = way.front();
                // Only the first thing of the way is lit here. Where the messages ended up comes
                // from the reached inlets below.
                lit.push_back(is_frame(record_->things[first].kind) ? cat({"a", std::to_string(first)}) : node_id(first));
            }
        }
        for (const ReachedInlet &r : view.reached) {
            auto it = live_ref.find(r.receiver);
            size_t k = 0;
            if (it != live_ref.end()) {
                k = it->second;
            } else {
                // Gone in the same statement: the last thing of that ref.
                auto last = std::find_if(record_->things.rbegin(), record_->things.rend(),
                                         [&](const DrawnThing &t) { return t.ref == r.receiver; });
                if (last == record_->things.rend()) continue;
                // Turns the reverse position into an index: with five things and the match at
                // index 3, rend() - last is 4 and k is 3. Searching from the back matters when a
                // ref was used again for a later thing.
                k = static_cast<size_t>(record_->things.rend() - last) - 1;
            }
            const DrawnThing &t = record_->things[k];
            // A negative inlet number stands for no inlet at all, so the frame's own mark is lit.
            if (r.inlet < 0) {
                lit.push_back(cat({"a", std::to_string(k)}));
            } else if (is_frame(t.kind)) {
                // A frame's inlets are nodes with ids of their own, such as n4i0.
                lit.push_back(cat({node_id(k), "i", std::to_string(r.inlet)}));
            } else {
                lit.push_back(node_id(k));
                // A box's inlets are table cells without an id. The key n4.i0 makes the script
                // look up box n4 and take its first polygon with the inlet fill.
                lit.push_back(cat({node_id(k), ".i", std::to_string(r.inlet)}));
            }
        }
        for (std::string &l : lit) {
            // Several messages may pass the same part, and each key is kept once, in the order
            // first lit.
            if (std::find(step->lit.begin(), step->lit.end(), l) == step->lit.end()) step->lit.push_back(std::move(l));
        }
    }

public:
    // The id formats are shared by the recorder, the graph and the script, which builds the same
    // strings by hand. A change here has to be made in all three.
    static std::string node_id(size_t k) { return cat({"n", std::to_string(k)}); }
    static std::string arrow_id(size_t from, size_t to) {
        return cat({"e", std::to_string(from), "_", std::to_string(to)});
    }

private:
    const Scenario &scenario_;
    PageRecord *record_;
};

// ---------------------------------------------------------------- graph --

void box_node(const DrawnThing &t, size_t k, std::string *dot) {
    // The label is an HTML-like table of Graphviz. It is laid out with the widest texts of the
    // run, and the script later puts the text of the chosen step into the name and target rows.
    const std::string border = t.forwarding ? "#6b3fa0" : "#444444";
    std::string label = "<<TABLE BORDER=\"1\" CELLBORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"2\" COLOR=\"";
    label += border;
    label += "\" BGCOLOR=\"#ffffff\">";
    // The inlets sit in a table of their own, so their narrow cells do not set the width of the
    // text rows. They hold no text and so do not count among the rows that the script numbers.
    if (t.inlets > 0) {
        label += "<TR><TD ALIGN=\"LEFT\"><TABLE BORDER=\"0\" CELLSPACING=\"3\" CELLPADDING=\"0\"><TR>";
        for (int j = 0; j < t.inlets; ++j) {
            label += cat({"<TD PORT=\"i", std::to_string(j), "\" BGCOLOR=\""});
            label += inlet_fill;
            label += "\" WIDTH=\"12\" HEIGHT=\"5\" FIXEDSIZE=\"TRUE\"></TD>";
        }
        label += "</TR></TABLE></TD></TR>";
    }
    // The rows that the page's script reads by number: see name_row, target_row.
    static_assert(name_row == 2 && target_row == 3);
    auto row = [&](const std::string &text, bool bold) {
        label += "<TR><TD>";
        label += bold ? "<B>" : "";
        // An empty row gets a no-break space, so that it still holds a text and the rows after it
        // keep their numbers.
        label += text.empty() ? std::string("&#160;") : escaped(text);
        label += bold ? "</B>" : "";
        label += "</TD></TR>";
    };
    row(t.ref, true);
    row(t.text, false);
    row(t.widest_name, false);
    if (t.forwarding) row(t.widest_target, false);
    label += "</TABLE>>";
    const std::string id = std::to_string(k);
    *dot += cat({"n", id, " [id=\"n", id, "\" label=", label, "];\n"});
}

// A frame and all it holds, frames within frames as deep as the patch nests
// them: one step of a loop per frame rather than a call, and false, with
// why, past the depth that a drawing can show.
bool frame(const PageRecord &r, size_t top, const std::vector<std::vector<size_t>> &inside, std::string *dot,
           std::string *why) {
    // Stands for one call of a recursive walk: the frame being drawn and how far it has got.
    struct Open {
        size_t k;
        size_t next = 0;             // the next of its things to draw
        std::vector<size_t> boxes;  // its boxes drawn so far
    };
    std::vector<Open> open;
    // Opens the cluster, with its mark and inlets, and puts it on the stack. The closing brace is
    // written when the frame is popped.
    auto begin = [&](size_t k) {
        const DrawnThing &t = r.things[k];
        const std::string id = std::to_string(k);
        *dot += cat({"subgraph cluster_", id, " {\nid=\"c", id, "\"; label=", dot_quoted(t.widest_name),
                     "; style=rounded; color=\"#7a869a\"; fontsize=10;\n"});
        // The frame's own point: where arrows to the patcher itself end.
        *dot += cat({"a", id, " [id=\"a", id, "\" shape=box style=\"rounded,dashed\" fontsize=8 height=0.2 label=",
                     dot_quoted(t.kind == DrawnThing::Kind::Hoster ? "hoster" : "patcher"), "];\n"});
        for (int j = 0; j < t.inlets; ++j) {
            const std::string number = std::to_string(j);
            const std::string in = cat({"n", id, "i", number});
            *dot += cat({in, " [id=\"", in, "\" shape=box style=filled fillcolor=\"", inlet_fill,
                         "\" fontsize=8 height=0.2 width=0.3 label=\"in ", number, "\"];\n"});
        }
        open.push_back(Open{k, 0, {}});
    };
    begin(top);
    while (!open.empty()) {
        Open &o = open.back();
        if (o.next < inside[o.k].size()) {
            // The position moves on before the child is drawn, so that when a nested frame is
            // finished its parent goes on with the next thing.
            const size_t c = inside[o.k][o.next++];
            if (!is_frame(r.things[c].kind)) {
                box_node(r.things[c], c, dot);
                o.boxes.push_back(c);
            } else if (open.size() == deepest_drawn) {
                *why = cat({"the patch nests patchers more than ", std::to_string(deepest_drawn),
                            " deep, more than a page can draw"});
                // Refuses the frame that would be number deepest_drawn + 1. The text written so
                // far ends in the middle of a cluster and is of no use; page_graph drops it and
                // leaves its output untouched.
                return false;
            } else {
                // This grows the stack and may move its elements, so o must not be used after it.
                // The loop fetches the top again on its next turn.
                begin(c);
            }
            continue;
        }
        // Many boxes side by side would make one very wide row: columns of
        // about the square root of their number, by edges that are not drawn.
        if (o.boxes.size() > boxes_in_one_row) {
            // For 10 boxes w is 4, and the edges 0 to 4, 1 to 5 and on to 5 to 9 give rows of 4, 4
            // and 2. Up to boxes_in_one_row boxes get no such edges.
            const auto w = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(o.boxes.size()))));
            for (size_t j = 0; j + w < o.boxes.size(); ++j) {
                *dot += cat({"n", std::to_string(o.boxes[j]), " -> n", std::to_string(o.boxes[j + w]),
                             " [style=invis];\n"});
            }
        }
        *dot += "}\n";
        open.pop_back();
    }
    return true;
}

// ----------------------------------------------------------------- page --

// The page's look and its script, the same for every scenario.
constexpr std::string_view page_style = R"(
:root { font: 14px/1.35 system-ui, sans-serif; color: #222; }
body { margin: 0; display: flex; flex-direction: column; height: 100vh; }
header { padding: 6px 12px; border-bottom: 1px solid #ccc; }
header h1 { font-size: 16px; margin: 0; display: inline; }
header p { display: inline; margin-left: 1em; color: #666; }
main { flex: 1; display: flex; min-height: 0; }
#patch { flex: 3; overflow: auto; padding: 8px; }
#patch svg { max-width: 100%; height: auto; }
/* Everything of the patch waits, hidden, until a step shows it: no box is
   laid out before the script has chosen the first step. */
#patch g:is(.node, .cluster, .edge):not(.on) { display: none; }
#steps { flex: 2; overflow: auto; margin: 0; padding: 0 8px; list-style: none; border-left: 1px solid #ccc; }
#steps li { content-visibility: auto; contain-intrinsic-size: auto 2.6em; padding: 3px 4px; cursor: pointer; border-radius: 3px; }
#steps li.current { background: #fff3bf; outline: 1px solid #f08c00; }
.src { font-family: ui-monospace, monospace; white-space: pre-wrap; }
.note .src { font-family: inherit; font-style: italic; color: #555; }
.out div { font-family: ui-monospace, monospace; font-size: 12px; white-space: pre-wrap; margin-left: 1em; }
.k-deliver { color: #1864ab; } .k-console { color: #a61e4d; } .k-show, .k-modified { color: #5f3dc4; }
.k-misuse, .k-problem, .fail { color: #c92a2a; font-weight: bold; } .pass { color: #2b8a3e; }
.k-trace { color: #999; }
g.node text { font-family: system-ui, sans-serif; }
g.edge.lit path { stroke: #e8590c; stroke-width: 3; stroke-dasharray: none; }
g.edge.lit polygon { stroke: #e8590c; fill: #e8590c; }
g.node.lit > polygon:last-of-type, g.node.lit > path { stroke: #e8590c; stroke-width: 3; }
polygon.lit { fill: #e8590c; }
g.node.untargeted > polygon:last-of-type { stroke: #c92a2a; stroke-dasharray: 4 3; }
g.node.untargeted text:last-of-type { fill: #c92a2a; }
)";

// To show step k the script folds the changes of steps 0 to k into a map by target and letter,
// where the latest wins, and applies only what differs from the map now drawn. Going back, or
// jumping, therefore works as well as going forward: a key no longer in the map is set to empty.
// Step k of the data must belong to list item k. A line asked for in the address that no item has
// opens the first step.
constexpr std::string_view page_script = R"(
(() => {
  'use strict';
  const data = JSON.parse(document.getElementById('page-data').textContent);
  const items = Array.from(document.querySelectorAll('#steps > li'));
  const byId = (id) => document.getElementById(id);
  const BOX = 1;
  function elementsOf(k) {
    const [kind, inlets] = data.things[k];
    if (kind === BOX) return ['n' + k];
    const ids = ['c' + k, 'a' + k];
    for (let j = 0; j < inlets; ++j) ids.push('n' + k + 'i' + j);
    return ids;
  }
  function textOf(k, what) {
    if (data.things[k][0] !== BOX) {
      const g = byId('c' + k);
      return g && g.querySelector(':scope > text');
    }
    const g = byId('n' + k);
    return g && g.querySelectorAll('text')[what === 'n' ? data.rows.name : data.rows.target];
  }
  function set(target, what, value) {
    if (what === 's') {
      for (const id of typeof target === 'number' ? elementsOf(target) : [target]) {
        const e = byId(id);
        if (e) e.classList.toggle('on', value !== '');
      }
    } else if (what === 'u') {
      const e = byId('n' + target);
      if (e) e.classList.toggle('untargeted', value !== '');
    } else {
      const t = textOf(target, what);
      if (t) t.textContent = value;
    }
  }
  // A key of a lit list: an element's id, or "nK.iJ" for inlet J of box K.
  function element(key) {
    const dot = key.indexOf('.');
    if (dot < 0) return byId(key);
    const g = byId(key.slice(0, dot));
    if (!g) return null;
    const cells = Array.from(g.querySelectorAll('polygon')).filter((p) => p.getAttribute('fill') === data.inletFill);
    return cells[Number(key.slice(dot + 2))] || null;
  }
  function stateAt(k) {
    const m = new Map();
    for (let i = 0; i <= k; ++i) for (const c of data.steps[i].c) m.set(c[0] + '|' + c[1], c);
    return m;
  }
  let drawn = new Map(), lit = [], current = -1;
  function show(k) {
    k = Math.max(0, Math.min(items.length - 1, k));
    const want = stateAt(k);
    for (const [key, c] of drawn) if (!want.has(key)) set(c[0], c[1], '');
    for (const [key, c] of want) {
      const had = drawn.get(key);
      if (!had || had[2] !== c[2]) set(c[0], c[1], c[2]);
    }
    drawn = want;
    for (const e of lit) e.classList.remove('lit');
    lit = data.steps[k].l.map(element).filter(Boolean);
    for (const e of lit) e.classList.add('lit');
    if (current >= 0) items[current].classList.remove('current');
    items[k].classList.add('current');
    items[k].scrollIntoView({ block: 'nearest' });
    current = k;
    document.body.dataset.step = String(k);
  }
  items.forEach((li, k) => li.addEventListener('click', () => show(k)));
  document.addEventListener('keydown', (e) => {
    const to = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    show(current + to);
  });
  window.orvorunShow = show;
  // "#step=N" (from 0) or "#line=N" (the statement at line N of the scenario) chooses where the page opens.
  const asked = /^#(step|line)=(\d+)$/.exec(location.hash) || [];
  const at = asked[1] === 'line' ? items.findIndex((li) => li.dataset.line === asked[2]) : Number(asked[2] || 0);
  show(Math.max(at, 0));
})();
)";

// The SVG as the page holds it: the element alone, without the XML prolog,
// comments, titles and namespace declarations, which inline SVG in HTML
// does not need.
std::string inline_svg(const std::string &svg) {
    const size_t start = svg.find("<svg");
    std::string out;
    out.reserve(svg.size());
    // Without an svg element the result is empty, because the loop does not start.
    size_t k = start == std::string::npos ? svg.size() : start;
    while (k < svg.size()) {
        const size_t lt = svg.find('<', k);
        if (lt == std::string::npos) {
            out.append(svg, k, std::string::npos);
            break;
        }
        out.append(svg, k, lt - k);
        std::string_view rest(svg.data() + lt, svg.size() - lt);
        std::string_view end_mark = rest.starts_with("<!--") ? "-->" : rest.starts_with("<title>") ? "</title>" : "";
        // The whole part is left out, together with a newline right after it. If its end mark is
        // missing, everything to the end of the text is dropped.
        if (!end_mark.empty()) {
            const size_t e = svg.find(end_mark, lt);
            k = e == std::string::npos ? svg.size() : e + end_mark.size();
            if (k < svg.size() && svg[k] == '\n') ++k;
            continue;
        }
        // The first > ends the tag, so attribute values must hold theirs escaped. A tag that is
        // never closed takes the rest of the text.
        const size_t gt = svg.find('>', lt);
        std::string tag = svg.substr(lt, gt == std::string::npos ? std::string::npos : gt - lt + 1);
        if (tag.starts_with("<svg")) {
            // The leading space and the =" belong to the pattern, so the first one cannot match
            // xmlns:xlink. The erased range runs from that space through the closing quote.
            for (std::string_view attr : {" xmlns=\"", " xmlns:xlink=\""}) {
                const size_t a = tag.find(attr);
                if (a == std::string::npos) continue;
                const size_t close = tag.find('"', a + attr.size());
                tag.erase(a, close - a + 1);
            }
        }
        out += tag;
        k = gt == std::string::npos ? svg.size() : gt + 1;
    }
    return out;
}

// The class of an output line, by the word before its colon.
std::string line_class(const TranscriptLine &l) {
    // "deliver: x" gives k-deliver, and a text without a colon gives k-. Other characters than a
    // to z become hyphens, so "Box 1: x" gives k--ox--. The result is always one class name and
    // can go into the attribute without escaping.
    if (l.kind == TranscriptLine::Kind::Trace) return "k-trace";
    const size_t colon = l.text.find(':');
    std::string word = l.text.substr(0, colon == std::string::npos ? 0 : colon);
    for (char &c : word) {
        if (!((c >= 'a' && c <= 'z') || c == '-')) c = '-';
    }
    return cat({"k-", word});
}

void step_item(const Scenario &scenario, const RunResult &result, const PageRecord &record, size_t k,
               std::string *html) {
    const DrawnStep &s = record.steps[k];
    // Null for the step added for the end of the run, whose statement number lies beyond the list.
    // Such an item has an empty data-line, so no line number in the address can choose it.
    const Statement *st = s.statement < scenario.statements.size() ? &scenario.statements[s.statement] : nullptr;
    const bool note = st && std::holds_alternative<Say>(st->action);
    *html += cat({"<li data-line=\"", st ? std::to_string(st->line) : std::string(), note ? "\" class=\"note\">" : "\">"});
    *html += "<div class=\"src\">";
    std::string source = "end of the run";
    if (st) {
        // A note shows its text and an expectation just the word, as its lines are listed one by
        // one below. Any other statement shows its source.
        source = note ? std::get<Say>(st->action).text
                      : std::holds_alternative<Expect>(st->action) ? std::string("expect") : st->source;
        source = cat({std::to_string(st->line), "  ", source});
    }
    *html += escaped(source);
    *html += "</div><div class=\"out\">";
    if (st) {
        if (const auto *e = std::get_if<Expect>(&st->action)) {
            // Failures are matched by line number, so each expected line is marked pass or fail by
            // itself.
            auto failed_at = [&](int line) {
                return std::any_of(result.failures.begin(), result.failures.end(),
                                   [&](const Error &f) { return f.line == line; });
            };
            if (e->lines.empty()) *html += failed_at(st->line) ? "<div class=\"fail\">expect nothing</div>" : "<div class=\"pass\">expect nothing</div>";
            for (const Expect::Line &l : e->lines) {
                *html += failed_at(l.line) ? "<div class=\"fail\">" : "<div class=\"pass\">";
                *html += cat({escaped(cat({"expect ", l.text})), "</div>"});
            }
        }
        if (const auto *e = std::get_if<Expect>(&st->action)) {
            for (const Error &f : result.failures) {
                // A failure belongs to this item if it names the statement's line or the line of
                // one of its expectations. Its message follows the marked lines.
                const bool here = f.line == st->line || std::any_of(e->lines.begin(), e->lines.end(),
                                                                    [&](const Expect::Line &l) { return l.line == f.line; });
                if (here) *html += cat({"<div class=\"fail\">", escaped(f.what), "</div>"});
            }
        }
        for (const Error &f : result.input_errors) {
            if (f.line == st->line) *html += cat({"<div class=\"fail\">", escaped(f.what), "</div>"});
        }
    }
    const size_t end = k + 1 < record.steps.size() ? record.steps[k + 1].first_line : result.transcript.size();
    for (size_t j = s.first_line; j < end && j < result.transcript.size(); ++j) {
        const TranscriptLine &l = result.transcript[j];
        // Headers are left out because the item already shows the statement itself.
        if (l.kind == TranscriptLine::Kind::Header) continue;
        *html += cat({"<div class=\"", line_class(l), "\">", escaped(l.text), "</div>"});
    }
    *html += "</div></li>\n";
}

// Writes the things as pairs of kind and inlet count, and the steps as objects with changes in c
// and lit keys in l, for example {"c":[[0,"s","1"]],"l":["n0"]}. Strings go through json_string,
// which keeps a closing script tag from ending the data.
std::string page_data(const PageRecord &record) {
    std::string js = cat({"{\"rows\":{\"name\":", std::to_string(name_row), ",\"target\":",
                          std::to_string(target_row), "},\"inletFill\":", json_string(inlet_fill), ",\"things\":["});
    for (size_t k = 0; k < record.things.size(); ++k) {
        const DrawnThing &t = record.things[k];
        js += k ? ",[" : "[";
        // The kind is written as its number in the enum. The script's BOX constant has to equal
        // the number of DrawnThing::Kind::Box, or boxes and frames get mixed up.
        js += cat({std::to_string(static_cast<int>(t.kind)), ",", std::to_string(t.inlets), "]"});
    }
    js += "],\"steps\":[";
    for (size_t k = 0; k < record.steps.size(); ++k) {
        const DrawnStep &s = record.steps[k];
        js += k ? ",{\"c\":[" : "{\"c\":[";
        for (size_t j = 0; j < s.changes.size(); ++j) {
            const DrawnChange &c = s.changes[j];
            js += j ? ",[" : "[";
            // A change to a thing is sent as a number and a change to an arrow as a string; the
            // script tells them apart by that type alone.
            js += c.element.empty() ? std::to_string(c.thing) : json_string(c.element);
            js += ",\"";
            js += c.what;
            js += "\",";
            js += json_string(c.value);
            js += "]";
        }
        js += "],\"l\":[";
        for (size_t j = 0; j < s.lit.size(); ++j) {
            js += j ? "," : "";
            js += json_string(s.lit[j]);
        }
        js += "]}";
    }
    js += "]}";
    return js;
}

}  // namespace

// The callable keeps a reference to the scenario and the pointer to the record, so both must
// outlive it. It has no state of its own, which means that copies of it go on with the same
// record.
std::function<void(const StepView &)> record_steps(const Scenario &scenario, PageRecord *record) {
    return Recorder(scenario, record);
}

bool page_graph(const PageRecord &r, std::string *graph, std::string *why) {
    std::string dot =
        "digraph patch {\ngraph [compound=true charset=\"UTF-8\" fontname=\"Helvetica\" nodesep=0.25 "
        "ranksep=0.4];\nnode [shape=plaintext fontname=\"Helvetica\" fontsize=10 margin=0];\n"
        "edge [color=\"#6b3fa0\" style=dashed penwidth=1.6 arrowhead=vee];\n";
    // Slot 0 holds the things without a container and slot c the contents of thing c - 1. The
    // shifted copy below drops slot 0, so that it can be indexed by the thing itself: a box with
    // container 1 is found at shifted[0].
    std::vector<std::vector<size_t>> inside(r.things.size() + 1);
    for (size_t k = 0; k < r.things.size(); ++k) inside[r.things[k].container].push_back(k);
    // Top-level things are patchers; a box whose holder never showed is drawn loose.
    std::vector<std::vector<size_t>> shifted(inside.begin() + 1, inside.end());
    for (size_t k : inside[0]) {
        if (is_frame(r.things[k].kind)) {
            if (!frame(r, k, shifted, &dot, why)) return false;
        } else {
            box_node(r.things[k], k, &dot);
        }
    }
    for (const auto &[from, to] : r.arrows) {
        const DrawnThing &t = r.things[to];
        dot += cat({Recorder::node_id(from), " -> "});
        if (is_frame(t.kind)) {
            // A dot edge ends at a node, not at a cluster. The arrow therefore goes to the frame's
            // mark, and lhead cuts it off at the cluster's border, which works only with
            // compound=true on the graph.
            dot += cat({"a", std::to_string(to), " [lhead=cluster_", std::to_string(to), " "});
        } else {
            dot += cat({Recorder::node_id(to), " ["});
        }
        // The id is what the recorded changes and lit lists use to show and light the arrow.
        dot += cat({"id=\"", Recorder::arrow_id(from, to), "\"];\n"});
    }
    dot += "}\n";
    *graph = std::move(dot);
    return true;
}

std::string page_html(const Scenario &scenario, const RunResult &result, const PageRecord &record,
                      const std::string &svg) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>";
    html += escaped(scenario.file);
    html += "</title>\n<style>";
    html += page_style;
    html += "</style></head>\n<body><header><h1>";
    html += escaped(scenario.file);
    html += "</h1><p>Choose a step, or step with the arrow keys. Dashed purple arrows: each forwarding "
            "object's target, which the patch does not draw.</p></header>\n<main><section id=\"patch\">\n";
    html += inline_svg(svg);
    html += "</section>\n<ol id=\"steps\">\n";
    // Writes one item for each step, in order, as the script pairs items and steps by position.
    for (size_t k = 0; k < record.steps.size(); ++k) step_item(scenario, result, record, k, &html);
    // The data and the list have to come before the script, which reads both as soon as it runs.
    html += "</ol></main>\n<script id=\"page-data\" type=\"application/json\">";
    html += page_data(record);
    html += "</script>\n<script>";
    html += page_script;
    html += "</script>\n</body></html>\n";
    return html;
}

bool write_page(const std::string &path, const Scenario &scenario, const RunResult &result,
                const PageRecord &record, std::string *why) {
    // A copy, so that the step added for the end does not change the caller's record.
    PageRecord r = record;
    // What the run found at its end, after the last statement, is a step of its own.
    for (size_t k = r.steps.empty() ? 0 : r.steps.back().first_line; k < result.transcript.size(); ++k) {
        if (result.transcript[k].kind == TranscriptLine::Kind::Header && result.transcript[k].text == "> end") {
            // With its statement number out of range this step is shown as "end of the run". It
            // has no changes, so the drawing stays as the last statement left it, with nothing
            // lit. Its first line also ends the output of the step before.
            r.steps.push_back(DrawnStep{SIZE_MAX, k, {}, {}});
            break;
        }
    }
    std::string svg;
    std::string graph;
    // The layout is finished before the file is opened, so a graph that cannot be drawn leaves an
    // existing file as it was.
    if (!page_graph(r, &graph, why) || !layout_svg(graph, &svg, why)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        *why = cat({"cannot write ", path});
        return false;
    }
    out << page_html(scenario, result, r, svg);
    // Closing writes out what is still buffered, and a full disk may show only then; the stream is
    // therefore tested after this and not before.
    out.close();
    if (!out) {
        *why = cat({"cannot write ", path});
        return false;
    }
    return true;
}

}  // namespace runner
