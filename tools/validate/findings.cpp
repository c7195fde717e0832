// Sorting the host's texts into kinds. The host words each report the same
// way every time (sim/src), so a few fixed phrases tell the kinds apart; a
// text that none of them matches is misuse, the host's catch-all.
#include "findings.h"

#include "scenario.h"

#include <csignal>
#include <cctype>

namespace validate {

namespace {

// Every kind, in the order of Kind. The causes and mends are what a module
// author usually meets, for the page; each code line is C that compiles
// against host/host.h within a method whose record is x.
constexpr std::array<KindInfo, kKinds> kinds = {{
    {Kind::Crash, "crash", "crash",
     "the child died of a signal other than SIGABRT (`SIGSEGV (signal 11)`) or of an exception (Windows), ended "
     "during the test, or a sanitizer stopped it (its `SUMMARY` line follows); the last three host calls follow",
     "a pointer used after what it pointed to went: a handle cached past its box's deletion, a null that the host "
     "returned taken for an object, atoms read past the count",
     "check what the host returns, and drop a cached handle when `notify` says `free`",
     "Box *b = jpatcher_resolvebox(x->patcher, x->name, NULL); if (!b) return;"},
    {Kind::Abort, "abort", "abort",
     "the child died of SIGABRT (an assertion, `abort()`; exit code 3 on Windows), and the last line that it wrote",
     "an assertion on what the patch gives (a count, a type), or a C++ exception that nothing catches",
     "refuse such input on the console and return, in place of asserting it",
     "if (argc < 1 || argv[0].a_type != ATOM_LONG) { object_error(x, \"set needs a number\"); return; }"},
    {Kind::Hang, "hang", "hang", "the test did not end within the time limit",
     "a loop whose end depends on a value (a step of 0, an infinity, NaN), or an object that sends to itself "
     "without end",
     "refuse the values that the loop cannot end with, and bound it",
     "if (!isfinite(step) || step <= 0) { object_error(x, \"the step must be above 0\"); return; }"},
    {Kind::Misuse, "misuse", "misuse",
     "a wrong use of the host API: a freed handle, a block freed twice, an unbalanced event context, a negative "
     "count, ...",
     "a pointer kept after its block or object was freed, and freed or used again",
     "clear the pointer where its block is freed",
     "sysmem_freeptr(x->kept); x->kept = NULL;"},
    {Kind::Leak, "leak", "leak", "a block, an object or a queue element never freed",
     "a way out of a method (an allocation failing, a wrong argument) that returns before freeing what it took, "
     "or a destructor that forgets a block",
     "free what was taken on every way out, and in the destructor what the object keeps",
     "if (!copy) { sysmem_freeptr(scratch); return; }"},
    {Kind::OpenContext, "open context", "open", "an event context left open",
     "a return between `eventcontext_begin` and `eventcontext_end`",
     "end the context on every way out",
     "if (!ok) { eventcontext_end(); return; }"},
    {Kind::StaleAttachment, "stale attachment", "stale",
     "an object freed while still attached, or a subscription kept to a deleted box",
     "a destructor that does not detach from what the object attached to",
     "detach in the destructor from everything that the object attached to",
     "object_detach_byptr(x, x->patcher);"},
    {Kind::FreedWork, "work for a freed object", "freed",
     "a queue element or a deferral left for an object that was freed first, or still pending when the world was "
     "torn down",
     "a `defer_low` for the object, which cannot be withdrawn, or a queue element that its destructor leaves set",
     "queue the work on a queue element of the object's own, and free it in the destructor, which withdraws it",
     "qelem_free(x->ready);"},
    {Kind::Overrun, "overrun", "over",
     "a write past the end of the object's record, outside a block, or a copy longer than its block",
     "a size counted from the wrong thing: a sweep sized by the whole record, a copy sized by its source",
     "size each write by what it writes to",
     "memset(&x->state, 0, sizeof x->state);"},
    {Kind::Format, "format", "format",
     "a console format holding `%n`, which the host refuses to write: patch text (`%s%n`) given as the format",
     "patch text (a symbol's text, a box's name) given to `object_error` or `error` as the format",
     "give patch text as an argument of a fixed format",
     "object_error(x, \"%s: no such mode\", s->s_name);"},
    {Kind::RoundTrip, "round trip", "trip",
     "an attribute that reads back otherwise than it was set, or than what it read, set again; or a new object "
     "whose attribute reads otherwise than the first one's did",
     "a getter and a setter that disagree: a unit, an offset, a limit that one applies and the other does not",
     "make the getter give what the setter keeps, as it keeps it",
     "atom_setlong(*argv, x->gain);"},
    {Kind::Allocation, "allocation per message", "alloc",
     "(with `--realtime`) a message that allocates every time, after a warm-up: the host's blocks and the C "
     "heap's allocations per message",
     "a block made and freed in every call: a copy of the atoms, a list built for a send",
     "keep a block in the object, made again only when a message needs more room",
     "if (argc > x->room) { sysmem_freeptr(x->atoms); x->atoms = sysmem_newptr(argc * sizeof(Atom)); "
     "x->room = x->atoms ? argc : 0; }"},
    {Kind::Info, "information", "", "", "", "", ""},
}};

// Compares the position of a row with its own kind as a number. It is constexpr so that the
// assertion below can run it while compiling, with no cost at run time.
constexpr bool in_order()
{
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (static_cast<size_t>(kinds[k].kind) != k)
            return false;
    }
    return true;
}
// kind_info indexes the table directly by kind, so a row moved out of place would give one kind
// the name and texts of another. This stops the build instead.
static_assert(in_order(), "the table of kinds is in the order of Kind");

// A plain, case-sensitive substring test. classify rests on it, so a host phrase that is reworded
// no longer matches here, and its text falls back to Misuse without any error.
bool has(std::string_view text, std::string_view phrase)
{
    return text.find(phrase) != std::string_view::npos;
}

// The host's text as a finding's detail: what it quotes ("...") and each
// word of it as module text, the whole printable.
std::string detail_text(std::string_view text)
{
    // Cuts the text into quoted pieces, spaces and words, and limits each piece by itself, so that
    // one very long name cannot crowd out the words after it. For `box "a b" freed` the pieces are
    // box, a space, a b within its quotes, a space and freed.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end = 0;
        if (text[i] == '"') {
            // The search starts after the opening quote, so an empty pair finds its closing quote
            // at once and comes out as an empty pair. The quotes are added outside module_text, so
            // they survive when the text between them is cut.
            end = text.find('"', i + 1);
            if (end != std::string_view::npos) {
                out += '"';
                out += module_text(text.substr(i + 1, end - i - 1));
                out += '"';
                i = end + 1;
                continue;
            }
        }
        if (text[i] == ' ') {
            out += ' ';
            ++i;
            continue;
        }
        // Starting at i + 1 guarantees that end is past i, so the loop advances even when the
        // piece begins with a quote that has no partner. A quote in the middle of a word ends that
        // word, and the next round looks at it as an opening quote.
        end = text.find_first_of(" \"", i + 1);  // an unclosed quote is part of its word
        if (end == std::string_view::npos)
            end = text.size();
        out += module_text(text.substr(i, end - i));
        i = end;
    }
    // The pieces are limited already, but their number is not; this second pass bounds the whole
    // detail by the default limit of printable.
    return printable(out);
}

// Text for a cell of a Markdown table, whose cells a bare | would split
// (in a span of code too).
std::string cell(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

const KindInfo &kind_info(Kind k)
{
    // There is no range check: k must be one of the table's kinds. The reference is to static
    // data, so callers may keep it.
    return kinds[static_cast<size_t>(k)];
}

const char *kind_name(Kind k)
{
    return kind_info(k).name;
}

std::vector<std::string> kind_rows()
{
    // One row per kind that is_finding accepts, in table order, with the name and what was seen.
    // The row's own bars are written outside cell, since those must split the columns.
    std::vector<std::string> out;
    for (const KindInfo &k : kinds) {
        if (is_finding(k.kind))
            out.push_back(std::string("| `") + k.name + "` | " + cell(k.saw) + " |");
    }
    return out;
}

std::vector<std::string> mend_rows()
{
    std::vector<std::string> out;
    for (const KindInfo &k : kinds) {
        if (is_finding(k.kind)) {
            // Three columns: name, cause, and the mend with its code line after a colon. The code
            // needs cell as much as the prose does, because several lines hold a C "or": `a || b`
            // has to become `a \|\| b` to stay in its column.
            std::string row = "| `";
            row += k.name;
            row += "` | ";
            row += cell(k.cause);
            row += " | ";
            row += cell(k.mend);
            row += ": `";
            row += cell(k.code);
            row += "` |";
            out.push_back(row);
        }
    }
    return out;
}

// Tries fixed phrases in order, and the first match decides the kind. The text after the prefix,
// or the whole text where there is none, goes through detail_text to become the detail, so the
// phrases are matched on the raw text before anything is cut or escaped.
Finding classify(std::string_view text)
{
    constexpr std::string_view misuse_prefix = "misuse: ";
    // substr clamps to the length of the text, so a text shorter than the prefix just compares
    // unequal.
    if (text.substr(0, misuse_prefix.size()) == misuse_prefix) {
        // A text with the prefix can become Misuse, Overrun or Format and returns here. Phrases of
        // the second chain do not count for it: "misuse: ... never freed" stays Misuse, not Leak.
        std::string_view rest = text.substr(misuse_prefix.size());
        Kind k = Kind::Misuse;
        // The guards after a record and around a block, and a copy longer
        // than its block, are writes where the module had no room.
        if (has(rest, "past the end of") || has(rest, "outside the block") || has(rest, "overrun a block"))
            k = Kind::Overrun;
        else if (has(rest, "%n directive"))
            k = Kind::Format;
        return {k, detail_text(rest)};
    }
    Kind k = Kind::Misuse;
    // The order matters where a text holds several phrases: one that says both "still attached to"
    // and "never freed" is a StaleAttachment, since Leak is tested last.
    if (has(text, "event context") && has(text, "never closed"))
        k = Kind::OpenContext;
    else if (has(text, "still attached to") || has(text, "stale attachment"))
        k = Kind::StaleAttachment;
    else if (has(text, "the object was freed first") || has(text, "never run"))
        k = Kind::FreedWork;  // work left when reset() frees everything is left for a freed object too
    else if (has(text, "never freed"))
        k = Kind::Leak;
    return {k, detail_text(text)};
}

// Makes text fit for one line and cuts it to max characters. The cut falls between whole
// characters or escapes, so neither a multibyte character nor an escape is split. The dots are not
// counted, so a cut text can be three wider than max.
std::string printable(std::string_view text, size_t max)
{
    std::string out;
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        // As the runner shows a byte in a message, but on one line.
        const size_t n = text[i] == '\n' ? 0 : runner::visible_char_at(text, i);
        // n is the number of bytes of a visible character, or 0 for a byte that must be escaped.
        // Width counts what is shown: 1 for a character of however many bytes, 4 for an escape.
        const size_t w = n == 0 ? 4 : 1;
        // A text of exactly max passes uncut. With max 5, "ab", a newline and "cd" give "ab...":
        // the width is 2 after "ab", and the escape would bring it to 6.
        if (width + w > max) {
            out += "...";
            break;
        }
        width += w;
        if (n == 0) {
            out += runner::hex_byte(static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// The limit for a single piece that a module may have supplied, as against the larger text around
// it; detail_text and test_text apply it piece by piece.
std::string module_text(std::string_view text)
{
    return printable(text, kModuleTextMax);
}

std::string test_text(std::string_view name)
{
    // Limits each part between slashes separately, so a long first part leaves the later ones
    // readable and the slashes stay in place. An empty name gives an empty string, and a trailing
    // slash is kept, with an empty last part after it.
    std::string out;
    for (size_t i = 0;;) {
        const size_t slash = name.find('/', i);
        out += module_text(name.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
        if (slash == std::string_view::npos)
            return out;
        out += '/';
        i = slash + 1;
    }
}

size_t text_width(std::string_view shown)
{
    // Counts the bytes that do not continue a UTF-8 sequence (continuation bytes are 10xxxxxx), so
    // a two-byte "é" counts 1. It takes valid UTF-8 for granted and counts a double-width
    // character as 1 too.
    size_t n = 0;
    for (char c : shown)
        n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return n;
}

// Reduces a finding to a key that is equal for findings differing only in addresses and numbers. A
// misuse with the detail "block 0x7f3a of 16 bytes" gives "misuse:block P of N bytes". The kind's
// name comes first, so equal details of different kinds stay apart. Digits within names are folded
// as well: "in2" and "in3" both become "inN".
std::string shape(const Finding &f)
{
    std::string out = kind_name(f.kind);
    out += ':';
    const std::string &d = f.detail;
    for (size_t i = 0; i < d.size();) {
        // Addresses must be tested before plain digits; otherwise 0x7f3a would come out as
        // "NxNfNa", and the shape would vary with the letters in the address.
        if (d[i] == '0' && i + 1 < d.size() && d[i + 1] == 'x') {
            out += 'P';
            i += 2;
            // The cast is needed because the character functions are undefined for negative
            // values, which a plain char can hold for bytes of 0x80 and above.
            while (i < d.size() && std::isxdigit(static_cast<unsigned char>(d[i])))
                ++i;
        } else if (std::isdigit(static_cast<unsigned char>(d[i]))) {
            out += 'N';
            while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i])))
                ++i;
        } else {
            out += d[i++];
        }
    }
    return out;
}

// Names the signal where it can and gives the number in either case: "SIGSEGV (signal 11)" with a
// name, "signal 15" without one.
std::string signal_text(int signal)
{
    const char *name = nullptr;
    switch (signal) {
    case SIGSEGV: name = "SIGSEGV"; break;
    case SIGABRT: name = "SIGABRT"; break;
    case SIGFPE: name = "SIGFPE"; break;
    case SIGILL: name = "SIGILL"; break;
#if defined(SIGBUS)
    // This and the two guarded cases below are not among the signals that standard C++ defines, so
    // a platform may lack the macros; the guards keep the switch compiling there.
    case SIGBUS: name = "SIGBUS"; break;
#endif
#if defined(SIGKILL)
    case SIGKILL: name = "SIGKILL"; break;
#endif
#if defined(SIGTRAP)
    case SIGTRAP: name = "SIGTRAP"; break;
#endif
    default: break;
    }
    std::string n = "signal " + std::to_string(signal);
    return name ? std::string(name) + " (" + n + ")" : n;
}

}  // namespace validate
