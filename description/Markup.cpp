#include "description/Markup.h"

#include "platform/host/WholeFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// ---------------------------------------------------------------------------------------
// XMLReader
// ---------------------------------------------------------------------------------------

XMLReader::XMLReader() : status_("OK") {}

XMLReader::~XMLReader() { forget(); }

void XMLReader::forget() {
    for (void* storage : {static_cast<void*>(lineBytes_), static_cast<void*>(lineOffsets_),
                          static_cast<void*>(lineLengths_), static_cast<void*>(kinds_),
                          static_cast<void*>(tokenLines_), static_cast<void*>(tokenStarts_),
                          static_cast<void*>(tokenEnds_)})
        std::free(storage);
    lineBytes_ = nullptr;
    lineOffsets_ = nullptr;
    lineLengths_ = kinds_ = tokenStarts_ = tokenEnds_ = nullptr;
    tokenLines_ = nullptr;
    lineBytesUsed_ = lineBytesCapacity_ = 0;
    lastLine_ = lineCapacity_ = lastToken_ = tokenCapacity_ = cursor_ = -1;
}

void XMLReader::load(const char* path) {
    // Only a regular file of bounded size is read: a device or a FIFO would never end.
    // What is refused reads as missing; the host asks the same question to say why.
    std::string refused;
    const int fd = path != nullptr ? wholefile::openBounded(path, wholefile::largestDescription, &refused) : -1;
    std::FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) close(fd);
        status_ = "file not found";
        return;
    }
    // Stored lines are cut as fgets into a buffer of lineBufferSize cuts them: up to and
    // with a newline, at most lineBufferSize - 1 bytes; NUL bytes are data. Less the
    // newline and a carriage return before it, unless that leaves nothing.
    constexpr std::size_t longest = lineBufferSize - 1;
    constexpr std::size_t chunkSize = 65536;
    std::unique_ptr<char[]> chunk(new char[chunkSize]);
    std::size_t have = 0, at = 0, read = 0;
    bool ended = false;
    for (;;) {
        if (have - at < longest && !ended) {
            std::memmove(chunk.get(), chunk.get() + at, have - at);
            have -= at;
            at = 0;
            const std::size_t wanted = chunkSize - have;
            const std::size_t got = std::fread(chunk.get() + have, 1, wanted, file);
            have += got;
            ended = got < wanted;
            read += got;
            if (read > wholefile::largestDescription) {
                // It grew past the limit while it was read: refused, as if never read.
                std::fclose(file);
                forget();
                status_ = "file not found";
                return;
            }
        }
        if (at == have) break;
        const char* start = chunk.get() + at;
        const std::size_t window = std::min(have - at, longest);
        const void* newline = std::memchr(start, '\n', window);
        std::size_t length = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : window;
        at += length;
        for (int pass = 0; pass < 2; ++pass) {
            if (length > 1 && (start[length - 1] == '\n' || start[length - 1] == '\r')) --length;
        }
        storeLine(start, static_cast<int>(length));
        tokenizeLine(lastLine_);
    }
    if (lastLine_ < 0) {
        // Opened but unreadable from the first byte (a directory, say) counts as missing.
        status_ = std::ferror(file) ? "file not found" : "file is empty";
    }
    std::fclose(file);
}

void XMLReader::storeLine(const char* text, int length) {
    if (lineCapacity_ < 0) {
        lineOffsets_ = grown<std::uint32_t>(nullptr, firstLineCapacity);
        lineLengths_ = grown<std::uint8_t>(nullptr, firstLineCapacity);
        lineCapacity_ = firstLineCapacity;
    } else if (lastLine_ + 1 == lineCapacity_) {
        int capacity = doubled(lineCapacity_);
        lineOffsets_ = grown(lineOffsets_, static_cast<std::size_t>(capacity));
        lineLengths_ = grown(lineLengths_, static_cast<std::size_t>(capacity));
        lineCapacity_ = capacity;
    }
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    if (lineBytesUsed_ + size > lineBytesCapacity_) {
        std::size_t capacity = std::max<std::size_t>(lineBytesCapacity_ * 2, 4096);
        // Offsets are 32 bits; the largest description read stays far below.
        if (capacity > UINT32_MAX) throw std::bad_alloc();
        lineBytes_ = grown(lineBytes_, capacity);
        lineBytesCapacity_ = capacity;
    }
    char* copy = lineBytes_ + lineBytesUsed_;
    std::memcpy(copy, text, static_cast<std::size_t>(length));
    copy[length] = '\0';
    ++lastLine_;
    lineOffsets_[lastLine_] = static_cast<std::uint32_t>(lineBytesUsed_);
    lineLengths_[lastLine_] = static_cast<std::uint8_t>(length);
    lineBytesUsed_ += size;
}

void XMLReader::tokenizeLine(int lineIndex) {
    const char* text = line(lineIndex);
    const int length = lineLengths_[lineIndex];
    int i = 0;
    while (i < length) {
        if (text[i] == '<') {
            int stop = i + 1;
            while (stop < length && text[stop] != '>') ++stop;
            // The character before the '>' decides an empty tag; without a '>' the line's
            // last character stands in for it.
            const char before = text[stop - 1];
            const char after = i + 1 < length ? text[i + 1] : '\0';
            std::uint8_t kind = before == '/' ? EmptyTag : after == '/' ? EndTag : StartTag;
            // A tag cut off by the line end runs to the line's length (its terminator).
            storeToken(kind, lineIndex, i, stop);
            i = stop + 1;
        } else {
            int stop = i;
            while (stop < length && text[stop] != '<') ++stop;
            storeToken(PCData, lineIndex, i, stop - 1);
            i = stop;
        }
    }
}

void XMLReader::storeToken(std::uint8_t kind, int lineIndex, int start, int end) {
    if (tokenCapacity_ < 0) {
        kinds_ = grown<std::uint8_t>(nullptr, firstTokenCapacity);
        tokenLines_ = grown<int>(nullptr, firstTokenCapacity);
        tokenStarts_ = grown<std::uint8_t>(nullptr, firstTokenCapacity);
        tokenEnds_ = grown<std::uint8_t>(nullptr, firstTokenCapacity);
        tokenCapacity_ = firstTokenCapacity;
    } else if (lastToken_ + 1 == tokenCapacity_) {
        int capacity = doubled(tokenCapacity_);
        const auto entries = static_cast<std::size_t>(capacity);
        kinds_ = grown(kinds_, entries);
        tokenLines_ = grown(tokenLines_, entries);
        tokenStarts_ = grown(tokenStarts_, entries);
        tokenEnds_ = grown(tokenEnds_, entries);
        tokenCapacity_ = capacity;
    }
    // Offsets within a stored line: 0 to 98.
    ++lastToken_;
    kinds_[lastToken_] = kind;
    tokenLines_[lastToken_] = lineIndex;
    tokenStarts_[lastToken_] = static_cast<std::uint8_t>(start);
    tokenEnds_[lastToken_] = static_cast<std::uint8_t>(end);
}

int XMLReader::nextToken() {
    if (cursor_ >= lastToken_) return -1;
    return ++cursor_;
}

bool XMLReader::isKind(std::uint8_t kind) const {
    const std::uint8_t own = kinds_[cursor_];
    if (kind == AnyTag) return own == StartTag || own == EndTag || own == EmptyTag;
    return own == kind;
}

std::size_t XMLReader::tokenLength() const {
    // For a tag cut off by the line end, this takes in the line's own terminator.
    return static_cast<std::size_t>(tokenEnds_[cursor_] - tokenStarts_[cursor_] + 1);
}

std::unique_ptr<char[]> XMLReader::tokenText() const {
    const std::size_t count = tokenLength();
    std::unique_ptr<char[]> text(new char[count + 1]);
    std::memcpy(text.get(), line(tokenLines_[cursor_]) + tokenStarts_[cursor_], count);
    text[count] = '\0';
    return text;
}

const char* XMLReader::tokenTextIn(TextPool& pool) const {
    return pool.add(line(tokenLines_[cursor_]) + tokenStarts_[cursor_], tokenLength());
}

SharedText XMLReader::tokenSharedText() const { return sharedTexts_.share(tokenTextIn(sharedTexts_)); }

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

const char* XMLTag::value() const {
    for (int i = 0; i < childCount_; ++i) {
        if (children_[i]->isText()) return children_[i]->value();
    }
    return nullptr;
}

SharedText XMLTag::valueText() const {
    for (int i = 0; i < childCount_; ++i) {
        if (!children_[i]->isText()) continue;
        const SharedText& text = static_cast<const XMLText*>(children_[i])->text();
        // A text the parser made lives in the arena's pool: the handle given out shares
        // its block, so the text outlives the tree.
        if (text && text.use_count() == 0 && arena_ != nullptr) return arena_->texts.share(text.get());
        return text;
    }
    return {};
}

void XMLTag::accept(XMLVisitor& visitor) {
    ++visitor.depth;
    if (visitor.visit(*this)) {
        for (int i = 0; i < childCount_; ++i) children_[i]->accept(visitor);
    }
    --visitor.depth;
}

XMLElement* XMLTag::child(int i) const {
    return i >= 0 && i < childCount_ ? children_[i] : nullptr;
}

XMLElement* XMLTag::find(const char* name) const {
    if (name == nullptr) return nullptr;
    char wanted[findBufferSize];
    const int length = std::snprintf(wanted, sizeof wanted, "<%s>", name);
    if (length < 0 || length >= findBufferSize) return nullptr;  // wouldn't fit: no text formed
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
    // The nodes go into blocks that the root owns (a root given without children).
    if (root.arena_ == nullptr && root.children_ == nullptr) root.ownArena();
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
