// orvorun: builds patches from scenario files in the simulated host, with
// the project's modules loaded, and prints what happens.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "html.h"
#include "layout.h"
#include "load.h"
#include "orvosim/world.h"
#include "run.h"
#include "scenario.h"
#include "validate.h"

namespace {

// Exit codes.
enum Exit : int {
    // These values are the process's exit status, and print_help tells them again in words, so a
    // change here needs one there too.
    EXIT_OK = 0,
    EXIT_EXPECTATION = 1,  // an expectation or the strict host's checks failed
    EXIT_BAD_INPUT = 2,    // usage, or a scenario that cannot be read or run
    EXIT_MODULE = 3,       // a module could not be loaded
};

// Filled by parse_options; a default-constructed one stands for no arguments, which is how main
// asks module_paths for the default module.
struct Options {
    bool help = false;
    bool trace = false;
    bool check_only = false;
    // Tells an empty list that was given (--host-choices=) from the option's absence, which
    // host_choices alone cannot.
    bool host_choices_given = false;
    std::string host_choices;  // a list name=value,..., or "help"
    std::vector<std::string> modules;
    std::string expect_file;
    std::string html_file;  // the page to write, "" none
    std::vector<std::string> scenarios;
};

constexpr const char *usage_line =
    "usage: orvorun [--trace] [--module PATH]... [--check] [--expect-file FILE]\n"
    "               [--host-choices LIST] [--html FILE] SCENARIO...\n"
    "       orvorun --host-choices help\n"
    "       orvorun validate MODULE... (orvorun validate --help)";

void print_help() {
    std::cout << usage_line << "\n\n"
              << "Runs each scenario against the simulated Orvo host and prints its transcript.\n\n"
              << "  --module PATH       load another module too (repeatable); the project's\n"
              << "                      veskforward is loaded unless a module of the same\n"
              << "                      file name is given\n"
              << "  --trace             add the calls between the modules and the host\n"
              << "  --check             only read and check the scenarios\n"
              << "  --expect-file FILE  the transcript that the one scenario must print;\n"
              << "                      without it, SCENARIO's sibling NAME.expected is used\n"
              << "                      when it exists (orvorun NAME.scn > NAME.expected\n"
              << "                      records one)\n"
              << "  --host-choices LIST run the host under these of its choices, a list\n"
              << "                      name=value,... (after those of ORVOSIM_CHOICES,\n"
              << "                      which any program on the simulated host reads)\n"
              << "  --host-choices help every choice of the host, its values and its default\n"
              << "  --html FILE         also draw the one scenario as a page: the patch, each\n"
              << "                      forwarding object's target as an arrow, and the steps;\n"
              << "                      choosing a step shows the patch after it and lights\n"
              << "                      the way of each message (needs Graphviz's library)\n"
              << "  --help              this text\n\n"
              << "Exit codes: 0 ok; 1 an expectation failed, the host reported misuse or a\n"
              << "problem at the end, or an attribute that the object lacks was named; 2 bad\n"
              << "usage (a host choice or value that does not exist among it), a scenario\n"
              << "file that cannot be read or has a mistake (refused before anything runs),\n"
              << "one that asks for what the run did not make (a box whose creation failed,\n"
              << "an inlet the object lacks: the run stops there), or running out of memory;\n"
              << "3 a module could not be loaded.\n\n"
              << runner::format_text();
}

// Walks the arguments once and stops at the first bad one, so *o may be partly filled when this
// returns false. A repeated --html, --expect-file or --host-choices keeps its last value, while
// --module and scenario paths pile up in order.
bool parse_options(int argc, char **argv, Options *o, std::string *why) {
    for (int k = 1; k < argc; ++k) {
        std::string_view a = argv[k];
        // --name=value is --name value.
        std::optional<std::string_view> given;
        // Splits at the first '=', so --host-choices=a=b gives the name --host-choices and the
        // value a=b. The leading "--" is required, so a scenario path such as x=1.scn stays whole.
        if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string_view::npos) {
            given = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        // Takes the text after '=' if there was one, even when it is empty; otherwise it consumes
        // the next argument by advancing the loop's k, whatever that argument looks like.
        auto value = [&](std::string *into) {
            if (given) {
                *into = std::string(*given);
                return true;
            }
            if (k + 1 >= argc) {
                *why = std::string(a) + " needs a value";
                return false;
            }
            *into = argv[++k];
            return true;
        };
        // An option without a value refuses one, so --trace=0 is an error and does not turn
        // tracing on.
        auto flag = [&](bool *into) {
            if (given) {
                *why = std::string(a) + " takes no value, not " + std::string(*given);
                return false;
            }
            *into = true;
            return true;
        };
        if (a == "--help" || a == "-h") {
            if (!flag(&o->help)) return false;
        } else if (a == "--trace") {
            if (!flag(&o->trace)) return false;
        } else if (a == "--check") {
            if (!flag(&o->check_only)) return false;
        } else if (a == "--module") {
            std::string path;
            if (!value(&path)) return false;
            o->modules.push_back(path);
        } else if (a == "--expect-file") {
            if (!value(&o->expect_file)) return false;
        } else if (a == "--html") {
            if (!value(&o->html_file)) return false;
            // An empty html_file means that no page was asked for, so --html= would otherwise pass
            // without a word and draw nothing.
            if (o->html_file.empty()) {
                *why = "--html needs a file name";
                return false;
            }
        } else if (a == "--host-choices") {
            if (!value(&o->host_choices)) return false;
            o->host_choices_given = true;
        } else if (a.size() > 1 && a.front() == '-') {
            *why = "unknown option " + std::string(a);
            return false;
        } else {
            // A lone "-" lands here too, since the unknown-option test wants more than one
            // character.
            o->scenarios.emplace_back(a);
        }
    }
    // The help requests need no scenario, so they leave before the checks on combinations;
    // run_main answers them before it loads anything.
    if (o->help || o->host_choices == "help") return true;
    if (o->scenarios.empty()) {
        *why = "no scenario given";
        return false;
    }
    // expected_path hands this one file to whichever scenario asks, so several scenarios would
    // each be compared with the same transcript.
    if (!o->expect_file.empty() && o->scenarios.size() != 1) {
        *why = "--expect-file goes with exactly one scenario";
        return false;
    }
    // One file name holds one page: a second scenario's page would go to the same path.
    if (!o->html_file.empty() && o->scenarios.size() != 1) {
        *why = "--html goes with exactly one scenario";
        return false;
    }
    if (!o->html_file.empty() && o->check_only) {
        *why = "--html draws a run, and --check runs nothing";
        return false;
    }
    return true;
}

// The /proc link gives the real location on Linux, even when the program was started through PATH
// or a symlink. Where it cannot be read, argv[0] is resolved against the current folder. The
// error_code overloads keep a failed lookup from throwing.
std::filesystem::path executable_dir(const char *argv0) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) self = std::filesystem::absolute(argv0, ec);
    return self.parent_path();
}

#if defined(ORVORUN_MODULE_FILE_NAME)
// A name set by the build wins over the platform's usual one. The same name is looked for on disk
// and compared with the --module paths, so the two uses cannot drift apart.
constexpr const char *module_file_name = ORVORUN_MODULE_FILE_NAME;
#elif defined(_WIN32)
constexpr const char *module_file_name = "veskforward.dll";
#else
constexpr const char *module_file_name = "veskforward.so";
#endif

// The modules to load: the default one (next to the executable, as
// installed, else where the build put it) and those named with --module.
bool module_paths(const Options &o, const char *argv0, std::vector<std::string> *paths,
                  std::string *why) {
    bool replaced = false;
    for (const std::string &m : o.modules) {
        // Only the last path component counts: where the name is veskforward.so, --module
        // /tmp/veskforward.so takes the default's place, while --module /tmp/other.so is loaded
        // beside it.
        replaced = replaced || std::filesystem::path(m).filename() == module_file_name;
    }
    if (!replaced) {
        // Order is preference: the copy beside the executable is taken before the one at the
        // build's path.
        std::vector<std::filesystem::path> candidates{executable_dir(argv0) / module_file_name};
#if defined(ORVORUN_DEFAULT_MODULE)
        candidates.emplace_back(ORVORUN_DEFAULT_MODULE);
#endif
        bool found = false;
        for (const auto &c : candidates) {
            std::error_code ec;
            // Takes the first candidate that is a regular file. A missing path gives false through
            // the error_code overload, so the search goes on to the next.
            if (!found && std::filesystem::is_regular_file(c, ec)) {
                paths->push_back(c.string());
                found = true;
            }
        }
        // A missing default is an error only when no module was named; with --module given, the
        // run goes ahead with the named ones alone.
        if (!found && o.modules.empty()) {
            *why = std::string(module_file_name) + " was not found";
            for (const auto &c : candidates) *why += (c == candidates.front() ? " at " : " or ") + c.string();
            *why += "; name a module with --module PATH";
            return false;
        }
    }
    // The default, when used, is already in the list, so it is loaded before the named modules,
    // which keep their command-line order.
    paths->insert(paths->end(), o.modules.begin(), o.modules.end());
    return true;
}

// An explicit file is returned without looking for it, so that a wrong name is reported when it is
// read. A sibling is optional: dir/a.scn looks for dir/a.expected, and gives "" when that is no
// regular file.
std::string expected_path(const Options &o, const std::string &scenario) {
    if (!o.expect_file.empty()) return o.expect_file;
    std::filesystem::path p(scenario);
    p.replace_extension(".expected");
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) ? p.string() : std::string();
}

// Drops one '\r' per line, so a file with CRLF endings compares equal to one with LF. A final
// newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// Reads an expected transcript with the scenario file's limit; false with
// the one line that says why it is refused.
bool read_expected(const std::string &path, std::string *text, std::string *why) {
    // Both refusals, a failed read and lone CR line ends, meet in reason and get the same Error
    // form. *text may already be filled when this returns false.
    std::string reason;
    if (runner::read_text_file(path, runner::max_file_bytes, text, &reason)) {
        if (!runner::ends_lines_in_lone_cr(*text)) return true;
        reason = runner::lone_cr_refusal;
    }
    *why = runner::Error{path, 0, reason}.text();
    return false;
}

// Compares a transcript with an expected one; reports the first difference.
bool matches_expected(const std::string &transcript, const std::string &text, const std::string &path,
                      const std::string &scenario) {
    std::vector<std::string> want = lines_of(text), got = lines_of(transcript);
    for (size_t k = 0; k < std::max(want.size(), got.size()); ++k) {
        if (k < want.size() && k < got.size() && want[k] == got[k]) continue;
        std::cerr << scenario << ": the transcript differs from " << path << " at line " << k + 1
                  << "\n  expected: " << (k < want.size() ? want[k] : "(end of transcript)")
                  << "\n  got:      " << (k < got.size() ? got[k] : "(end of transcript)") << "\n";
        return false;
    }
    return true;
}

}  // namespace

// Works in phases, each of which can end the program: options, help, checks on --html and host
// choices, reading of scenarios and expected files, module loading. The scenarios run only after
// these, and from then on problems are gathered in the exit code.
int run_main(int argc, char **argv) {
    Options o;
    std::string why;
    if (!parse_options(argc, argv, &o, &why)) {
        std::cerr << "orvorun: " << why << "\n" << usage_line << "\n(orvorun --help describes the format)\n";
        return EXIT_BAD_INPUT;
    }
    if (o.help) {
        print_help();
        return EXIT_OK;
    }
    if (o.host_choices == "help") {
        std::cout << sim::host_choices_help();
        return EXIT_OK;
    }
    // Tested before the run, so that a page which cannot be made is refused before modules load
    // and scenarios run.
    if (!o.html_file.empty()) {
        std::error_code ec;
        if (!runner::layout_available()) {
            why = runner::layout_missing;
        } else if (std::filesystem::is_directory(o.html_file, ec)) {
            why = o.html_file + ": a directory, not a file";
        }
        // Relies on why still being empty here: parse_options writes it only when it returns
        // false.
        if (!why.empty()) {
            std::cerr << "orvorun: --html: " << why << "\n";
            return EXIT_BAD_INPUT;
        }
    }
    // Kept for every scenario's run, each of which starts with a reset.
    if (o.host_choices_given && !sim::set_reset_host_choices(o.host_choices, &why)) {
        std::cerr << "orvorun: --host-choices: " << why;
        return EXIT_BAD_INPUT;
    }

    // Every scenario is read and checked before anything runs, and so is the
    // transcript that each is to print ("" where there is none; a refused
    // scenario's own NAME.expected is not read).
    std::vector<runner::Scenario> scenarios;
    std::vector<std::string> expected_files, expected_texts;
    bool bad = false;
    // Goes on past a bad scenario, so that one invocation reports the mistakes of them all; bad
    // remembers that there were some.
    for (const std::string &path : o.scenarios) {
        runner::ParseResult parsed = runner::load(path);
        for (const runner::Error &e : parsed.errors) std::cerr << e.text() << "\n";
        bad = bad || !parsed.ok();
        const bool read_expected_file = parsed.ok() || !o.expect_file.empty();
        // Pushed even when parsing failed: the three vectors share the index k, so each scenario
        // must add one entry to each.
        scenarios.push_back(std::move(parsed.scenario));
        expected_files.push_back(read_expected_file ? expected_path(o, path) : std::string());
        expected_texts.emplace_back();
    }
    for (size_t k = 0; k < scenarios.size(); ++k) {
        if (!expected_files[k].empty() && !read_expected(expected_files[k], &expected_texts[k], &why)) {
            std::cerr << why << "\n";
            bad = true;
        }
    }
    if (bad) return EXIT_BAD_INPUT;
    // Comes after the expected files are read, so --check refuses an unreadable one as well.
    if (o.check_only) {
        for (const runner::Scenario &s : scenarios) {
            std::cout << s.file << ": ok, " << s.statements.size() << " statements\n";
        }
        return EXIT_OK;
    }

    std::vector<std::string> modules;
    if (!module_paths(o, argv[0], &modules, &why)) {
        std::cerr << "orvorun: " << why << "\n";
        return EXIT_MODULE;
    }
    // Each path taken from the current folder before any ext_main runs; a
    // class that another module holds already is refused, and so is its module.
    std::vector<std::string> paths;
    for (const std::string &m : modules) paths.push_back(validate::module_path(m));
    for (size_t k = 0; k < modules.size(); ++k) {
        std::vector<std::string> refused;
        // Two ways to fail: false means that the module did not load, while a true return can
        // still leave lines in refused. Those are printed in full before the exit, and later
        // modules are not tried.
        if (!validate::load_guarded(paths[k], "orvorun: " + modules[k], &refused, &why)) {
            std::cerr << "orvorun: cannot load module " << modules[k] << ": " << why << "\n";
            return EXIT_MODULE;
        }
        for (const std::string &line : refused) std::cerr << "orvorun: " << modules[k] << ": " << line << "\n";
        if (!refused.empty()) return EXIT_MODULE;
    }

    int exit_code = EXIT_OK;
    runner::RunOptions run_options;
    run_options.trace = o.trace;
    for (size_t k = 0; k < scenarios.size(); ++k) {
        const runner::Scenario &s = scenarios[k];
        if (scenarios.size() > 1) std::cout << (&s == &scenarios.front() ? "" : "\n") << "== " << s.file << "\n";
        runner::PageRecord page;
        // The hook keeps a pointer to page, which lives for one turn of this loop, while
        // run_options outlives it. This holds because parse_options allows --html with one
        // scenario only, so no later run calls the hook.
        if (!o.html_file.empty()) run_options.on_step = runner::record_steps(s, &page);
        runner::RunResult r = runner::run(s, run_options);
        // A page that cannot be written sets the exit code but does not hide the run: its
        // transcript and failures are still printed below.
        if (!o.html_file.empty() && !runner::write_page(o.html_file, s, r, page, &why)) {
            std::cerr << "orvorun: --html: " << why << "\n";
            exit_code = EXIT_BAD_INPUT;
        }
        std::cout << runner::transcript_text(r.transcript, o.trace);
        // Flushed before the errors go to std::cerr, so the transcript comes ahead of them when
        // both streams share a terminal or file.
        std::cout.flush();
        for (const runner::Error &e : r.failures) std::cerr << e.text() << "\n";
        for (const runner::Error &e : r.input_errors) std::cerr << e.text() << "\n";
        // A skipped scenario is not compared with its expected transcript, which covers a full
        // run, and leaves the exit code as it was.
        if (!r.skipped.empty()) {
            std::cout << "skipped: " << r.skipped << "\n";
            continue;
        }
        // The run stopped partway, so a comparison would only report the missing rest. This code
        // replaces an earlier EXIT_EXPECTATION.
        if (!r.input_errors.empty()) {
            exit_code = EXIT_BAD_INPUT;
            continue;
        }
        bool good = r.failures.empty();
        if (!expected_files[k].empty()) {
            // The text is made again without trace lines, so --trace does not change the verdict.
            // The comparison stands before && good so that a difference is printed even when the
            // run already had failures.
            good = matches_expected(runner::transcript_text(r.transcript, false), expected_texts[k],
                                    expected_files[k], s.file) &&
                   good;
        }
        // Raises the code only from EXIT_OK, so bad input outranks a failed expectation: a
        // failure, then an input error, then a failure gives 1, 2, 2.
        if (!good && exit_code == EXIT_OK) exit_code = EXIT_EXPECTATION;
    }
    return exit_code;
}

int main(int argc, char **argv) {
    try {
        // Only the first argument selects this mode; a scenario file of that name can be given as
        // ./validate.
        if (argc > 1 && std::string_view(argv[1]) == "validate") {
            // The forwarding module as a scenario would load it: one test
            // reaches the object under test through it.
            std::vector<std::string> found;
            std::string why;
            // With default options the list holds at most one path. A failure is no error here:
            // found stays empty, and an empty path is passed on.
            module_paths(Options{}, argv[0], &found, &why);
            // Shifted by one, so that the word validate takes the program name's place in argv.
            return validate::main(argc - 1, argv + 1, {found.empty() ? "" : found.front(), module_file_name});
        }
        return run_main(argc, argv);
    } catch (const std::bad_alloc &) {
        // Nothing is left to report but this: the run cannot go on.
        std::fputs("orvorun: out of memory\n", stderr);
        return EXIT_BAD_INPUT;
    }
}
