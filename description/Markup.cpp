#include "description/Markup.h"

#include "platform/host/WholeFile.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Grows a heap array from `used` entries to `capacity` entries, keeping the first `used`
// and clearing the rest.
template <typename T>
T* grown(T* old, int used, int capacity) {
    T* fresh = new T[static_cast<std::size_t>(capacity)]();
    if (old != nullptr) {
        std::memcpy(fresh, old, sizeof(T) * static_cast<std::size_t>(used));
    }
    delete[] old;
    return fresh;
}

int doubled(int capacity) {
    if (capacity > INT_MAX / 2) throw std::bad_alloc();
    return capacity * 2;
}

std::unique_ptr<char[]> copyText(const char* text) {
    std::size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length + 1);
    return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// XMLReader
// ---------------------------------------------------------------------------------------

XMLReader::XMLReader() : status_("OK") {}

XMLReader::~XMLReader() {
    for (int i = 0; i <= lastLine_; ++i) delete[] lines_[i];
    delete[] lines_;
    delete[] lineLengths_;
    delete[] kinds_;
    delete[] tokenLines_;
    delete[] tokenStarts_;
    delete[] tokenEnds_;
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
    char buffer[lineBufferSize];
    int length;
    while ((length = readLine(file, buffer)) >= 0) {
        storeLine(buffer, length);
        tokenizeLine(lastLine_);
    }
    if (lastLine_ < 0) {
        // Opened but unreadable from the first byte (a directory, say) counts as missing.
        status_ = std::ferror(file) ? "file not found" : "file is empty";
    }
    std::fclose(file);
}

int XMLReader::readLine(std::FILE* file, char* buffer) {
    // fgets says nothing about how many bytes it read, and a NUL byte read from the file
    // looks like its terminator. Filling the buffer with non-zero bytes first settles it:
    // the terminator fgets writes is the last zero byte in the buffer.
    std::memset(buffer, '\n', lineBufferSize);
    if (std::fgets(buffer, lineBufferSize, file) == nullptr) return -1;
    int length = lineBufferSize - 1;
    while (buffer[length] != '\0') --length;

    for (int pass = 0; pass < 2; ++pass) {
        if (length > 1 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) {
            --length;
        }
    }
    return length;
}

void XMLReader::storeLine(const char* text, int length) {
    if (lineCapacity_ < 0) {
        lines_ = grown<char*>(nullptr, 0, firstLineCapacity);
        lineLengths_ = grown<int>(nullptr, 0, firstLineCapacity);
        lineCapacity_ = firstLineCapacity;
    } else if (lastLine_ + 1 == lineCapacity_) {
        int capacity = doubled(lineCapacity_);
        lines_ = grown(lines_, lineCapacity_, capacity);
        lineLengths_ = grown(lineLengths_, lineCapacity_, capacity);
        lineCapacity_ = capacity;
    }
    char* copy = new char[static_cast<std::size_t>(length) + 1];
    std::memcpy(copy, text, static_cast<std::size_t>(length));
    copy[length] = '\0';
    ++lastLine_;
    lines_[lastLine_] = copy;
    lineLengths_[lastLine_] = length;
}

void XMLReader::tokenizeLine(int lineIndex) {
    const char* text = lines_[lineIndex];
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
        kinds_ = grown<std::uint8_t>(nullptr, 0, firstTokenCapacity);
        tokenLines_ = grown<int>(nullptr, 0, firstTokenCapacity);
        tokenStarts_ = grown<int>(nullptr, 0, firstTokenCapacity);
        tokenEnds_ = grown<int>(nullptr, 0, firstTokenCapacity);
        tokenCapacity_ = firstTokenCapacity;
    } else if (lastToken_ + 1 == tokenCapacity_) {
        int capacity = doubled(tokenCapacity_);
        kinds_ = grown(kinds_, tokenCapacity_, capacity);
        tokenLines_ = grown(tokenLines_, tokenCapacity_, capacity);
        tokenStarts_ = grown(tokenStarts_, tokenCapacity_, capacity);
        tokenEnds_ = grown(tokenEnds_, tokenCapacity_, capacity);
        tokenCapacity_ = capacity;
    }
    ++lastToken_;
    kinds_[lastToken_] = kind;
    tokenLines_[lastToken_] = lineIndex;
    tokenStarts_[lastToken_] = start;
    tokenEnds_[lastToken_] = end;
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

std::unique_ptr<char[]> XMLReader::tokenText() const {
    const int start = tokenStarts_[cursor_];
    const std::size_t count = static_cast<std::size_t>(tokenEnds_[cursor_] - start + 1);
    // For a tag cut off by the line end, count takes in the line's own terminator.
    std::unique_ptr<char[]> text(new char[count + 1]);
    std::memcpy(text.get(), lines_[tokenLines_[cursor_]] + start, count);
    text[count] = '\0';
    return text;
}

SharedText XMLReader::tokenSharedText() const {
    const int start = tokenStarts_[cursor_];
    const std::size_t count = static_cast<std::size_t>(tokenEnds_[cursor_] - start + 1);
    std::shared_ptr<char[]> text = std::make_shared_for_overwrite<char[]>(count + 1);
    std::memcpy(text.get(), lines_[tokenLines_[cursor_]] + start, count);
    text[count] = '\0';
    return text;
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
    : XMLElement(startToken, startToken), tagText_(std::move(tagText)) {}

XMLTag::XMLTag(int startToken, const char* tagText)
    : XMLElement(startToken, startToken), tagText_(copyText(tagText)) {}

XMLTag::~XMLTag() {
    for (int i = 0; i < childCount_; ++i) delete children_[i];
    std::free(children_);
}

const char* XMLTag::name() const { return tagText_.get(); }

const char* XMLTag::value() const {
    for (int i = 0; i < childCount_; ++i) {
        if (children_[i]->isText()) return children_[i]->value();
    }
    return nullptr;
}

SharedText XMLTag::valueText() const {
    for (int i = 0; i < childCount_; ++i) {
        if (children_[i]->isText()) return static_cast<const XMLText*>(children_[i])->text();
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
    if (childCount_ == childCapacity_ || childCapacity_ < 0) {
        if (childCapacity_ > INT_MAX - childGrowth) {
            delete node;
            throw std::bad_alloc();
        }
        const int capacity = childCapacity_ < 0 ? childGrowth : childCapacity_ + childGrowth;
        // The array grows by a fixed step, but the memory beneath it is reserved in
        // doubling blocks: with a step of 10 alone, a tag with a million children would
        // be copied a hundred thousand times.
        if (capacity > childStorage_) {
            const int storage = childStorage_ > INT_MAX / 2 ? INT_MAX : std::max(capacity, childStorage_ * 2);
            void* fresh = std::realloc(children_, sizeof(XMLElement*) * static_cast<std::size_t>(storage));
            if (fresh == nullptr) {
                delete node;
                throw std::bad_alloc();
            }
            children_ = static_cast<XMLElement**>(fresh);
            childStorage_ = storage;
        }
        childCapacity_ = capacity;
    }
    node->parent = this;
    children_[childCount_++] = node;
}

void XMLTag::addError(int tokenIndex, const char* message) {
    addChild(new XMLError(tokenIndex, message));
}

void XMLTag::setTagText(const char* text) { tagText_ = copyText(text); }

// ---------------------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------------------

void XMLParser::parse(XMLReader& reader, XMLTag& root) {
    reader.setCursor(0);  // the header: never examined
    root.startToken = 0;
    root.setTagText("ROOT");
    root.setDepth(0);
    int t;
    while ((t = reader.nextToken()) >= 0) contentHandler_.handleToken(t, reader, root);
    root.endToken = reader.cursor();
}

void XMLContentHandler::handleToken(int t, XMLReader& reader, XMLTag& parent) {
    if (reader.isKind(XMLReader::AnyTag)) {
        tagHandler_.handleTag(t, reader, parent);
    } else {
        parent.addChild(new XMLText(t, reader.tokenSharedText()));
    }
}

void XMLTagHandler::handleTag(int t, XMLReader& reader, XMLTag& parent) {
    switch (reader.tokenKind()) {
    case XMLReader::EmptyTag:
        parent.addChild(new XMLTag(t, reader.tokenText()));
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
    auto* element = new XMLTag(t, reader.tokenText());
    element->setDepth(parent.depth() + 1);
    parent.addChild(element);  // before anything inside it
    for (;;) {
        const int u = reader.nextToken();
        if (u < 0) {
            element->addError(element->startToken, XMLError::noEndTag);
            element->endToken = -1;
            return;
        }
        if (reader.tokenKind() == XMLReader::EndTag) {
            // Any end tag closes the innermost element; its name is not compared.
            parent.addChild(new XMLTag(u, reader.tokenText()));
            element->endToken = u;
            return;
        }
        content_.handleToken(u, reader, *element);
    }
}
