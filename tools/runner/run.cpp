#include "run.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "host/host.h"
#include "orvosim/world.h"

namespace runner {

namespace {

// What a scenario name stands for in the running world. A box of a
// subpatcher has both a box and a patcher; a top-level or hosted patcher has
// no box.
struct Handle {
    Box *box = nullptr;
    Patcher *patcher = nullptr;
    std::string container;  // the ref of the patcher or hoster that holds it
    // What the transcript calls by the ref's name: the box, its object, the
    // patcher, as they were when it was made.
    std::array<const void *, 3> named{};
};

// Identical lines as one each, in the order each first came, with how many
// more there were: "X (and 2 more like it)" for three of X.
std::vector<std::string> folded(const std::vector<std::string> &lines) {
    std::vector<std::string> kept;
    std::vector<size_t> more;
    std::unordered_map<std::string_view, size_t> at;
    for (const std::string &l : lines) {
        auto [it, added] = at.try_emplace(l, kept.size());
        if (added) {
            kept.push_back(l);
            more.push_back(0);
        } else {
            ++more[it->second];
        }
    }
    for (size_t k = 0; k < kept.size(); ++k) {
        if (more[k] > 0) kept[k] += " (and " + std::to_string(more[k]) + " more like it)";
    }
    return kept;
}

std::string plural(int n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

class Runner {
public:
    Runner(const Scenario &scenario, const RunOptions &options)
        : scenario_(scenario), options_(options) {}

    RunResult run() {
        // A fresh world, whatever an earlier scenario left.
        sim::reset();
        sim::set_misuse_handler([this](const std::string &what) {
            constexpr std::string_view tag = "misuse: ";
            misuses_.push_back(what.rfind(tag, 0) == 0 ? what.substr(tag.size()) : what);
        });
        if (options_.trace) {
            sim::set_tracer([this](const std::string &call) {
                result_.transcript.push_back({TranscriptLine::Kind::Trace, "trace: " + call});
            });
        }
        for (const Statement &st : scenario_.statements) {
            line_ = st.line;
            const size_t first_line = result_.transcript.size();
            if (const auto *e = std::get_if<Expect>(&st.action)) {
                check(*e);
                step(st, first_line);
                continue;
            }
            if (const auto *s = std::get_if<Say>(&st.action)) {
                if (!result_.transcript.empty()) header("");
                header(s->text.empty() ? "--" : "-- " + s->text);
                step(st, first_line);
                continue;
            }
            header("> " + st.source);
            bool went_on = std::visit([this](const auto &a) { return act(a); }, st.action);
            collect();
            step(st, first_line);
            if (!went_on) break;
        }
        finish();
        return std::move(result_);
    }

private:
    // ---------------------------------------------------------- output --

    void header(std::string text) {
        result_.transcript.push_back({TranscriptLine::Kind::Header, std::move(text)});
    }
    void out(std::string text) {
        pending_.push_back(text);
        result_.transcript.push_back({TranscriptLine::Kind::Output, std::move(text)});
    }
    // Shows the world as the statement left it to the caller's step hook.
    void step(const Statement &st, size_t first_line) {
        if (options_.on_step) {
            std::vector<LiveHandle> live;
            live.reserve(handles_.size());
            for (const auto &[ref, h] : handles_) live.push_back({ref, h.container, h.box, h.patcher});
            options_.on_step(StepView{st, first_line, live, reached_});
        }
        reached_.clear();
    }
    void fail(int line, std::string what) {
        result_.failures.push_back(Error{scenario_.file, line, std::move(what)});
    }
    bool refuse(std::string what) {
        result_.input_errors.push_back(Error{scenario_.file, line_, std::move(what)});
        return false;
    }

    std::string name_of(const void *p) const {
        auto it = names_.find(p);
        return it != names_.end() ? it->second : sim::label(p);
    }

    std::string atom_text(const Atom &a) const {
        switch (a.a_type) {
        case ATOM_LONG: return std::to_string(a.a_w.w_long);
        case ATOM_FLOAT: return format_float(a.a_w.w_float);
        case ATOM_SYM:
            return a.a_w.w_sym ? quote_symbol(a.a_w.w_sym->s_name ? a.a_w.w_sym->s_name : "")
                               : std::string("<null symbol>");
        case ATOM_OBJ: {
            auto it = names_.find(a.a_w.w_obj);
            return it != names_.end() ? "&" + it->second : sim::to_string(a);
        }
        default: return std::string("<").append(std::to_string(a.a_type)).append(">");
        }
    }

    std::string message_text(std::string_view selector, const sim::Atoms &atoms) const {
        std::string s = quote_symbol(selector);
        for (const Atom &a : atoms) s.append(" ").append(atom_text(a));
        return s;
    }

    // Everything the world logged during the statement, in a fixed order of
    // kinds: deliveries, console, shown boxes, modified patchers, misuse.
    void collect() {
        for (const sim::Delivery &d : sim::deliveries()) {
            if (options_.on_step) reached_.push_back({d.receiver, d.inlet});
            std::string where = d.inlet < 0 ? " itself" : " in " + std::to_string(d.inlet);
            std::string line = "deliver: " + d.receiver + where + ": " + message_text(d.selector, d.atoms);
            for (int32_t type : d.contexts) {
                line += type == EVENTCONTEXT_FORWARDED ? " [forwarded]"
                                                       : " [context " + std::to_string(type) + "]";
            }
            out(std::move(line));
        }
        for (const sim::ConsoleLine &c : sim::console()) {
            out("console: " + (c.source ? c.source_label : std::string("error")) + ": " + c.text);
        }
        for (Box *b : sim::shown_boxes()) out("show: " + name_of(b));
        for (Patcher *p : sim::dirty_marks()) out("modified: " + name_of(p));
        reported_.insert(misuses_.begin(), misuses_.end());
        for (const std::string &m : folded(misuses_)) {
            out("misuse: " + m);
            fail(line_, "the host reports misuse: " + m);
        }
        misuses_.clear();
        sim::clear_deliveries();
        sim::clear_console();
        sim::clear_marks();
    }

    // Compares an expect block with the output lines since the last block.
    void check(const Expect &e) {
        if (e.lines.empty()) {
            for (const std::string &got : pending_) fail(line_, "expected nothing, but got: " + got);
            pending_.clear();
            return;
        }
        size_t k = 0;
        for (; k < e.lines.size(); ++k) {
            if (k >= pending_.size()) {
                fail(e.lines[k].line, "expected: " + e.lines[k].text + "\n  but nothing more came");
            } else if (pending_[k] != e.lines[k].text) {
                fail(e.lines[k].line, "expected: " + e.lines[k].text + "\n  but got:  " + pending_[k]);
            }
        }
        for (; k < pending_.size(); ++k) {
            fail(e.lines.back().line, "not expected: " + pending_[k]);
        }
        pending_.clear();
    }

    // Tears the world down and reports what the strict host found wrong
    // then; misuse that was written where it happened is not repeated.
    void finish() {
        collect();
        if (options_.trace) sim::set_tracer(nullptr);
        std::vector<std::string> problems = sim::reset();
        sim::set_misuse_handler(nullptr);
        std::vector<std::string> unseen;
        for (std::string &p : problems) {
            bool seen = std::any_of(reported_.begin(), reported_.end(), [&](const std::string &m) {
                return p.find(m) != std::string::npos;
            });
            if (!seen) unseen.push_back(std::move(p));
        }
        if (!unseen.empty()) header("> end");
        for (const std::string &p : folded(unseen)) {
            out("problem: " + p);
            fail(line_, "the host found a problem at the end: " + p);
        }
        sim::clear_faults();
    }

    // ---------------------------------------------------------- handles --

    void name(const void *p, const std::string &ref) {
        names_[p] = ref;
        sim::set_label(p, ref);
    }

    void keep(const std::string &ref, Handle h) {
        h.named = {h.box, h.box ? sim::object_of(h.box) : nullptr, h.patcher};
        for (const void *p : h.named) {
            if (p) name(p, ref);
        }
        if (!h.container.empty()) inside_[h.container].push_back(ref);
        handles_[ref] = std::move(h);
    }

    // Forgets a deleted box and everything that was inside it, looking at
    // each of them once.
    void forget(const std::string &ref) {
        std::vector<std::string> gone{ref};
        while (!gone.empty()) {
            const std::string r = std::move(gone.back());
            gone.pop_back();
            auto it = handles_.find(r);
            if (it == handles_.end()) continue;
            for (const void *p : it->second.named) {
                auto n = p ? names_.find(p) : names_.end();
                if (n != names_.end() && n->second == r) names_.erase(n);
            }
            handles_.erase(it);
            auto held = inside_.find(r);
            if (held == inside_.end()) continue;
            // A ref listed here may have been made again elsewhere since:
            // only what this one still holds goes.
            for (std::string &inner : held->second) {
                auto h = handles_.find(inner);
                if (h != handles_.end() && h->second.container == r) gone.push_back(std::move(inner));
            }
            inside_.erase(held);
        }
    }

    // The handle of a ref that the checker let through; null when the world
    // did not make it (the run then stops with an input error).
    const Handle *find(const std::string &ref) {
        auto it = handles_.find(ref);
        if (it == handles_.end()) {
            refuse("'" + ref + "' does not exist: its creation failed earlier");
            return nullptr;
        }
        return &it->second;
    }

    // The receiver of messages and attributes: a box's object, or a patcher.
    void *object(const Handle &h) const {
        return h.box ? static_cast<void *>(sim::object_of(h.box)) : static_cast<void *>(h.patcher);
    }

    bool atoms(const std::vector<AtomSpec> &specs, sim::Atoms *out_atoms) {
        for (const AtomSpec &a : specs) {
            switch (a.kind) {
            case AtomKind::Int: out_atoms->push_back(sim::atom(a.i)); break;
            case AtomKind::Float: out_atoms->push_back(sim::atom(a.f)); break;
            case AtomKind::Symbol: out_atoms->push_back(sim::atom(a.text.c_str())); break;
            case AtomKind::Typed: out_atoms->push_back(sim::atom_typed(a.type)); break;
            case AtomKind::Object: {
                const Handle *h = find(a.text);
                if (!h) return false;
                out_atoms->push_back(sim::atom_object(object(*h)));
                break;
            }
            }
        }
        return true;
    }

    Patcher *current() {
        auto it = handles_.find(current_);
        return it == handles_.end() ? nullptr : it->second.patcher;
    }

    // --------------------------------------------------------- actions --
    // Each returns false when the run cannot go on.

    bool add_inlets(Patcher *p, int n) {
        for (int k = 0; k < n; ++k) {
            if (!sim::new_inlet_box(p)) return refuse("the host made no inlet box");
        }
        return true;
    }

    bool act(const NewPatcher &a) {
        Patcher *p = sim::new_patcher(a.title);
        if (!p) return refuse("the host made no patcher");
        keep(a.ref, Handle{nullptr, p, {}});
        current_ = a.ref;
        return add_inlets(p, a.inlets);
    }

    bool act(const NewSubpatcher &a) {
        Patcher *sub = nullptr;
        Box *b = sim::new_subpatcher_box(current(), a.title, a.varname, &sub);
        if (!b) return refuse("the host made no subpatcher");
        keep(a.ref, Handle{b, sub, current_});
        return add_inlets(sub, a.inlets);
    }

    bool act(const NewHoster &a) {
        Box *b = sim::new_hoster_box(current(), a.count, a.title, a.varname);
        if (!b) return refuse("the host made no hosting object");
        keep(a.ref, Handle{b, nullptr, current_});
        for (int k = 0; k < a.count; ++k) {
            Patcher *p = sim::hoster_patcher(b, k);
            if (!p) return refuse("the hosting object has no patcher " + std::to_string(k));
            keep(a.ref + "[" + std::to_string(k) + "]", Handle{nullptr, p, a.ref});
        }
        return true;
    }

    bool act(const EnterPatcher &a) {
        if (!find(a.ref)) return false;
        current_ = a.ref;
        return true;
    }

    bool act(const NewBox &a) {
        sim::Atoms args;
        if (!atoms(a.args, &args)) return false;
        Box *b = sim::new_box(current(), a.classname, args, a.varname);
        if (!b) {
            out("not created: " + a.ref);
            return true;
        }
        keep(a.ref, Handle{b, nullptr, current_});
        return true;
    }

    bool act(const Send &a) {
        const Handle *h = find(a.ref);
        if (!h) return false;
        sim::Atoms msg;
        if (!atoms(a.atoms, &msg)) return false;
        if (a.inlet < 0) {
            if (h->box) {
                sim::send(h->box, a.selector, msg);
            } else {
                sim::send(static_cast<void *>(h->patcher), a.selector, msg);
            }
            return true;
        }
        void *in = sim::inlet(object(*h), a.inlet);
        if (!in) return refuse("'" + a.ref + "' has no inlet " + std::to_string(a.inlet));
        sim::send(in, a.selector, msg);
        return true;
    }

    // Whether the object has the attribute, by the host's own lookup. The
    // question is the runner's, not a module's, so it stays out of the trace.
    // An object freed under the scenario is left to the host, which reports
    // its use as misuse.
    bool has_attribute(const Handle &h, const std::string &attr) {
        void *x = object(h);
        if (sim::is_freed(x)) return true;
        const bool tracing = sim::set_tracing(false);
        const bool found = object_attr_get(x, gensym(attr.c_str())) != nullptr;
        sim::set_tracing(tracing);
        return found;
    }

    // An attribute that the object lacks is the scenario's mistake (a typo
    // such as "sned"), not an answer of the host's: a line of its own in the
    // transcript, which an expect sees like any other, and a failure of the
    // run; the statements after it still run, as after misuse.
    bool lacks_attribute(const std::string &ref, const std::string &attr) {
        out("attr: " + ref + " has no attribute " + quote_symbol(attr));
        fail(line_, "'" + ref + "' has no attribute " + quote_symbol(attr));
        return true;
    }

    bool act(const AttrSet &a) {
        const Handle *h = find(a.ref);
        if (!h) return false;
        if (!has_attribute(*h, a.name)) return lacks_attribute(a.ref, a.name);
        sim::Atoms values;
        if (!atoms(a.atoms, &values)) return false;
        HostErr err = sim::attr_set(object(*h), a.name, values);
        if (err != HOST_OK) out("result: " + result_text(err));
        return true;
    }

    bool act(const AttrGet &a) {
        const Handle *h = find(a.ref);
        if (!h) return false;
        if (!has_attribute(*h, a.name)) return lacks_attribute(a.ref, a.name);
        sim::Atoms values = sim::attr_get(object(*h), a.name);
        std::string text = "attr: " + a.ref + " " + a.name + " =";
        if (values.empty()) text += " (no atoms)";
        for (const Atom &v : values) text.append(" ").append(atom_text(v));
        out(std::move(text));
        return true;
    }

    bool act(const DoubleClick &a) {
        const Handle *h = find(a.ref);
        if (!h) return false;
        sim::dblclick(h->box);
        return true;
    }

    bool act(const Assist &a) {
        const Handle *h = find(a.ref);
        if (!h) return false;
        constexpr std::string_view untouched = "<untouched>";
        std::string text = sim::assist(h->box, a.inlet ? 1 : 2, a.index, untouched);
        out("assist: " + a.ref + (a.inlet ? " inlet " : " outlet ") + std::to_string(a.index) +
            " = " + (text == untouched ? std::string("(untouched)") : text));
        return true;
    }

    bool act(const DeleteBox &a) {
        const Handle *h = find(a.ref);
        if (!h) return false;
        // The names stay until the deletion's own messages are logged, so
        // that what the dying objects say is attributed to them.
        sim::delete_box(h->box);
        collect();
        forget(a.ref);
        return true;
    }

    bool act(const RenameBox &a) {
        const Handle *h = find(a.ref);
        if (!h) return false;
        HostErr err = sim::rename_box(h->box, a.varname);
        if (err != HOST_OK) out("result: " + result_text(err));
        return true;
    }

    bool act(const SetTitle &a) {
        const Handle *h = find(a.ref);
        if (!h) return false;
        sim::set_patcher_title(h->patcher, a.title);
        return true;
    }

    bool act(const Notify &a) {
        const Handle *h = find(a.ref);
        if (!h) return false;
        sim::notify_clients(h->box, gensym(a.message.c_str()), nullptr);
        return true;
    }

    bool act(const Service &a) {
        if (a.all) {
            out("service: " + plural(sim::service_all(), "round", "rounds"));
        } else {
            out("service: " + plural(sim::service(), "task", "tasks"));
        }
        return true;
    }

    bool act(const PinChoice &a) {
        const std::string value = sim::host_choice(a.name);
        if (value.empty()) return refuse("no host choice \"" + a.name + "\" (orvorun --host-choices help lists them)");
        for (const sim::HostChoiceInfo &c : sim::host_choices()) {
            if (c.name == a.name && c.default_value != value) {
                result_.skipped = "the scenario pins the host's choice \"" + a.name + "\", which is \"" +
                                  value + "\" here";
                return false;
            }
        }
        return true;
    }

    bool act(const BeginContext &a) {
        sim::begin_context(a.type);
        return true;
    }

    bool act(const EndContext &) {
        sim::end_context();
        return true;
    }

    bool act(const FailAllocations &a) {
        switch (a.mode) {
        case FailAllocations::Mode::Nth: sim::fail_nth_allocation(a.n); break;
        case FailAllocations::Mode::Every: sim::fail_every_allocation(true); break;
        case FailAllocations::Mode::Off: sim::clear_faults(); break;
        }
        return true;
    }

    bool act(const Say &) { return true; }
    bool act(const Expect &) { return true; }

    const Scenario &scenario_;
    const RunOptions &options_;
    RunResult result_;
    int line_ = 0;
    std::vector<std::string> pending_;   // output since the last expect block
    std::vector<std::string> misuses_;   // reported by the host, not yet written
    std::vector<ReachedInlet> reached_;  // deliveries of the statement, for the step hook
    std::set<std::string> reported_;     // misuse written already
    std::map<std::string, Handle> handles_;
    std::map<std::string, std::vector<std::string>> inside_;  // refs made in each patcher or hoster
    std::map<const void *, std::string> names_;
    std::string current_;
};

}  // namespace

RunResult run(const Scenario &scenario, const RunOptions &options) {
    return Runner(scenario, options).run();
}

std::string transcript_text(const std::vector<TranscriptLine> &transcript, bool with_trace) {
    std::string text;
    for (const TranscriptLine &l : transcript) {
        if (l.kind == TranscriptLine::Kind::Trace && !with_trace) continue;
        if (l.kind != TranscriptLine::Kind::Header) text += "  ";
        text += l.text;
        text += '\n';
    }
    return text;
}

}  // namespace runner
