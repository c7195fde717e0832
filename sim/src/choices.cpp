// The host's choices: the table of the list in choices.h, and everything
// derived from it: setting and reading a choice by name, the help text, the
// page's table, the checks of a name or a value and of its count, the
// defaults at reset, and the environment variable ORVOSIM_CHOICES.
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
    std::array<std::string_view, kMaxValues> values;  // the default first, empty past the last
    std::string_view help;  // Markdown: code spans in backquotes
    void (*store)(HostChoices &, size_t value, int count);
    size_t (*read)(const HostChoices &, int *count);
};

template <auto Member, auto Count>
void store_choice(HostChoices &c, size_t value, int count)
{
    using E = std::remove_reference_t<decltype(c.*Member)>;
    c.*Member = static_cast<E>(value);
    c.*Count = count;
}

template <auto Member, auto Count>
size_t read_choice(const HostChoices &c, int *count)
{
    *count = c.*Count;
    return static_cast<size_t>(c.*Member);
}

#define SIM_CHOICE_TEXT(enumerator, text) text,
#define SIM_CHOICE_DEF(field, Enum, name, VALUES, help)                                                    \
    {name, {VALUES(SIM_CHOICE_TEXT)}, help, store_choice<&HostChoices::field, &HostChoices::field##_count>, \
     read_choice<&HostChoices::field, &HostChoices::field##_count>},

constexpr ChoiceDef kChoices[] = {SIM_HOST_CHOICES(SIM_CHOICE_DEF)};

#undef SIM_CHOICE_DEF
#undef SIM_CHOICE_TEXT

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

// The table is checked while it is compiled: names unique, at least two
// values, a default that takes no count, and help.
constexpr bool table_is_sound()
{
    for (size_t i = 0; i < std::size(kChoices); ++i) {
        const ChoiceDef &c = kChoices[i];
        if (c.name.empty() || c.help.empty() || value_count(c) < 2 || takes_count(c.values[0]))
            return false;
        for (size_t j = 0; j < i; ++j) {
            if (kChoices[j].name == c.name)
                return false;
        }
    }
    return true;
}
static_assert(table_is_sound(), "every host choice has a name, values, a default that takes no count and help");

// The letters and digits of a word, lower case: "UnlinkFirst" and
// "unlink-first" are the same word, and so are "AfterN" and "after:N".
constexpr bool same_word(std::string_view enumerator, std::string_view text)
{
    const auto folded = [](std::string_view s, size_t *at) {
        while (*at < s.size()) {
            const char ch = s[(*at)++];
            if (ch >= 'A' && ch <= 'Z')
                return static_cast<char>(ch - 'A' + 'a');
            if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
                return ch;
        }
        return '\0';
    };
    size_t i = 0, j = 0;
    for (;;) {
        const char a = folded(enumerator, &i);
        const char b = folded(text, &j);
        if (a != b)
            return false;
        if (a == '\0')
            return true;
    }
}

// Each value's text is its enumerator's word, so that two texts swapped in
// the list, or two enumerators, fail here and do not swap behaviours.
#define SIM_CHOICE_PAIR(enumerator, text) &&same_word(#enumerator, text)
#define SIM_CHOICE_PAIRS(field, Enum, name, VALUES, help) VALUES(SIM_CHOICE_PAIR)
static_assert(true SIM_HOST_CHOICES(SIM_CHOICE_PAIRS), "each value's text names its enumerator");
#undef SIM_CHOICE_PAIRS
#undef SIM_CHOICE_PAIR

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

// A value of the list as it is set: "after:N" with the count 3 is
// "after:3"; a value that takes no count is itself.
std::string with_count(std::string_view value, int count)
{
    std::string out(value);
    if (takes_count(value)) {
        out.pop_back();
        out += std::to_string(count);
    }
    return out;
}

std::string value_text(const ChoiceDef &c, size_t value, int count)
{
    return with_count(c.values[value], count);
}

std::string values_text(const ChoiceDef &c)
{
    std::string out;
    for (size_t k = 0; k < value_count(c); ++k)
        out.append(k ? "|" : "").append(c.values[k]);
    return out;
}

// The help as printed: the Markdown's code spans as plain text.
std::string plain(std::string_view markdown)
{
    std::string out;
    for (const char ch : markdown) {
        if (ch != '`')
            out += ch;
    }
    return out;
}

std::string help_text()
{
    std::string out;
    for (const ChoiceDef &c : kChoices) {
        const std::string_view def = c.values[0];
        out += format("%-11.*s %-38s default %-11.*s %s\n", static_cast<int>(c.name.size()), c.name.data(),
                      values_text(c).c_str(), static_cast<int>(def.size()), def.data(), plain(c.help).c_str());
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

void choices_defaults(World &w)
{
    for (const ChoiceDef &c : kChoices) {
        c.store(w.choices, 0, 0);
    }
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

std::string host_choices_table()
{
    std::string out = "| choice | values (default first) | what it decides |\n|---|---|---|\n";
    for (const ChoiceDef &c : kChoices) {
        out.append("| `").append(c.name).append("` | ");
        for (size_t k = 0; k < value_count(c); ++k)
            out.append(k ? ", `" : "`").append(c.values[k]).append("`");
        out.append(" | ").append(c.help).append(" |\n");
    }
    return out;
}

bool host_choice_takes_count(std::string_view value)
{
    return takes_count(value);
}

std::string host_choice_value(std::string_view value, int count)
{
    return with_count(value, count);
}

std::vector<HostChoiceInfo> host_choices()
{
    std::vector<HostChoiceInfo> out;
    for (const ChoiceDef &c : kChoices) {
        HostChoiceInfo info;
        info.name = c.name;
        for (size_t k = 0; k < value_count(c); ++k)
            info.values.emplace_back(c.values[k]);
        info.default_value = c.values[0];
        info.help = plain(c.help);
        out.push_back(std::move(info));
    }
    return out;
}

void set_box_filing(BoxFiling mode, int services)
{
    HostChoices &c = world().choices;
    c.filing_count = 0;
    switch (mode) {
    case BoxFiling::AtOnce:
        c.filing = FilingChoice::Now;
        return;
    case BoxFiling::AfterServices:
        c.filing = FilingChoice::AfterN;
        c.filing_count = std::clamp(services, 0, kMaxCount);
        return;
    case BoxFiling::Never:
        c.filing = FilingChoice::Never;
        return;
    }
}

}  // namespace sim
