// The scenario fuzzer: any text through the runner's parser, which reads
// scenarios that people write by hand. Besides surviving any input, the
// parser must give every mistake a line inside the text, and its atoms must
// read back as themselves: every atom that a good scenario holds, and every
// word that parses as an atom, formats to a word that parses to the same atom.
// Each statement is of the kind that its first word names.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "scenario.h"

namespace {

// A formatted atom as the scenario's reader hands it to parse_atom: a word in
// double quotes loses them and its escapes.
bool reads_back(const runner::AtomSpec &a) {
    const std::string word = runner::format_atom(a);
    std::string bare = word;
    bool quoted = false;
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
        quoted = true;
        bare.clear();
        for (size_t i = 1; i + 1 < word.size(); ++i) {
            if (word[i] == '\\' && i + 2 < word.size()) {
                ++i;
            }
            bare.push_back(word[i]);
        }
    }
    runner::AtomSpec back;
    std::string why;
    if (!runner::parse_atom(bare, quoted, &back, &why)) {
        fuzz::fail("a formatted atom does not parse", {word, why});
    }
    if (a.kind == runner::AtomKind::Float && back.kind == runner::AtomKind::Float &&
        std::isnan(a.f) && std::isnan(back.f)) {
        return true;
    }
    return back == a;
}

void check_atom(const runner::AtomSpec &a, std::string_view where) {
    if (!reads_back(a)) {
        fuzz::fail("an atom does not read back as itself",
                   {std::string(where), runner::format_atom(a)});
    }
}

template <typename T>
void check_atoms_of(const T &statement, std::string_view source) {
    if constexpr (requires { statement.args; }) {
        for (const runner::AtomSpec &a : statement.args) {
            check_atom(a, source);
        }
    }
    if constexpr (requires { statement.atoms; }) {
        for (const runner::AtomSpec &a : statement.atoms) {
            check_atom(a, source);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const runner::ParseResult result = runner::parse(text, "fuzz.scenario");
    int lines = 1;
    for (char c : text) {
        lines += c == '\n';
    }
    for (const runner::Error &e : result.errors) {
        if (e.line < 0 || e.line > lines || e.what.empty()) {
            fuzz::fail("a mistake without a line in the text", {e.text()});
        }
    }
    if (result.ok()) {
        for (const runner::Statement &s : result.scenario.statements) {
            if (s.line < 1 || s.line > lines) {
                fuzz::fail("a statement outside the text", {s.source});
            }
            std::visit([&](const auto &action) { check_atoms_of(action, s.source); }, s.action);
            // Every statement is read by the kind that its keyword names.
            const std::string_view keyword = runner::kind_of(s.action).keyword;
            if (s.source.compare(0, keyword.size(), keyword) != 0 ||
                (s.source.size() > keyword.size() && s.source[keyword.size()] != ' ' &&
                 s.source[keyword.size()] != '\t' && s.source[keyword.size()] != '\r')) {
                fuzz::fail("a statement of another kind than its keyword", {s.source});
            }
        }
    }

    // The first line, as one word.
    const std::string_view word = text.substr(0, std::min(text.find('\n'), text.size()));
    for (bool quoted : {false, true}) {
        runner::AtomSpec a;
        std::string why;
        if (runner::parse_atom(word, quoted, &a, &why)) {
            check_atom(a, word);
        }
    }

    // Any double, formatted and read again.
    if (size >= 8) {
        double f;
        std::memcpy(&f, data, sizeof f);
        if (std::isfinite(f)) {
            runner::AtomSpec a;
            std::string why;
            const std::string formatted = runner::format_float(f);
            if (!runner::parse_atom(formatted, false, &a, &why) || a.kind != runner::AtomKind::Float ||
                std::memcmp(&a.f, &f, sizeof f) != 0) {
                fuzz::fail("a float does not read back as itself", {formatted});
            }
        }
    }
    return 0;
}
