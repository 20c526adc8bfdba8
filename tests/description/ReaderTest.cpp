// The token reader: stored lines, token kinds and offsets, status, storage growth.
#include "description/Markup.h"
#include "platform/files/WholeFile.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

// Lines count from 0 and offsets from the start of the line. The end is the index of the last
// character, so <a> at the start of a line is 0..2.
struct Token {
    int kind;
    int line;
    int start;
    int end;
    std::string text;  // tokenText up to its terminator
};

bool operator==(const Token& a, const Token& b) {
    return a.kind == b.kind && a.line == b.line && a.start == b.start && a.end == b.end && a.text == b.text;
}

// GoogleTest uses this to print tokens when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Token& t) {
    return out << "{kind " << t.kind << ", line " << t.line << ", " << t.start << ".." << t.end << ", '"
               << t.text << "'}";
}

// Reads on from the current cursor. A new reader stands at -1 and gives every token, but a second
// call on the same reader gives none, because the cursor stays on the last token.
std::vector<Token> tokensOf(XMLReader& reader) {
    std::vector<Token> tokens;
    while (reader.nextToken() >= 0) {
        // tokenText() hands out a temporary owner, and the std::string copies its characters
        // before it is released. The copy ends at the first NUL, which is why the offsets are
        // compared as well.
        tokens.push_back({reader.tokenKind(), reader.tokenLine(), reader.tokenStart(), reader.tokenEnd(),
                          reader.tokenText().get()});
    }
    return tokens;
}

// Built from pointer and length, so NUL bytes inside a line survive. Without any lines lastLine()
// is -1 and the loop doesn't run.
std::vector<std::string> linesOf(const XMLReader& reader) {
    std::vector<std::string> lines;
    for (int i = 0; i <= reader.lastLine(); ++i) lines.emplace_back(reader.line(i), reader.lineLength(i));
    return lines;
}

// The bytes read as a description file of them would be, from memory.
void read(XMLReader& reader, const std::string& bytes) { reader.loadBuffer(bytes.data(), bytes.size()); }

constexpr int S = XMLReader::StartTag;
constexpr int E = XMLReader::EndTag;
constexpr int M = XMLReader::EmptyTag;
constexpr int P = XMLReader::PCData;

struct TokenCase {
    const char* name;
    std::string bytes;
    std::vector<Token> tokens;
};

void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }

class ReaderTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ReaderTokens, KindsAndOffsets) {
    XMLReader reader;
    read(reader, GetParam().bytes);
    // Checked apart from the tokens, so a refused input shows as a wrong status and not just as an
    // empty list.
    EXPECT_STREQ(reader.status(), "OK");
    EXPECT_EQ(tokensOf(reader), GetParam().tokens);
}

const std::string l98(98, 'x');

// For a tag cut by the end of its line, the end offset is the line length, one past its last
// character: "<abc" in "x<abc" is 1..5, while a complete <a> is 0..2. In TagSplitAt98, 96 spaces
// and "<a" fill the first stored line, so the rest, "bc>", starts the next line and is read as
// text. A slash at the end decides before one at the start, which makes "</>" an empty tag and not
// an end tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTokens,
    ::testing::Values(
        TokenCase{"StartTextEnd", "<a>b</a>\n", {{S, 0, 0, 2, "<a>"}, {P, 0, 3, 3, "b"}, {E, 0, 4, 7, "</a>"}}},
        TokenCase{"EmptyTag", "<a/>", {{M, 0, 0, 3, "<a/>"}}},
        TokenCase{"SlashBothEndsIsEmpty", "</>", {{M, 0, 0, 2, "</>"}}},
        TokenCase{"EmptyBracketsIsStart", "<>", {{S, 0, 0, 1, "<>"}}},
        TokenCase{"DeclarationIsStart", "<?xml version=\"1.0\"?>", {{S, 0, 0, 20, "<?xml version=\"1.0\"?>"}}},
        TokenCase{"CommentIsStart", "<!-- x -->", {{S, 0, 0, 9, "<!-- x -->"}}},
        TokenCase{"DeclarationEndingInSlashIsEmpty", "<?x/>", {{M, 0, 0, 4, "<?x/>"}}},
        TokenCase{"AttributesStayInTag", "<a x=1 y='2'>", {{S, 0, 0, 12, "<a x=1 y='2'>"}}},
        TokenCase{"IndentAndGapsArePCData", "  <a> <b>\n",
                  {{P, 0, 0, 1, "  "}, {S, 0, 2, 4, "<a>"}, {P, 0, 5, 5, " "}, {S, 0, 6, 8, "<b>"}}},
        TokenCase{"BlankLineLF", "<a>\n\n</a>\n", {{S, 0, 0, 2, "<a>"}, {P, 1, 0, 0, "\n"}, {E, 2, 0, 3, "</a>"}}},
        TokenCase{"BlankLineCRLF", "<a>\r\n\r\n</a>\r\n",
                  {{S, 0, 0, 2, "<a>"}, {P, 1, 0, 0, "\r"}, {E, 2, 0, 3, "</a>"}}},
        TokenCase{"GreaterThanOutsideTagIsText", "a>b<c>", {{P, 0, 0, 2, "a>b"}, {S, 0, 3, 5, "<c>"}}},
        TokenCase{"GreaterThanInQuotesEndsTag", "<a x=\">\">",
                  {{S, 0, 0, 6, "<a x=\">"}, {P, 0, 7, 8, "\">"}}},
        // A tag cut by the line end runs to the line's length; its kind is read from the
        // line's last character.
        TokenCase{"TagAcrossLines", "<a\nb>c<d>\n",
                  {{S, 0, 0, 2, "<a"}, {P, 1, 0, 2, "b>c"}, {S, 1, 3, 5, "<d>"}}},
        TokenCase{"CutTagEndingInSlashIsEmpty", "<a/\n>", {{M, 0, 0, 3, "<a/"}, {P, 1, 0, 0, ">"}}},
        TokenCase{"CutEndTag", "</a\n", {{E, 0, 0, 3, "</a"}}},
        TokenCase{"LoneLessThanAtLineEnd", "ab<\n", {{P, 0, 0, 1, "ab"}, {S, 0, 2, 3, "<"}}},
        TokenCase{"TextThenCutTag", "x<abc", {{P, 0, 0, 0, "x"}, {S, 0, 1, 5, "<abc"}}},
        TokenCase{"Line98ThenNewlineLine", l98 + "\n<a>", {{P, 0, 0, 97, l98}, {P, 1, 0, 0, "\n"}, {S, 2, 0, 2, "<a>"}}},
        TokenCase{"TagSplitAt98", std::string(96, ' ') + "<abc>\n",
                  {{P, 0, 0, 95, std::string(96, ' ')}, {S, 0, 96, 98, "<a"}, {P, 1, 0, 2, "bc>"}}},
        // NUL bytes are data: they land in tokens and offsets count them; a token's text
        // read as a zero-terminated text ends at its first NUL.
        TokenCase{"NulBytesAreData", "a\0b<x\0y>c\n"s,
                  {{P, 0, 0, 2, "a"}, {S, 0, 3, 7, "<x"}, {P, 0, 8, 8, "c"}}},
        TokenCase{"NulLine", "\0\n<a>"s, {{P, 0, 0, 0, ""}, {S, 1, 0, 2, "<a>"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class ReaderLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReaderLines, StoredAsRead) {
    XMLReader reader;
    read(reader, GetParam().bytes);
    EXPECT_EQ(linesOf(reader), GetParam().lines);
}

// A stored line takes in at most 98 bytes, its line end included, and then loses up to two
// trailing CR or LF characters, though never its first character. So 97 letters and a newline make
// one line, while after 98 letters the newline is left over and forms a line of its own. In
// CRAtChunkEnd the CR is byte 98 and is dropped although no newline follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderLines,
    ::testing::Values(
        LineCase{"CRLFRemoved", "abc\r\nde\r\n", {"abc", "de"}},
        LineCase{"LFRemoved", "abc\nde\n", {"abc", "de"}},
        LineCase{"LastLineWithoutEnd", "abc\nde", {"abc", "de"}},
        LineCase{"NewlineOnlyStays", "\n\n", {"\n", "\n"}},
        LineCase{"CRLFOnlyKeepsCR", "\r\n", {"\r"}},
        LineCase{"AtMostTwoRemoved", "abc\r\r\n", {"abc\r"}},
        LineCase{"LoneCRIsNoLineEnd", "a\rb\n", {"a\rb"}},
        LineCase{"Exactly98", l98 + "\n", {l98, "\n"}},
        LineCase{"Exactly97", std::string(97, 'y') + "\n", {std::string(97, 'y')}},
        LineCase{"SplitLine", std::string(200, 'z') + "\r\n", {std::string(98, 'z'), std::string(98, 'z'), "zzzz"}},
        LineCase{"CRAtChunkEnd", std::string(97, 'q') + "\r" + "w\n", {std::string(97, 'q'), "w"}},
        LineCase{"NulsKept", "a\0\0b\n\0"s, {"a\0\0b"s, "\0"s}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderStatus, MissingFile) {
    support::TempDir dir;
    XMLReader reader;
    reader.load(dir.path("none.xml").c_str());
    EXPECT_STREQ(reader.status(), "file not found");
    EXPECT_FALSE(reader.hasTokens());
    // -1 means no line at all, and it lets loops up to lastLine() run zero times.
    EXPECT_EQ(reader.lastLine(), -1);
    EXPECT_EQ(reader.nextToken(), -1);
}

TEST(ReaderStatus, EmptyFile) {
    support::TempDir dir;
    XMLReader reader;
    reader.load(dir.write("e.xml", "").c_str());
    EXPECT_STREQ(reader.status(), "file is empty");
    EXPECT_FALSE(reader.hasTokens());
    // The line array isn't allocated for empty input: -1 is the capacity before any growth.
    EXPECT_EQ(reader.lineCapacity(), -1);
}

// Bytes in memory say what a file of them says.
TEST(ReaderStatus, BytesInMemoryAsAFileOfThem) {
    XMLReader empty;
    empty.loadBuffer("", 0);
    EXPECT_STREQ(empty.status(), "file is empty");
    EXPECT_FALSE(empty.hasTokens());
    EXPECT_EQ(empty.lineCapacity(), -1);

    XMLReader none;
    // A null pointer is refused whatever length comes with it, and it reports a missing file, not
    // an empty one.
    none.loadBuffer(nullptr, 5);
    EXPECT_STREQ(none.status(), "file not found");
    EXPECT_FALSE(none.hasTokens());

    // Past the largest description a file may be, as such a file is refused.
    const std::string large(wholefile::largestDescription + 1, 'x');
    XMLReader over;
    over.loadBuffer(large.data(), large.size());
    EXPECT_STREQ(over.status(), "file not found");
    EXPECT_FALSE(over.hasTokens());
    XMLReader most;
    // One byte fewer is exactly the limit, which is still accepted.
    most.loadBuffer(large.data(), large.size() - 1);
    EXPECT_STREQ(most.status(), "OK");
    // Without line ends every stored line but the last is filled to 98 bytes, so the count is the
    // size divided by 98 and rounded up: 98 bytes give 1 line, 99 give 2.
    EXPECT_EQ(most.lastLine() + 1, static_cast<int>((large.size() - 1 + 97) / 98));
}

// The file entry and the memory entry give the same lines and tokens.
TEST(ReaderStatus, AFileAndItsBytesReadAlike) {
    const std::string path = std::string(MARIONETTE_FIXTURES) + "/module/twelve.xml";
    const std::string bytes = support::readFile(path);
    // If the fixture couldn't be read, the comparisons below would have nothing to compare.
    ASSERT_FALSE(bytes.empty());
    XMLReader fromFile, fromMemory;
    fromFile.load(path.c_str());
    read(fromMemory, bytes);
    EXPECT_STREQ(fromFile.status(), "OK");
    EXPECT_STREQ(fromMemory.status(), "OK");
    EXPECT_EQ(linesOf(fromFile), linesOf(fromMemory));
    EXPECT_EQ(tokensOf(fromFile), tokensOf(fromMemory));
}

TEST(ReaderStatus, DirectoryIsNotFound) {
    support::TempDir dir;
    XMLReader reader;
    // Opening a folder may succeed on some systems, so the status must not come out as an empty
    // file.
    reader.load(dir.folder().c_str());
    EXPECT_STREQ(reader.status(), "file not found");
    EXPECT_FALSE(reader.hasTokens());
}

TEST(ReaderStatus, ReadErrorAtFirstByteIsNotFound) {
    // Reading this process's memory at offset 0 fails, though opening it succeeds.
    support::TempDir dir;
    std::string link = dir.path("mem.xml");
    // Without the link the load would report the same status for a file that is merely missing,
    // and the test would prove nothing.
    ASSERT_EQ(symlink("/proc/self/mem", link.c_str()), 0);
    XMLReader reader;
    reader.load(link.c_str());
    EXPECT_STREQ(reader.status(), "file not found");
    EXPECT_FALSE(reader.hasTokens());
}

TEST(ReaderStatus, NullPathIsNotFound) {
    XMLReader reader;
    reader.load(nullptr);
    EXPECT_STREQ(reader.status(), "file not found");
}

TEST(ReaderStatus, NewReader) {
    XMLReader reader;
    EXPECT_STREQ(reader.status(), "OK");
    // The cursor stands before the first token, so the first nextToken() moves to 0. When there is
    // no token, the failed call leaves it at -1.
    EXPECT_EQ(reader.cursor(), -1);
    EXPECT_FALSE(reader.hasTokens());
    EXPECT_EQ(reader.nextToken(), -1);
    EXPECT_EQ(reader.cursor(), -1);
}

TEST(ReaderCursor, NextTokenStopsAtLastAndSetCursorMoves) {
    XMLReader reader;
    read(reader, "<a>b</a>");
    EXPECT_EQ(reader.nextToken(), 0);
    EXPECT_EQ(reader.nextToken(), 1);
    EXPECT_EQ(reader.nextToken(), 2);
    EXPECT_EQ(reader.nextToken(), -1);
    EXPECT_EQ(reader.nextToken(), -1);
    // Running past the end doesn't move the cursor, so the last token stays the current one.
    EXPECT_EQ(reader.cursor(), 2);
    // Makes token 0 the current one, so the next call returns 1 and not 0.
    reader.setCursor(0);
    EXPECT_EQ(reader.nextToken(), 1);
    EXPECT_EQ(reader.tokenKind(), XMLReader::PCData);
}

TEST(ReaderCursor, IsKindZeroMeansAnyTag) {
    XMLReader reader;
    read(reader, "<a>b</a><c/>");
    // Kind 0 matches start, end and empty tags but not text, so column 0 is false only in the row
    // of "b".
    const std::vector<std::vector<bool>> expected = {
        // isKind(0..4) for each token
        {true, true, false, false, false},
        {false, false, false, false, true},
        {true, false, true, false, false},
        {true, false, false, true, false},
    };
    for (const auto& row : expected) {
        ASSERT_GE(reader.nextToken(), 0);
        // The kind is a byte, which a stream would print as a character, hence the conversion to
        // int.
        for (std::uint8_t k = 0; k <= 4; ++k) EXPECT_EQ(reader.isKind(k), row[k]) << "token " << reader.cursor() << " kind " << int(k);
    }
}

// Around each point where the arrays grow, every token and every line read before it is
// still there as read, and the capacity is what the reader says it has room for.
TEST(ReaderGrowth, EveryEntryStaysWhereTheArraysGrow) {
    struct Case {
        int lines;
        int lineCapacity;
        int tokenCapacity;  // two tokens a line
    };
    // Lines start with room for 100 and tokens with room for 1000, and both double when full. 500
    // lines make 1000 tokens and just fit, while 501 make 1002 and need 2000. For the lines, 101
    // need 200 and 201 need 400.
    for (Case c : {Case{1, 100, 1000}, Case{100, 100, 1000}, Case{101, 200, 1000}, Case{201, 400, 1000},
                   Case{500, 800, 1000}, Case{501, 800, 2000}, Case{1000, 1600, 2000}, Case{1001, 1600, 4000}}) {
        std::string bytes;
        for (int i = 0; i < c.lines; ++i) bytes += "<t" + std::to_string(i) + "/>x\n";
        XMLReader reader;
        read(reader, bytes);
        ASSERT_EQ(reader.lastLine(), c.lines - 1) << c.lines << " lines";
        ASSERT_EQ(reader.lastToken(), 2 * c.lines - 1) << c.lines << " lines";
        EXPECT_EQ(reader.lineCapacity(), c.lineCapacity) << c.lines << " lines";
        EXPECT_EQ(reader.tokenCapacity(), c.tokenCapacity) << c.lines << " lines";
        for (int i = 0; i < c.lines; ++i) {
            const std::string tag = "<t" + std::to_string(i) + "/>";
            ASSERT_EQ(std::string(reader.line(i), reader.lineLength(i)), tag + "x") << "line " << i;
            // Each line gives its tag at 2 * i and its text at 2 * i + 1. The reader is walked
            // once in order, so a token lost or doubled by growth shifts all later numbers.
            ASSERT_EQ(reader.nextToken(), 2 * i);
            ASSERT_EQ(reader.tokenKind(), XMLReader::EmptyTag);
            ASSERT_STREQ(reader.tokenText().get(), tag.c_str()) << "line " << i;
            ASSERT_EQ(reader.nextToken(), 2 * i + 1);
            ASSERT_STREQ(reader.tokenText().get(), "x") << "line " << i;
        }
    }
}

TEST(ReaderGrowth, ManyThousandTokensKeepKindAndOffsets) {
    // Each line "<i>" "text" "</i>" "/>"-free: three tokens whose offsets depend on i.
    const int lines = 20000;
    std::string bytes;
    for (int i = 0; i < lines; ++i) {
        const std::string number = std::to_string(i);
        bytes.append("<").append(number).append(">").append(static_cast<std::size_t>(i % 7 + 1), 'v');
        bytes.append("</").append(number).append(">\n");
    }
    XMLReader reader;
    read(reader, bytes);
    ASSERT_EQ(reader.lastToken(), 3 * lines - 1);
    // 20000 lines of three tokens are 60000, and doubling from 1000 first covers that at 64000.
    EXPECT_EQ(reader.tokenCapacity(), 64000);
    for (int i = 0; i < lines; ++i) {
        const std::string number = std::to_string(i);
        const int n = static_cast<int>(number.size());
        const int text = i % 7 + 1;
        // n is the number of digits. For i = 10, n is 2 and the text has 10 % 7 + 1 = 4 letters:
        // <10> is 0..3, vvvv is 4..7 and </10> is 8..12, which is 2 * 2 + 4 + 4.
        const Token expected[] = {
            {S, i, 0, n + 1, std::string("<").append(number).append(">")},
            {P, i, n + 2, n + 1 + text, std::string(static_cast<std::size_t>(text), 'v')},
            {E, i, n + 2 + text, 2 * n + 4 + text, std::string("</").append(number).append(">")},
        };
        for (const Token& want : expected) {
            ASSERT_GE(reader.nextToken(), 0);
            Token got{reader.tokenKind(), reader.tokenLine(), reader.tokenStart(), reader.tokenEnd(),
                      reader.tokenText().get()};
            ASSERT_EQ(got, want);
        }
    }
    EXPECT_EQ(reader.nextToken(), -1);
}

TEST(ReaderText, TokenTextIsACopy) {
    XMLReader reader;
    read(reader, "<name>hip</name>");
    // A token can be read straight after setCursor(), without a nextToken() in between. Token 1 is
    // the text between the tags.
    reader.setCursor(1);
    auto first = reader.tokenText();
    auto second = reader.tokenText();
    EXPECT_STREQ(first.get(), "hip");
    // Both copies are still held here, so different addresses do show two separate buffers.
    EXPECT_NE(first.get(), second.get());
    // Writing into one copy must not reach the stored line, which the next tokenText() reads
    // again.
    first[0] = 'X';
    EXPECT_STREQ(reader.tokenText().get(), "hip");
}

TEST(ReaderHostile, LongSingleLineIsReadWhole) {
    // 10 MB on one line arrives as stored lines of 98 bytes; every byte lands in a token.
    std::string bytes;
    // 10 << 20 is 10485760 bytes. The loop adds whole elements of 18 characters, so the text may
    // end slightly above that.
    bytes.reserve(10 << 20);
    while (bytes.size() < (10u << 20)) bytes += "<joint>abc</joint>";
    XMLReader reader;
    read(reader, bytes);
    std::size_t stored = 0;
    for (int i = 0; i <= reader.lastLine(); ++i) {
        ASSERT_LE(reader.lineLength(i), 98);
        stored += static_cast<std::size_t>(reader.lineLength(i));
    }
    // The input has no line ends to strip, so the stored lengths must add up to the full size.
    EXPECT_EQ(stored, bytes.size());
    std::size_t covered = 0;
    while (reader.nextToken() >= 0) {
        // A tag cut at the end of a line reports the line length as its end, one too many for
        // counting, so the end is held to the last index. A tag at 96 in a full line ends at 98,
        // is taken as 97, and counts 2 bytes.
        covered += static_cast<std::size_t>(std::min(reader.tokenEnd(), reader.lineLength(reader.tokenLine()) - 1) -
                                            reader.tokenStart() + 1);
    }
    EXPECT_EQ(covered, bytes.size());
}

}  // namespace
