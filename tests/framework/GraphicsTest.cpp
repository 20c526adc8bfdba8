// The SVG document that module faces are drawn into: well-formed whatever the texts.
#include "TestModules.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace {

// Draws through JGraphics, parses the finished SVG with pugixml and checks the nodes, so output
// that is not well-formed fails with the parser's message, the offset and the whole document.
// Elements gather in drawing order until svg() is given a width and height and returns the text.
// Texts and colours go in raw and are compared as the parser reads them back, with the escapes
// undone.
pugi::xml_document parse(const std::string& svg) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(svg.data(), svg.size());
    EXPECT_TRUE(result) << result.description() << " at offset " << result.offset << "\n" << svg;
    return doc;
}

// What a text reads as in the document: Latin-1 for bytes that are not UTF-8, U+FFFD
// for the control characters that XML cannot hold.
std::string expectedText(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x80) {
            // Two UTF-8 bytes stand for one Latin-1 byte: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 |
            // 0x29 = 0xA9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            // XML 1.0 allows only tab, newline and carriage return below 0x20; the others become
            // the three bytes of U+FFFD.
            out += "\xEF\xBF\xBD";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TEST(Graphics, TextsWithMarkupAndEveryByteValueStayWellFormed) {
    std::string every;
    // Starts at 1 because a zero byte would end the C string handed to drawText. The bytes
    // together are not valid UTF-8, so the high ones are expected as Latin-1.
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    const std::string texts[] = {
        "<tag> & \"quotes\" 'apostrophes' ]]> &amp;",
        every,
        "caf\xC3\xA9 \xE2\x82\xAC",  // valid UTF-8 passes through
        "",
    };
    JGraphics g;
    // Written unescaped, the first quote would close the attribute and the rest would become a
    // second one.
    g.setColor("red\" onload=\"alert(1)");
    for (const std::string& t : texts) g.drawText(t.c_str(), JRect(0, 0, 10, 10));
    g.drawTextAt("<end>", JPoint(5, 6), "end");

    const pugi::xml_document doc = parse(g.svg(200, 100));
    const pugi::xml_node svg = doc.child("svg");
    ASSERT_TRUE(svg);
    EXPECT_STREQ(svg.attribute("width").value(), "200");
    std::vector<pugi::xml_node> nodes;
    for (pugi::xml_node n : svg.children("text")) nodes.push_back(n);
    // Four texts from the loop and one from drawTextAt: the empty text has a node of its own too.
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_STREQ(nodes[0].child_value(), texts[0].c_str());
    EXPECT_EQ(std::string(nodes[1].child_value()), expectedText(every));
    EXPECT_STREQ(nodes[2].child_value(), texts[2].c_str());
    EXPECT_STREQ(nodes[3].child_value(), "");
    EXPECT_STREQ(nodes[4].child_value(), "<end>");
    EXPECT_STREQ(nodes[4].attribute("text-anchor").value(), "end");
    EXPECT_STREQ(nodes[0].attribute("fill").value(), "red\" onload=\"alert(1)")
        << "the colour is one attribute value, not markup";
    EXPECT_FALSE(nodes[0].attribute("onload"));
}

// The copies are gone before svg() is called, so what they drew has to live in the document they
// share with g. Assignment carries the colour along, which makes the filled rectangle blue.
TEST(Graphics, CopiesDrawIntoOneDocument) {
    JGraphics g;
    {
        JGraphics copy(g);
        copy.setColor("blue");
        copy.drawLine(JPoint(1, 2), JPoint(3, 4));
        JGraphics assigned;
        assigned = copy;
        assigned.fillRect(JRect(5, 6, 7, 8));
    }
    g.drawRect(JRect(1, 1, 2, 2));
    const pugi::xml_document doc = parse(g.svg(10, 10));
    const pugi::xml_node svg = doc.child("svg");
    const pugi::xml_node line = svg.child("line");
    EXPECT_STREQ(line.attribute("x2").value(), "3");
    EXPECT_STREQ(line.attribute("stroke").value(), "blue");
    // Siblings are sought from the line onwards, so this also checks that elements keep the order
    // in which they were drawn.
    const pugi::xml_node filled = line.next_sibling("rect");
    EXPECT_STREQ(filled.attribute("fill").value(), "blue");
    EXPECT_STREQ(filled.attribute("height").value(), "8");
    EXPECT_STREQ(filled.next_sibling("rect").attribute("fill").value(), "none");
}

TEST(Graphics, AModuleDrawsItsTextCentredInTheRectangle) {
    JGraphics g;
    JModuleObj m;
    m.drawText(g, JString("3D", 0), JRect(10, 20, 31, 40));
    m.drawText(g, JString(), JRect(0, 0, 1, 1));  // no text draws nothing
    const pugi::xml_document doc = parse(g.svg(100, 100));
    const pugi::xml_node text = doc.child("svg").child("text");
    EXPECT_STREQ(text.child_value(), "3D");
    // The centre is 10 + 31/2 = 25.5 across and 20 + 40/2 = 40 down; the odd width shows that the
    // half pixel is kept.
    EXPECT_STREQ(text.attribute("x").value(), "25.5");
    EXPECT_STREQ(text.attribute("y").value(), "40");
    EXPECT_STREQ(text.attribute("text-anchor").value(), "middle");
    EXPECT_FALSE(text.next_sibling("text"));
}

}  // namespace
