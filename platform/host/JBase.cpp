// Base library: objects, strings, properties, arrays, dictionaries and the output stream.
#include "platform/host/JFramework.h"
#include "platform/host/JHost.h"
#include "platform/host/JTextFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_map>

// --- spelling of saved values ---

namespace jformat {

// Builds a token of printable ASCII that stays on one line, which matters because the stream ends
// each entry with a newline. The length is explicit, so NUL bytes inside the text survive as \x00.
std::string quote(const char* data, std::size_t length) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length + 2);
    out += '"';
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Bytes outside 0x20..0x7e become exactly two upper-case hex digits. For 0xE9, c
                // >> 4 is 14 and c & 0xf is 9, which gives \xE9.
                if (c < 0x20 || c >= 0x7f) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// Takes ASCII letters, digits and underscores with no leading digit: x1 is a word, while 1x and
// the empty string are not. Comparing ranges directly keeps the answer independent of the locale.
bool isWord(const std::string& s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!(letter || (digit && i > 0))) return false;
    }
    return true;
}

// A bare end is the line that closes an object in the stream, so a key or class with that name is
// quoted to stay distinct from it. An empty name fails isWord and comes out as a pair of quotes.
std::string nameToken(const std::string& s) {
    return isWord(s) && s != "end" ? s : quote(s);
}

std::string number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Without a precision, to_chars picks the shortest spelling that reads back as the same
    // double, whatever the locale: 0.1 gives 0.1 and 3.0 gives 3. No double needs more than 24
    // characters that way, so the buffer suffices. No NUL is appended, hence the range ending at
    // result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace jformat

// --- JObject ---

void JObject::writeContent(JOutputStream&) {}
void JObject::readContent(JDictionary&) {}
JObject::~JObject() = default;
const char* JObject::className() const { return "JObject"; }

int JObject::hashCode() const {
    // Identity hash: the upper half of the address is folded into the lower half. Widening to 64
    // bits first keeps the shift by 32 defined where pointers have 32 bits. A clone hashes by its
    // own address, and values differ between runs.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
    return static_cast<int>(static_cast<std::uint32_t>(bits ^ (bits >> 32)));
}

// The caller owns the copy. A derived type needs its own override, because this one copies only
// the JObject part and yields a plain JObject.
JObject* JObject::clone() const { return new JObject(*this); }

const char* JObject::Register() {
    JRegistry::instance().add(*this);
    return className();
}

// The class name goes on the opening line, where getObject later finds it through objectClass to
// choose the type to build. Whatever writeContent puts out lands one level deeper, between the two
// calls.
void JObject::putObject(JOutputStream& out, const char* key, const JObject& object) {
    out.beginObject(key, object.className());
    // writeContent only reads the object; it is declared non-const for the modules' sake.
    const_cast<JObject&>(object).writeContent(out);
    out.endObject();
}

JObject* JObject::getObject(const JDictionary& dictionary, const char* key) {
    const JDictionary* nested = dictionary.object(key);
    if (!nested) return nullptr;
    const std::string type = nested->objectClass();
    // Held by a unique_ptr until the very end, so the new object is freed if readContent throws.
    std::unique_ptr<JObject> object;
    if (type == "JString") {
        object = std::make_unique<JString>();
    } else if (type == "JProperty") {
        object = std::make_unique<JProperty>("", "");
    } else if (type == "JValueSource") {
        object = std::make_unique<JValueSource>();
    } else {
        // Classes not handled above are made from the prototypes that Register put into the
        // registry.
        object = JRegistry::instance().create(type);
    }
    if (!object) return nullptr;
    JDictionary content(*nested);  // readContent may keep or change what it is handed
    object->readContent(content);
    return object.release();
}

// --- JString ---

class JString::Rep : public JReference {
public:
    // The text is const because several handles may share one Rep; a handle changes its value by
    // switching to another Rep.
    explicit Rep(std::string text) : text(std::move(text)) {}
    const std::string text;
};

JString::JString() = default;

JString::JString(const char* text, int) {
    // A fresh Rep already counts its creator, so no ref() follows. The text is read up to its
    // first NUL; fromBytes is the way to keep bytes beyond it.
    if (text) rep_ = new Rep(text);
}

JString JString::fromBytes(const char* text, std::size_t length) {
    JString s;
    if (text) s.rep_ = new Rep(std::string(text, length));
    return s;
}

JString::JString(const JString& other) : JObject(other), rep_(other.rep_) {
    if (rep_) rep_->ref();
}

JString& JString::operator=(const JString& other) {
    // Taking the new reference before dropping the old one makes self-assignment work: with a
    // single handle the count goes 1, 2, 1 instead of reaching 0 and deleting the text.
    if (other.rep_) other.rep_->ref();
    if (rep_) rep_->unref();
    rep_ = other.rep_;
    return *this;
}

JString::~JString() {
    if (rep_) rep_->unref();
}

void JString::writeContent(JOutputStream& out) {
    if (rep_) {
        out.putText("text", rep_->text.data(), rep_->text.size());
    } else {
        // A null pointer makes the stream write none without quotes, while an empty string is
        // written as a pair of quotes.
        out.putText("text", nullptr, 0);
    }
}

void JString::readContent(JDictionary& dictionary) {
    bool found = false;
    std::size_t length = 0;
    const char* text = dictionary.text("text", &found, &length);
    // The flag decides, not the pointer: for a saved none, found is true and text is nullptr, so
    // this string becomes null. Without a text entry it keeps its old value.
    if (found) *this = fromBytes(text, length);
}

const char* JString::className() const { return "JString"; }

int JString::hashCode() const {
    // Null text hashes to 0 and empty text to the starting value below, in line with operator==,
    // which tells the two apart. Equal texts give equal hashes, unlike the address hash of
    // JObject.
    if (!rep_) return 0;
    std::uint32_t h = 2166136261u;
    for (const char c : rep_->text) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended, so the
        // hash does not depend on whether char is signed.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return static_cast<int>(h);
}

JObject* JString::clone() const { return new JString(*this); }

// The pointer belongs to the shared text and stays valid only while some handle still holds that
// text.
JString::operator const char*() const { return rep_ ? rep_->text.c_str() : nullptr; }
bool JString::isNull() const { return rep_ == nullptr; }
std::size_t JString::length() const { return rep_ ? rep_->text.size() : 0; }

bool JString::operator==(const JString& other) const {
    // With a null on either side the pointers decide: two null texts are equal, but null and empty
    // are not.
    if (!rep_ || !other.rep_) return rep_ == other.rep_;
    return rep_ == other.rep_ || rep_->text == other.rep_->text;
}

// --- JProperty ---

JProperty::JProperty(const char* name, const char* value)
    : name(name ? name : ""), value(value ? value : "") {}

void JProperty::writeContent(JOutputStream& out) {
    out.putText("name", name.data(), name.size());
    out.putText("value", value.data(), value.size());
}

void JProperty::readContent(JDictionary& dictionary) {
    std::size_t length = 0;
    // An absent entry and a saved none both answer nullptr, and the member then keeps its present
    // value.
    if (const char* t = dictionary.text("name", nullptr, &length)) name.assign(t, length);
    if (const char* t = dictionary.text("value", nullptr, &length)) value.assign(t, length);
}

const char* JProperty::className() const { return "JProperty"; }
JObject* JProperty::clone() const { return new JProperty(*this); }

// --- JArray ---

class JArray::Rep : public JReference {
public:
    // The list owns its objects through separate allocations, so pointers given out by operator[]
    // stay valid when the vector grows.
    std::vector<std::unique_ptr<JObject>> items;
};

JArray::JArray() : rep_(new Rep) {}
// Copying a handle shares the list instead of duplicating it: an append through either handle
// shows in both. rep_ is never null, so none of the members test for it.
JArray::JArray(const JArray& other) : rep_(other.rep_) { rep_->ref(); }

JArray& JArray::operator=(const JArray& other) {
    // The reference is taken first so that assigning a handle to itself cannot delete the list.
    other.rep_->ref();
    rep_->unref();
    rep_ = other.rep_;
    return *this;
}

JArray::~JArray() { rep_->unref(); }
int JArray::size() const { return static_cast<int>(rep_->items.size()); }

JObject* JArray::operator[](int i) const {
    if (i < 0 || i >= size()) return nullptr;
    return rep_->items[static_cast<std::size_t>(i)].get();
}

// Stores what the object's own clone() returns, so the caller keeps its argument and later changes
// to it do not reach the list.
void JArray::append(const JObject& object) {
    // A clone may fail (a module answers none without memory); nothing is stored then.
    if (JObject* copy = object.clone()) rep_->items.emplace_back(copy);
}

bool JArray::sameList(const JArray& other) const { return rep_ == other.rep_; }

// --- JDictionary ---

class JDictionary::Impl {
public:
    struct Entry {
        std::string key;
        Kind kind = Kind::none;
        std::string text;
        bool null = false;
        long long integer = 0;
        double number = 0;
        std::unique_ptr<JDictionary> object;

        Entry() = default;
        // Written out because a unique_ptr cannot be copied. The nested dictionary is duplicated,
        // which repeats this for its own entries, so a copied tree shares nothing with its source.
        Entry(const Entry& o)
            : key(o.key), kind(o.kind), text(o.text), null(o.null), integer(o.integer),
              number(o.number), object(o.object ? std::make_unique<JDictionary>(*o.object) : nullptr) {}
        // Moving hands over the nested pointer. The references that addObject returns therefore
        // survive growth of the entries vector, since the nested dictionary stays where it was
        // allocated.
        Entry(Entry&&) = default;
        Entry& operator=(Entry&&) = default;
    };

    Entry* find(const char* key, std::size_t length) {
        // The test must match the one in slot, which fills the index as soon as the size exceeds
        // indexFrom. Up to 16 entries the index is empty and the scan below does the work.
        if (entries.size() > indexFrom) {
            const auto at = index.find(std::string_view(key, length));
            return at == index.end() ? nullptr : &entries[at->second];
        }
        for (auto& e : entries)
            if (e.key.size() == length && std::memcmp(e.key.data(), key, length) == 0) return &e;
        return nullptr;
    }
    const Entry* find(const char* key) const {
        if (!key) return nullptr;
        // The cast only shares the lookup code; the other find modifies nothing.
        return const_cast<Impl*>(this)->find(key, std::strlen(key));
    }
    // The entry for key, emptied of its old value, or a new one at the end.
    Entry& slot(const std::string& key) {
        Entry* e = find(key.data(), key.size());
        if (!e) {
            entries.emplace_back();
            e = &entries.back();
            e->key = key;
            if (entries.size() > indexFrom) {
                // The 17th new key finds the index empty and enters positions 0 to 16 in one go.
                // From the 18th on, only the newest position is added. Positions stay right
                // because entries are appended and never removed or reordered.
                if (index.empty())
                    for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
                else
                    index.emplace(key, entries.size() - 1);
            }
        }
        // A reused entry keeps its key and its place in the saved order. Its kind is left for the
        // caller to set, as each setter does. Resetting object destroys a nested dictionary, and
        // with it references obtained from addObject for this key.
        e->text.clear();
        e->null = false;
        e->integer = 0;
        e->number = 0;
        e->object.reset();
        return *e;
    }

    // A network's table of modules holds millions of entries; a module's content a few.
    // Past indexFrom entries a key is looked up by hash, so reading a network stays
    // linear in its modules.
    static constexpr std::size_t indexFrom = 16;
    struct KeyHash {
        using is_transparent = void;
        // Hashing a string_view lets find look up a key without building a std::string, and
        // is_transparent together with equal_to<> enables that lookup.
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index;
    std::string className;
    int line = 0;
};

JDictionary::JDictionary() : impl_(new Impl) {}
JDictionary::JDictionary(const JDictionary& other) : JObject(other), impl_(new Impl(*other.impl_)) {}

JDictionary& JDictionary::operator=(const JDictionary& other) {
    if (this != &other) {
        // The copy is completed before the old content goes. A failed allocation leaves this
        // dictionary intact, and other may even be nested inside this one.
        auto* copy = new Impl(*other.impl_);
        delete impl_;
        impl_ = copy;
    }
    return *this;
}

JDictionary::~JDictionary() { delete impl_; }
const char* JDictionary::className() const { return "JDictionary"; }
JObject* JDictionary::clone() const { return new JDictionary(*this); }

JDictionary::Kind JDictionary::kind(const char* key) const {
    const auto* e = impl_->find(key);
    return e ? e->kind : Kind::none;
}

const char* JDictionary::text(const char* key, bool* found, std::size_t* length) const {
    const auto* e = impl_->find(key);
    // found separates two cases that both answer nullptr: true for a saved none, false when the
    // key is absent or holds another kind. The length is 0 in both.
    const bool isText = e && e->kind == Kind::text;
    if (found) *found = isText;
    if (length) *length = isText && !e->null ? e->text.size() : 0;
    if (!isText || e->null) return nullptr;
    return e->text.c_str();
}

long long JDictionary::integer(const char* key, long long fallback) const {
    const auto* e = impl_->find(key);
    if (!e) return fallback;
    // Stored integers are returned exactly. For a stored number, 3.0 gives 3, while 3.5, nan and
    // 1e19 give the fallback; the limits of 9.2e18 lie just inside the range of long long, so the
    // cast is defined.
    if (e->kind == Kind::integer) return e->integer;
    // A number that is a whole value in range serves as well.
    if (e->kind == Kind::number && std::isfinite(e->number) && std::trunc(e->number) == e->number &&
        e->number >= -9.2e18 && e->number <= 9.2e18)
        return static_cast<long long>(e->number);
    return fallback;
}

double JDictionary::number(const char* key, double fallback) const {
    const auto* e = impl_->find(key);
    if (!e) return fallback;
    if (e->kind == Kind::number) return e->number;
    // Integers beyond 2^53 in magnitude may be rounded here.
    if (e->kind == Kind::integer) return static_cast<double>(e->integer);
    return fallback;
}

const JDictionary* JDictionary::object(const char* key) const {
    const auto* e = impl_->find(key);
    return e && e->kind == Kind::object ? e->object.get() : nullptr;
}

const JDictionary* JDictionary::object(const std::string& key) const {
    // Passes the size along, whereas the const char* overload measures the key up to its first
    // NUL.
    const auto* e = impl_->find(key.data(), key.size());
    return e && e->kind == Kind::object ? e->object.get() : nullptr;
}

const char* JDictionary::objectClass() const { return impl_->className.c_str(); }

std::vector<std::string> JDictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(impl_->entries.size());
    for (const auto& e : impl_->entries) out.push_back(e.key);
    return out;
}

void JDictionary::setText(const std::string& key, const char* text, std::size_t length) {
    auto& e = impl_->slot(key);
    e.kind = Kind::text;
    e.null = text == nullptr;
    if (text) e.text.assign(text, length);
}

void JDictionary::setInteger(const std::string& key, long long value) {
    auto& e = impl_->slot(key);
    e.kind = Kind::integer;
    e.integer = value;
}

void JDictionary::setNumber(const std::string& key, double value) {
    auto& e = impl_->slot(key);
    e.kind = Kind::number;
    e.number = value;
}

JDictionary& JDictionary::addObject(const std::string& key, const std::string& className) {
    auto& e = impl_->slot(key);
    e.kind = Kind::object;
    e.object = std::make_unique<JDictionary>();
    e.object->setObjectClass(className);
    // The reference stays good while other keys are added, but not after this key is set again.
    return *e.object;
}

void JDictionary::setObjectClass(const std::string& className) { impl_->className = className; }
int JDictionary::sourceLine() const { return impl_->line; }
void JDictionary::setSourceLine(int line) { impl_->line = line; }

// --- JOutputStream: writes the entry lines of a saved network ---

class JOutputStream::Impl {
public:
    void line(const std::string& content) {
        // Indents by two spaces per open object, so an entry inside two nested objects starts with
        // four.
        text.append(static_cast<std::size_t>(2 * depth), ' ');
        text += content;
        text += '\n';
    }
    std::string text;
    int depth = 0;
};

JOutputStream::JOutputStream() : impl_(new Impl) {}
JOutputStream::~JOutputStream() { delete impl_; }

void JOutputStream::putText(const char* key, const char* text, std::size_t length) {
    if (!key) return;
    // The word none stands unquoted for a null text; a text that really reads none is written in
    // quotes, so the two stay distinct.
    impl_->line(jformat::nameToken(key) + " text " + (text ? jformat::quote(text, length) : "none"));
}

void JOutputStream::putText(const char* key, const char* text) {
    putText(key, text, text ? std::strlen(text) : 0);
}

void JOutputStream::putInteger(const char* key, long long value) {
    if (!key) return;
    impl_->line(jformat::nameToken(key) + " integer " + std::to_string(value));
}

void JOutputStream::putNumber(const char* key, double value) {
    if (!key) return;
    impl_->line(jformat::nameToken(key) + " number " + jformat::number(value));
}

void JOutputStream::beginObject(const char* key, const char* className) {
    // A nameless object still opens a level, so the matching endObject stays paired.
    impl_->line(jformat::nameToken(key ? key : "") + " object " +
                jformat::nameToken(className ? className : ""));
    // Raised after the opening line is written, so that line keeps the outer indentation and only
    // the content moves in.
    ++impl_->depth;
}

void JOutputStream::endObject() {
    // A surplus call is ignored, which keeps depth from going negative and line() from turning it
    // into a huge indentation.
    if (impl_->depth == 0) return;
    // Lowered before writing, so end lines up with the line that opened the object.
    --impl_->depth;
    impl_->line("end");
}

const std::string& JOutputStream::text() const { return impl_->text; }
int JOutputStream::depth() const { return impl_->depth; }
