// The host's module framework as a module sees it: base objects, strings, arrays,
// dictionaries and streams; geometry and graphics; modules, links and data items.
//
// Virtual operations stand in the order of the host's tables: a module library is
// compiled against this order and the host calls through it.
// Threads: a module's operations, its links and every delivery run on the host's one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class JArray;
class JDataType;
class JDictionary;
class JFocusSet;
class JGraphics;
class JLinkObj;
class JModuleObj;
class JOutputStream;
class JProperty;
class JString;

// Intrusive reference count behind the handle classes (JString, JArray).
class JReference {
public:
    JReference() = default;
    JReference(const JReference&) = delete;
    JReference& operator=(const JReference&) = delete;
    virtual ~JReference() = default;
    void ref() { ++count_; }
    void unref() {
        if (--count_ == 0) delete this;
    }
    int refCount() const { return count_; }

private:
    int count_ = 1;  // the creator holds the first reference
};

class JObject {
public:
    JObject() = default;
    JObject(const JObject&) = default;
    JObject& operator=(const JObject&) = default;

    // --- table order starts here ---
    virtual void writeContent(JOutputStream& out);
    virtual void readContent(JDictionary& dictionary);
    virtual ~JObject();
    virtual const char* className() const;
    virtual int hashCode() const;
    virtual JObject* clone() const;
    // --- end of JObject's table ---

    // Records this object's type under its className() in the host's type registry
    // (a module type keeps a clone of the object as its prototype). Answers the name.
    const char* Register();

    // Stores object under key as a nested object of its class; the stream copies what
    // it needs, so object may be a temporary.
    static void putObject(JOutputStream& out, const char* key, const JObject& object);
    // The object stored under key, made anew (the caller owns it), or nullptr when
    // the key is absent or its class is unknown.
    static JObject* getObject(const JDictionary& dictionary, const char* key);
};

// A host string: a handle on shared, immutable text. A null text (none) is kept apart
// from an empty one and survives saving and reading back.
class JString : public JObject {
public:
    JString();                            // null text
    JString(const char* text, int flags);  // copies text (nullptr gives a null text); flags is 0
    JString(const JString& other);
    JString& operator=(const JString& other);
    ~JString() override;

    void writeContent(JOutputStream& out) override;
    void readContent(JDictionary& dictionary) override;
    const char* className() const override;  // "JString"
    int hashCode() const override;
    JObject* clone() const override;

    operator const char*() const;  // nullptr for a null text
    bool isNull() const;
    std::size_t length() const;  // bytes; may hold NUL bytes read back from a save
    bool operator==(const JString& other) const;

    // A string of exactly length bytes (NUL bytes included); nullptr gives a null text.
    static JString fromBytes(const char* text, std::size_t length);

private:
    class Rep;
    Rep* rep_ = nullptr;
};

// A named property of an object, as shown in the host's property sheet.
class JProperty : public JObject {
public:
    JProperty(const char* name, const char* value);
    void writeContent(JOutputStream& out) override;   // "name" and "value" texts
    void readContent(JDictionary& dictionary) override;
    const char* className() const override;  // "JProperty"
    JObject* clone() const override;
    std::string name;
    std::string value;
};

// A handle on a shared list of owned objects.
class JArray {
public:
    JArray();
    JArray(const JArray& other);
    JArray& operator=(const JArray& other);
    ~JArray();
    int size() const;
    JObject* operator[](int i) const;  // nullptr outside 0..size()-1
    void append(const JObject& object);  // stores a clone
    bool sameList(const JArray& other) const;  // whether both handles share one list

private:
    class Rep;
    Rep* rep_;
};

// Writes a saved network: typed, keyed entries and nested objects.
class JOutputStream {
public:
    JOutputStream();
    ~JOutputStream();
    JOutputStream(const JOutputStream&) = delete;
    JOutputStream& operator=(const JOutputStream&) = delete;

    void putText(const char* key, const char* text, std::size_t length);  // text nullptr: none
    void putText(const char* key, const char* text);                      // zero-terminated or none
    void putInteger(const char* key, long long value);
    void putNumber(const char* key, double value);
    void beginObject(const char* key, const char* className);
    void endObject();

    const std::string& text() const;  // the document written so far
    int depth() const;                 // objects begun and not yet ended

private:
    class Impl;
    Impl* impl_;
};

// What was saved: keyed entries and nested dictionaries, in the order written.
class JDictionary : public JObject {
public:
    JDictionary();
    JDictionary(const JDictionary& other);
    JDictionary& operator=(const JDictionary& other);
    ~JDictionary() override;
    const char* className() const override;  // "JDictionary"
    JObject* clone() const override;

    enum class Kind { none, text, integer, number, object };
    Kind kind(const char* key) const;
    // Text entry: found tells whether the key holds a text; the answer is nullptr for a
    // saved none.
    const char* text(const char* key, bool* found = nullptr, std::size_t* length = nullptr) const;
    long long integer(const char* key, long long fallback = 0) const;
    double number(const char* key, double fallback = 0) const;
    const JDictionary* object(const char* key) const;  // nested object or nullptr
    const JDictionary* object(const std::string& key) const;  // also for keys holding NUL
    const char* objectClass() const;                   // class of this dictionary's object
    std::vector<std::string> keys() const;             // in saved order

    // Building, for the reader of saved files.
    void setText(const std::string& key, const char* text, std::size_t length);
    void setInteger(const std::string& key, long long value);
    void setNumber(const std::string& key, double value);
    JDictionary& addObject(const std::string& key, const std::string& className);
    void setObjectClass(const std::string& className);
    // The line of a saved file this object began on; 0 when it was not read from a file.
    int sourceLine() const;
    void setSourceLine(int line);

private:
    class Impl;
    Impl* impl_;
};

// --- geometry ---

class JPoint {
public:
    JPoint(int x = 0, int y = 0) : x(x), y(y) {}
    int x, y;
};

class JRect {
public:
    JRect(int x = 0, int y = 0, int width = 0, int height = 0)
        : x(x), y(y), width(width), height(height) {}
    JRect(const JRect&) = default;
    JRect& operator=(const JRect&) = default;
    int x, y, width, height;
};

class JFPoint : public JObject {
public:
    JFPoint(double x = 0, double y = 0) : x(x), y(y) {}
    const char* className() const override;  // "JFPoint"
    JObject* clone() const override;
    double x, y;
};

class JFRect : public JFPoint {
public:
    JFRect(double x = 0, double y = 0, double width = 0, double height = 0)
        : JFPoint(x, y), width(width), height(height) {}
    const char* className() const override;  // "JFRect"
    JObject* clone() const override;
    double width, height;
};

// --- graphics: draws into an SVG document; copies share the document ---

class JGraphics {
public:
    JGraphics();
    JGraphics(const JGraphics& other);
    JGraphics& operator=(const JGraphics& other);
    ~JGraphics();

    void setColor(const char* svgColor);  // for the next strokes, fills and texts
    void drawLine(JPoint from, JPoint to);
    void drawRect(JRect rect);
    void fillRect(JRect rect);
    void drawText(const char* text, JRect rect);  // centred in rect
    void drawTextAt(const char* text, JPoint at, const char* anchor);  // "start", "middle", "end"
    std::string svg(int width, int height) const;  // the whole document

private:
    class Doc;
    Doc* doc_;
};

// --- values on links ---

class JDataType : public JObject {
public:
    virtual int typeId() const = 0;
};

// A data item bound to an int: filling the item fills the int.
class JIntegerData : public JDataType {
public:
    static const int id;
    explicit JIntegerData(int& value) : value_(&value) {}
    const char* className() const override;  // "JIntegerData"
    JObject* clone() const override;
    int typeId() const override { return id; }
    operator int() const { return *value_; }
    void set(int value) const { *value_ = value; }

private:
    int* value_;
};

// The links attached to one port.
class JFocusSet {
public:
    int size() const { return static_cast<int>(links.size()); }  // 0 when none is attached
    JLinkObj* operator[](int i) const { return links[static_cast<std::size_t>(i)]; }
    std::vector<JLinkObj*> links;
};

// A link from output `fromPort` of `from` to input `toPort` of `to`.
class JLinkObj : public JObject {
public:
    JLinkObj(JModuleObj* from, int fromPort, JModuleObj* to, int toPort);
    const char* className() const override;  // "JLinkObj"
    JObject* clone() const override;
    // Fills item with the link's value: the source module's outputAccess.
    void access(const JDataType& item);
    JModuleObj* from;
    int fromPort;
    JModuleObj* to;
    int toPort;
};

// --- views and modules ---

class JViewObj : public JFRect {
public:
    JViewObj() = default;
    JViewObj(const JViewObj&) = default;
    JViewObj& operator=(const JViewObj&) = default;
    virtual void remove();
    virtual void open();  // the user opens the object (double click)
    virtual void reset();
    virtual JArray getProperties();
    virtual bool updateProperty(JProperty& property);
    virtual bool cond();  // whether the object is in a usable state
};

class JModuleObj : public JViewObj {
public:
    JModuleObj();
    JModuleObj(const JModuleObj& other);  // copies geometry and counts, not links
    JModuleObj& operator=(const JModuleObj& other);  // likewise; keeps its own links
    ~JModuleObj() override;

    void writeContent(JOutputStream& out) override;
    void readContent(JDictionary& dictionary) override;
    const char* className() const override;  // "JModuleObj"
    JObject* clone() const override;
    JArray getProperties() override;               // "x", "y", "width", "height"
    bool updateProperty(JProperty& property) override;  // true when it took the value

    virtual JString inputTag(int n);
    virtual JString outputTag(int n);
    virtual int inputType(int n);
    virtual int outputType(int n);
    virtual void drawContent(JGraphics g, int x, int y, int width, int height);
    virtual void outputAccess(int n, JLinkObj& link, const JDataType& data);
    virtual bool inputVacant(int n);
    virtual bool outputVacant(int n);
    virtual JFRect inputArea(int n);
    virtual JFRect outputArea(int n);
    virtual int inputFace(int n);   // 0 left, 1 top, 2 right, 3 bottom
    virtual int outputFace(int n);
    virtual JFPoint inputPoint(int n, JLinkObj& link);
    virtual JFPoint outputPoint(int n, JLinkObj& link);
    virtual int inputPos(JLinkObj& link);   // the input a link ends on
    virtual int outputPos(JLinkObj& link);  // the output a link starts from
    virtual void inputNotify(int n, JLinkObj& link);

    // Port placement along one side of the module's rectangle. The side is split into
    // `count` equal slots between the fractions `lo` and `lo + span` of its length;
    // port n sits in slot n - start. Areas are `depth` pixels deep, straddling the edge.
    // With L the side's length (height for left/right, width for top/bottom) and s its
    // first coordinate (y for left/right, x for top/bottom), slot i = n - start covers
    //   s + L*lo + i*L*span/count  to  s + L*lo + (i+1)*L*span/count,
    // and its area is that stretch by [edge - depth/2, edge + depth/2] across the side
    // (edges: x, y, x + width, y + height). Sides run left to right and top to bottom.
    // count <= 0 gives an empty rectangle (and point) at the middle of the side.
    JFRect leftArea(int n, int start, int count, double lo, double span, int depth);
    JFRect topArea(int n, int start, int count, double lo, double span, int depth);
    JFRect rightArea(int n, int start, int count, double lo, double span, int depth);
    JFRect bottomArea(int n, int start, int count, double lo, double span, int depth);
    // Where a link meets port n: the middle of its slot, on the edge.
    JFPoint leftPoint(int n, JLinkObj& link, int start, int count, double lo, double span);
    JFPoint topPoint(int n, JLinkObj& link, int start, int count, double lo, double span);
    JFPoint rightPoint(int n, JLinkObj& link, int start, int count, double lo, double span);
    JFPoint bottomPoint(int n, JLinkObj& link, int start, int count, double lo, double span);

    JFocusSet inputSet(int n) const;   // links attached to input n
    JFocusSet outputSet(int n) const;  // links leaving output n

    void drawText(JGraphics g, const JString& text, JRect rect);

    int inputCount = 0;
    int outputCount = 0;

    // Kept by the host's network: the links attached to this module.
    std::vector<JLinkObj*> attachedLinks;
};
