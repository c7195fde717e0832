// The sorting of the host's texts into the kinds of finding, and the text
// that a finding line carries.
#include <gtest/gtest.h>

#include "findings.h"

namespace {

using validate::Kind;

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
        EXPECT_EQ(validate::kind_name(f.kind), std::string(validate::kind_name(c.kind))) << c.text;
    }
}

TEST(Findings, DetailDropsTheMisusePrefixAndShowsOddBytes)
{
    EXPECT_EQ(validate::classify("misuse: gensym(null): no text").detail, "gensym(null): no text");
    EXPECT_EQ(validate::printable("a\nb\xff\xc3\xa9"), "a\\x0ab\\xff\xc3\xa9");
    EXPECT_EQ(validate::printable(std::string(50, 'x'), 10), std::string(10, 'x') + "...");
}

TEST(Findings, ShapeIgnoresNumbersAndAddressesOnly)
{
    auto shape = [](const char *text) { return validate::shape(validate::classify(text)); };
    EXPECT_EQ(shape("misuse: sysmem_freeptr(0x55d0ab): block freed twice"),
              shape("misuse: sysmem_freeptr(0x7f00): block freed twice"));
    EXPECT_EQ(shape("block of 8 bytes from sysmem_newptr never freed (allocation #3)"),
              shape("block of 32 bytes from sysmem_newptr never freed (allocation #1)"));
    EXPECT_NE(shape("queue element #1 of vobj never freed"), shape("queue element #1 of vother never freed"));
    EXPECT_NE(shape("event context of type 40 never closed"), shape("misuse: event context of type 40 never closed"));
}

}  // namespace
