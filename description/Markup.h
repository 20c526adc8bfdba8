// The markup of humanoid description files: a literal, line-oriented token reader, the
// node tree built from its tokens, and the lenient parser that builds it.
//
// The reader knows no attributes, quotes, comments or entities: a tag is whatever lies
// between a '<' and the next '>' on the same line, and every byte of a stored line belongs
// to exactly one token. The parser never stops early: what it can't place becomes an
// XMLError node in the tree.
// Threads: a reader, a parser and their tree are used on one thread at a time (the host's,
// in the module library); they share nothing but the file's bytes and the texts, which
// never change once made.
#pragma once

#include "description/SharedText.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------------------

// Zero-terminated texts of at most a stored line each, many to a shared block rather than
// one heap block each. A text handed out as SharedText keeps only its own block alive.
class TextPool {
public:
    static constexpr std::size_t blockSize = 16384;

    TextPool() = default;
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;

    // A copy of the length bytes at text (at most blockSize - 1) and a terminator; valid
    // while the pool lives.
    const char* add(const char* text, std::size_t length);
    // An owning handle on a text that add() made.
    SharedText share(const char* text) const;

private:
    std::vector<std::shared_ptr<char[]>> blocks_;
    std::size_t used_ = blockSize;  // in the last block
};

class XMLElement;
class XMLTag;
class XMLText;
class MarkupTokens;

// Where a token lies: its line (index, offset in the file's bytes, stored and read
// lengths) and its start and end offsets in the line.
struct TokenPlace {
    int token = -1;
    int line = -1;
    std::uint32_t lineOffset = 0;
    std::uint8_t lineLength = 0;  // stored: the line end taken off
    std::uint8_t lineRead = 0;    // bytes read for it, with its line end
    std::uint8_t start = 0;
    std::uint8_t end = 0;
};

// What a parsed tree holds, owned by its root and released at once: the tokens it was
// read from, and in large blocks the node objects made from them when they are first
// asked for, their tag and text bytes and their child arrays. Nodes handed to such a
// tree by addChild are kept here and deleted with it.
class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena();

    template <typename Node, typename... Args>
    Node* make(Args&&... args) {
        return new (allocate(sizeof(Node))) Node(std::forward<Args>(args)...);
    }
    // A child array of `storage` entries holding the `used` entries of old.
    XMLElement** growChildren(XMLElement** old, int used, int storage);
    void adopt(XMLElement* node) { adopted_.push_back(node); }

    TextPool texts;

    // `entries` node places, all empty, valid while the arena lives.
    XMLElement** table(std::size_t entries);

    // A parsed tree: the tokens it was read from, and each element's start and closing
    // end token (-1 when the input ended first) in the order of their start tags.
    std::shared_ptr<const MarkupTokens> tokens;
    std::vector<std::pair<int, int>> elements;
    TokenPlace place;  // the token whose text was read last

private:
    // Blocks double from the first size to the last.
    static constexpr std::size_t firstBlockSize = std::size_t{64} << 10;
    static constexpr std::size_t lastBlockSize = std::size_t{2} << 20;
    static constexpr std::size_t largestInBlock = 4096;
    void* allocate(std::size_t size);

    struct Block {
        std::byte* bytes;
        std::size_t size;
    };
    std::vector<Block> blocks_;  // mapped
    std::size_t blockSize_ = 0;  // of the last block
    std::size_t used_ = 0;       // in the last block
    std::vector<void*> large_;       // child arrays too large for a block, on the heap
    std::vector<XMLElement*> adopted_;
};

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
    // The same for a file's bytes already in memory (size of them at data, which need not
    // be terminated and may hold NULs); nothing is read from disk. No bytes leave "file
    // is empty"; more than a description file may hold, "file not found", as such a file
    // does.
    void loadBuffer(const void* data, std::size_t size);

    bool hasTokens() const { return lastToken_ >= 0; }
    // Moves to the next token and answers its index; -1 (cursor unchanged) past the last.
    int nextToken();
    // Puts the cursor on token i, so the next nextToken() answers i + 1.
    void setCursor(int i) { cursor_ = i; }
    int cursor() const { return cursor_; }

    // Questions about the token at the cursor; only while the cursor is on a token.
    std::uint8_t tokenKind() const;
    bool isKind(std::uint8_t kind) const;
    // A new zero-terminated copy of the token's bytes, from its start offset to its end
    // offset inclusive; the caller owns it.
    std::unique_ptr<char[]> tokenText() const;
    // The same text in a shared block of the reader's, for texts that outlive the tree.
    SharedText tokenSharedText() const;
    // The same text copied into pool; valid while the pool lives.
    const char* tokenTextIn(TextPool& pool) const;
    int tokenLine() const { return here().line; }
    int tokenStart() const { return here().start; }
    int tokenEnd() const { return here().end; }

    // "OK", "file not found" or "file is empty".
    const char* status() const { return status_; }

    // Storage, for inspection. The capacities are those of token and line arrays that
    // start at firstTokenCapacity and firstLineCapacity entries and double when full.
    int lastLine() const;
    int lineCapacity() const;
    const char* line(int i) const;  // lineLength(i) bytes, not terminated
    int lineLength(int i) const;
    int lastToken() const { return lastToken_; }
    int tokenCapacity() const;

private:
    friend class XMLParser;

    // Releases every line and token: the reader as new, but for its status.
    void forget();
    // Indexes the bytes read into tokens (at least one) and keeps them.
    void take(std::shared_ptr<MarkupTokens> tokens);
    const TokenPlace& here() const;

    // The file's bytes and where its lines and tokens lie; shared with the trees parsed
    // from them, so a tree doesn't depend on the reader living.
    const char* status_;
    std::shared_ptr<const MarkupTokens> tokens_;
    int lastToken_ = -1;
    int cursor_ = -1;
    mutable TokenPlace here_;          // the token last asked about
    mutable int lineAsked_ = -1;        // the line last asked about, and its offset
    mutable std::uint32_t lineAskedOffset_ = 0;
    mutable TextPool sharedTexts_;
};

// ---------------------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------------------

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
    int count() const override;
    bool isTag() const override { return true; }

    // Takes ownership of node.
    void addChild(XMLElement* node);
    void addChild(std::unique_ptr<XMLElement> node) { addChild(node.release()); }
    void addError(int tokenIndex, const char* message);

    // The shared text of the first text child, or empty: what value() shows, kept alive
    // for as long as the caller holds it.
    SharedText valueText() const;

    void setTagText(const char* text);

    int childCapacity() const;
    // Open elements from the root down to this tag: 0 for the root.
    int depth() const { return depth_; }
    void setDepth(int depth) { depth_ = depth; }

private:
    friend class XMLParser;
    friend class XMLContentHandler;
    friend class XMLTagHandler;
    friend class NodeArena;
    friend class ParsedChildren;

    // A tag the parser makes in arena, its text already there.
    XMLTag(int startToken, const char* tagText, NodeArena* arena);
    // Places node, made in this tree's arena (or owned by this tag), as the last child.
    void append(XMLElement* node);
    // The arena of the tree this tag belongs to; none for a tag made on its own.
    NodeArena* arena() const { return arena_; }
    // Makes this root the owner of a fresh arena for the nodes of a parse.
    void ownArena();

    // A tag of a parsed tree reads its children from the tokens when asked: those of
    // tokens first to limit - 1, then (unclosed) its own "No corresponding end tag";
    // children added later follow them in children_.
    struct Parsed {
        int self = 0;    // its token
        int first = 0;   // of its first child
        int limit = 0;   // past its last child
        int level = 0;   // its depth in the parse
        bool unclosed = false;
    };
    // A walk over the parsed children: the next one is child `index`, at token `token`;
    // `closer` when that token closes the element before it.
    struct Walk {
        int index = 0;
        int token = 0;
        bool closer = false;
        bool errorGiven = false;
    };
    // The number of parsed children, counted once.
    int parsedCount() const;
    // The first child that is a text, or none.
    const XMLText* firstText() const;

    Parsed parsed_;
    bool isParsed_ = false;
    mutable int parsedCount_ = -1;
    mutable Walk walk_;  // where child() left off
    // The objects of the parsed children made so far, by position; none until the first.
    mutable XMLElement** made_ = nullptr;

    XMLElement** children_ = nullptr;
    const char* tagText_ = nullptr;
    NodeArena* arena_ = nullptr;
    int childCapacity_ = -1;  // entries of the array: 10, then 10 more each time it is full
    int childStorage_ = 0;    // entries the memory beneath holds
    int childCount_ = 0;
    int depth_ = 0;
    bool ownsText_ = false;   // tagText_ is this tag's own heap copy
    bool ownsArena_ = false;  // the root of a parsed tree
};

class XMLText : public XMLElement {
public:
    XMLText(int token, SharedText text) : XMLElement(token, token), text_(std::move(text)) {}
    const char* value() const override { return text_.get(); }
    bool isText() const override { return true; }
    // For a node that the parser made, a handle that owns nothing and is valid while the
    // tree lives (the tree's blocks hold the text); the parent's valueText() gives one
    // that keeps it.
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
    // The tag of token t, made in parent's arena when parent has one.
    static XMLTag* newTag(int t, const XMLReader& reader, const XMLTag& parent);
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
