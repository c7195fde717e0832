/*
 * Turns scenario text into a list of typed statements, checking names, words and numbers before
 * anything runs. parse goes line by line, finds the keyword in the kinds table and hands a Line
 * and the shared World to that entry's reader, which appends a Statement or reports what is wrong;
 * most mistakes cost one line only, so a single pass can report many. World remembers what earlier
 * lines made and deleted, so lines must be read in file order. The same table feeds error
 * messages, help text and documentation rows. load puts file reading and its size limit in front
 * of parse.
 */
#include "scenario.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "host/host.h"

namespace runner {

// The parameter is unsigned so that the shift gives an index from 0 to 15 for bytes above 0x7f
// too: 0x9c becomes \x9c, from 0x9c >> 4 = 9 and 0x9c & 15 = 12.
std::string hex_byte(unsigned char c) {
    constexpr char digits[] = "0123456789abcdef";
    return {'\\', 'x', digits[c >> 4], digits[c & 15]};
}

// Returns how many bytes the character at i takes when it can be shown as it is, or 0 when the
// caller must escape that byte. The caller must pass i below s.size(), since the first byte is
// read without a check. For "é" (c3 a9) the code is (0x03 << 6) | 0x29 = 0xe9 and the result is 2.
size_t visible_char_at(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // A line break is kept: a message may go on, indented, on a next line.
    if (c < 0x80) return ((c >= 0x20 && c < 0x7f) || c == '\n') ? 1 : 0;
    size_t n = 0;
    uint32_t code = 0;
    // A lead byte of c0 or c1 could only start an overlong form of an ASCII character, so the
    // range begins at c2. That is why the overlong test further down needs to look at three and
    // four bytes only.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        code = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is not valid, and this test must come before the
    // loop, which reads the bytes after the first.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    // The shortest form is the only valid one in UTF-8: e0 80 80 has the right bit pattern but
    // decodes to 0, which is below 0x800, so it is refused here.
    const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    // C1 controls, zero-width and direction marks, the byte-order mark: they
    // would hide in a message.
    const bool invisible = code < 0xa0 || (code >= 0x200b && code <= 0x200f) ||
                           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2060 && code <= 0x2064) ||
                           code == 0xfeff;
    // The upper bound is still needed after the lead byte check: f4 90 80 80 starts with an
    // allowed byte but decodes to 0x110000.
    return (overlong || surrogate || invisible || code > 0x10ffff) ? 0 : n;
}

namespace {

// ----------------------------------------------------------------- words --

struct Word {
    // For a quoted word this is the text between the quotes with its escapes resolved, so the
    // quotes themselves can no longer be seen in it.
    std::string text;
    // Kept because quoting changes the meaning of the same text: 5 is an integer and "5" a symbol,
    // @name starts an option and "@name" is an argument.
    bool quoted = false;
};

// Counting the carriage return as a blank is what makes CRLF files work: parse cuts lines at the
// line feed, and the '\r' left at the end is then trimmed or skipped like a space.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A byte that text has no business holding; tab and carriage return are
// blanks.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\r') || c == 0x7f; }

// Text as a message shows it: every byte that would not show as itself,
// but for line breaks, is written \xNN.
std::string shown(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = visible_char_at(s, i);
        if (n == 0) {
            out += hex_byte(static_cast<unsigned char>(s[i]));
            // After a byte that does not decode, only that one byte is skipped, so a valid
            // character right behind it is still shown as itself.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// A word quoted for a message, shortened when long so that one message
// stays one readable line.
std::string quoted_word(std::string_view s) {
    constexpr size_t longest = 64;
    std::string q = "'";
    if (s.size() <= longest) {
        q.append(s);
    } else {
        // The cut starts at 60 bytes, so that with the three dots the text stays within 64. The
        // loop then steps back while the first byte to be dropped is a UTF-8 continuation byte, so
        // a multi-byte character is left out whole and not split.
        size_t cut = longest - 4;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xc0) == 0x80) --cut;
        q.append(s.substr(0, cut)).append("...");
    }
    q += '\'';
    return q;
}

// Where a line holds a byte that no scenario holds: a NUL anywhere, another
// control character outside a quoted word. literal: the line's text is
// taken as written (say, expect), so it has no quoted words. npos if none.
size_t forbidden_byte(std::string_view line, bool literal) {
    // This scan follows the same word and quote rules as split_words, but it runs before the line
    // is split, because a raw-text line is not split at all. A change to how quotes or comments
    // begin has to be made in both places.
    bool quoted = false, word_start = true;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == 0) return i;
        if (quoted) {
            // An escaped character is jumped over so that \" does not end the quoted word. A NUL
            // after the backslash is not jumped over; the next round finds and reports it.
            if (c == '\\' && i + 1 < line.size() && line[i + 1] != '\0') {
                ++i;
            } else if (c == '"') {
                quoted = false;
                // The character after a closing quote does not start a word, so a '#' or '"' right
                // there opens neither a comment nor another quoted word; split_words refuses such
                // a line later.
                word_start = false;
            }
            continue;
        }
        if (is_control(c)) return i;
        // Inside a comment a '"' must not open a quoted word, or control characters after it would
        // pass unnoticed. Setting literal turns both tests off for the rest of the line.
        if (!literal && word_start && c == '#') literal = true;  // a comment, to the line's end
        if (!literal && word_start && c == '"') quoted = true;
        word_start = is_blank(line[i]);
    }
    return std::string_view::npos;
}

// The result is a view into the caller's text, not a copy, so it lasts only as long as that text
// does.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits a line into words. An unquoted word that starts with '#' ends the
// line (a comment). *comment_at receives where the statement's text ends.
bool split_words(std::string_view line, std::vector<Word> *words, size_t *comment_at,
                 std::string *why) {
    // Words found before an error stay in *words, so the caller has to drop the line when the
    // result is false. A blank or pure comment line succeeds with no words.
    size_t i = 0;
    *comment_at = line.size();
    while (i < line.size()) {
        if (is_blank(line[i])) {
            ++i;
            continue;
        }
        Word w;
        // This point is reached only at the start of a word, so a '#' in the middle, as in a#b, is
        // an ordinary character.
        if (line[i] == '#') {
            *comment_at = i;
            return true;
        }
        if (line[i] == '"') {
            w.quoted = true;
            size_t j = i + 1;
            bool closed = false;
            while (j < line.size()) {
                char c = line[j];
                if (c == '\\') {
                    // The length test comes first so that a backslash at the very end of the line
                    // is reported as a bad escape and the byte after the line is not read.
                    if (j + 1 >= line.size() || (line[j + 1] != '"' && line[j + 1] != '\\')) {
                        *why = "unknown escape in quoted word (only \\\" and \\\\ are known)";
                        return false;
                    }
                    w.text += line[j + 1];
                    j += 2;
                    continue;
                }
                if (c == '"') {
                    closed = true;
                    ++j;
                    break;
                }
                w.text += c;
                ++j;
            }
            if (!closed) {
                *why = "quoted word is not closed (a '\"' is missing)";
                return false;
            }
            // Without this, "a"b would silently become two words.
            if (j < line.size() && !is_blank(line[j])) {
                *why = "a quoted word must be followed by a blank";
                return false;
            }
            i = j;
        } else {
            size_t j = i;
            while (j < line.size() && !is_blank(line[j])) {
                if (line[j] == '"') {
                    *why = "a '\"' inside a word (quote the whole word)";
                    return false;
                }
                ++j;
            }
            w.text = std::string(line.substr(i, j - i));
            i = j;
        }
        // A quoted word with nothing in it is pushed too, as an empty Word; rename and title
        // depend on that to receive "" as an argument.
        words->push_back(std::move(w));
    }
    return true;
}

// ----------------------------------------------------------------- atoms --

bool parse_int64(std::string_view s, int64_t *out, bool *out_of_range) {
    *out_of_range = false;
    // Returning true means that the word has the form of an integer, not that *out holds its
    // value: when *out_of_range is set, *out was not written. Every caller must test the flag
    // before it uses the number.
    std::string_view digits = s;
    // std::from_chars takes no leading '+', so it is removed here. The test after it refuses
    // "+-5", which would otherwise read as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return false;
    }
    if (digits.empty() || (digits.front() == '-' && digits.size() < 2)) return false;
    // The digits are checked before the conversion so that an overlong number is told apart from a
    // word that merely starts with digits: 12abc is not an integer and goes on to be a symbol,
    // while 9223372036854775808 is an integer that does not fit.
    for (size_t k = (digits.front() == '-') ? 1 : 0; k < digits.size(); ++k) {
        if (digits[k] < '0' || digits[k] > '9') return false;
    }
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    if (ec == std::errc::result_out_of_range) {
        *out_of_range = true;
        return true;
    }
    return ec == std::errc() && ptr == digits.data() + digits.size();
}

enum class Range { Fits, TooLarge, TooSmall };

// A float is a word of digits with a '.' or an exponent: 2.5, -.5, 5., 1e3.
// *range: whether a double holds it; one too large would read as infinity,
// one too small (but not zero) as zero.
bool parse_double(std::string_view s, double *out, Range *range) {
    *range = Range::Fits;
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    bool digit = false, point = false, exponent = false, nonzero = false;
    for (size_t k = 0; k < body.size(); ++k) {
        char c = body[k];
        if (c >= '0' && c <= '9') {
            digit = true;
            // Only digits before the exponent count, since they decide whether a zero was written:
            // 0e5 and 0.0e-999 are true zeros, while 1e-999 is a nonzero number that a double
            // cannot hold.
            nonzero = nonzero || (c != '0' && !exponent);
        } else if (c == '.' && !point && !exponent) {
            point = true;
        } else if ((c == 'e' || c == 'E') && digit && !exponent) {
            exponent = true;
            // The sign is stepped over together with the 'e', and the next test then wants at
            // least one more character, so 1e and 1e+ are not floats. The loop goes on to check
            // that the rest is digits.
            if (k + 1 < body.size() && (body[k + 1] == '+' || body[k + 1] == '-')) ++k;
            if (k + 1 >= body.size()) return false;
        } else {
            // Refusing every other letter also keeps "inf" and "nan", which std::from_chars would
            // accept, as plain symbols.
            return false;
        }
    }
    // At least one digit is needed, so "." and "-" stay symbols, and a point or an exponent is
    // needed, so 12 is left to parse_int64.
    if (!digit || (!point && !exponent)) return false;
    std::string_view num = s;
    if (!num.empty() && num.front() == '+') num.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), *out);
    // std::from_chars reports the same error for too large and too small and leaves *out alone, so
    // strtod supplies a value to judge by: 1e999 gives infinity, hence TooLarge, and 1e-999 gives
    // 0 with nonzero set, hence TooSmall.
    if (ec == std::errc::result_out_of_range) {
        // A subnormal is still the number written; only infinity and a zero
        // that was not written are refused.
        *out = std::strtod(std::string(num).c_str(), nullptr);
    } else if (ec != std::errc() || ptr != num.data() + num.size()) {
        return false;
    }
    if (std::isinf(*out)) *range = Range::TooLarge;
    if (*out == 0.0 && nonzero) *range = Range::TooSmall;
    if (*range != Range::Fits) *out = 0.0;
    return true;
}

bool is_ref_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Neither ':' nor '[' may occur in a name, so that NAME:INLET in a send and NAME[0] for a hosted
// patcher can be taken apart without doubt.
bool is_ref_char(char c) {
    return is_ref_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A ref that the scenario may define: a letter or '_', then letters, digits,
// '_', '.', '-'.
bool is_plain_ref(std::string_view s) {
    if (s.empty() || !is_ref_start(s.front())) return false;
    for (char c : s) {
        if (!is_ref_char(c)) return false;
    }
    return true;
}

// A ref as used: a plain ref, or "ref[index]" for a hosted patcher.
bool is_ref(std::string_view s) {
    size_t open = s.find('[');
    if (open == std::string_view::npos) return is_plain_ref(s);
    // A '[' was found, so s is not empty and back() is valid. The second test refuses empty
    // brackets: for "a[]", open is 1 and 3 > 2 holds, while for "a[0]" 3 > 3 does not.
    if (s.back() != ']' || open + 2 > s.size() - 1) return false;
    std::string_view index = s.substr(open + 1, s.size() - open - 2);
    // Only the form is checked here. "h[00]" or an index past the hoster's count passes, and
    // use_ref then refuses it because no entity has that name.
    for (char c : index) {
        if (c < '0' || c > '9') return false;
    }
    return is_plain_ref(s.substr(0, open));
}

// Words of their own for the floats that no number reads as.
constexpr std::pair<std::string_view, double> special_floats[] = {
    {"<inf>", std::numeric_limits<double>::infinity()},
    {"<-inf>", -std::numeric_limits<double>::infinity()},
    {"<nan>", std::numeric_limits<double>::quiet_NaN()},
};

}  // namespace

// Decides the kind of an atom by trying the forms in a fixed order: quoted text, integer, float,
// &ref, <...>, and a symbol for the rest. *why is written only when the result is false, which
// happens for a word that clearly belongs to one form but is wrong in it; such a word does not
// fall back to being a symbol.
bool parse_atom(std::string_view word, bool quoted, AtomSpec *out, std::string *why) {
    *out = AtomSpec{};
    if (quoted) {
        out->kind = AtomKind::Symbol;
        out->text = std::string(word);
        return true;
    }
    bool out_of_range = false;
    int64_t n = 0;
    if (parse_int64(word, &n, &out_of_range)) {
        // An integer that does not fit must stop here. Were it passed on, it would end up as a
        // symbol, since parse_double wants a point or an exponent.
        if (out_of_range) {
            *why = "integer " + quoted_word(word) + " does not fit in 64 bits";
            return false;
        }
        out->kind = AtomKind::Int;
        out->i = n;
        return true;
    }
    double f = 0.0;
    Range range = Range::Fits;
    if (parse_double(word, &f, &range)) {
        if (range != Range::Fits) {
            *why = "float " + quoted_word(word) +
                   (range == Range::TooLarge ? " is too large for a double"
                                             : " is too small for a double (it would read as 0)");
            return false;
        }
        out->kind = AtomKind::Float;
        out->f = f;
        return true;
    }
    if (!word.empty() && word.front() == '&') {
        std::string_view ref = word.substr(1);
        if (!is_ref(ref)) {
            *why = quoted_word(word) + " is not an object reference (write &ref, or quote it)";
            return false;
        }
        out->kind = AtomKind::Object;
        out->text = std::string(ref);
        return true;
    }
    if (!word.empty() && word.front() == '<') {
        // The named floats come before the type codes because they share the leading '<';
        // otherwise <inf> would be refused as a type code that is not a number.
        for (const auto &[name, value] : special_floats) {
            if (word == name) {
                out->kind = AtomKind::Float;
                out->f = value;
                return true;
            }
        }
        int64_t code = 0;
        bool big = false;
        // The length test refuses "<" and "<>" and keeps the substr length from wrapping around:
        // for "<5>" it is 3 - 2 = 1. The upper bound of 32767 is the largest int16_t, so the cast
        // below keeps the value.
        if (word.size() < 3 || word.back() != '>' ||
            !parse_int64(word.substr(1, word.size() - 2), &code, &big) || big || code < 0 ||
            code > 32767) {
            *why = quoted_word(word) + " is not a typed atom (write <N> with N from 0 to 32767, or quote it)";
            return false;
        }
        out->kind = AtomKind::Typed;
        out->type = static_cast<int16_t>(code);
        return true;
    }
    out->kind = AtomKind::Symbol;
    out->text = std::string(word);
    return true;
}

// Writes a symbol so that reading it back gives the same symbol, with quotes only where they are
// needed: foo stays foo, while 5, an empty text and "two words" get quotes. A text starting with
// '#' or '@' is quoted because it would be read as a comment or an option.
std::string quote_symbol(std::string_view text) {
    bool bare = !text.empty() && text.front() != '&' && text.front() != '<' &&
                text.front() != '#' && text.front() != '@';
    for (char c : text) {
        if (is_blank(c) || c == '"' || c == '\\' || c == '\n') bare = false;
    }
    if (bare) {
        AtomSpec a;
        std::string why;
        // Asking the parser itself keeps the two in step: 2.5 comes back as a float, and an
        // integer too long for 64 bits is refused, so both are written in quotes.
        bare = parse_atom(text, false, &a, &why) && a.kind == AtomKind::Symbol;
    }
    if (bare) return std::string(text);
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    q += '"';
    return q;
}

std::string format_float(double f) {
    // The table is used by position here: index 0 is <inf>, 1 is <-inf> and 2 is <nan>, so its
    // rows must keep that order.
    if (std::isnan(f)) return std::string(special_floats[2].first);
    if (std::isinf(f)) return std::string(special_floats[f > 0 ? 0 : 1].first);
    std::array<char, 64> buf{};
    // Without a format argument std::to_chars writes the shortest text that reads back as the same
    // double, which is what makes transcript lines stable; 64 characters are more than that ever
    // needs.
    auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f);
    std::string s = (ec == std::errc()) ? std::string(buf.data(), ptr) : std::string("nan");
    // The value 5.0 comes out as "5", which would read back as an integer, so ".0" is added. A
    // text with a point or an exponent, such as 1e+20, is a float already.
    if (std::isfinite(f) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// The counterpart of parse_atom: the text of each kind is in the form that parse_atom reads as
// that kind.
std::string format_atom(const AtomSpec &a) {
    switch (a.kind) {
    case AtomKind::Int: return std::to_string(a.i);
    case AtomKind::Float: return format_float(a.f);
    case AtomKind::Symbol: return quote_symbol(a.text);
    case AtomKind::Object: return "&" + a.text;
    case AtomKind::Typed: return "<" + std::to_string(a.type) + ">";
    }
    return {};
}

std::string Error::text() const {
    std::string t = shown(file);
    if (line > 0) t.append(":").append(std::to_string(line));
    return t.append(": ").append(shown(what));
}

// ------------------------------------------------------------- checking --

namespace reading {

// What the scenario has made so far, to check every reference before
// anything runs.
enum class Kind { Patcher, Box, Subpatcher, Hoster, Hosted };

// An entity is not removed when it is deleted, only marked, so that a later use of the name can
// say on which line it went. It is replaced when the name is made again.
struct Entity {
    Kind kind = Kind::Box;
    std::string container;  // the patcher that holds a box; the hoster of a hosted patcher
    int line = 0;           // where it was made
    bool alive = true;
    // Meaningful only while alive is false.
    int deleted_line = 0;
};

struct World {
    // Keyed by the ref as scenarios write it, so the patchers of a hoster have entries of their
    // own, such as "h[0]".
    std::map<std::string, Entity> entities;
    // What was made in each container, so that a deletion reaches what it
    // takes along without looking at anything else. A name may stay listed
    // after it was deleted and made again elsewhere: its entity's container
    // is what counts.
    std::map<std::string, std::vector<std::string>> inside;
    // It may name a patcher that has been deleted since, because kill does not touch it;
    // need_current is the check to make before anything is put in it.
    std::string current;  // the current patcher, "" before the first
    // Points into the result that parse is building. read_expect looks at the last statement
    // through it to continue a block.
    std::vector<Statement> *statements = nullptr;  // what was read so far
};

// One line being read.
struct Line {
    int number = 0;
    // source and rest are views into the text given to parse, so whatever a Statement keeps must
    // be copied into a std::string.
    std::string_view source;   // as written, blanks trimmed; without its comment unless raw
    std::vector<Word> words;   // the keyword alone when the statement takes raw text
    std::string_view rest;     // raw text: what follows the keyword, blanks trimmed
    std::vector<std::string> *errors = nullptr;  // what is wrong with it

    // It can be const because the list of errors belongs to the caller and is only pointed to. One
    // line may report several mistakes.
    void fail(std::string what) const { errors->push_back(std::move(what)); }
    bool failed() const { return !errors->empty(); }
    size_t size() const { return words.size(); }
    const Word &operator[](size_t k) const { return words[k]; }
};

}  // namespace reading

namespace {

using reading::Entity;
using reading::Kind;
using reading::Line;
using reading::World;

// A subpatcher counts both as a patcher and as a box: 'in' can enter it and 'delete' can remove
// it. A hoster is only a box, and its hosted patchers are only patchers, so they are entered one
// by one and deleted with the hoster.
bool is_patcher_kind(Kind k) { return k == Kind::Patcher || k == Kind::Subpatcher || k == Kind::Hosted; }
bool is_box_kind(Kind k) { return k == Kind::Box || k == Kind::Subpatcher || k == Kind::Hoster; }

// Positional words and @options of a statement. Options come after the
// positional words; each takes one value.
struct Options {
    // The pointers refer to the words of the Line, so that vector must not change while an Options
    // is in use.
    std::vector<const Word *> positional;
    std::map<std::string, const Word *> values;
};

bool split_options(const Line &l, size_t from, std::initializer_list<std::string_view> allowed,
                   Options *out) {
    size_t k = from;
    // A quoted word that begins with '@' does not end the arguments, which is how such a text can
    // be passed to a box.
    while (k < l.size() && !(!l[k].quoted && !l[k].text.empty() && l[k].text.front() == '@')) {
        out->positional.push_back(&l[k]);
        ++k;
    }
    bool good = true;
    while (k < l.size()) {
        const Word &opt = l[k];
        bool known = false;
        for (std::string_view a : allowed) known = known || opt.text == a;
        // Once the first option has been seen, each place where an option may stand must hold one:
        // in "box a value @name x 5" the 5 is refused here.
        if (opt.quoted || opt.text.empty() || opt.text.front() != '@') {
            l.fail("unexpected " + quoted_word(opt.text) +
                   " among the options (arguments come before the options)");
            return false;
        }
        if (!known) {
            std::string list;
            for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
            l.fail("unknown option " + quoted_word(opt.text) +
                   (list.empty() ? std::string(" (this statement takes none)")
                                 : " (known here: " + list + ")") +
                   "; to pass it as an argument, quote it: \"" + opt.text + "\"");
            return false;
        }
        // The next word is taken as the value whatever it looks like, so "@title @name" sets the
        // title to "@name".
        if (k + 1 >= l.size()) {
            l.fail("option " + quoted_word(opt.text) + " needs a value");
            return false;
        }
        // A repeated option is reported but reading goes on, so that other mistakes further along
        // the same line are found too; the result is false all the same.
        if (out->values.count(opt.text)) {
            l.fail("option " + quoted_word(opt.text) + " is given twice");
            good = false;
        }
        out->values[opt.text] = &l[k + 1];
        k += 2;
    }
    return good;
}

bool read_count(const Line &l, const Word *w, std::string_view what, int64_t lo, int64_t hi,
                int64_t *out) {
    bool big = false;
    // The parts run in this order because *out has a value only if parse_int64 succeeded without
    // overflow. A quoted number is refused because it is a symbol. On failure *out may hold the
    // refused number.
    if (w->quoted || !parse_int64(w->text, out, &big) || big || *out < lo || *out > hi) {
        l.fail(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
               std::to_string(hi) + ", not " + quoted_word(w->text));
        return false;
    }
    return true;
}

bool read_atoms(const Line &l, size_t from, size_t to, std::vector<AtomSpec> *out) {
    bool good = true;
    for (size_t k = from; k < to; ++k) {
        AtomSpec a;
        std::string why;
        if (!parse_atom(l[k].text, l[k].quoted, &a, &why)) {
            // A bad atom is skipped and the rest are still read, so each bad one on the line gets
            // a message. *out is then incomplete, and the false result tells the caller not to use
            // it.
            l.fail(why);
            good = false;
            continue;
        }
        out->push_back(std::move(a));
    }
    return good;
}

// The same reading for the arguments that split_options has separated from the options, which are
// reached through pointers and not by their place in the line.
bool read_atoms(const Line &l, const std::vector<const Word *> &words, size_t from,
                std::vector<AtomSpec> *out) {
    bool good = true;
    for (size_t k = from; k < words.size(); ++k) {
        AtomSpec a;
        std::string why;
        if (!parse_atom(words[k]->text, words[k]->quoted, &a, &why)) {
            l.fail(why);
            good = false;
            continue;
        }
        out->push_back(std::move(a));
    }
    return good;
}

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Patcher: return "patcher";
    case Kind::Box: return "box";
    case Kind::Subpatcher: return "subpatcher";
    case Kind::Hoster: return "hoster";
    case Kind::Hosted: return "hosted patcher";
    }
    return "?";
}

// Looks a ref up and checks that it exists, is alive and (when a test is
// given) of a fitting kind.
const Entity *use_ref(const Line &l, const World &w, std::string_view ref, bool (*fits)(Kind),
                      std::string_view wanted) {
    // The tests go from form to existence to life to kind, so that the message names the first
    // thing that is wrong. A null fits accepts an entity of whatever kind.
    if (!is_ref(ref)) {
        l.fail(quoted_word(ref) + " is not a name of a patcher or box (names start with a letter or '_')");
        return nullptr;
    }
    auto it = w.entities.find(std::string(ref));
    if (it == w.entities.end()) {
        l.fail("no patcher or box is called " + quoted_word(ref));
        return nullptr;
    }
    const Entity &e = it->second;
    if (!e.alive) {
        l.fail(quoted_word(ref) + " was deleted on line " + std::to_string(e.deleted_line));
        return nullptr;
    }
    if (fits && !fits(e.kind)) {
        l.fail(quoted_word(ref) + " is a " + kind_name(e.kind) + ", not " + std::string(wanted));
        return nullptr;
    }
    return &e;
}

bool check_atom_refs(const Line &l, const World &w, const std::vector<AtomSpec> &atoms) {
    bool good = true;
    // All atoms are checked even after one has failed, so a line with two unknown &refs reports
    // both.
    for (const AtomSpec &a : atoms) {
        if (a.kind == AtomKind::Object && !use_ref(l, w, a.text, nullptr, {})) good = false;
    }
    return good;
}

void make(World &w, const std::string &ref, Entity e) {
    // The container has to be read before e is moved from in the next line. Nothing is checked
    // here; read_hoster calls this directly because names such as "h[0]" would fail the test for
    // plain names in define_ref.
    if (!e.container.empty()) w.inside[e.container].push_back(ref);
    w.entities[ref] = std::move(e);
}

// A new ref must be free: never used, or its holder deleted.
bool define_ref(const Line &l, World &w, const std::string &ref, Entity e) {
    // The stricter test is meant here: a scenario may use "h[0]" but not define it, since hosted
    // patchers come into being with their hoster.
    if (!is_plain_ref(ref)) {
        l.fail(quoted_word(ref) +
               " cannot name a patcher or box (use a letter or '_', then letters, digits, '_', '.', '-')");
        return false;
    }
    auto it = w.entities.find(ref);
    // Only a living holder blocks the name. After a deletion the same name can be given again, and
    // make overwrites the dead entry.
    if (it != w.entities.end() && it->second.alive) {
        l.fail(quoted_word(ref) + " is defined already, on line " + std::to_string(it->second.line));
        return false;
    }
    make(w, ref, std::move(e));
    return true;
}

bool need_current(const Line &l, const World &w) {
    if (w.current.empty()) {
        l.fail("no patcher to put it in yet (start with 'patcher NAME')");
        return false;
    }
    // at() finds an entry because current is only ever set to a ref that was just defined or
    // looked up, and entries stay in the map after a deletion.
    const Entity &e = w.entities.at(w.current);
    if (!e.alive) {
        l.fail("the current patcher " + quoted_word(w.current) + " was deleted on line " +
               std::to_string(e.deleted_line) + " (choose another with 'in NAME')");
        return false;
    }
    return true;
}

void kill(World &w, const std::string &ref, int line) {
    // Everything inside goes with it: boxes of a subpatcher, patchers of a
    // hoster, and what those hold, to any depth. Each one is looked at once,
    // with the list of what it held.
    const auto die = [&](Entity &e) {
        e.alive = false;
        e.deleted_line = line;
    };
    die(w.entities.at(ref));
    // The names still to be visited are kept in a list and not in recursive calls, so deep nesting
    // in a scenario cannot use up the call stack.
    std::vector<std::string> dying{ref};
    while (!dying.empty()) {
        const std::string name = std::move(dying.back());
        dying.pop_back();
        auto held = w.inside.find(name);
        if (held == w.inside.end()) continue;
        for (std::string &inner : held->second) {
            Entity &i = w.entities.at(inner);
            // Skips names that no longer belong here. If box b was made in p, deleted, and made
            // again in q, then p's list still has b while its container is now q, so deleting p
            // leaves it alive. A name made twice in the same container is listed twice, and the
            // second visit finds it dead.
            if (!i.alive || i.container != name) continue;
            die(i);
            // The name can be moved out of the list because the whole list is erased right after
            // the loop.
            dying.push_back(std::move(inner));
        }
        // Whatever is made under this name again starts with nothing inside.
        w.inside.erase(held);
    }
}

bool need_words(const Line &l, size_t lo, size_t hi, std::string_view form) {
    // The keyword is counted as well, so a statement with one argument asks for 2 to 2.
    if (l.size() < lo || l.size() > hi) {
        l.fail("expected: " + std::string(form));
        return false;
    }
    return true;
}

// ------------------------------------------------------------ statements --

// Reads KEYWORD WORD... [@option VALUE]... with between lo and hi words
// before the options.
bool read_form(const Line &l, std::string_view form, std::initializer_list<std::string_view> allowed,
               size_t lo, size_t hi, Options *o) {
    // Starts at word 1, after the keyword, so lo and hi count the positional words without it,
    // unlike the bounds of need_words.
    if (!split_options(l, 1, allowed, o)) return false;
    if (o->positional.size() < lo || o->positional.size() > hi) {
        l.fail("expected: " + std::string(form));
        return false;
    }
    return true;
}

std::string option_text(const Options &o, const std::string &name) {
    auto it = o.values.find(name);
    // An option that is missing and one given as "" both come out empty, so readers cannot tell
    // them apart.
    return it == o.values.end() ? std::string() : it->second->text;
}

bool option_inlets(const Line &l, const Options &o, int *inlets) {
    auto it = o.values.find("@inlets");
    // Without the option *inlets keeps the value that the action starts with, and that is a
    // success.
    if (it == o.values.end()) return true;
    int64_t n = 0;
    if (!read_count(l, it->second, "@inlets", 0, 64, &n)) return false;
    *inlets = static_cast<int>(n);
    return true;
}

std::optional<Action> read_patcher(const Line &l, World &w) {
    Options o;
    if (!read_form(l, "patcher NAME [@title TITLE] [@inlets N]", {"@title", "@inlets"}, 1, 1, &o))
        return std::nullopt;
    NewPatcher a;
    a.ref = o.positional[0]->text;
    a.title = option_text(o, "@title");
    if (!option_inlets(l, o, &a.inlets)) return std::nullopt;
    // Defining the name is the last step that can fail, so a line with a mistake leaves no entity
    // behind. The other readers that make something keep to the same order.
    if (!define_ref(l, w, a.ref, Entity{Kind::Patcher, {}, l.number})) return std::nullopt;
    w.current = a.ref;
    return a;
}

std::optional<Action> read_subpatcher(const Line &l, World &w) {
    Options o;
    if (!read_form(l, "subpatcher NAME [@title TITLE] [@name VARNAME] [@inlets N]",
                   {"@title", "@name", "@inlets"}, 1, 1, &o))
        return std::nullopt;
    NewSubpatcher a;
    a.ref = o.positional[0]->text;
    a.title = option_text(o, "@title");
    a.varname = option_text(o, "@name");
    if (!option_inlets(l, o, &a.inlets) || !need_current(l, w)) return std::nullopt;
    // Unlike a top-level patcher, a subpatcher does not become the current one: the boxes that
    // follow still go beside it until an 'in' enters it.
    if (!define_ref(l, w, a.ref, Entity{Kind::Subpatcher, w.current, l.number})) return std::nullopt;
    return a;
}

std::optional<Action> read_hoster(const Line &l, World &w) {
    Options o;
    if (!read_form(l, "hoster NAME COUNT [@title TITLE] [@name VARNAME]", {"@title", "@name"}, 2, 2, &o))
        return std::nullopt;
    NewHoster a;
    a.ref = o.positional[0]->text;
    int64_t n = 0;
    if (!read_count(l, o.positional[1], "the number of hosted patchers", 1, 64, &n)) return std::nullopt;
    a.count = static_cast<int>(n);
    a.title = option_text(o, "@title");
    a.varname = option_text(o, "@name");
    if (!need_current(l, w)) return std::nullopt;
    if (!define_ref(l, w, a.ref, Entity{Kind::Hoster, w.current, l.number})) return std::nullopt;
    // The hosted patchers are registered as things inside the hoster, so references to them can be
    // checked and kill takes them along. A count of 2 makes "h[0]" and "h[1]".
    for (int k = 0; k < a.count; ++k) {
        make(w, a.ref + "[" + std::to_string(k) + "]", Entity{Kind::Hosted, a.ref, l.number});
    }
    return a;
}

std::optional<Action> read_in(const Line &l, World &w) {
    if (!need_words(l, 2, 2, "in PATCHER")) return std::nullopt;
    if (!use_ref(l, w, l[1].text, is_patcher_kind, "a patcher")) return std::nullopt;
    w.current = l[1].text;
    return EnterPatcher{l[1].text};
}

std::optional<Action> read_box(const Line &l, World &w) {
    Options o;
    if (!read_form(l, "box NAME CLASS [ARGUMENT...] [@name VARNAME]", {"@name"}, 2, SIZE_MAX, &o))
        return std::nullopt;
    NewBox a;
    a.ref = o.positional[0]->text;
    a.classname = o.positional[1]->text;
    // Reachable only with a quoted "", since an unquoted word has at least one character.
    if (a.classname.empty()) {
        l.fail("the class name is empty");
        return std::nullopt;
    }
    a.varname = option_text(o, "@name");
    if (!read_atoms(l, o.positional, 2, &a.args)) return std::nullopt;
    // The arguments are checked before the box's own name is defined, so a box cannot refer to
    // itself: in "box a value &a" the name a is still unknown, unless an earlier box of that name
    // is gone, when the message says that it was deleted.
    if (!need_current(l, w) || !check_atom_refs(l, w, a.args)) return std::nullopt;
    if (!define_ref(l, w, a.ref, Entity{Kind::Box, w.current, l.number})) return std::nullopt;
    return a;
}

// The message of a send: a selector and atoms, or atoms alone, which make an
// int, float or list message as a message box would.
bool read_message(const Line &l, size_t from, std::string *selector, std::vector<AtomSpec> *atoms) {
    std::vector<AtomSpec> all;
    if (!read_atoms(l, from, l.size(), &all)) return false;
    if (all.empty()) {
        l.fail("a message is missing");
        return false;
    }
    const AtomSpec &first = all.front();
    // A leading symbol is the selector and the rest its atoms: "set 5" gives set with one atom.
    // Otherwise the selector follows from the atoms: 5 gives int, 2.5 gives float, 1 2 gives list,
    // and so does a single &ref or typed atom.
    if (first.kind == AtomKind::Symbol) {
        *selector = first.text;
        atoms->assign(all.begin() + 1, all.end());
    } else if (all.size() == 1 && first.kind == AtomKind::Int) {
        *selector = "int";
        *atoms = std::move(all);
    } else if (all.size() == 1 && first.kind == AtomKind::Float) {
        *selector = "float";
        *atoms = std::move(all);
    } else {
        *selector = "list";
        *atoms = std::move(all);
    }
    return true;
}

std::optional<Action> read_send(const Line &l, World &w) {
    if (l.size() < 3) {
        l.fail("expected: send NAME[:INLET] MESSAGE...");
        return std::nullopt;
    }
    Send a;
    std::string target = l[1].text;
    // A name cannot hold a colon, so whatever follows the last one must be the inlet. Without a
    // colon the action keeps its default inlet.
    size_t colon = target.rfind(':');
    if (colon != std::string::npos) {
        int64_t n = 0;
        bool big = false;
        std::string_view index = std::string_view(target).substr(colon + 1);
        // An empty index, as in "fwd:", fails parse_int64 first, so front() is not reached with
        // nothing to read. The signs need a test of their own because parse_int64 accepts them and
        // "-0" would pass as inlet 0.
        if (!parse_int64(index, &n, &big) || big || n < 0 || n > 1024 || index.front() == '+' ||
            index.front() == '-') {
            l.fail("the inlet in " + quoted_word(target) + " must be a number from 0 to 1024");
            return std::nullopt;
        }
        a.inlet = static_cast<int>(n);
        target.resize(colon);
    }
    a.ref = target;
    if (!use_ref(l, w, a.ref, nullptr, {})) return std::nullopt;
    if (!read_message(l, 2, &a.selector, &a.atoms)) return std::nullopt;
    if (!check_atom_refs(l, w, a.atoms)) return std::nullopt;
    return a;
}

std::optional<Action> read_attr(const Line &l, World &w) {
    constexpr std::string_view form = "attr NAME ATTRIBUTE (to read) or attr NAME ATTRIBUTE = [ATOM...]";
    // Three words read the attribute. With more, the fourth must be an unquoted '=', and nothing
    // after it is allowed: "attr fwd send =" sets the attribute with no atoms.
    if (l.size() < 3 || (l.size() > 3 && (l[3].text != "=" || l[3].quoted))) {
        l.fail("expected: " + std::string(form));
        return std::nullopt;
    }
    if (!use_ref(l, w, l[1].text, nullptr, {})) return std::nullopt;
    if (l.size() == 3) return AttrGet{l[1].text, l[2].text};
    AttrSet a{l[1].text, l[2].text, {}};
    if (!read_atoms(l, 4, l.size(), &a.atoms) || !check_atom_refs(l, w, a.atoms)) return std::nullopt;
    return a;
}

std::optional<Action> read_dblclick(const Line &l, World &w) {
    if (!need_words(l, 2, 2, "dblclick BOX")) return std::nullopt;
    if (!use_ref(l, w, l[1].text, is_box_kind, "a box")) return std::nullopt;
    return DoubleClick{l[1].text};
}

std::optional<Action> read_assist(const Line &l, World &w) {
    if (!need_words(l, 4, 4, "assist BOX inlet|outlet INDEX")) return std::nullopt;
    if (!use_ref(l, w, l[1].text, is_box_kind, "a box")) return std::nullopt;
    Assist a;
    a.ref = l[1].text;
    if (l[2].text == "inlet") {
        a.inlet = true;
    } else if (l[2].text == "outlet") {
        a.inlet = false;
    } else {
        l.fail("assist asks about an 'inlet' or an 'outlet', not " + quoted_word(l[2].text));
        return std::nullopt;
    }
    bool big = false;
    // Only the form and the 64-bit range are checked; a negative index or one past the last inlet
    // gets through to the run.
    if (l[3].quoted || !parse_int64(l[3].text, &a.index, &big) || big) {
        l.fail("the index must be a whole number, not " + quoted_word(l[3].text));
        return std::nullopt;
    }
    return a;
}

std::optional<Action> read_delete(const Line &l, World &w) {
    if (!need_words(l, 2, 2, "delete BOX")) return std::nullopt;
    if (!use_ref(l, w, l[1].text, is_box_kind, "a box")) return std::nullopt;
    // The deletion is applied to the World while reading, so a later line that uses the box or
    // something inside it is refused with this line's number.
    kill(w, l[1].text, l.number);
    return DeleteBox{l[1].text};
}

std::optional<Action> read_rename(const Line &l, World &w) {
    if (!need_words(l, 3, 3, "rename BOX VARNAME (\"\" clears the name)")) return std::nullopt;
    if (!use_ref(l, w, l[1].text, is_box_kind, "a box")) return std::nullopt;
    // This sets the scripting name only. The ref that the scenario uses for the box stays as it
    // is, so later lines go on using l[1].
    return RenameBox{l[1].text, l[2].text};
}

std::optional<Action> read_title(const Line &l, World &w) {
    if (!need_words(l, 3, 3, "title PATCHER TITLE (\"\" removes it)")) return std::nullopt;
    if (!use_ref(l, w, l[1].text, is_patcher_kind, "a patcher")) return std::nullopt;
    return SetTitle{l[1].text, l[2].text};
}

std::optional<Action> read_notify(const Line &l, World &w) {
    if (!need_words(l, 3, 3, "notify BOX MESSAGE")) return std::nullopt;
    if (!use_ref(l, w, l[1].text, is_box_kind, "a box")) return std::nullopt;
    return Notify{l[1].text, l[2].text};
}

std::optional<Action> read_service(const Line &l, World &) {
    if (!need_words(l, 1, 2, "service [all]")) return std::nullopt;
    if (l.size() == 2 && l[1].text != "all") {
        l.fail("expected: service [all], not " + quoted_word(l[1].text));
        return std::nullopt;
    }
    // Two words can only be "service all" here, so the count alone gives the flag.
    return Service{l.size() == 2};
}

std::optional<Action> read_context(const Line &l, World &) {
    if (!need_words(l, 2, 2, "context TYPE or context end")) return std::nullopt;
    if (l[1].text == "end") return EndContext{};
    int64_t n = 0;
    if (!read_count(l, &l[1], "the context type", 0, INT32_MAX, &n)) return std::nullopt;
    return BeginContext{static_cast<int32_t>(n)};
}

std::optional<Action> read_fail(const Line &l, World &) {
    if (!need_words(l, 2, 2, "fail N (the Nth allocation from now fails), fail every, or fail off"))
        return std::nullopt;
    FailAllocations a;
    if (l[1].text == "every") {
        a.mode = FailAllocations::Mode::Every;
    } else if (l[1].text == "off") {
        a.mode = FailAllocations::Mode::Off;
    } else {
        int64_t n = 0;
        if (!read_count(l, &l[1], "the allocation to fail", 1, INT64_MAX, &n)) return std::nullopt;
        a.mode = FailAllocations::Mode::Nth;
        // The cast cannot change the value, as read_count has made sure that n is at least 1.
        a.n = static_cast<uint64_t>(n);
    }
    return a;
}

std::optional<Action> read_pin(const Line &l, World &) {
    if (!need_words(l, 2, 2, "pin CHOICE (a host choice whose own answer the scenario checks)"))
        return std::nullopt;
    return PinChoice{l[1].text};
}

std::optional<Action> read_say(const Line &l, World &) { return Say{std::string(l.rest)}; }

// A block is a run of expect lines with nothing but blank or comment lines
// between them: a line joins the statement before it when that is a block.
bool read_expect(const Line &l, World &w) {
    if (l.rest.empty()) {
        l.fail("expect needs a transcript line, or 'nothing'");
        return false;
    }
    // The word alone is reserved: an output line that reads exactly "nothing" cannot be expected.
    const bool nothing = l.rest == "nothing";
    std::vector<Statement> &st = *w.statements;
    // Blank and comment lines add no statement, so the last statement is still the block when only
    // those lie between. The pointer refers into the vector and must not be used after a push_back
    // on it.
    if (Expect *block = st.empty() ? nullptr : std::get_if<Expect>(&st.back().action)) {
        // An 'expect nothing' is stored as a block without lines, so an empty block here means
        // that one came before. Either order of mixing the two is refused.
        if (nothing || block->lines.empty()) {
            l.fail("'expect nothing' cannot share a block with other expect lines");
            return false;
        }
        // Each line keeps its own number, because the Statement that holds the block has only the
        // number of its first line.
        block->lines.push_back(Expect::Line{l.number, std::string(l.rest)});
        return true;
    }
    Expect block;
    if (!nothing) block.lines.push_back(Expect::Line{l.number, std::string(l.rest)});
    st.push_back(Statement{l.number, std::string(l.source), std::move(block)});
    return true;
}

// A reader of one statement of its own: what it reads is added to the
// scenario when the line holds no mistake.
template <std::optional<Action> (*Read)(const Line &, World &)>
bool adding(const Line &l, World &w) {
    // The reader is a template argument, so each one yields a plain function with the signature
    // that the table stores, and the table can remain constexpr. read_expect goes in the table
    // directly because it may extend the last statement and not add one.
    std::optional<Action> a = Read(l, w);
    // Asking failed() as well keeps a line out when its reader returned an action in spite of a
    // reported mistake.
    if (!a || l.failed()) return false;
    w.statements->push_back(Statement{l.number, std::string(l.source), std::move(*a)});
    return true;
}

// statement_list prints a heading wherever the section changes from one row to the next, so rows
// of the same section must stand together.
constexpr std::string_view building = "Building", events = "Events", checking = "Test and narration";

// The order of the rows is the order in the help text, the documentation rows and the list of
// known keywords. A line break in the arguments separates two forms of the same statement. A new
// action needs a row here, or the assertion below stops the build.
constexpr std::array kinds{
    StatementKind{"patcher", false, "NAME [@title T] [@inlets N]",
                  "a top-level patcher, with N inlet boxes; later boxes go in it", false, building,
                  adding<read_patcher>},
    StatementKind{"subpatcher", false, "NAME [@title T] [@name V] [@inlets N]",
                  "a box holding a subpatcher, with N inlet boxes", false, building,
                  adding<read_subpatcher>},
    StatementKind{"hoster", false, "NAME COUNT [@title T] [@name V]",
                  "a box holding a hosting object with COUNT patchers, `NAME[0]` ... "
                  "`NAME[COUNT-1]`, each titled T",
                  false, building, adding<read_hoster>},
    StatementKind{"in", false, "PATCHER", "later boxes go in PATCHER", false, building, adding<read_in>},
    StatementKind{"box", false, "NAME CLASS [ARG...] [@name V]",
                  "a box of a loaded or stock class (`recorder`, `value`, `attrholder`, ...), made "
                  "with the creation arguments ARG...; V is its scripting name",
                  false, building, adding<read_box>},
    StatementKind{"send", false, "NAME[:INLET] MESSAGE",
                  "a message to the box's object (or a patcher), or to its inlet INLET; numbers "
                  "alone make `int`, `float` or `list`",
                  false, events, adding<read_send>},
    StatementKind{"attr", false, "NAME ATTR = [ATOM...]\nNAME ATTR",
                  "set an attribute (such as `send`), or read it", false, events, adding<read_attr>},
    StatementKind{"dblclick", false, "BOX", "the editor's double click on the box", false, events,
                  adding<read_dblclick>},
    StatementKind{"assist", false, "BOX inlet|outlet N",
                  "the editor asks the box for the text of its inlet or outlet N", false, events,
                  adding<read_assist>},
    StatementKind{"delete", false, "BOX", "delete the box, and everything inside it", false, events,
                  adding<read_delete>},
    StatementKind{"rename", false, "BOX VARNAME",
                  "give the box another scripting name; `\"\"` clears it", false, events,
                  adding<read_rename>},
    StatementKind{"title", false, "PATCHER T",
                  "set the patcher's title attribute; `\"\"` removes it", false, events,
                  adding<read_title>},
    StatementKind{"notify", false, "BOX MESSAGE", "the box notifies its clients with MESSAGE", false,
                  events, adding<read_notify>},
    StatementKind{"service", false, "[all]",
                  "run the host's queued and deferred work once (`all`: until none is left)", false,
                  events, adding<read_service>},
    StatementKind{"pin", false, "CHOICE",
                  "the scenario checks the host's own answer to a host choice: where that choice "
                  "has another value than its default (`--host-choices`, `ORVOSIM_CHOICES`), the "
                  "run stops here and prints `skipped: ...`, neither passing nor failing",
                  false, events, adding<read_pin>},
    StatementKind{"context", false, "TYPE\nend",
                  "open an event context of type TYPE, or close the last one opened", false, events,
                  adding<read_context>},
    StatementKind{"fail", false, "N\nevery\noff",
                  "make the Nth allocation from now fail, or every one, or none", false, events,
                  adding<read_fail>},
    StatementKind{"say", true, "TEXT", "a heading in the transcript", false, checking,
                  adding<read_say>},
    StatementKind{"expect", true, "LINE\nnothing",
                  "an output line that the transcript must hold (without its indent), or none",
                  true, checking, read_expect},
};

// Being constexpr lets the assertions below use the same lookup as parse. It returns the first
// match, so a second row with the same keyword would not be reached, which keywords_differ rules
// out.
constexpr const StatementKind *find_kind(std::string_view keyword) {
    for (const StatementKind &k : kinds) {
        if (k.keyword == keyword) return &k;
    }
    return nullptr;
}

constexpr bool keywords_differ() {
    for (size_t a = 0; a < kinds.size(); ++a) {
        for (size_t b = a + 1; b < kinds.size(); ++b) {
            if (kinds[a].keyword == kinds[b].keyword) return false;
        }
    }
    return true;
}
static_assert(keywords_differ(), "two kinds of statement have the same keyword");

template <size_t... I>
constexpr bool every_action_has_a_kind(std::index_sequence<I...>) {
    // Goes through the alternatives of Action one by one at compile time. kind_of relies on this
    // when it dereferences the result of find_kind without a test.
    return ((find_kind(std::variant_alternative_t<I, Action>::keyword) != nullptr) && ...);
}
static_assert(every_action_has_a_kind(std::make_index_sequence<std::variant_size_v<Action>>{}),
              "an action's keyword has no entry among the kinds of statement");

std::string known_keywords() {
    std::string s;
    for (const StatementKind &k : kinds) s += (s.empty() ? "" : ", ") + std::string(k.keyword);
    return s;
}

// The forms of a statement, each with its keyword.
std::vector<std::string> forms_of(const StatementKind &k) {
    std::vector<std::string> forms;
    std::string_view args = k.arguments;
    // The body runs at least once, so a statement without arguments would still get one form, its
    // bare keyword. For "TYPE\nend" the forms of context are "context TYPE" and "context end".
    do {
        const size_t end = std::min(args.find('\n'), args.size());
        const std::string_view form = args.substr(0, end);
        forms.push_back(std::string(k.keyword) + (form.empty() ? "" : " ") + std::string(form));
        // Steps over the line break as well, but not past the end, since remove_prefix must not be
        // given more than the view holds.
        args.remove_prefix(std::min(end + 1, args.size()));
    } while (!args.empty());
    return forms;
}

}  // namespace

ParseResult parse(std::string_view text, std::string_view filename) {
    ParseResult result;
    result.scenario.file = std::string(filename);
    World world;
    world.statements = &result.scenario.statements;
    // The mistakes past the first max_errors are counted, not kept.
    size_t unlisted = 0;
    auto error = [&](int line, std::string what) {
        if (result.errors.size() < max_errors) {
            result.errors.push_back(Error{std::string(filename), line, std::move(what)});
        } else {
            ++unlisted;
        }
    };

    // Editors that write a byte-order mark put it before the first line.
    constexpr std::string_view bom = "\xef\xbb\xbf";
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());

    int number = 0;
    size_t at = 0;
    // The last line may lack a line feed, so the loop also runs at at == size. Setting at to size
    // + 1 after the last piece is what ends it.
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string_view raw = text.substr(at, nl == std::string_view::npos ? text.size() - at : nl - at);
        at = (nl == std::string_view::npos) ? text.size() + 1 : nl + 1;
        ++number;
        // The empty piece behind a final line feed is not a line. An empty text stops here too,
        // with no statements, and gets the message about an empty scenario at the end.
        if (nl == std::string_view::npos && raw.empty()) break;

        // A statement that takes raw text takes the rest of the line as it
        // stands: comments and quotes are part of the text.
        const std::string_view body = trim(raw);
        // The keyword is taken from the unsplit line because it decides whether the line may be
        // split at all: in "say it's #1" the '#' belongs to the text.
        const std::string_view keyword =
            body.substr(0, std::find_if(body.begin(), body.end(), is_blank) - body.begin());
        const StatementKind *kind = find_kind(keyword);
        const bool raw_text = kind && kind->raw_text;

        // A byte that no text holds means that this is not a scenario (a
        // binary file, a file in another encoding): one error says so, and
        // nothing after it is read.
        if (size_t bad = forbidden_byte(raw, raw_text); bad != std::string_view::npos) {
            const auto c = static_cast<unsigned char>(raw[bad]);
            error(number, (c == 0 ? std::string("a NUL byte") : "control character " + hex_byte(c)) +
                              " at column " + std::to_string(bad + 1) +
                              (c == 0 ? "" : " outside a quoted word") +
                              "; a scenario is plain text, so reading stops here");
            break;
        }
        // A file with old Mac line ends reads as one line: one error says so.
        if (number == 1 && ends_lines_in_lone_cr(text)) {
            result.errors.push_back(Error{std::string(filename), 0, std::string(lone_cr_refusal)});
            break;
        }

        std::vector<std::string> problems;
        Line line{number, body, {}, {}, &problems};
        if (raw_text) {
            line.words.push_back(Word{std::string(keyword), false});
            line.rest = trim(body.substr(keyword.size()));
        } else {
            size_t comment_at = 0;
            std::string why;
            if (!split_words(raw, &line.words, &comment_at, &why)) {
                error(number, why);
                continue;
            }
            // Blank lines and comments end here, before the test for an unknown keyword, which a
            // line such as "#note" would otherwise fail.
            if (line.words.empty()) continue;
            // The comment is cut from what the Statement keeps, so it will not show up where the
            // source is printed. For raw text it stays, because there it is part of the text.
            line.source = trim(raw.substr(0, comment_at));
            // The first word is the keyword as a whole unless it is quoted.
            if (line[0].quoted) kind = nullptr;
        }
        if (!kind) {
            error(number, "unknown statement " + quoted_word(line[0].text) + " (known: " +
                              known_keywords() + ")");
            continue;
        }
        const bool read = kind->read(line, world);
        for (std::string &p : problems) error(number, std::move(p));
        // A reader that refuses a line without saying why must not go unnoticed, or the statement
        // would be missing from a scenario that looks correct.
        if (!read && problems.empty()) error(number, "cannot read this statement");
    }
    // Reported only when nothing else went wrong, since after other mistakes an empty list is
    // merely their result.
    if (result.ok() && result.scenario.statements.empty()) {
        error(1, "the scenario is empty (it needs at least a 'patcher' statement)");
    }
    if (unlisted > 0) {
        // This must not go through error(), which would only count it, as the list is full by now.
        // With 20 kept, a file with 23 mistakes ends in "3 more mistakes not listed".
        result.errors.push_back(Error{std::string(filename), 0,
                                      std::to_string(unlisted) + " more " +
                                          (unlisted == 1 ? "mistake" : "mistakes") +
                                          " not listed (only the first " +
                                          std::to_string(max_errors) + " are)"});
    }
    return result;
}

bool ends_lines_in_lone_cr(std::string_view text) {
    size_t lone = 0, feeds = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ++feeds;
        // The carriage return of a CRLF pair is not counted as lone, but one at the very end of
        // the text is.
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ++lone;
    }
    // A stray carriage return among many proper lines is let through; the file is refused when
    // they are at least as many as the line feeds. "a\rb\rc" has 2 against 0 and is refused,
    // "a\rb\nc\nd" has 1 against 2 and is not.
    return lone > 0 && lone >= feeds;
}

bool read_text_file(const std::string &path, uint64_t limit, std::string *text, std::string *why) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        *why = "cannot read it: " + (ec ? ec.message() : std::string("no such file"));
        return false;
    }
    if (fs::is_directory(status)) {
        *why = "a directory, not a file";
        return false;
    }
    // This has to come before the file is opened, because opening or reading a pipe or a device
    // could wait for ever.
    if (!fs::is_regular_file(status)) {
        *why = "not a regular file (a device, a pipe or a socket)";
        return false;
    }
    const auto too_large = [&] {
        *why = "larger than the limit of " + std::to_string(limit >> 20) + " MiB (" +
               std::to_string(limit) + " bytes)";
        return false;
    };
    const uintmax_t size = fs::file_size(path, ec);
    // A quick refusal before anything is read. If the size cannot be found, that is no error here,
    // because the reading loop enforces the limit as well.
    if (!ec && size > limit) return too_large();

    // Cleared so that the message below does not quote an error left over from an earlier call.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot open it" +
               (errno != 0 ? ": " + std::error_code(errno, std::generic_category()).message() : "");
        return false;
    }
    // Read up to one byte past the limit: the file may have grown since its
    // size was asked.
    text->clear();
    std::array<char, 1 << 16> chunk{};
    while (in) {
        in.read(chunk.data(), chunk.size());
        // The last read usually hits the end of the file and puts the stream in a failed state,
        // yet it may have delivered bytes. gcount tells how many, so they are added before the
        // loop tests the stream.
        text->append(chunk.data(), static_cast<size_t>(in.gcount()));
        if (text->size() > limit) {
            text->clear();
            return too_large();
        }
    }
    // The loop also ends at the normal end of the file, which sets eof and fail but not bad; only
    // bad means that reading itself went wrong.
    if (in.bad()) {
        *why = "cannot read it (a read error)";
        return false;
    }
    return true;
}

// A file that cannot be read and one that does not parse both come back as a ParseResult with
// errors, so callers have one place to look. Running out of memory is turned into such an error
// too.
ParseResult load(const std::string &path) {
    try {
        std::string text, why;
        if (!read_text_file(path, max_file_bytes, &text, &why)) {
            ParseResult r;
            r.scenario.file = path;
            r.errors.push_back(Error{path, 0, why});
            return r;
        }
        return parse(text, path);
    } catch (const std::bad_alloc &) {
        // What was read and built so far is freed by now, which leaves room
        // for the one error.
        ParseResult r;
        r.scenario.file = path;
        r.errors.push_back(Error{path, 0, "out of memory while reading and checking it"});
        return r;
    }
}

}  // namespace runner

namespace runner {

// The table is a constant at namespace scope, so the span stays valid for the whole run of the
// program.
std::span<const StatementKind> statement_kinds() { return kinds; }

const StatementKind &kind_of(const Action &action) {
    return std::visit(
        [](const auto &a) -> const StatementKind & {
            // The type of the action alone selects the row. remove_cvref_t is needed because
            // decltype(a) is a const reference, which has no members to name.
            return *find_kind(std::remove_cvref_t<decltype(a)>::keyword);
        },
        action);
}

std::vector<std::string> statement_table_rows() {
    // A '|' in a cell, even in a code span, would end the cell.
    const auto cell = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            // The backslash goes before the bar, so "BOX inlet|outlet N" becomes "BOX
            // inlet\|outlet N" and remains one cell.
            if (c == '|') out += '\\';
            out += c;
        }
        return out;
    };
    std::vector<std::string> rows;
    for (const StatementKind &k : kinds) {
        std::string forms;
        for (const std::string &f : forms_of(k)) forms += (forms.empty() ? "`" : ", `") + cell(f) + "`";
        rows.push_back("| " + forms + " | " + cell(k.help) + " |");
    }
    return rows;
}

namespace {

// The codes that the seam names, as the transcript explains them.
constexpr std::array result_code_table{
    ResultCode{HOST_FAILED, "HOST_FAILED",
               "refused or failed: a rename to a name that another box of the patcher holds, or a "
               "setter that does not take the atoms (none, for an attribute of one atom)"},
    ResultCode{HOST_NOMEMORY, "HOST_NOMEMORY",
               "out of memory: an allocation that the operation needed failed (see `fail`)"},
};

}  // namespace

std::span<const ResultCode> result_codes() { return result_code_table; }

std::string result_text(int64_t code) {
    std::string text = std::to_string(code);
    for (const ResultCode &r : result_code_table) {
        // A code that is not in the table leaves the text as the number alone, so the result is
        // never empty.
        if (r.code == code) text.append(" (").append(r.name).append(")");
    }
    return text;
}

std::vector<std::string> result_table_rows() {
    std::vector<std::string> rows;
    for (const ResultCode &r : result_code_table) {
        std::string row = "| `";
        row.append(std::to_string(r.code)).append("` | `").append(r.name).append("` | ");
        // The meaning goes in as it stands, without the escaping that statement_table_rows does,
        // so a meaning in the table must not contain a '|'.
        rows.push_back(row.append(r.meaning).append(" |"));
    }
    return rows;
}

namespace {

// The help's prose for a column that many characters wide: its words,
// without the page's backquotes, as lines.
std::vector<std::string> wrapped(std::string_view words, size_t room) {
    // Starting with one empty line makes lines.back() valid from the first word on and means that
    // the result has at least one line, even for empty input.
    std::vector<std::string> lines{""};
    while (!words.empty()) {
        const size_t end = std::min(words.find(' '), words.size());
        std::string word;
        for (char c : words.substr(0, end)) {
            if (c != '`') word += c;
        }
        words.remove_prefix(std::min(end + 1, words.size()));
        // The 1 is the blank between the words. A word longer than the room is not broken; it gets
        // a line of its own, which then sticks out.
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > room) lines.emplace_back();
        lines.back().append(lines.back().empty() ? "" : " ").append(word);
    }
    return lines;
}

// The help's list of statements: each form of a statement on a line of its
// own, its help beside the forms, wrapped to the width of a terminal.
std::string statement_list() {
    constexpr size_t indent = 2, column = 42, width = 79;
    std::string out;
    std::string_view section;
    for (const StatementKind &k : kinds) {
        if (k.section != section) {
            section = k.section;
            out.append(section).append("\n");
        }
        const std::vector<std::string> help = wrapped(k.help, width - column);
        const std::vector<std::string> forms = forms_of(k);
        // Forms and help advance separately, and the loop runs until both are used up. When the
        // forms run out, the line is only the indent, so the help beside it always moves on and
        // the loop ends.
        size_t f = 0, h = 0;
        while (f < forms.size() || h < help.size()) {
            std::string line(indent, ' ');
            if (f < forms.size()) line += forms[f++];
            // A form too long for its column has the line to itself.
            if (line.size() + 2 <= column && h < help.size()) {
                // At least two blanks separate the columns, so with an indent of 2 a form of up to
                // 38 characters shares its line with help text, and a longer one pushes the help
                // to the next line.
                line.resize(column, ' ');
                line += help[h++];
            }
            out.append(line).append("\n");
        }
    }
    return out;
}

// The help's list of result codes: each code and its name, the meaning
// beside them, wrapped to the width of a terminal.
std::string result_list() {
    constexpr size_t indent = 2, column = 20, width = 79;
    std::string out;
    for (const ResultCode &r : result_code_table) {
        std::string line(indent, ' ');
        line.append(std::to_string(r.code)).append(" ").append(r.name);
        // Pads to column 20, but adds at least one blank, so a label that reaches the column does
        // not run into its meaning.
        line.resize(std::max(line.size() + 1, column), ' ');
        const std::vector<std::string> meaning = wrapped(r.meaning, width - column);
        for (size_t k = 0; k < meaning.size(); ++k) {
            // The line before is written out only when another one follows, and the last is
            // written after the loop. Later lines start with blanks alone, which sets them under
            // the first one.
            if (k > 0) {
                out.append(line).append("\n");
                line.assign(column, ' ');
            }
            line += meaning[k];
        }
        out.append(line).append("\n");
    }
    return out;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string_view> &words) {
    std::string s;
    for (size_t k = 0; k < words.size(); ++k) {
        // The last word gets " and " and those between get ", ", so three words give "a, b and c"
        // and two give "a and b".
        if (k > 0) s += k + 1 == words.size() ? " and " : ", ";
        s += words[k];
    }
    return s;
}

std::string build_format_text() {
    // The keywords that take raw text are gathered from the table, so the sentence about them in
    // the help stays right, down to "takes" or "take", when a statement is added.
    std::vector<std::string_view> raw;
    for (const StatementKind &k : kinds) {
        if (k.raw_text) raw.push_back(k.keyword);
    }
    // The text is made of raw string literals, so backslashes and quotes in it are printed as they
    // stand, and a line break in the source is one in the help. The lists of statements and result
    // codes are put in from their tables.
    return std::string(R"(A scenario is a text file, one statement per line. Blank lines are ignored;
a '#' word starts a comment that runs to the end of the line. Words are
separated by blanks; "double quotes" make one word of anything (escapes \"
and \\). NAME is the scenario's own name for a patcher or box (a letter or
'_', then letters, digits, '_', '.', '-'); it labels that thing in the
transcript and is not its scripting name.

A scenario file holds at most 16 MiB (16777216 bytes); its lines end in LF
or CRLF (a file whose lines end in lone carriage returns is refused); a UTF-8
byte-order mark at its start is skipped. A NUL byte anywhere, or another control
character (tab and carriage return are blanks) outside a quoted word, is one
error and the end of reading: such a file is not a scenario. A file's first
20 mistakes are listed, then how many more there are. A message shows each
byte that would not show as itself as \xNN.

)") + statement_list() +
           R"(
@title T of a patcher or subpatcher is the patcher's own name (what the host
reports as its name), not its title attribute; of a hoster, it is the title
of each of its patchers.
)" + listed(raw) +
           (raw.size() == 1 ? " takes" : " take") + R"( the rest of the line as written: a '#' or a quote
there is part of the text. A run of expect lines is a block: together they
must equal, in order, the output lines (not headers) that the statements
since the previous block wrote.

Atoms
  7  -3              integers (64 bits)
  2.5  5.  1e3       floats
  foo  "two words"   symbols; quote one that looks like a number: "5"
  &NAME              the object of box NAME (or patcher NAME)
  <N>                an atom of type code N, value 0
  <inf> <-inf> <nan> the float infinities and not-a-number

The transcript has a header line for each statement ("> send fwd set 5")
followed by what it caused, indented, in this order of kinds:
  attr: / assist: / service: / result: / not created:   the statement's own answer
  deliver: RECEIVER in N: MESSAGE [forwarded]  a message that reached a stock object
                                          ("itself" for a patcher object; [forwarded]
                                          while a forwarded-message context was open,
                                          [context N] for each other open context)
  console: SOURCE: TEXT                   a console line ("error" when unattributed)
  show: BOX          modified: PATCHER     a box shown, a patcher marked modified
  misuse: TEXT       problem: TEXT        the host API used wrongly, and what the
                                          strict host finds wrong at the end (under
                                          a last header "> end")
A result: line is the host's answer to an attribute setting or a rename that
did not succeed (success prints nothing): the number, and the name that the
host's interface gives it, for these codes; another code is its number alone.
)" + result_list() + R"(An attr statement that names an attribute the object lacks writes
"attr: NAME has no attribute ATTR", which fails the run (exit code 1).
Identical problem: lines, and identical misuse: lines of one statement, print
once, with (and N more like it) after the first.
With --trace, "trace:" lines add the calls between the modules and the host,
in order, first under each statement; expect lines and NAME.expected never
see them.

Example
  patcher main
  box target recorder 4 @name target      # a stock recorder with four inlets
  box fwd veskforward target              # forwards to the box named "target"
  send fwd set 5
  expect deliver: target in 0: set 5 [forwarded]
  send fwd in3 7                          # inlet 3, the atoms make the message
  expect deliver: target in 3: int 7 [forwarded]
  send fwd in3                            # no atoms: dropped silently
  expect nothing
)";
}

}  // namespace

std::string_view format_text() {
    // Built on the first call and kept until the program ends, so the returned view stays valid
    // and later calls cost nothing.
    static const std::string text = build_format_text();
    return text;
}

}  // namespace runner
