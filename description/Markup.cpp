#include "description/Markup.h"

#include "platform/files/WholeFile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Grows a heap array from `used` entries to `capacity` entries, keeping the first `used`.
// realloc can move a large block by remapping its pages, so growing doesn't hold the old
// and the new copy at once.
template <typename T>
T* grown(T* old, std::size_t capacity) {
    void* fresh = std::realloc(old, sizeof(T) * capacity);
    if (fresh == nullptr) throw std::bad_alloc();
    return static_cast<T*>(fresh);
}

int doubled(int capacity) {
    if (capacity > INT_MAX / 2) throw std::bad_alloc();
    return capacity * 2;
}

// Bytes from `from` to before `to` that all equal c, read a word at a time where they can
// be: long runs of one kind of token or of blank lines are what the worst files hold.
std::size_t runOf(const void* bytes, std::size_t from, std::size_t to, unsigned char c) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    const std::uint64_t all = 0x0101010101010101ULL * c;
    std::size_t i = from;
    for (std::uint64_t word; i + 8 <= to; i += 8) {
        std::memcpy(&word, at + i, 8);
        if (word != all) break;
    }
    while (i < to && at[i] == c) ++i;
    return i - from;
}

// Whether any of the 8 bytes of word is below 3 (a start or end tag's kind code).
bool anyTagOpensOrCloses(std::uint64_t word) {
    return ((word - 0x0303030303030303ULL) & ~word & 0x8080808080808080ULL) != 0;
}

char* copyText(const char* text) {
    std::size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// What a handle made by the parser holds: the text, without owning it.
SharedText unowned(const char* text) { return SharedText(SharedText(), text); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------------------

const char* TextPool::add(const char* text, std::size_t length) {
    if (used_ + length + 1 > blockSize) {
        blocks_.push_back(std::make_shared_for_overwrite<char[]>(blockSize));
        used_ = 0;
    }
    char* copy = blocks_.back().get() + used_;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    used_ += length + 1;
    return copy;
}

SharedText TextPool::share(const char* text) const {
    const std::less<const char*> before;
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
        const char* start = block->get();
        if (!before(text, start) && before(text, start + blockSize)) return SharedText(*block, text);
    }
    return {};
}

NodeArena::~NodeArena() {
    for (XMLElement* node : adopted_) delete node;
    for (void* array : large_) std::free(array);
    for (const Block& block : blocks_) munmap(block.bytes, block.size);
}

void* NodeArena::allocate(std::size_t size) {
    // Nodes hold pointers and ints: pointer alignment is all they need.
    constexpr std::size_t align = alignof(void*);
    size = (size + align - 1) & ~(align - 1);
    if (used_ + size > blockSize_) {
        const std::size_t next = blockSize_ == 0 ? firstBlockSize : std::min(blockSize_ * 2, lastBlockSize);
        blocks_.reserve(blocks_.size() + 1);
        // Mapped with its pages in place: one call instead of a fault a page, which is
        // most of what building a large tree would cost.
        void* block = mmap(nullptr, next, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        blocks_.push_back({static_cast<std::byte*>(block), next});
        blockSize_ = next;
        used_ = 0;
    }
    void* at = blocks_.back().bytes + used_;
    used_ += size;
    return at;
}

XMLElement** NodeArena::growChildren(XMLElement** old, int used, int storage) {
    const std::size_t bytes = sizeof(XMLElement*) * static_cast<std::size_t>(storage);
    if (bytes <= largestInBlock) {
        // The old array stays in its block until the tree goes: at most as much again.
        auto* fresh = static_cast<XMLElement**>(allocate(bytes));
        if (used > 0) std::memcpy(fresh, old, sizeof(XMLElement*) * static_cast<std::size_t>(used));
        return fresh;
    }
    // Large arrays live on the heap, where growing one can move its pages instead of
    // copying them; the arena frees them.
    const auto kept = std::find(large_.rbegin(), large_.rend(), static_cast<void*>(old));
    if (kept == large_.rend()) {
        large_.push_back(nullptr);  // before the allocation, so that it can't leak
        void* fresh = std::malloc(bytes);
        if (fresh == nullptr) throw std::bad_alloc();
        if (used > 0) std::memcpy(fresh, old, sizeof(XMLElement*) * static_cast<std::size_t>(used));
        large_.back() = fresh;
        return static_cast<XMLElement**>(fresh);
    }
    void* fresh = std::realloc(old, bytes);
    if (fresh == nullptr) throw std::bad_alloc();
    *kept = fresh;
    return static_cast<XMLElement**>(fresh);
}

XMLElement** NodeArena::table(std::size_t entries) {
    const std::size_t bytes = sizeof(XMLElement*) * entries;
    if (bytes <= largestInBlock) {
        void* at = allocate(bytes);
        std::memset(at, 0, bytes);
        return static_cast<XMLElement**>(at);
    }
    // The pages of a large zeroed block cost nothing until a place is filled.
    large_.push_back(nullptr);  // before the allocation, so that it can't leak
    void* fresh = std::calloc(entries, sizeof(XMLElement*));
    if (fresh == nullptr) throw std::bad_alloc();
    large_.back() = fresh;
    return static_cast<XMLElement**>(fresh);
}

// ---------------------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------------------

// The file's bytes as read, and enough to find any line or token in them again: a mark
// every 64 lines and every 64 tokens, and each token's kind. A stored line is a prefix of
// what was read for it (its line end taken off) and tokens tile stored lines, so the
// rest follows from the bytes by the same rules that cut them.
class MarkupTokens {
public:
    static constexpr int markEvery = 64;

    MarkupTokens() = default;
    MarkupTokens(const MarkupTokens&) = delete;
    MarkupTokens& operator=(const MarkupTokens&) = delete;
    ~MarkupTokens() {
        if (mapped_) {
            munmap(bytes, capacity_);
        } else {
            std::free(bytes);
        }
        std::free(kinds);
    }

    // Room for `capacity` bytes, keeping those read. A large block is mapped with its
    // pages in place: one call instead of a fault a page, a good part of reading a large
    // file; it grows by moving its pages.
    void reserve(std::size_t capacity) {
        constexpr std::size_t mapFrom = std::size_t{256} << 10;
        if (!mapped_ && capacity < mapFrom) {
            bytes = grown(bytes, capacity);
        } else if (!mapped_) {
            void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (block == MAP_FAILED) throw std::bad_alloc();
            if (size > 0) std::memcpy(block, bytes, size);
            std::free(bytes);
            bytes = static_cast<char*>(block);
            mapped_ = true;
        } else {
            void* block = mremap(bytes, capacity_, capacity, MREMAP_MAYMOVE);
            if (block == MAP_FAILED) throw std::bad_alloc();
            bytes = static_cast<char*>(block);
        }
        capacity_ = capacity;
    }
    std::size_t capacity() const { return capacity_; }

    // Stored lines are cut as fgets into a buffer of lineBufferSize cuts them: up to and
    // with a newline, at most lineBufferSize - 1 bytes; NUL bytes are data. Less the
    // newline and a carriage return before it, unless that leaves nothing.
    void cut(std::uint32_t offset, std::uint8_t& stored, std::uint8_t& read) const {
        constexpr std::size_t longest = XMLReader::lineBufferSize - 1;
        const char* start = bytes + offset;
        const std::size_t window = std::min(size - offset, longest);
        const void* newline = std::memchr(start, '\n', window);
        std::size_t length = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : window;
        read = static_cast<std::uint8_t>(length);
        for (int pass = 0; pass < 2; ++pass) {
            if (length > 1 && (start[length - 1] == '\n' || start[length - 1] == '\r')) --length;
        }
        stored = static_cast<std::uint8_t>(length);
    }

    // The last offset of the token that starts at `start` in the stored line text of
    // `length` bytes: a tag runs to its '>' or, cut off, to the line's length; text runs
    // up to the next '<'.
    static int endOf(const char* text, int length, int start, std::uint8_t* kind) {
        if (text[start] == '<') {
            const int stop = static_cast<int>(scan(text, static_cast<std::size_t>(start) + 1, static_cast<std::size_t>(length), '>'));
            if (kind != nullptr) {
                // The character before the '>' decides an empty tag; without a '>' the
                // line's last character stands in for it.
                const char before = text[stop - 1];
                const char after = start + 1 < length ? text[start + 1] : '\0';
                *kind = before == '/' ? XMLReader::EmptyTag : after == '/' ? XMLReader::EndTag : XMLReader::StartTag;
            }
            return stop;
        }
        if (kind != nullptr) *kind = XMLReader::PCData;
        return static_cast<int>(scan(text, static_cast<std::size_t>(start), static_cast<std::size_t>(length), '<')) - 1;
    }

    // The offset of the first c in text from `from` to before `to`, or `to`. Spans are a
    // line's at most: a plain loop beats calling memchr on them.
    static std::size_t scan(const char* text, std::size_t from, std::size_t to, char c) {
        while (from < to && text[from] != c) ++from;
        return from;
    }

    // Cuts and tokenizes all of bytes.
    void index() {
        kinds = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1)));
        if (kinds == nullptr) throw std::bad_alloc();
        // Counted in locals, which stay in registers.
        int line = -1, token = -1;
        std::size_t starts = 0;
        std::uint8_t* const kind = kinds;
        for (std::uint32_t offset = 0; offset < size;) {
            ++line;
            if (line % markEvery == 0) lineMarks.push_back(offset);
            if (bytes[offset] == '\n') {
                // Blank lines: each keeps its newline, its one text token. A run of them
                // is taken at once, in files that hold little else.
                const auto run = static_cast<std::uint32_t>(runOf(bytes, offset, size, '\n'));
                std::memset(kind + token + 1, XMLReader::PCData, run);
                // Line and token numbers rise together through the run: line + i and
                // token + 1 + i at offset + i.
                const int last = static_cast<int>(run) - 1;
                for (int i = (markEvery - (line + 1) % markEvery) % markEvery + 1; i <= last; i += markEvery)
                    lineMarks.push_back(offset + static_cast<std::uint32_t>(i));
                for (int i = (markEvery - (token + 1) % markEvery) % markEvery; i <= last; i += markEvery)
                    tokenMarks.push_back({static_cast<std::uint32_t>(line + i), offset + static_cast<std::uint32_t>(i), 0});
                line += static_cast<int>(run) - 1;
                token += static_cast<int>(run);
                offset += run;
                continue;
            }
            std::uint8_t length, read;
            cut(offset, length, read);
            const char* text = bytes + offset;
            for (int start = 0; start < length;) {
                const int end = endOf(text, length, start, &kind[++token]);
                starts += kind[token] == XMLReader::StartTag;
                if (token % markEvery == 0)
                    tokenMarks.push_back({static_cast<std::uint32_t>(line), offset, static_cast<std::uint8_t>(start)});
                start = end + 1;
            }
            offset += read;
        }
        lastLine = line;
        lastToken = token;
        startTags = starts;
        // At most one token a stored byte was reserved; give back what wasn't used.
        if (void* fitted = std::realloc(kinds, static_cast<std::size_t>(lastToken + 1) + 1)) kinds = static_cast<std::uint8_t*>(fitted);
    }

    // Moves at, a place on a token, to the next token.
    void step(TokenPlace& at) const {
        int start = at.end + 1;
        if (start >= at.lineLength) {
            at.lineOffset += at.lineRead;
            ++at.line;
            cut(at.lineOffset, at.lineLength, at.lineRead);
            start = 0;
        }
        ++at.token;
        at.start = static_cast<std::uint8_t>(start);
        at.end = static_cast<std::uint8_t>(endOf(bytes + at.lineOffset, at.lineLength, start, nullptr));
    }

    // Puts at on token t (0 <= t <= lastToken), from where it is when that is on the way.
    void seek(int t, TokenPlace& at) const {
        if (at.token == t) return;
        const int fromMark = t % markEvery;
        if (at.token < 0 || at.token > t || t - at.token > fromMark) {
            const Mark& mark = tokenMarks[static_cast<std::size_t>(t / markEvery)];
            at.token = t - fromMark;
            at.line = static_cast<int>(mark.line);
            at.lineOffset = mark.offset;
            cut(at.lineOffset, at.lineLength, at.lineRead);
            at.start = mark.start;
            at.end = static_cast<std::uint8_t>(endOf(bytes + at.lineOffset, at.lineLength, at.start, nullptr));
        }
        while (at.token < t) step(at);
    }

    // The offset of line i in bytes, from the line asked before (line, offset) when that
    // is on the way.
    std::uint32_t lineOffset(int i, int& line, std::uint32_t& offset) const {
        const int fromMark = i % markEvery;
        if (line < 0 || line > i || i - line > fromMark) {
            line = i - fromMark;
            offset = lineMarks[static_cast<std::size_t>(i / markEvery)];
        }
        while (line < i) {
            std::uint8_t stored, read;
            cut(offset, stored, read);
            offset += read;
            ++line;
        }
        return offset;
    }

    // The token's bytes from its start to its end offset inclusive, the line's terminator
    // for a tag cut off by the line end: how many of them lie in the stored line.
    const char* text(const TokenPlace& at, std::size_t& stored, std::size_t& length) const {
        length = static_cast<std::size_t>(at.end - at.start + 1);
        stored = std::min<std::size_t>(length, static_cast<std::size_t>(at.lineLength - at.start));
        return bytes + at.lineOffset + at.start;
    }

    struct Mark {
        std::uint32_t line;
        std::uint32_t offset;
        std::uint8_t start;
    };
    char* bytes = nullptr;
    std::size_t size = 0;
    std::uint8_t* kinds = nullptr;
    std::vector<std::uint32_t> lineMarks;
    std::vector<Mark> tokenMarks;
    int lastLine = -1;
    int lastToken = -1;
    std::size_t startTags = 0;

private:
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

namespace {

// Capacities of arrays that start at `first` entries and double when full.
int doublingCapacity(int first, int used) {
    if (used <= 0) return -1;
    int capacity = first;
    while (capacity < used) capacity = doubled(capacity);
    return capacity;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// XMLReader
// ---------------------------------------------------------------------------------------

XMLReader::XMLReader() : status_("OK") {}

XMLReader::~XMLReader() = default;

void XMLReader::forget() {
    tokens_.reset();
    lastToken_ = cursor_ = -1;
    here_ = TokenPlace{};
    lineAsked_ = -1;
}

void XMLReader::load(const char* path) {
    // Only a regular file of bounded size is read: a device or a FIFO would never end.
    // What is refused reads as missing; the host asks the same question to say why.
    std::string refused;
    const int fd = path != nullptr ? wholefile::openBounded(path, wholefile::largestDescription, &refused) : -1;
    if (fd < 0) {
        status_ = "file not found";
        return;
    }
    auto tokens = std::make_shared<MarkupTokens>();
    // The whole file in one block, sized by what the file says it holds; it grows if the
    // file does while it is read.
    struct stat about {};
    std::size_t capacity = fstat(fd, &about) == 0 && about.st_size > 0 ? static_cast<std::size_t>(about.st_size) + 1 : 4096;
    capacity = std::min(capacity, wholefile::largestDescription + 1);
    bool failed = false;
    try {
        tokens->reserve(capacity);
        for (;;) {
            if (tokens->size == tokens->capacity())
                tokens->reserve(std::min(tokens->capacity() * 2, wholefile::largestDescription + 1));
            const ssize_t got = ::read(fd, tokens->bytes + tokens->size, tokens->capacity() - tokens->size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failed = true;
            if (got <= 0) break;
            tokens->size += static_cast<std::size_t>(got);
            if (tokens->size > wholefile::largestDescription) {
                // It grew past the limit while it was read: refused, as if never read.
                close(fd);
                forget();
                status_ = "file not found";
                return;
            }
        }
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    if (tokens->size == 0) {
        // Opened but unreadable from the first byte (a directory, say) counts as missing.
        status_ = failed ? "file not found" : "file is empty";
        return;
    }
    take(std::move(tokens));
}

void XMLReader::loadBuffer(const void* data, std::size_t size) {
    if ((data == nullptr && size > 0) || size > wholefile::largestDescription) {
        status_ = "file not found";
        return;
    }
    if (size == 0) {
        status_ = "file is empty";
        return;
    }
    auto tokens = std::make_shared<MarkupTokens>();
    tokens->reserve(size + 1);
    std::memcpy(tokens->bytes, data, size);
    tokens->size = size;
    take(std::move(tokens));
}

void XMLReader::take(std::shared_ptr<MarkupTokens> tokens) {
    tokens->index();
    lastToken_ = tokens->lastToken;
    tokens_ = std::move(tokens);
}

int XMLReader::nextToken() {
    if (cursor_ >= lastToken_) return -1;
    return ++cursor_;
}

std::uint8_t XMLReader::tokenKind() const { return tokens_->kinds[cursor_]; }

bool XMLReader::isKind(std::uint8_t kind) const {
    const std::uint8_t own = tokenKind();
    if (kind == AnyTag) return own == StartTag || own == EndTag || own == EmptyTag;
    return own == kind;
}

const TokenPlace& XMLReader::here() const {
    tokens_->seek(cursor_, here_);
    return here_;
}

std::unique_ptr<char[]> XMLReader::tokenText() const {
    std::size_t stored, count;
    const char* text = tokens_->text(here(), stored, count);
    // For a tag cut off by the line end, this takes in the line's own terminator.
    std::unique_ptr<char[]> copy(new char[count + 1]());
    std::memcpy(copy.get(), text, stored);
    return copy;
}

const char* XMLReader::tokenTextIn(TextPool& pool) const {
    std::size_t stored, count;
    const char* text = tokens_->text(here(), stored, count);
    return pool.add(text, stored);
}

SharedText XMLReader::tokenSharedText() const { return sharedTexts_.share(tokenTextIn(sharedTexts_)); }

int XMLReader::lastLine() const { return tokens_ ? tokens_->lastLine : -1; }

int XMLReader::lineCapacity() const { return doublingCapacity(firstLineCapacity, lastLine() + 1); }

int XMLReader::tokenCapacity() const { return doublingCapacity(firstTokenCapacity, lastToken_ + 1); }

const char* XMLReader::line(int i) const {
    return tokens_->bytes + tokens_->lineOffset(i, lineAsked_, lineAskedOffset_);
}

int XMLReader::lineLength(int i) const {
    std::uint8_t stored, read;
    tokens_->cut(tokens_->lineOffset(i, lineAsked_, lineAskedOffset_), stored, read);
    return stored;
}

// ---------------------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------------------

const char* XMLElement::name() const { return "unnamed_XMLElement"; }
const char* XMLElement::value() const { return "unvalued_XMLElement"; }

void XMLElement::accept(XMLVisitor& visitor) {
    ++visitor.depth;
    visitor.visit(*this);
    --visitor.depth;
}

XMLElement* XMLElement::child(int) const { return nullptr; }
XMLElement* XMLElement::find(const char*) const { return nullptr; }
int XMLElement::count() const { return 0; }
bool XMLElement::isError() const { return false; }
bool XMLElement::isTag() const { return false; }
bool XMLElement::isText() const { return false; }

XMLTag::XMLTag(int startToken, std::unique_ptr<char[]> tagText)
    : XMLElement(startToken, startToken), tagText_(tagText.release()), ownsText_(true) {}

XMLTag::XMLTag(int startToken, const char* tagText)
    : XMLElement(startToken, startToken), tagText_(copyText(tagText)), ownsText_(true) {}

XMLTag::XMLTag(int startToken, const char* tagText, NodeArena* arena)
    : XMLElement(startToken, startToken), tagText_(tagText), arena_(arena) {}

XMLTag::~XMLTag() {
    // The nodes of a parsed tree, their texts and child arrays go with its arena, in
    // blocks; only a tag made on its own releases its children one by one.
    if (arena_ == nullptr) {
        for (int i = 0; i < childCount_; ++i) delete children_[i];
        std::free(children_);
    }
    if (ownsText_) delete[] tagText_;
    if (ownsArena_) delete arena_;
}

void XMLTag::ownArena() {
    arena_ = new NodeArena;
    ownsArena_ = true;
}

const char* XMLTag::name() const { return tagText_; }

// The children of a parsed tag, read from its tokens: what each is, and its node, made
// the first time it is asked for and kept in the tree's blocks from then on.
class ParsedChildren {
public:
    struct Child {
        enum Kind : std::uint8_t { Text, Tag, Element, Error } kind;
        int token;
        int end;              // an element's closing token, or -1
        const char* message;  // an error's
    };

    explicit ParsedChildren(const XMLTag& tag) : tag_(tag), arena_(*tag.arena_), tokens_(*arena_.tokens) {}

    XMLTag::Walk start() const { return {0, tag_.parsed_.first, false, false}; }

    // The child at walk, and walk moved on to the next; false past the last.
    bool next(XMLTag::Walk& walk, Child& child) const {
        const XMLTag::Parsed& p = tag_.parsed_;
        const int k = walk.token;
        if (k < p.limit) {
            ++walk.index;
            walk.token = k + 1;
            if (walk.closer) {
                walk.closer = false;
                child = {Child::Tag, k, k, nullptr};
                return true;
            }
            switch (tokens_.kinds[k]) {
            case XMLReader::PCData:
                child = {Child::Text, k, k, nullptr};
                break;
            case XMLReader::EmptyTag:
                child = {Child::Tag, k, k, nullptr};
                break;
            case XMLReader::StartTag:
                if (p.level >= XMLParser::maxOpenElements) {
                    child = {Child::Error, k, k, XMLError::tooDeep};
                } else {
                    const int end = endOf(k);
                    child = {Child::Element, k, end, nullptr};
                    // What lies inside is the element's; its end tag comes next, or
                    // nothing when the input ended inside it.
                    walk.token = end >= 0 ? end : tokens_.lastToken + 1;
                    walk.closer = end >= 0;
                }
                break;
            default:  // an end tag where no element is open: only at the top level
                child = {Child::Error, k, k, XMLError::expectedTag};
                break;
            }
            return true;
        }
        if (p.unclosed && !walk.errorGiven) {
            walk.errorGiven = true;
            ++walk.index;
            child = {Child::Error, p.self, p.self, XMLError::noEndTag};
            return true;
        }
        return false;
    }

    // Moves walk past the texts that come next; they can't be tags.
    void skipTexts(XMLTag::Walk& walk) const {
        if (walk.closer || walk.token >= tag_.parsed_.limit) return;
        const auto texts = static_cast<int>(runOf(tokens_.kinds, static_cast<std::size_t>(walk.token),
                                                  static_cast<std::size_t>(tag_.parsed_.limit), XMLReader::PCData));
        walk.index += texts;
        walk.token += texts;
    }

    // Whether the child is a tag whose text, read as a zero-terminated text, is wanted.
    bool isTagNamed(const Child& child, const char* wanted, std::size_t length) const {
        if (child.kind != Child::Tag && child.kind != Child::Element) return false;
        std::size_t stored, count;
        const char* text = textOf(child.token, stored, count);
        if (stored < length || std::memcmp(text, wanted, length) != 0) return false;
        return stored == length || text[length] == '\0';
    }

    // The node of child `index`, made the first time.
    XMLElement* make(const Child& child, int index) const {
        if (tag_.made_ == nullptr) tag_.made_ = arena_.table(static_cast<std::size_t>(tag_.parsedCount()));
        XMLElement*& made = tag_.made_[index];
        if (made != nullptr) return made;
        XMLElement* node = nullptr;
        switch (child.kind) {
        case Child::Text:
            node = arena_.make<XMLText>(child.token, unowned(copyOf(child.token)));
            break;
        case Child::Tag:
            node = arena_.make<XMLTag>(child.token, copyOf(child.token), &arena_);
            break;
        case Child::Element: {
            auto* element = arena_.make<XMLTag>(child.token, copyOf(child.token), &arena_);
            const int level = tag_.parsed_.level + 1;
            const int limit = child.end >= 0 ? child.end : tokens_.lastToken + 1;
            element->parsed_ = {child.token, child.token + 1, limit, level, child.end < 0};
            element->isParsed_ = true;
            element->walk_ = {0, child.token + 1, false, false};
            element->endToken = child.end;
            element->setDepth(level);
            node = element;
            break;
        }
        case Child::Error:
            node = arena_.make<XMLError>(child.token, child.message);
            break;
        }
        node->parent = const_cast<XMLTag*>(&tag_);
        made = node;
        return node;
    }

private:
    int endOf(int token) const {
        const auto& elements = arena_.elements;
        const auto at = std::lower_bound(elements.begin(), elements.end(), token,
                                         [](const std::pair<int, int>& e, int t) { return e.first < t; });
        return at != elements.end() && at->first == token ? at->second : -1;
    }

    const char* textOf(int token, std::size_t& stored, std::size_t& count) const {
        tokens_.seek(token, arena_.place);
        return tokens_.text(arena_.place, stored, count);
    }

    const char* copyOf(int token) const {
        std::size_t stored, count;
        const char* text = textOf(token, stored, count);
        return arena_.texts.add(text, stored);
    }

    const XMLTag& tag_;
    NodeArena& arena_;
    const MarkupTokens& tokens_;
};

int XMLTag::parsedCount() const {
    if (parsedCount_ < 0) {
        ParsedChildren children(*this);
        XMLTag::Walk walk = children.start();
        ParsedChildren::Child child;
        while (children.next(walk, child)) {
        }
        parsedCount_ = walk.index;
    }
    return parsedCount_;
}

int XMLTag::count() const { return isParsed_ ? parsedCount() + childCount_ : childCount_; }

int XMLTag::childCapacity() const {
    if (!isParsed_) return childCapacity_;
    // As if every child had been added one by one.
    const int children = count();
    return children == 0 ? -1 : (children + childGrowth - 1) / childGrowth * childGrowth;
}

const XMLText* XMLTag::firstText() const {
    if (isParsed_) {
        ParsedChildren children(*this);
        XMLTag::Walk walk = children.start();
        ParsedChildren::Child child;
        while (children.next(walk, child)) {
            if (child.kind == ParsedChildren::Child::Text)
                return static_cast<const XMLText*>(children.make(child, walk.index - 1));
        }
    }
    for (int i = 0; i < childCount_; ++i) {
        if (children_[i]->isText()) return static_cast<const XMLText*>(children_[i]);
    }
    return nullptr;
}

const char* XMLTag::value() const {
    const XMLText* text = firstText();
    return text != nullptr ? text->value() : nullptr;
}

SharedText XMLTag::valueText() const {
    const XMLText* node = firstText();
    if (node == nullptr) return {};
    const SharedText& text = node->text();
    // A text the parser made lives in the arena's pool: the handle given out shares its
    // block, so the text outlives the tree.
    if (text && text.use_count() == 0 && arena_ != nullptr) return arena_->texts.share(text.get());
    return text;
}

void XMLTag::accept(XMLVisitor& visitor) {
    ++visitor.depth;
    if (visitor.visit(*this)) {
        for (int i = 0; i < count(); ++i) child(i)->accept(visitor);
    }
    --visitor.depth;
}

XMLElement* XMLTag::child(int i) const {
    if (i < 0) return nullptr;
    if (isParsed_) {
        const int parsed = parsedCount();
        if (i < parsed) {
            // Children are mostly asked for in order: go on from the last one found.
            ParsedChildren children(*this);
            XMLTag::Walk walk = walk_.index <= i ? walk_ : children.start();
            ParsedChildren::Child found;
            do {
                children.next(walk, found);
            } while (walk.index <= i);
            walk_ = walk;
            return children.make(found, i);
        }
        i -= parsed;
    }
    return i < childCount_ ? children_[i] : nullptr;
}

XMLElement* XMLTag::find(const char* name) const {
    if (name == nullptr) return nullptr;
    char wanted[findBufferSize];
    const int length = std::snprintf(wanted, sizeof wanted, "<%s>", name);
    if (length < 0 || length >= findBufferSize) return nullptr;  // wouldn't fit: no text formed
    if (isParsed_) {
        ParsedChildren children(*this);
        XMLTag::Walk walk = children.start();
        ParsedChildren::Child child;
        for (children.skipTexts(walk); children.next(walk, child); children.skipTexts(walk)) {
            if (children.isTagNamed(child, wanted, static_cast<std::size_t>(length)))
                return children.make(child, walk.index - 1);
        }
    }
    for (int i = 0; i < childCount_; ++i) {
        XMLElement* node = children_[i];
        if (node->isTag() && std::strcmp(node->name(), wanted) == 0) return node;
    }
    return nullptr;
}

void XMLTag::addChild(XMLElement* node) {
    if (arena_ == nullptr) {
        append(node);
        return;
    }
    // A node from outside joins a parsed tree: the arena deletes it with the tree.
    try {
        arena_->adopt(node);
    } catch (...) {
        delete node;
        throw;
    }
    append(node);
}

void XMLTag::append(XMLElement* node) {
    if (childCount_ == childCapacity_ || childCapacity_ < 0) {
        const auto refuse = [&] {
            if (arena_ == nullptr) delete node;  // an arena's node goes with the arena
            throw std::bad_alloc();
        };
        if (childCapacity_ > INT_MAX - childGrowth) refuse();
        const int capacity = childCapacity_ < 0 ? childGrowth : childCapacity_ + childGrowth;
        // The array grows by a fixed step, but the memory beneath it is reserved in
        // doubling blocks: with a step of 10 alone, a tag with a million children would
        // be copied a hundred thousand times.
        if (capacity > childStorage_) {
            const int storage = childStorage_ > INT_MAX / 2 ? INT_MAX : std::max(capacity, childStorage_ * 2);
            if (arena_ != nullptr) {
                children_ = arena_->growChildren(children_, childCount_, storage);
            } else {
                void* fresh = std::realloc(children_, sizeof(XMLElement*) * static_cast<std::size_t>(storage));
                if (fresh == nullptr) refuse();
                children_ = static_cast<XMLElement**>(fresh);
            }
            childStorage_ = storage;
        }
        childCapacity_ = capacity;
    }
    node->parent = this;
    children_[childCount_++] = node;
}

void XMLTag::addError(int tokenIndex, const char* message) {
    if (arena_ != nullptr) {
        append(arena_->make<XMLError>(tokenIndex, message));
    } else {
        append(new XMLError(tokenIndex, message));
    }
}

void XMLTag::setTagText(const char* text) {
    char* copy = copyText(text);
    if (ownsText_) delete[] tagText_;
    tagText_ = copy;
    ownsText_ = true;
}

// ---------------------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------------------

void XMLParser::parse(XMLReader& reader, XMLTag& root) {
    reader.setCursor(0);  // the header: never examined
    root.startToken = 0;
    root.setTagText("ROOT");
    root.setDepth(0);
    if (root.arena_ == nullptr && root.children_ == nullptr && reader.tokens_) {
        // A root given without children: the tree is read from the tokens when asked,
        // and all the parse has to find is where each element ends.
        root.ownArena();
        NodeArena& arena = *root.arena_;
        arena.tokens = reader.tokens_;
        const MarkupTokens& tokens = *arena.tokens;
        std::vector<std::size_t> open;  // elements open, innermost last
        open.reserve(maxOpenElements);
        // Room for every start tag at once, rather than growing by copies: the pages of
        // a large reservation cost nothing until they are written.
        arena.elements.reserve(tokens.startTags);
        for (int t = 1; t <= tokens.lastToken; ++t) {
            if (t + 8 <= tokens.lastToken + 1) {
                std::uint64_t word;
                std::memcpy(&word, tokens.kinds + t, 8);
                if (!anyTagOpensOrCloses(word)) {
                    t += 7;  // none of the eight opens or closes an element
                    continue;
                }
            }
            const std::uint8_t kind = tokens.kinds[t];
            if (kind == XMLReader::StartTag) {
                // Past the limit a start tag opens nothing (it becomes an error).
                if (open.size() < static_cast<std::size_t>(maxOpenElements)) {
                    open.push_back(arena.elements.size());
                    arena.elements.emplace_back(t, -1);
                }
            } else if (kind == XMLReader::EndTag && !open.empty()) {
                // Any end tag closes the innermost element; at the top level it is an error.
                arena.elements[open.back()].second = t;
                open.pop_back();
            }
        }
        root.isParsed_ = true;
        root.parsed_ = {0, 1, tokens.lastToken + 1, 0, false};
        root.walk_ = {0, 1, false, false};
        root.parsedCount_ = -1;
        reader.setCursor(tokens.lastToken);
        root.endToken = tokens.lastToken;
        return;
    }
    // Otherwise node by node, into the blocks of the root's tree if it has them.
    int t;
    while ((t = reader.nextToken()) >= 0) contentHandler_.handleToken(t, reader, root);
    root.endToken = reader.cursor();
}

void XMLContentHandler::handleToken(int t, XMLReader& reader, XMLTag& parent) {
    if (reader.isKind(XMLReader::AnyTag)) {
        tagHandler_.handleTag(t, reader, parent);
    } else if (NodeArena* arena = parent.arena()) {
        parent.append(arena->make<XMLText>(t, unowned(reader.tokenTextIn(arena->texts))));
    } else {
        parent.append(new XMLText(t, reader.tokenSharedText()));
    }
}

XMLTag* XMLTagHandler::newTag(int t, const XMLReader& reader, const XMLTag& parent) {
    if (NodeArena* arena = parent.arena()) return arena->make<XMLTag>(t, reader.tokenTextIn(arena->texts), arena);
    return new XMLTag(t, reader.tokenText());
}

void XMLTagHandler::handleTag(int t, XMLReader& reader, XMLTag& parent) {
    switch (reader.tokenKind()) {
    case XMLReader::EmptyTag:
        parent.append(newTag(t, reader, parent));
        break;
    case XMLReader::StartTag:
        if (parent.depth() >= XMLParser::maxOpenElements) {
            // Opening it would recurse once more: record it and read on at this level,
            // so the end tags that follow close the elements already open.
            parent.addError(t, XMLError::tooDeep);
        } else {
            readElement(t, reader, parent);
        }
        break;
    default:  // an end tag with no element open
        parent.addError(t, XMLError::expectedTag);
        break;
    }
}

void XMLTagHandler::readElement(int t, XMLReader& reader, XMLTag& parent) {
    XMLTag* element = newTag(t, reader, parent);
    element->setDepth(parent.depth() + 1);
    parent.append(element);  // before anything inside it
    for (;;) {
        const int u = reader.nextToken();
        if (u < 0) {
            element->addError(element->startToken, XMLError::noEndTag);
            element->endToken = -1;
            return;
        }
        if (reader.tokenKind() == XMLReader::EndTag) {
            // Any end tag closes the innermost element; its name is not compared.
            parent.append(newTag(u, reader, parent));
            element->endToken = u;
            return;
        }
        content_.handleToken(u, reader, *element);
    }
}
