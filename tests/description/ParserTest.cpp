// The tree that the parser builds, and the node operations the loader relies on.
#include "description/Markup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A tree written on one line: a tag as name{children}, a text in double quotes, an error
// as !message@token.
std::string shape(const XMLElement& node) {
    // The text goes between the quotes as it is, without escaping, so a text that holds a quote or
    // a carriage return shows up raw in the expected strings.
    if (node.isText()) return "\""s + std::string(node.value()) + "\"";
    if (node.isError()) return "!"s + std::string(node.value()) + "@"s + std::to_string(node.startToken);
    std::string out = node.name();
    // A childless tag is written without braces, so an element that was closed at once looks the
    // same as an empty tag: only the name tells them apart.
    if (node.count() == 0) return out;
    out += "{";
    for (int i = 0; i < node.count(); ++i) {
        if (i > 0) out += ",";
        out += shape(*node.child(i));
    }
    return out + "}";
}

// Kept behind a unique_ptr by parse(), so the root never changes its address while its children
// point back to it through parent.
struct Parsed {
    XMLReader reader;
    XMLTag root{0, "ROOT"};
};

// Callers pass temporary strings that are gone once the statement ends, so the tests read the tree
// when the source bytes no longer exist. Input without tokens skips the parser and leaves a
// childless root.
std::unique_ptr<Parsed> parse(const std::string& bytes) {
    auto p = std::make_unique<Parsed>();
    p->reader.loadBuffer(bytes.data(), bytes.size());
    if (p->reader.hasTokens()) {
        XMLParser parser;
        parser.parse(p->reader, p->root);
    }
    return p;
}

struct TreeCase {
    const char* name;
    std::string bytes;
    std::string tree;
};

// GoogleTest finds this overload through the namespace of the argument type and prints the case
// name instead of the raw bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class ParserTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParserTrees, Shape) {
    auto p = parse(GetParam().bytes);
    EXPECT_EQ(shape(p->root), GetParam().tree);
}

// Takes one line and one token, number 0, which the parser skips. Token numbers in the expected
// trees therefore start at 1 for whatever follows it.
const char* header = "<?xml version=\"1.0\"?>\n";

// An end tag becomes a sibling placed right after the element it closes, not its last child, hence
// <name>{"hip"},</name>. The number after @ is a token index: in "<a><b>x" the tokens after the
// header are 1 <a>, 2 <b> and 3 x, and each unclosed element gets an error carrying its own start
// token, the inner one @2 and the outer one @1. Line ends are stripped from lines with other
// content, so only indentation and blank lines turn into whitespace texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserTrees,
    ::testing::Values(
        TreeCase{"SixLineExample",
                 std::string(header) + "<humanoid>\n  <joint>\n    <name>hip</name>\n  </joint>\n</humanoid>\n",
                 "ROOT{<humanoid>{\"  \",<joint>{\"    \",<name>{\"hip\"},</name>,\"  \"},</joint>},</humanoid>}"},
        TreeCase{"HeaderOnly", header, "ROOT"},
        // The first token is skipped unexamined, even when it is the humanoid tag.
        TreeCase{"FirstTokenIsHeader", "<humanoid>\n<joint>x</joint>\n</humanoid>\n",
                 "ROOT{<joint>{\"x\"},</joint>,!Expected Tag here@4}"},
        TreeCase{"EndTagNameNotCompared", std::string(header) + "<a></b>", "ROOT{<a>,</b>}"},
        // A missing end tag shifts the nesting: '</a>' closes '<b>', '</z>' closes '<a>'.
        TreeCase{"MissingEndTagShiftsNesting", std::string(header) + "<a><b>x</a></z>",
                 "ROOT{<a>{<b>{\"x\"},</a>},</z>}"},
        TreeCase{"InputEndsInsideElements", std::string(header) + "<a><b>x",
                 "ROOT{<a>{<b>{\"x\",!No corresponding end tag@2},!No corresponding end tag@1}}"},
        TreeCase{"EndTagAtTopLevel", std::string(header) + "</a>x</b>",
                 "ROOT{!Expected Tag here@1,\"x\",!Expected Tag here@3}"},
        TreeCase{"TextAtTopLevel", std::string(header) + "hello", "ROOT{\"hello\"}"},
        TreeCase{"EmptyTagHasNoChildren", std::string(header) + "<a/>x", "ROOT{<a/>,\"x\"}"},
        TreeCase{"CommentOpensAnElement", std::string(header) + "<!-- x --><a>v</a>",
                 "ROOT{<!-- x -->{<a>{\"v\"},</a>,!No corresponding end tag@1}}"},
        TreeCase{"DoctypeTakesInUpToNextEndTag", std::string(header) + "<!DOCTYPE x>\n<a/>\n</q>\n<b/>",
                 "ROOT{<!DOCTYPE x>{<a/>},</q>,<b/>}"},
        TreeCase{"CRLFBlankLineIsText", "<?h?>\r\n<a>\r\n\r\n</a>\r\n", "ROOT{<a>{\"\r\"},</a>}"},
        TreeCase{"TagCutAtLineEnd", std::string(header) + "<a\nb>c</a>", "ROOT{<a{\"b>c\"},</a>}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParserTokens, EndTokensOfElementsRootAndOtherNodes) {
    // tokens: 0 header, 1 <a>, 2 <b/>, 3 x, 4 </a>, 5 <c>, 6 y
    auto p = parse(std::string(header) + "<a><b/>x</a><c>y");
    XMLTag& root = p->root;
    EXPECT_EQ(root.startToken, 0);
    // The root spans the whole input, from the header at 0 to the last token, y.
    EXPECT_EQ(root.endToken, 6);
    EXPECT_EQ(root.parent, nullptr);
    // The three are <a>, its end tag and <c>, since the end tag counts as a child of the root.
    ASSERT_EQ(root.count(), 3);
    XMLElement* a = root.child(0);
    EXPECT_EQ(a->startToken, 1);
    // An element ends at the token of its closing tag, which is also the start and end token of
    // the sibling node checked below.
    EXPECT_EQ(a->endToken, 4);
    EXPECT_EQ(a->parent, &root);
    EXPECT_EQ(a->child(0)->endToken, 2);  // the empty tag
    EXPECT_EQ(a->child(0)->parent, a);
    EXPECT_EQ(a->child(1)->endToken, 3);  // the text
    XMLElement* closing = root.child(1);
    EXPECT_STREQ(closing->name(), "</a>");
    EXPECT_EQ(closing->startToken, 4);
    EXPECT_EQ(closing->endToken, 4);
    XMLElement* c = root.child(2);
    // No end tag ever closes <c>, so its end token stays at -1. The error appended after the text
    // y points back to token 5, where <c> opened, and not to the place where the input ran out.
    EXPECT_EQ(c->endToken, -1);
    ASSERT_EQ(c->count(), 2);
    EXPECT_TRUE(c->child(1)->isError());
    EXPECT_EQ(c->child(1)->startToken, 5);
    EXPECT_EQ(c->child(1)->endToken, 5);
}

struct ValueCase {
    const char* name;
    std::string element;  // the lines after the header; the value of the first top-level element
    const char* value;    // nullptr: none
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class TagValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TagValues, FirstTextChild) {
    auto p = parse(std::string(header) + GetParam().element);
    // child(0) gives nullptr on a childless root, so the count has to be settled before the node
    // is used.
    ASSERT_GE(p->root.count(), 1);
    auto* tag = static_cast<XMLTag*>(p->root.child(0));
    ASSERT_TRUE(tag->isTag());
    if (GetParam().value == nullptr) {
        EXPECT_EQ(tag->value(), nullptr);
        EXPECT_FALSE(tag->valueText());
    } else {
        EXPECT_STREQ(tag->value(), GetParam().value);
        ASSERT_TRUE(tag->valueText());
        // Compares addresses, not characters: value() has to point into the very text that
        // valueText() shares, without a second copy.
        EXPECT_EQ(tag->valueText().get(), tag->value());  // the same shared text
    }
}

// Only direct children are searched: in OnlyElements the text hip lies one level further down, so
// <joint> has no value. OwnLine gives a bare hip because the line ends are gone from the stored
// lines, while the indentation in IndentedOwnLine belongs to the text and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagValues,
    ::testing::Values(ValueCase{"Plain", "<name>hip</name>", "hip"},
                      ValueCase{"NoText", "<name></name>", nullptr},
                      ValueCase{"OnlyElements", "<joint><name>hip</name></joint>", nullptr},
                      ValueCase{"SpacesKept", "<name> hip </name>", " hip "},
                      ValueCase{"OwnLine", "<name>\nhip\n</name>", "hip"},
                      ValueCase{"IndentedOwnLine", "<name>\n    hip\n</name>", "    hip"},
                      ValueCase{"TagsPassedOver", "<name><b/><c></c>tail</name>", "tail"},
                      ValueCase{"FirstTextCounts", "<name>one<b/>two</name>", "one"}),
    [](const auto& info) { return std::string(info.param.name); });

// All three kinds are asked through the base class. Leaves answer count() with 0 and child() with
// nullptr, which lets walkers such as shape() recurse without first checking the kind.
TEST(NodeDefaults, WhatEachKindAnswers) {
    XMLText text(3, makeSharedText("t"));
    XMLError error(4, XMLError::expectedTag);
    XMLTag tag(5, "<a>");
    struct Row {
        const XMLElement* node;
        const char* name;
        const char* value;
        bool isError, isTag, isText;
    };
    for (const Row& r : {Row{&text, "unnamed_XMLElement", "t", false, false, true},
                         Row{&error, "unnamed_XMLElement", "Expected Tag here", true, false, false},
                         Row{&tag, "<a>", nullptr, false, true, false}}) {
        EXPECT_STREQ(r.node->name(), r.name);
        // EXPECT_STREQ accepts null pointers and treats two of them as equal, which the tag row
        // needs because a tag without a text child has no value.
        EXPECT_STREQ(r.node->value(), r.value);
        EXPECT_EQ(r.node->isError(), r.isError);
        EXPECT_EQ(r.node->isTag(), r.isTag);
        EXPECT_EQ(r.node->isText(), r.isText);
        EXPECT_EQ(r.node->count(), 0);
        EXPECT_EQ(r.node->child(0), nullptr);
        EXPECT_EQ(r.node->find("a"), nullptr);
    }
    EXPECT_EQ(text.startToken, 3);
    EXPECT_EQ(text.endToken, 3);
}

TEST(TagChildren, ArrayGrowsByTen) {
    XMLTag tag(0, "<a>");
    // -1 stands for a tag that has no child array yet, as opposed to one with room for zero.
    EXPECT_EQ(tag.childCapacity(), -1);
    // Pairs of child count and expected capacity. The count is cumulative: each row adds only the
    // missing children to the same tag. The tenth child still fits in 10, the eleventh raises the
    // capacity to 20, and 95 children need 100.
    const std::vector<std::pair<int, int>> steps = {{1, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}, {95, 100}};
    int added = 0;
    for (auto [children, capacity] : steps) {
        while (added < children) {
            // The tag takes over the new node, so the test must not delete it. The running number
            // is stored as the start token, which lets the loop below check the order after all
            // the growth steps.
            tag.addChild(new XMLText(added, makeSharedText("x")));
            ++added;
        }
        EXPECT_EQ(tag.count(), children);
        EXPECT_EQ(tag.childCapacity(), capacity) << children << " children";
    }
    for (int i = 0; i < tag.count(); ++i) {
        EXPECT_EQ(tag.child(i)->startToken, i);
        EXPECT_EQ(tag.child(i)->parent, &tag);
    }
    EXPECT_EQ(tag.child(-1), nullptr);
    // With 95 children the valid indexes are 0 to 94, so this is the first one past the end.
    EXPECT_EQ(tag.child(95), nullptr);
}

TEST(TagChildren, AddErrorAppendsAnErrorNode) {
    XMLTag tag(0, "<a>");
    tag.addError(7, XMLError::noEndTag);
    ASSERT_EQ(tag.count(), 1);
    EXPECT_TRUE(tag.child(0)->isError());
    EXPECT_EQ(tag.child(0)->startToken, 7);
    EXPECT_EQ(tag.child(0)->endToken, 7);
    EXPECT_STREQ(tag.child(0)->value(), "No corresponding end tag");
    EXPECT_EQ(tag.child(0)->parent, &tag);
}

TEST(TagFind, OnlyDirectChildStartTagsWrittenExactly) {
    // Near misses stand ahead of the real match on purpose: a tag with an attribute, another case,
    // an empty tag and one with a space before the bracket. A find() that accepted any of them
    // would return that node instead of the one holding "first".
    auto p = parse(std::string(header) +
                   "<joint>\n<name lang=en>a</name>\n<Name>b</Name>\n<name/>\n<name >c</name>\n"
                   "<x><defname>d</defname></x>\n<name>first</name>\n<name>second</name>\n</joint>\n");
    XMLElement* joint = p->root.child(0);
    ASSERT_STREQ(joint->name(), "<joint>");
    XMLElement* found = joint->find("name");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->value(), "first");
    EXPECT_EQ(joint->find("defname"), nullptr);  // a grandchild
    EXPECT_EQ(joint->find("Name")->value(), std::string("b"));
    EXPECT_EQ(joint->find("nam"), nullptr);
    EXPECT_EQ(joint->find(""), nullptr);
    EXPECT_EQ(joint->find(nullptr), nullptr);
}

TEST(TagFind, NameLongerThan97FormsNoText) {
    // Tags this long can't come from a file (a stored line holds 98 characters), so the
    // tree is built by hand.
    XMLTag tag(0, "<joint>");
    // With its two brackets this name makes a tag of 99 characters, the longest that find() still
    // matches.
    const std::string fits(97, 'n');
    const std::string tooLong(98, 'n');
    tag.addChild(new XMLTag(1, ("<" + fits + ">").c_str()));
    tag.addChild(new XMLTag(2, ("<" + tooLong + ">").c_str()));
    tag.addChild(new XMLTag(3, ("<"s + std::string(300, 'n') + ">").c_str()));
    // A name that doesn't fit must not match what a cut-off buffer would hold.
    tag.addChild(new XMLTag(4, ("<"s + tooLong).c_str()));
    // The fourth child is "<" and 98 n's without a closing bracket, 99 characters in all. Cutting
    // the text for this 99-letter name at 99 characters would give exactly that and produce a
    // false match.
    EXPECT_EQ(tag.find((tooLong + "x").c_str()), nullptr);
    ASSERT_NE(tag.find(fits.c_str()), nullptr);
    EXPECT_EQ(tag.find(fits.c_str())->startToken, 1);
    // The second child bears exactly this name, so the null result comes from the length limit and
    // not from a missing tag.
    EXPECT_EQ(tag.find(tooLong.c_str()), nullptr);
    EXPECT_EQ(tag.find(std::string(300, 'n').c_str()), nullptr);
}

// Writes one "depth:what" entry per visited node, with the depth that the walk keeps in the base
// class.
class Recorder : public XMLVisitor {
public:
    explicit Recorder(std::string skip = "") : skip_(std::move(skip)) {}
    bool visit(XMLElement& node) override {
        seen.push_back(std::to_string(depth) + ":" + (node.isTag() ? node.name() : node.isText() ? "text" : "error"));
        // Returning false keeps the walk out of the node's children. The entry is already written
        // by then, so a skipped tag still appears itself.
        return !(node.isTag() && skip_ == node.name());
    }
    std::vector<std::string> seen;

private:
    std::string skip_;
};

TEST(TreeVisitor, DepthFirstWithDepth) {
    auto p = parse(std::string(header) + "<a><b>x</b></a><c>");
    Recorder all;
    p->root.accept(all);
    // The walk has to lower the depth as often as it raises it, otherwise a second walk with the
    // same visitor would start too deep.
    EXPECT_EQ(all.depth, 0);
    EXPECT_EQ(all.seen, (std::vector<std::string>{"1:ROOT", "2:<a>", "3:<b>", "4:text", "3:</b>", "2:</a>", "2:<c>",
                                                 "3:error"}));
    Recorder pruned("<a>");
    p->root.accept(pruned);
    // Skipping <a> drops <b>, the text and </b>, but </a> is still visited because it is a sibling
    // of <a>.
    EXPECT_EQ(pruned.seen, (std::vector<std::string>{"1:ROOT", "2:<a>", "2:</a>", "2:<c>", "3:error"}));
}

// Nested start tags: n of them on lines of 32, then `ends` end tags.
std::string nested(int n, int ends) {
    std::string bytes = header;
    // 32 start tags of 3 characters, and below 24 end tags of 4, make 96 characters. That stays
    // under the 98 of a stored line, so no tag is cut in two.
    for (int i = 0; i < n; ++i) bytes += (i % 32 == 31) ? "<a>\n" : "<a>";
    bytes += "\n";
    for (int i = 0; i < ends; ++i) bytes += (i % 24 == 23) ? "</a>\n" : "</a>";
    return bytes;
}

struct Depths {
    int elements = 0;     // start-tag elements
    int tooDeep = 0;      // "Nesting too deep" errors
    int noEnd = 0;        // "No corresponding end tag" errors
    int expectedTag = 0;  // "Expected Tag here" errors
    int deepest = 0;      // largest depth() of an element
};

// Adds to the totals in d, so each test starts with a fresh Depths. The recursion is as deep as
// the tree, which the parser's nesting limit bounds.
void count(const XMLElement& node, Depths& d) {
    if (node.isError()) {
        std::string m = node.value();
        d.tooDeep += m == "Nesting too deep";
        d.noEnd += m == "No corresponding end tag";
        d.expectedTag += m == "Expected Tag here";
    }
    // The exact name leaves out the root, the end tags and <tail/>. The isTag() test ahead of it
    // is what makes the cast to XMLTag valid.
    if (node.isTag() && std::string(node.name()) == "<a>") {
        ++d.elements;
        d.deepest = std::max(d.deepest, static_cast<const XMLTag&>(node).depth());
    }
    for (int i = 0; i < node.count(); ++i) count(*node.child(i), d);
}

TEST(ParserDepth, LimitAllowsExactly1000OpenElements) {
    auto p = parse(nested(1000, 1000));
    Depths d;
    count(p->root, d);
    EXPECT_EQ(d.elements, 1000);
    EXPECT_EQ(d.deepest, 1000);
    EXPECT_EQ(d.tooDeep + d.noEnd + d.expectedTag, 0);
}

TEST(ParserDepth, StartTagsPastTheLimitBecomeErrorsAndTheParseGoesOn) {
    // 1002 start tags, 1002 end tags: the last two start tags open nothing, so the last
    // two end tags find no element open.
    auto p = parse(nested(1002, 1002) + "<tail/>");
    Depths d;
    count(p->root, d);
    EXPECT_EQ(d.elements, 1000);
    EXPECT_EQ(d.tooDeep, 2);
    EXPECT_EQ(d.expectedTag, 2);
    EXPECT_EQ(d.noEnd, 0);
    ASSERT_GE(p->root.count(), 1);
    EXPECT_STREQ(p->root.child(p->root.count() - 1)->name(), "<tail/>");
    // The errors sit in the innermost element, at the tokens of the refused start tags.
    const XMLElement* inner = &p->root;
    while (inner->count() > 0 && inner->child(0)->isTag()) inner = inner->child(0);
    // Start tags take the tokens 1 to 1002 after the header, so 1001 and 1002 are the refused
    // ones. The end tag that closes this element belongs to its parent and is not counted here.
    ASSERT_EQ(inner->count(), 2);
    EXPECT_EQ(shape(*inner->child(0)), "!Nesting too deep@1001");
    EXPECT_EQ(shape(*inner->child(1)), "!Nesting too deep@1002");
}

TEST(ParserDepth, HundredThousandNestedStartTagsDoNotCrash) {
    auto p = parse(nested(100000, 0));
    Depths d;
    count(p->root, d);
    EXPECT_EQ(d.elements, 1000);
    EXPECT_EQ(d.deepest, 1000);
    // 100000 start tags less the 1000 that opened an element. The errors lie side by side in the
    // innermost element, so they add no depth.
    EXPECT_EQ(d.tooDeep, 99000);
    EXPECT_EQ(d.noEnd, 1000);
}

}  // namespace

namespace {

// A parsed tree keeps its nodes and texts in blocks of its own: a value taken from it
// outlives the tree and the reader, and a node added to it from outside goes with it.
TEST(ParsedTree, ValuesOutliveTheTreeAndAddedNodesGoWithIt) {
    // Declared outside the block so that they are still there when the tree and the reader are
    // destroyed at its end.
    SharedText name, swing;
    {
        auto p = parse(std::string(header) + "<joint>\n<name>hip</name>\n<swing>+-</swing>\n</joint>\n");
        XMLElement* joint = p->root.find("joint");
        ASSERT_NE(joint, nullptr);
        name = static_cast<XMLTag*>(joint->find("name"))->valueText();
        swing = static_cast<XMLTag*>(joint->find("swing"))->valueText();
        // Allocated singly with new, unlike the parsed nodes around it. Once addChild() has taken
        // it, it belongs to the tree, and the pointer must not be used after the block.
        auto* added = new XMLTag(99, "<added>");
        added->addChild(new XMLText(100, makeSharedText("own")));
        static_cast<XMLTag*>(joint)->addChild(added);
        EXPECT_EQ(joint->find("added"), added);
        EXPECT_EQ(added->parent, joint);
        EXPECT_STREQ(static_cast<XMLTag*>(added)->valueText().get(), "own");
    }
    EXPECT_STREQ(name.get(), "hip");
    EXPECT_STREQ(swing.get(), "+-");
}

}  // namespace
