// The scenario format: a plain, line-based description of a patch and of the
// events that happen to it, read by orvorun.
//
// One statement per line; blank lines and lines whose first word starts with
// '#' are ignored, and a word starting with '#' ends a statement early (a
// trailing comment). Words are separated by blanks; a word in double quotes
// may hold blanks and the escapes \" and \\. The statements are the entries
// of statement_kinds(); the whole grammar is in format_text() (printed by
// `orvorun --help`).
//
// parse() reads and checks a scenario as a whole before anything runs: every
// mistake comes back with its file and line, and a scenario that parses is
// known to refer only to patchers and boxes that exist at that point.
// Nothing here depends on the simulated host.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runner {

// ------------------------------------------------------------ shown text --

// A byte as a message shows it when it would not show as itself: \xNN.
std::string hex_byte(unsigned char c);
// The length of the UTF-8 sequence at s[i] when it is well formed and shows
// as a visible character (a line break included), else 0.
size_t visible_char_at(std::string_view s, size_t i);

// ----------------------------------------------------------------- atoms --

enum class AtomKind {
    Int,     // 7, -3
    Float,   // 2.5, 1e3, 5.
    Symbol,  // foo, "two words", "5", ""
    Object,  // &ref: the object of a box (or a patcher) of the scenario
    Typed,   // <9>: an atom of type code 9 with value 0 (for odd inputs)
};

struct AtomSpec {
    AtomKind kind = AtomKind::Symbol;
    int64_t i = 0;       // Int
    double f = 0.0;      // Float
    std::string text;    // Symbol: its text; Object: the ref
    int16_t type = 0;    // Typed: the type code

    friend bool operator==(const AtomSpec &, const AtomSpec &) = default;
};

// Reads one word as an atom. quoted words are always symbols. Returns false
// with *why set when the word is malformed (an integer out of range, "&"
// without a ref, a bad type code).
bool parse_atom(std::string_view word, bool quoted, AtomSpec *out, std::string *why);

// The word that reads back as the same atom (symbols quoted when needed).
std::string format_atom(const AtomSpec &a);
// A symbol's text as a scenario word: bare when it would read back as the
// same symbol, else in double quotes with escapes.
std::string quote_symbol(std::string_view text);
// A double in the shortest form that reads back to the same value, always
// with a '.' or an exponent so that it does not read as an integer.
std::string format_float(double f);

// ------------------------------------------------------------ statements --

// Each action names the keyword of the statement that it is read from, which
// leads to that statement's entry in statement_kinds().

// A top-level patcher; it becomes the current patcher.
struct NewPatcher {
    static constexpr std::string_view keyword = "patcher";
    std::string ref;
    std::string title;  // its own name ("" none)
    int inlets = 0;     // inlet boxes added to it
};
// A box holding a subpatcher, in the current patcher. ref names both the box
// and the subpatcher.
struct NewSubpatcher {
    static constexpr std::string_view keyword = "subpatcher";
    std::string ref;
    std::string title;
    std::string varname;
    int inlets = 0;
};
// A box holding a hosting object with count patchers, refs "ref[0]" ...
struct NewHoster {
    static constexpr std::string_view keyword = "hoster";
    std::string ref;
    int count = 0;
    std::string title;
    std::string varname;
};
// Later boxes go into this patcher.
struct EnterPatcher {
    static constexpr std::string_view keyword = "in";
    std::string ref;
};
struct NewBox {
    static constexpr std::string_view keyword = "box";
    std::string ref;
    std::string classname;
    std::vector<AtomSpec> args;
    std::string varname;
};
struct Send {
    static constexpr std::string_view keyword = "send";
    std::string ref;
    int inlet = -1;  // -1: the receiver itself; n: its inlet n
    std::string selector;
    std::vector<AtomSpec> atoms;
};
struct AttrSet {
    static constexpr std::string_view keyword = "attr";
    std::string ref;
    std::string name;
    std::vector<AtomSpec> atoms;
};
struct AttrGet {
    static constexpr std::string_view keyword = "attr";
    std::string ref;
    std::string name;
};
struct DoubleClick {
    static constexpr std::string_view keyword = "dblclick";
    std::string ref;
};
struct Assist {
    static constexpr std::string_view keyword = "assist";
    std::string ref;
    bool inlet = true;  // false: an outlet
    int64_t index = 0;
};
struct DeleteBox {
    static constexpr std::string_view keyword = "delete";
    std::string ref;
};
struct RenameBox {
    static constexpr std::string_view keyword = "rename";
    std::string ref;
    std::string varname;  // "" clears
};
struct SetTitle {
    static constexpr std::string_view keyword = "title";
    std::string ref;
    std::string title;
};
struct Notify {
    static constexpr std::string_view keyword = "notify";
    std::string ref;
    std::string message;
};
struct Service {
    static constexpr std::string_view keyword = "service";
    bool all = false;
};
// The scenario checks the host's own answer to this choice: it runs only
// where the choice has its default value.
struct PinChoice {
    static constexpr std::string_view keyword = "pin";
    std::string name;
};
struct BeginContext {
    static constexpr std::string_view keyword = "context";
    int32_t type = 0;
};
struct EndContext {
    static constexpr std::string_view keyword = "context";
};
struct FailAllocations {
    static constexpr std::string_view keyword = "fail";
    enum class Mode { Nth, Every, Off } mode = Mode::Off;
    uint64_t n = 0;
};
struct Say {
    static constexpr std::string_view keyword = "say";
    std::string text;
};
// A block of consecutive expect lines: together they must equal the output
// lines that the statements since the previous block produced.
struct Expect {
    static constexpr std::string_view keyword = "expect";
    struct Line {
        int line;
        std::string text;
    };
    std::vector<Line> lines;  // empty: "expect nothing"
};

using Action = std::variant<NewPatcher, NewSubpatcher, NewHoster, EnterPatcher, NewBox, Send,
                            AttrSet, AttrGet, DoubleClick, Assist, DeleteBox, RenameBox, SetTitle,
                            Notify, Service, PinChoice, BeginContext, EndContext,
                            FailAllocations, Say, Expect>;

struct Statement {
    int line = 0;        // 1-based line of the statement (of the first expect line of a block)
    std::string source;  // the statement as written, comment stripped, blanks trimmed
    Action action;
};

struct Scenario {
    std::string file;
    std::vector<Statement> statements;
};

// The reader's own state while it reads a line; opaque outside it.
namespace reading {
struct Line;
struct World;
}  // namespace reading

// One kind of statement: everything that the reader, `orvorun --help`, the
// runner's page and the tests know of it comes from its entry, so a new
// statement is one entry (and what the run does with its action).
struct StatementKind {
    std::string_view keyword;
    // Takes the rest of the line as written: a '#' or a quote there is text.
    bool raw_text = false;
    // What follows the keyword, as the help shows it; a '\n' separates the
    // forms of a statement that has several ("N\nevery\noff").
    std::string_view arguments;
    // One line of what it does; backquotes mark code on the page, and --help
    // leaves them out.
    std::string_view help;
    // It checks the transcript rather than acting on the world: a run that
    // changes what the world does (an allocation failing) leaves it out.
    bool expectation = false;
    // The group that --help lists it under.
    std::string_view section;
    // Reads a line of this kind into the scenario; false when the line is
    // wrong (with its mistakes noted on the line).
    bool (*read)(const reading::Line &, reading::World &) = nullptr;
};

// Every kind of statement, in the order that the help and the page list them.
std::span<const StatementKind> statement_kinds();

// The kind of statement that an action was read from.
const StatementKind &kind_of(const Action &action);

// The rows of the statement table in docs/runner.md, one per kind:
// "| `FORM`, `FORM` | HELP |".
std::vector<std::string> statement_table_rows();

// ---------------------------------------------------------------- results --

// A result code of the host's that the transcript names on a "result:" line
// (the host's answer to an attribute setting or a rename that did not
// succeed); a code that is not here prints as its number alone.
struct ResultCode {
    int64_t code;
    std::string_view name;     // the seam's name for it
    std::string_view meaning;  // what it means on a result: line
};
std::span<const ResultCode> result_codes();

// What follows "result: ": "-1 (HOST_FAILED)", or "-7" for a code without a
// name.
std::string result_text(int64_t code);

// The rows of the table of results in docs/runner.md, one per code:
// "| `-1` | `HOST_FAILED` | MEANING |".
std::vector<std::string> result_table_rows();

struct Error {
    std::string file;
    int line = 0;  // 0: the error is about the file as a whole
    std::string what;
    // "file:line: what", or "file: what" without a line; bytes that would not
    // show as themselves (control bytes but line breaks, bytes that are not
    // UTF-8, invisible marks) are written as \xNN.
    std::string text() const;
};

struct ParseResult {
    Scenario scenario;
    // Empty when the scenario is good. At most max_errors mistakes are
    // listed; when there are more, a last error without a line says how many.
    std::vector<Error> errors;
    bool ok() const { return errors.empty(); }
};

// The largest scenario or expected-transcript file that is read.
inline constexpr uint64_t max_file_bytes = uint64_t{16} << 20;
// The most mistakes listed for one file.
inline constexpr size_t max_errors = 20;

// Reads and checks a whole scenario; filename is used in errors only. A
// UTF-8 byte-order mark at the start is skipped. A NUL byte anywhere, or
// another control character outside a quoted word, is one error and the end
// of reading: such a file is not a scenario.
ParseResult parse(std::string_view text, std::string_view filename);

// Whether text's lines end in lone carriage returns (old Mac line ends):
// it holds a carriage return not followed by a line feed, and at least as
// many of them as line feeds. Such a file is refused with the words below.
bool ends_lines_in_lone_cr(std::string_view text);
inline constexpr std::string_view lone_cr_refusal =
    "its lines end in lone carriage returns (old Mac line ends), not in LF or CRLF";

// Reads a whole file of at most limit bytes. Returns false with *why set
// ("a directory, not a file", "larger than ...", "cannot open it: ...") when
// the path is not a regular file, is larger, or cannot be read.
bool read_text_file(const std::string &path, uint64_t limit, std::string *text, std::string *why);

// Reads a scenario file (at most max_file_bytes) and parses it. Whatever
// keeps it from being read, running out of memory included, comes back as
// one error for the file.
ParseResult load(const std::string &path);

// The scenario format, for --help: the statements from statement_kinds().
std::string_view format_text();

}  // namespace runner
