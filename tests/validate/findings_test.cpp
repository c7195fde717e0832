// The sorting of the host's texts into the kinds of finding, and the text
// that a finding line carries.
#include <gtest/gtest.h>

#include <string>

#include "findings.h"

namespace {

using validate::Kind;

// The prefix "misuse:" does not settle the kind: a write past a block or record is an Overrun and
// a %n directive is a Format, though both texts start with it, and the symbol table's text is a
// Misuse without it. Nor does the subject: a queue element "never freed" is a Leak, one "never
// run" is FreedWork.
TEST(Findings, EachHostTextHasItsKind)
{
    // Texts as the host words them (sim/src), one or more per kind.
    const struct {
        const char *text;
        Kind kind;
    } cases[] = {
        {"misuse: sysmem_freeptr(0x55d0): block freed twice", Kind::Misuse},
        {"misuse: object_detach_byptr: vobj (class \"newobj\") has been freed", Kind::Misuse},
        {"misuse: free of vobj (class \"f\"): something wrote past the end of its record of 40 bytes", Kind::Overrun},
        {"misuse: sysmem_freeptr(0x1): a write outside the block of 8 bytes", Kind::Overrun},
        {"misuse: sysmem_copyptr: 64 bytes overrun a block of 8", Kind::Overrun},
        {"misuse: object_error: the format \"x %s%n\" holds a %n directive; the line is not written", Kind::Format},
        {"block of 8 bytes from sysmem_newptr never freed (allocation #3)", Kind::Leak},
        {"object vobj of class \"f\" never freed", Kind::Leak},
        {"queue element #2 of vobj never freed", Kind::Leak},
        {"event context of type 40 never closed", Kind::OpenContext},
        {"vobj was freed while still attached to vpatch", Kind::StaleAttachment},
        {"vobj still held a stale attachment to vtarget when the box was deleted", Kind::StaleAttachment},
        {"low-priority call for vobj (class \"f\") not run: the object was freed first", Kind::FreedWork},
        {"queue element #1 of vobj set but never run", Kind::FreedWork},
        {"low-priority call for vobj never run", Kind::FreedWork},
        {"the predefined symbol table was written to (entry 3, \"bang\")", Kind::Misuse},
    };
    for (const auto &c : cases) {
        const validate::Finding f = validate::classify(c.text);
        // Comparing names instead of enum values lets a failure print both kinds in words; the
        // text added at the end tells which row failed.
        EXPECT_EQ(validate::kind_name(f.kind), std::string(validate::kind_name(c.kind))) << c.text;
    }
}

TEST(Findings, DetailDropsTheMisusePrefixAndShowsOddBytes)
{
    EXPECT_EQ(validate::classify("misuse: gensym(null): no text").detail, "gensym(null): no text");
    // The newline and the lone 0xff become four-character escapes, while 0xc3 0xa9 is a valid
    // UTF-8 character and passes through.
    EXPECT_EQ(validate::printable("a\nb\xff\xc3\xa9"), "a\\x0ab\\xff\xc3\xa9");
    // The limit counts the text that is kept, not the ellipsis: 50 characters with a limit of 10
    // give 13.
    EXPECT_EQ(validate::printable(std::string(50, 'x'), 10), std::string(10, 'x') + "...");
}

TEST(Findings, ModuleTextIsEscapedAndCut)
{
    const size_t max = validate::kModuleTextMax;
    // The first two rows sit on either side of the limit: max characters come back whole, one more
    // brings the cut and the ellipsis.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {std::string(max, 'n'), std::string(max, 'n')},
        {std::string(max + 1, 'n'), std::string(max, 'n') + "..."},
        {"f\xff\x01", "f\\xff\\x01"},
        // An escape is its four characters, and is never split.
        {std::string(max, '\xfe'), [&] {
             std::string s;
             // Each input byte widens to four characters, so the limit is spent after max / 4 of
             // them: with a limit of 200, 50 escapes stay.
             for (size_t i = 0; i < max / 4; ++i)
                 s += "\\xfe";
             return s + "...";
         }()},
        // A character of several bytes counts once.
        {[&] {
             std::string s;
             // With a limit of 200 this is 400 bytes but 200 characters, so nothing is cut; a
             // limit counted in bytes would lose half.
             for (size_t i = 0; i < max; ++i)
                 s += "\xc3\xa9";
             return s;
         }(),
         [&] {
             std::string s;
             for (size_t i = 0; i < max; ++i)
                 s += "\xc3\xa9";
             return s;
         }()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(validate::module_text(c.text), c.shown) << c.text.size();
        // The 3 is the ellipsis, which comes on top of the limit. The width is measured in
        // characters because the two-byte row has twice max bytes.
        EXPECT_LE(validate::text_width(validate::module_text(c.text)), max + 3);
    }
    // Only the overlong middle part is cut, so the end of the test's name, "/int", stays readable.
    EXPECT_EQ(validate::test_text("message/" + std::string(300, 's') + "/int"),
              "message/" + std::string(max, 's') + ".../int");
}

TEST(Findings, WhatTheHostQuotesOfTheModuleIsCut)
{
    // A name that fills the text is cut where it stands, and what the host
    // says after it stays.
    const std::string name(10000, 'n');
    const std::string cut = std::string(validate::kModuleTextMax, 'n') + "...";
    // The words that decide the kind stand after the 10,000-character name, so both the kind and
    // the tail must survive the cut.
    const validate::Finding quoted =
        validate::classify("low-priority call for vobj (class \"" + name + "\") not run: the object was freed first");
    EXPECT_EQ(quoted.kind, Kind::FreedWork);
    EXPECT_EQ(quoted.detail, "low-priority call for vobj (class \"" + cut + "\") not run: the object was freed first");
    // Without quotes the whole word is the unit: "#1" belongs to it and falls away with what lies
    // past the limit.
    const validate::Finding word = validate::classify(name + "#1 was freed while still attached to vpatch");
    EXPECT_EQ(word.kind, Kind::StaleAttachment);
    EXPECT_EQ(word.detail, cut + " was freed while still attached to vpatch");
    // An unclosed quote is text like any other.
    EXPECT_EQ(validate::classify("misuse: gensym(\"a b): no end").detail, "gensym(\"a b): no end");
}

TEST(Findings, ShapeIgnoresNumbersAndAddressesOnly)
{
    auto shape = [](const char *text) { return validate::shape(validate::classify(text)); };
    EXPECT_EQ(shape("misuse: sysmem_freeptr(0x55d0ab): block freed twice"),
              shape("misuse: sysmem_freeptr(0x7f00): block freed twice"));
    // Both the size and the allocation number differ here. The report's test counts on this: a
    // leak that comes back with other numbers gets no second line.
    EXPECT_EQ(shape("block of 8 bytes from sysmem_newptr never freed (allocation #3)"),
              shape("block of 32 bytes from sysmem_newptr never freed (allocation #1)"));
    EXPECT_NE(shape("queue element #1 of vobj never freed"), shape("queue element #1 of vother never freed"));
    // Once the prefix is dropped the two details read alike, so the kind has to be part of the
    // shape to keep them apart.
    EXPECT_NE(shape("event context of type 40 never closed"), shape("misuse: event context of type 40 never closed"));
}

}  // namespace
