// What the validator finds: each text that the host reports (misuse, and
// the problems that reset() lists) sorted into one kind, and the kinds that
// only the running of a test can show (a crash, an abort, a hang).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace validate {

enum class Kind {
    Crash,
    Abort,
    Hang,
    Misuse,
    Leak,
    OpenContext,
    StaleAttachment,
    FreedWork,
    Overrun,
    Format,
    RoundTrip,   // an attribute that reads back otherwise than it was set
    Allocation,  // a message that allocates every time, when real time is asked for
    // Not a finding: what a test measured, for the summary (the allocations
    // per message of a repeat test).
    Info,
};
constexpr int kKinds = 13;

// Whether a kind is a finding (all but Info).
constexpr bool is_finding(Kind k)
{
    return k != Kind::Info;
}

// What is known of a kind, declared once: the help, the report, the
// summary's headings and the page's tables come from it.
struct KindInfo {
    Kind kind;
    const char *name;     // as a finding line writes it: "open context"
    const char *heading;  // the summary's column: "open"
    const char *saw;      // what the host saw
    const char *cause;    // what a module usually does to make it
    const char *mend;     // and what usually mends it
    const char *code;     // the mend as a line of C against host/host.h
};

const KindInfo &kind_info(Kind k);

// The kind as a finding line writes it: "crash", "open context", ...
const char *kind_name(Kind k);

// The kinds' tables as the page shows them: rows of a Markdown table each,
// "| kind | what the host saw |" and "| kind | usual cause | usual mend |".
std::vector<std::string> kind_rows();
std::vector<std::string> mend_rows();

struct Finding {
    Kind kind;
    std::string detail;
};

// One text from sim::reset() or a misuse report, as a finding. The text is
// made printable (see printable()), and what it quotes of the module (a
// quoted name, a word) is cut as module_text() cuts it.
Finding classify(std::string_view host_text);

// Text fit for one line, as the runner shows a byte in a message: control
// bytes and bytes that are not UTF-8 as \xNN; at most max characters of it
// (an escape counting as its four), the rest cut with "...".
std::string printable(std::string_view text, size_t max = 400);

// Text of the module's own (a class name, a selector, what it wrote) as
// the report shows it: printable, and cut past this many characters.
inline constexpr size_t kModuleTextMax = 200;
std::string module_text(std::string_view text);

// A test's name as the report shows it: each part between slashes (a
// selector, an attribute's name) as module text.
std::string test_text(std::string_view name);

// The characters that printed text takes on a line: the UTF-8 sequences
// in it, as printable() leaves it.
size_t text_width(std::string_view shown);

// The finding with its numbers and addresses taken out, so that the same
// fault met again in another variant of a test (another allocation, another
// serial number) compares equal.
std::string shape(const Finding &f);

// "SIGSEGV (signal 11)", or "signal N" for one without a usual name.
std::string signal_text(int signal);

}  // namespace validate
