// The markup of humanoid description files: a literal, line-oriented token reader, the
// node tree built from its tokens, and the lenient parser that builds it.
//
// The reader knows no attributes, quotes, comments or entities: a tag is whatever lies
// between a '<' and the next '>' on the same line, and every byte of a stored line belongs
// to exactly one token. The parser never stops early: what it can't place becomes an
// XMLError node in the tree.
#pragma once

#include "description/SharedText.h"

#include <cstdint>
#include <cstdio>
#include <memory>

// ---------------------------------------------------------------------------------------
// Token reader
// ---------------------------------------------------------------------------------------

class XMLReader {
public:
    // Token kinds, stored as 8-bit codes. Code 0 names no token; isKind(0) asks for any tag.
    enum Kind : std::uint8_t { AnyTag = 0, StartTag = 1, EndTag = 2, EmptyTag = 3, PCData = 4 };

    // Longest stored line: a physical line longer than this arrives as several lines.
    static constexpr int lineBufferSize = 99;
    static constexpr int firstLineCapacity = 100;
    static constexpr int firstTokenCapacity = 1000;

    XMLReader();
    ~XMLReader();
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;

    // Reads and tokenizes the whole file; call once per reader. A file that can't be
    // opened, or can't be read at all (a directory, an I/O error before the first line),
    // leaves "file not found"; a file without a byte leaves "file is empty".
    void load(const char* path);

    bool hasTokens() const { return lastToken_ >= 0; }
    // Moves to the next token and answers its index; -1 (cursor unchanged) past the last.
    int nextToken();
    // Puts the cursor on token i, so the next nextToken() answers i + 1.
    void setCursor(int i) { cursor_ = i; }
    int cursor() const { return cursor_; }

    // Questions about the token at the cursor; only while the cursor is on a token.
    std::uint8_t tokenKind() const { return kinds_[cursor_]; }
    bool isKind(std::uint8_t kind) const;
    // A new zero-terminated copy of the token's bytes, from its start offset to its end
    // offset inclusive; the caller owns it.
    std::unique_ptr<char[]> tokenText() const;
    // The same text as one shared allocation, for texts that outlive the tree.
    SharedText tokenSharedText() const;
    int tokenLine() const { return tokenLines_[cursor_]; }
    int tokenStart() const { return tokenStarts_[cursor_]; }
    int tokenEnd() const { return tokenEnds_[cursor_]; }

    // "OK", "file not found" or "file is empty".
    const char* status() const { return status_; }

    // Storage, for inspection.
    int lastLine() const { return lastLine_; }
    int lineCapacity() const { return lineCapacity_; }
    const char* line(int i) const { return lines_[i]; }
    int lineLength(int i) const { return lineLengths_[i]; }
    int lastToken() const { return lastToken_; }
    int tokenCapacity() const { return tokenCapacity_; }

private:
    // Reads one stored line into buffer; answers its length in bytes (NUL bytes included),
    // or -1 at the end of the file.
    int readLine(std::FILE* file, char* buffer);
    void storeLine(const char* text, int length);
    void tokenizeLine(int lineIndex);
    void storeToken(std::uint8_t kind, int lineIndex, int start, int end);

    const char* status_;
    char** lines_ = nullptr;
    int* lineLengths_ = nullptr;
    int lastLine_ = -1;
    int lineCapacity_ = -1;
    std::uint8_t* kinds_ = nullptr;
    int* tokenLines_ = nullptr;
    int* tokenStarts_ = nullptr;
    int* tokenEnds_ = nullptr;
    int lastToken_ = -1;
    int tokenCapacity_ = -1;
    int cursor_ = -1;
};

// ---------------------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------------------

class XMLElement;
class XMLTag;

// Walks a tree depth first. depth is 1 while the root is visited, 2 for its children, ...
class XMLVisitor {
public:
    virtual ~XMLVisitor() = default;
    // Answer true to have a tag's children visited.
    virtual bool visit(XMLElement& node) = 0;
    int depth = 0;
};

class XMLElement {
public:
    XMLElement(int startToken, int endToken) : startToken(startToken), endToken(endToken) {}
    XMLElement(const XMLElement&) = delete;
    XMLElement& operator=(const XMLElement&) = delete;

    virtual const char* name() const;
    virtual const char* value() const;  // nullptr for none
    virtual void accept(XMLVisitor& visitor);
    virtual XMLElement* child(int i) const;
    virtual XMLElement* find(const char* name) const;
    virtual int count() const;
    virtual bool isError() const;
    virtual bool isTag() const;
    virtual bool isText() const;
    virtual ~XMLElement() = default;

    int startToken;
    // The closing end tag's token for an element (-1 when the input ended first), the
    // last token read for the root, startToken for every other node.
    int endToken;
    XMLTag* parent = nullptr;  // none for the root
};

class XMLTag : public XMLElement {
public:
    static constexpr int childGrowth = 10;
    static constexpr int findBufferSize = 100;  // "<" name ">" and the terminator

    // tagText is the token as read, angle brackets and all; "ROOT" for the root.
    XMLTag(int startToken, std::unique_ptr<char[]> tagText);
    XMLTag(int startToken, const char* tagText);
    ~XMLTag() override;

    const char* name() const override;
    const char* value() const override;
    void accept(XMLVisitor& visitor) override;
    XMLElement* child(int i) const override;
    // The first direct child tag written exactly "<name>"; none when name doesn't fit the
    // find buffer (more than 97 characters).
    XMLElement* find(const char* name) const override;
    int count() const override { return childCount_; }
    bool isTag() const override { return true; }

    // Takes ownership of node.
    void addChild(XMLElement* node);
    void addChild(std::unique_ptr<XMLElement> node) { addChild(node.release()); }
    void addError(int tokenIndex, const char* message);

    // The shared text of the first text child, or empty: what value() shows, kept alive
    // for as long as the caller holds it.
    SharedText valueText() const;

    void setTagText(const char* text);

    int childCapacity() const { return childCapacity_; }
    // Open elements from the root down to this tag: 0 for the root.
    int depth() const { return depth_; }
    void setDepth(int depth) { depth_ = depth; }

private:
    XMLElement** children_ = nullptr;
    int childCapacity_ = -1;  // entries of the array: 10, then 10 more each time it is full
    int childStorage_ = 0;    // entries the memory beneath holds
    int childCount_ = 0;
    std::unique_ptr<char[]> tagText_;
    int depth_ = 0;
};

class XMLText : public XMLElement {
public:
    XMLText(int token, SharedText text) : XMLElement(token, token), text_(std::move(text)) {}
    const char* value() const override { return text_.get(); }
    bool isText() const override { return true; }
    const SharedText& text() const { return text_; }

private:
    SharedText text_;
};

class XMLError : public XMLElement {
public:
    static constexpr const char* expectedTag = "Expected Tag here";
    static constexpr const char* noEndTag = "No corresponding end tag";
    static constexpr const char* tooDeep = "Nesting too deep";

    XMLError(int token, const char* message) : XMLElement(token, token), message_(message) {}
    const char* value() const override { return message_; }
    bool isError() const override { return true; }
    const char* message() const { return message_; }

private:
    const char* message_;  // one of the fixed texts above; not owned
};

// ---------------------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------------------

class XMLContentHandler;

class XMLTagHandler {
public:
    explicit XMLTagHandler(XMLContentHandler& content) : content_(content) {}
    // Places the tag token t, the reader's current token, under parent.
    void handleTag(int t, XMLReader& reader, XMLTag& parent);

private:
    void readElement(int t, XMLReader& reader, XMLTag& parent);
    XMLContentHandler& content_;
};

class XMLContentHandler {
public:
    XMLContentHandler() : tagHandler_(*this) {}
    XMLContentHandler(const XMLContentHandler&) = delete;
    XMLContentHandler& operator=(const XMLContentHandler&) = delete;
    // Places token t, the reader's current token, under parent.
    void handleToken(int t, XMLReader& reader, XMLTag& parent);

private:
    XMLTagHandler tagHandler_;
};

class XMLParser {
public:
    // Each open element costs one level of recursion; a start tag that would open one
    // more than this becomes a "Nesting too deep" error and opens nothing.
    static constexpr int maxOpenElements = 1000;

    // Fills root, a tag without children, from the reader's tokens; call it only when
    // the reader has tokens. The first token is the file's header and is skipped.
    void parse(XMLReader& reader, XMLTag& root);

private:
    XMLContentHandler contentHandler_;
};
