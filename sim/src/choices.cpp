// The host's choices: one table of every place where the seam leaves the
// host a choice (its name, its values, its default, one line of help), and
// everything derived from it: setting and reading a choice by name, the help
// text, the checks of a name or a value, the defaults at reset, and the
// environment variable ORVOSIM_CHOICES.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "internal.h"

namespace sim::detail {

namespace {

constexpr size_t kMaxValues = 4;

// A value of the form "word:N" takes a count: "after:3" is the value
// "after:N" with the count 3.
constexpr std::string_view kCountMark = ":N";
constexpr int kMaxCount = 1000000;

struct ChoiceDef {
    std::string_view name;
    std::array<std::string_view, kMaxValues> values;  // empty past the last
    std::string_view default_value;
    std::string_view help;
    void (*store)(HostChoices &, size_t value, int count);
    size_t (*read)(const HostChoices &, int *count);
    // In the help and the list of choices. A choice that is not is for
    // benchmarks alone: it can be set by name, but nothing that runs every
    // listed choice (the behaviour sweep) ever meets it.
    bool listed;
};

template <auto Member>
void store_enum(HostChoices &c, size_t value, int)
{
    using E = std::remove_reference_t<decltype(c.*Member)>;
    c.*Member = static_cast<E>(value);
}

template <auto Member>
size_t read_enum(const HostChoices &c, int *)
{
    return static_cast<size_t>(c.*Member);
}

void store_filing(HostChoices &c, size_t value, int count)
{
    c.filing = static_cast<BoxFiling>(value);
    c.filing_services = c.filing == BoxFiling::AfterServices ? count : 0;
}

size_t read_filing(const HostChoices &c, int *count)
{
    *count = c.filing_services;
    return static_cast<size_t>(c.filing);
}

#define SIM_CHOICE(member) store_enum<&HostChoices::member>, read_enum<&HostChoices::member>, true

constexpr ChoiceDef kChoices[] = {
    {"attach", {"once", "counted"}, "once",
     "attaching a client to a box it is attached to already: one subscription, or one more per attach",
     SIM_CHOICE(attach)},
    {"noname", {"mixed", "null", "empty"}, "mixed",
     "no name: the empty symbol for a patcher and null for a box, null for both, or the empty symbol for both",
     SIM_CHOICE(noname)},
    {"rename", {"refuse", "unique"}, "refuse",
     "jbox_set_varname with a name another box holds: refused, or a variant name[1] given and success",
     SIM_CHOICE(rename)},
    {"delete", {"today", "unlink-first", "keep-subs", "box-first"}, "today",
     "deleting a box: free to clients, subscriptions end, object, box; or names unlinked first; or "
     "subscriptions kept; or the box freed before its object",
     SIM_CHOICE(deletion)},
    {"attr-sender", {"both", "box"}, "both",
     "the sender of attr_modified: the object to its clients and the box to the box's, or the box to both",
     SIM_CHOICE(attr_sender)},
    {"service", {"qelem-first", "in-order"}, "qelem-first",
     "a service runs the queue elements and then the deferrals, or both in the order they were set",
     SIM_CHOICE(service)},
    {"filing", {"now", "after:N", "never"}, "now",
     "a new object's box is filed under #B when its constructor returns, after N services, or never",
     store_filing, read_filing, true},
    {"zero-block", {"block", "null"}, "block", "sysmem_newptr(0) gives a block of its own, or null",
     SIM_CHOICE(zero_block)},
    {"unique", {"scrambled", "sequential"}, "scrambled",
     "symbol_unique walks the nine-digit names in a scrambled order, or in order from u000000001",
     SIM_CHOICE(unique)},
    // Production hosts trust what modules hand them on the message path; the
    // lean way measures a module as it runs there.
    {"checking", {"strict", "lean"}, "strict",
     "the message path (dispatch, event contexts, inlets) checks every handle, count and depth and traces, or "
     "only finds the method and calls it, keeps the context record and the inlet",
     store_enum<&HostChoices::checking>, read_enum<&HostChoices::checking>, false},
};

#undef SIM_CHOICE

constexpr size_t value_count(const ChoiceDef &c)
{
    size_t n = 0;
    while (n < kMaxValues && !c.values[n].empty())
        ++n;
    return n;
}

constexpr bool takes_count(std::string_view value)
{
    return value.size() > kCountMark.size() && value.substr(value.size() - kCountMark.size()) == kCountMark;
}

// The table is checked while it is compiled: names unique, a default among
// the values, no empty value before the last, and each enum as long as its
// list of values.
constexpr bool table_is_sound()
{
    for (size_t i = 0; i < std::size(kChoices); ++i) {
        const ChoiceDef &c = kChoices[i];
        const size_t n = value_count(c);
        if (c.name.empty() || c.help.empty() || n < 2)
            return false;
        for (size_t k = n; k < kMaxValues; ++k) {
            if (!c.values[k].empty())
                return false;
        }
        bool has_default = false;
        for (size_t k = 0; k < n; ++k)
            has_default = has_default || c.values[k] == c.default_value;
        if (!has_default || takes_count(c.default_value))
            return false;
        for (size_t j = 0; j < i; ++j) {
            if (kChoices[j].name == c.name)
                return false;
        }
    }
    return true;
}
static_assert(table_is_sound(), "every host choice has a name, values, a default among them and help");

constexpr size_t values_of(std::string_view name)
{
    for (const ChoiceDef &c : kChoices) {
        if (c.name == name)
            return value_count(c);
    }
    return 0;
}
static_assert(values_of("attach") == static_cast<size_t>(AttachChoice::Counted) + 1);
static_assert(values_of("noname") == static_cast<size_t>(NoNameChoice::Empty) + 1);
static_assert(values_of("rename") == static_cast<size_t>(RenameChoice::Unique) + 1);
static_assert(values_of("delete") == static_cast<size_t>(DeleteChoice::BoxFirst) + 1);
static_assert(values_of("attr-sender") == static_cast<size_t>(AttrSenderChoice::Box) + 1);
static_assert(values_of("service") == static_cast<size_t>(ServiceChoice::InOrder) + 1);
static_assert(values_of("filing") == static_cast<size_t>(BoxFiling::Never) + 1);
static_assert(values_of("zero-block") == static_cast<size_t>(ZeroBlockChoice::Null) + 1);
static_assert(values_of("unique") == static_cast<size_t>(UniqueChoice::Sequential) + 1);
static_assert(values_of("checking") == static_cast<size_t>(CheckingChoice::Lean) + 1);

const ChoiceDef *find_choice(std::string_view name)
{
    for (const ChoiceDef &c : kChoices) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

// The value's place in c's list and its count, or false.
bool parse_value(const ChoiceDef &c, std::string_view text, size_t *value, int *count)
{
    for (size_t k = 0; k < value_count(c); ++k) {
        const std::string_view v = c.values[k];
        if (!takes_count(v)) {
            if (v == text) {
                *value = k;
                *count = 0;
                return true;
            }
            continue;
        }
        // "after:N": the word and the colon, then a count of digits only.
        const std::string_view word = v.substr(0, v.size() - 1);
        if (text.size() <= word.size() || text.substr(0, word.size()) != word)
            continue;
        const std::string_view digits = text.substr(word.size());
        int n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec != std::errc() || end != digits.data() + digits.size() || n < 0 || n > kMaxCount)
            continue;
        *value = k;
        *count = n;
        return true;
    }
    return false;
}

std::string value_text(const ChoiceDef &c, size_t value, int count)
{
    const std::string_view v = c.values[value];
    if (!takes_count(v))
        return std::string(v);
    return std::string(v.substr(0, v.size() - 1)) + std::to_string(count);
}

std::string values_text(const ChoiceDef &c)
{
    std::string out;
    for (size_t k = 0; k < value_count(c); ++k)
        out.append(k ? "|" : "").append(c.values[k]);
    return out;
}

std::string help_text()
{
    std::string out;
    for (const ChoiceDef &c : kChoices) {
        if (!c.listed)
            continue;
        out += format("%-11.*s %-38s default %-11.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                      values_text(c).c_str(), static_cast<int>(c.default_value.size()), c.default_value.data(),
                      static_cast<int>(c.help.size()), c.help.data());
    }
    return out;
}

struct Setting {
    const ChoiceDef *choice;
    size_t value;
    int count;
};

bool check_one(std::string_view name, std::string_view value, Setting *out, std::string *why)
{
    const ChoiceDef *c = find_choice(name);
    if (!c) {
        if (why)
            *why = format("no host choice \"%.*s\"; the host choices are:\n", static_cast<int>(name.size()),
                          name.data()) +
                   help_text();
        return false;
    }
    if (!parse_value(*c, value, &out->value, &out->count)) {
        if (why)
            *why = format("the host choice \"%.*s\" has no value \"%.*s\" (its values: %s); the host choices are:\n",
                          static_cast<int>(name.size()), name.data(), static_cast<int>(value.size()), value.data(),
                          values_text(*c).c_str()) +
                   help_text();
        return false;
    }
    out->choice = c;
    return true;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A comma-separated list of name=value, every item checked before any is
// set; empty items are passed over.
bool parse_list(std::string_view list, std::vector<Setting> *out, std::string *why)
{
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = trimmed(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item.empty())
            continue;
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (why)
                *why = format("\"%.*s\" is not name=value; the host choices are:\n", static_cast<int>(item.size()),
                              item.data()) +
                       help_text();
            return false;
        }
        Setting s{};
        if (!check_one(trimmed(item.substr(0, eq)), trimmed(item.substr(eq + 1)), &s, why))
            return false;
        out->push_back(s);
    }
    return true;
}

void apply_settings(World &w, const std::vector<Setting> &settings)
{
    for (const Setting &s : settings)
        s.choice->store(w.choices, s.value, s.count);
    choices_changed(w);
}

constexpr const char *kVariable = "ORVOSIM_CHOICES";

void apply_environment(World &w)
{
    const char *env = std::getenv(kVariable);
    if (!env || !*env)
        return;
    if (trimmed(env) == "help") {
        std::fputs(help_text().c_str(), stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    std::vector<Setting> settings;
    std::string why;
    if (!parse_list(env, &settings, &why)) {
        std::fprintf(stderr, "orvosim: %s: %s", kVariable, why.c_str());
        std::fflush(stderr);
        std::exit(2);
    }
    apply_settings(w, settings);
}

}  // namespace

void choices_changed(World &w)
{
    lean_world = w.choices.checking == CheckingChoice::Lean ? &w : nullptr;
}

void choices_defaults(World &w)
{
    for (const ChoiceDef &c : kChoices) {
        size_t value = 0;
        int count = 0;
        parse_value(c, c.default_value, &value, &count);
        c.store(w.choices, value, count);
    }
    choices_changed(w);
}

void choices_restore(World &w)
{
    choices_defaults(w);
    apply_environment(w);
    std::vector<Setting> kept;
    // The kept list was checked when it was given.
    if (parse_list(w.reset_choices, &kept, nullptr))
        apply_settings(w, kept);
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

bool set_host_choice(std::string_view name, std::string_view value, std::string *why)
{
    Setting s{};
    if (!check_one(name, value, &s, why))
        return false;
    World &w = world();
    s.choice->store(w.choices, s.value, s.count);
    choices_changed(w);
    return true;
}

bool set_host_choices(std::string_view list, std::string *why)
{
    std::vector<Setting> settings;
    if (!parse_list(list, &settings, why))
        return false;
    apply_settings(world(), settings);
    return true;
}

bool set_reset_host_choices(std::string_view list, std::string *why)
{
    std::vector<Setting> settings;
    if (!parse_list(list, &settings, why))
        return false;
    World &w = world();
    w.reset_choices = std::string(list);
    apply_settings(w, settings);
    return true;
}

std::string host_choice(std::string_view name)
{
    const ChoiceDef *c = find_choice(name);
    if (!c)
        return {};
    int count = 0;
    const size_t value = c->read(world().choices, &count);
    return value_text(*c, value, count);
}

std::string host_choices_help()
{
    return help_text();
}

std::vector<HostChoiceInfo> host_choices()
{
    std::vector<HostChoiceInfo> out;
    for (const ChoiceDef &c : kChoices) {
        if (!c.listed)
            continue;
        HostChoiceInfo info;
        info.name = c.name;
        for (size_t k = 0; k < value_count(c); ++k)
            info.values.emplace_back(c.values[k]);
        info.default_value = c.default_value;
        info.help = c.help;
        out.push_back(std::move(info));
    }
    return out;
}

void set_box_filing(BoxFiling mode, int services)
{
    switch (mode) {
    case BoxFiling::AtOnce:
        set_host_choice("filing", "now");
        return;
    case BoxFiling::AfterServices:
        set_host_choice("filing", "after:" + std::to_string(std::clamp(services, 0, kMaxCount)));
        return;
    case BoxFiling::Never:
        set_host_choice("filing", "never");
        return;
    }
}

}  // namespace sim
