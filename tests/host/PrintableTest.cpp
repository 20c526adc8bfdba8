// What a client sent, quoted in a message: readable as it came, with only what a terminal
// would not show as text (controls, stray bytes) and the backslash escaped.
#include "host/core/Listen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintableTest, TextReadsAsSentWithOnlyUnprintableBytesEscaped) {
    struct Case {
        std::string sent;
        std::string printed;
    } cases[] = {
        {"robot left elbow", "robot left elbow"},
        {"{\"value\": N}", "{\"value\": N}"},
        {"r\xc3\xb6" "bot \xe2\x86\x92 \xf0\x9f\xa4\x96", "r\xc3\xb6" "bot \xe2\x86\x92 \xf0\x9f\xa4\x96"},
        {"a\\x41", "a\\x5Cx41"},                   // a backslash sent is not an escape
        {"line\nbreak\t\x1b[2J", "line\\x0Abreak\\x09\\x1B[2J"},
        {"\x7f", "\\x7F"},
        {"\xc2\x85\xc2\xa0", "\\xC2\\x85\xc2\xa0"},  // a C1 control escaped, a no-break space kept
        {"\xff\xc3", "\\xFF\\xC3"},                   // stray bytes, and a sequence cut short
        {"\xe2\x86", "\\xE2\\x86"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(printableAddress(c.sent), c.printed) << c.printed;
}

TEST(PrintableTest, AtMost200BytesAreShownAndNoCharacterIsCut) {
    EXPECT_EQ(printableAddress(std::string(200, 'x')), std::string(200, 'x'));
    EXPECT_EQ(printableAddress(std::string(201, 'x')), std::string(200, 'x') + "...");
    // A two-byte character across the 200th byte is escaped, not split.
    const std::string across = std::string(199, 'x') + "\xc3\xb6" + "y";
    EXPECT_EQ(printableAddress(across), std::string(199, 'x') + "\\xC3...");
}

}  // namespace
