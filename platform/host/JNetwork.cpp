// Networks of modules and links, and the saved-network format (docs/network-format.md).
#include "platform/host/JHost.h"
#include "platform/host/JTextFormat.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>


namespace {

std::string withLine(const std::string& file, int line, const std::string& what) {
    if (line <= 0) return file + ": " + what;
    return file + ":" + std::to_string(line) + ": " + what;
}

// The names below are tested before the registry, so a type registered under one of them is not
// reached. JCameraPlace goes by JCamera, the name its className gives. A null result is passed on:
// adopt refuses it and parse reports it as an unknown type.
std::unique_ptr<JModuleObj> makeModule(const std::string& type) {
    // The host's own value source is always at hand, registered or not.
    if (type == "JValueSource") return std::make_unique<JValueSource>();
    if (type == "JPoseBook") return std::make_unique<JPoseBook>();
    if (type == "JTouchSet") return std::make_unique<JTouchSet>();
    if (type == "JControlMap") return std::make_unique<JControlMap>();
    if (type == "JCamera") return std::make_unique<JCameraPlace>();
    return JRegistry::instance().create(type);
}

// The order matters: ends, then port ranges, then types, so outputType and inputType are asked
// only about ports that exist. Counts and types are read afresh each time, because a module may
// change its ports after the link was made.
bool linkValid(const JLinkObj& l) {
    return l.from && l.to && l.fromPort >= 0 && l.fromPort < l.from->outputCount && l.toPort >= 0 &&
           l.toPort < l.to->inputCount && l.from->outputType(l.fromPort) == l.to->inputType(l.toPort);
}

// Takes the link out of the lists of both ends without freeing it; the link must still exist, as
// its ends are read here. When both ends are one module, the second pass finds nothing more.
void detach(JLinkObj* l) {
    for (JModuleObj* m : {l->from, l->to}) {
        if (!m) continue;
        auto& list = m->attachedLinks;
        list.erase(std::remove(list.begin(), list.end(), l), list.end());
    }
}

// Epochs of every network of the process come from one count, so a JInput of a network
// that is gone never matches a network made later at the same address.
std::uint64_t nextEpoch() {
    // The first value handed out is 1, so 0 belongs to no network. The atomic keeps values
    // distinct when networks on several threads ask at once.
    static std::atomic<std::uint64_t> count{0};
    return ++count;
}

// Input 2 of arm gives source:arm:2. take and rename look for these modules by the same pattern,
// so the three must agree.
std::string valueSourceName(const std::string& module, int input) {
    return "source:" + module + ":" + std::to_string(input);
}

// --- reading a saved document ---

struct Token {
    std::string text;
    // Tells "end" from end: a quoted token is text, is never taken for a keyword, and may be
    // empty.
    bool quoted = false;
};

std::string show(const Token& t) { return jformat::quote(t.text); }

std::string hexByte(unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", c);
    return b;
}

// Reads a document in one pass, line by line: tokenize splits the line, and handle sends the
// tokens to header, topLevel or entry by line number and by whether a block is open. The first
// problem throws JFormatError with the current line. text_ and file_ are references, so the reader
// must not outlive the strings it was given, and one reader serves for one read.
class DocumentReader {
public:
    DocumentReader(const std::string& text, const std::string& file) : text_(text), file_(file) {}

    JDictionary read() {
        JDictionary root;
        root.setObjectClass(jformat::kMagic);
        root.setInteger("version", jformat::kVersion);
        root.setSourceLine(1);
        // Both parts exist before any line is read, so parse finds them even in a network without
        // modules. The reader holds pointers to them, and to open blocks, while it adds more
        // entries, so it relies on addObject keeping earlier objects in place.
        modules_ = &root.addObject("modules", "modules");
        links_ = &root.addObject("links", "links");

        std::size_t pos = 0;
        while (pos < text_.size()) {
            std::size_t end = text_.find('\n', pos);
            if (end == std::string::npos) end = text_.size();
            std::string_view line(text_.data() + pos, end - pos);
            // A last line without a newline ends at the end of the text, so "a\nb" and "a\nb\n"
            // both count as two lines: pos then stands past or at the size and the loop stops.
            pos = end + 1;
            ++line_;
            // Files with CRLF line ends read the same; a carriage return left in place would be
            // refused by tokenize as a control character.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line_ == 1) checkMagic(line);
            handle(tokenize(line));
        }

        if (line_ == 0) {
            line_ = 1;
            fail("the file is empty: not a saved network");
        }
        if (!open_.empty())
            fail("the file ends inside " + open_.back().what + " begun on line " +
                 std::to_string(open_.back().line) + ": it is truncated");
        if (!ended_) fail("the file ends without its closing 'end-network' line: it is truncated");
        return root;
    }

private:
    struct Open {
        JDictionary* dictionary;
        int line;
        std::string what;
    };

    [[noreturn]] void fail(const std::string& what) const { throw JFormatError(file_, line_, what); }

    // Splits at spaces and tabs, and gives no tokens for a blank line. A quoted text may hold
    // blanks and escapes; outside quotes a backslash is an ordinary character.
    std::vector<Token> tokenize(std::string_view line) const {
        std::vector<Token> tokens;
        std::size_t i = 0;
        const std::size_t n = line.size();
        while (true) {
            while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i >= n) break;
            Token t;
            if (line[i] == '"') {
                t.quoted = true;
                ++i;
                while (true) {
                    if (i >= n) fail("a quoted text is not closed before the end of the line");
                    // The cast matters: where char is signed, bytes from 0x80 up would be negative
                    // and count as control characters below, which would refuse UTF-8 text.
                    const auto c = static_cast<unsigned char>(line[i]);
                    if (c == '"') {
                        ++i;
                        break;
                    }
                    if (c == '\\') {
                        if (i + 1 >= n) fail("a backslash ends the line inside a quoted text");
                        const char e = line[i + 1];
                        i += 2;
                        switch (e) {
                            case 'n': t.text += '\n'; break;
                            case 'r': t.text += '\r'; break;
                            case 't': t.text += '\t'; break;
                            case '\\': t.text += '\\'; break;
                            case '"': t.text += '"'; break;
                            // Exactly two digits of either case: \x41 gives 4 * 16 + 1 = 65, the
                            // letter A. The end of the line counts as a bad digit, so an escape
                            // cut short fails here.
                            case 'x': {
                                int value = 0;
                                for (int k = 0; k < 2; ++k, ++i) {
                                    const char h = i < n ? line[i] : '\0';
                                    const int d = h >= '0' && h <= '9'   ? h - '0'
                                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                                         : -1;
                                    if (d < 0) fail("\\x in a quoted text must be followed by two hex digits");
                                    value = value * 16 + d;
                                }
                                t.text += static_cast<char>(value);
                                break;
                            }
                            default:
                                fail("unknown escape \\" +
                                     jformat::quote(std::string(1, e)).substr(1, std::string::npos) +
                                     " in a quoted text");
                        }
                        continue;
                    }
                    if (c < 0x20 || c == 0x7f)
                        fail("a control character (byte " + hexByte(c) +
                             ") stands unescaped in a quoted text");
                    t.text += static_cast<char>(c);
                    ++i;
                }
                if (i < n && line[i] != ' ' && line[i] != '\t')
                    fail("a quoted text must be followed by a space or the end of the line");
            } else {
                while (i < n && line[i] != ' ' && line[i] != '\t') {
                    const auto c = static_cast<unsigned char>(line[i]);
                    if (c == '"') fail("a quote stands inside the word " + jformat::quote(t.text + '"'));
                    if (c < 0x20 || c == 0x7f)
                        fail("a control character (byte " + hexByte(c) + ") stands outside a quoted text");
                    t.text += static_cast<char>(c);
                    ++i;
                }
            }
            tokens.push_back(std::move(t));
        }
        return tokens;
    }

    static bool isKeyword(const Token& t, const char* word) { return !t.quoted && t.text == word; }

    // The whole token must be a decimal number that fits: 12a, +5 and an overflowing number give
    // false. value is meaningful on true alone, since 12a has already stored 12.
    bool integerOf(const Token& t, long long& value) const {
        if (t.quoted) return false;
        const char* b = t.text.data();
        const char* e = b + t.text.size();
        const auto r = std::from_chars(b, e, value);
        return r.ec == std::errc() && r.ptr == e;
    }

    // The upper limit makes the cast lossless: 5000000000 is refused here, and parse can later
    // cast the ports of a link back to int.
    int countOf(const Token& t, const char* what) const {
        long long v = 0;
        if (!integerOf(t, v) || v < 0 || v > INT_MAX)
            fail(std::string(what) + " must be a whole number from 0, not " + show(t));
        return static_cast<int>(v);
    }

    // A name: a quoted text, or a bare word.
    std::string nameOf(const Token& t, const char* what) const {
        if (!t.quoted && !jformat::isWord(t.text))
            fail(std::string(what) + " must be a quoted text or a word, not " + show(t));
        return t.text;
    }

    void expectSize(const std::vector<Token>& tokens, std::size_t size, const char* form) const {
        if (tokens.size() != size) fail(std::string("expected ") + form);
    }

    void handle(const std::vector<Token>& tokens) {
        if (line_ == 1) {
            header(tokens);
            return;
        }
        if (tokens.empty()) return;
        if (ended_) fail("text after the closing 'end-network' line");
        if (open_.empty()) {
            topLevel(tokens);
        } else {
            entry(tokens);
        }
    }

    // Anything that does not start like a saved network is refused as such, before its
    // first line is taken apart.
    void checkMagic(std::string_view line) const {
        // The magic must be followed by a blank or the end of the line, so a longer word that
        // begins the same way is refused. The magic alone passes, and header then asks for the
        // version.
        const std::string_view magic = jformat::kMagic;
        if (line.substr(0, magic.size()) != magic ||
            (line.size() > magic.size() && line[magic.size()] != ' ' && line[magic.size()] != '\t'))
            fail("not a saved network: the first line should be '" + std::string(magic) + " " +
                 std::to_string(jformat::kVersion) + "'");
    }

    void header(const std::vector<Token>& tokens) {
        long long version = 0;
        if (tokens.size() < 2) fail("the first line's version number is missing");
        if (!integerOf(tokens[1], version))
            fail("the version must be a whole number, not " + show(tokens[1]));
        if (version < jformat::kVersion || version > jformat::kVersion3)
            fail("unsupported format version " + std::to_string(version) + ": this program reads versions " +
                 std::to_string(jformat::kVersion) + " to " + std::to_string(jformat::kVersion3));
        if (tokens.size() > 2) fail("unexpected text after the version number");
    }

    void topLevel(const std::vector<Token>& tokens) {
        const Token& first = tokens[0];
        if (isKeyword(first, "module")) {
            expectSize(tokens, 3, "module NAME CLASS");
            // With all modules first, a link can be checked against moduleLines_ on the spot, and
            // no link waits for a module further down.
            if (sawLink_) fail("a module after the links: every module comes before the first link");
            const std::string name = nameOf(tokens[1], "a module's name");
            const std::string type = nameOf(tokens[2], "a module's class");
            if (name.empty()) fail("a module with an empty name");
            if (type.empty()) fail("module " + jformat::quote(name) + " has an empty class name");
            const auto seen = moduleLines_.find(name);
            if (seen != moduleLines_.end())
                fail("a second module named " + jformat::quote(name) + " (the first is on line " +
                     std::to_string(seen->second) + ")");
            moduleLines_.emplace(name, line_);
            JDictionary& d = modules_->addObject(name, type);
            d.setSourceLine(line_);
            open_.push_back({&d, line_, "module " + jformat::quote(name)});
            ++moduleCount_;
        } else if (isKeyword(first, "link")) {
            expectSize(tokens, 5, "link FROM OUTPUT TO INPUT");
            sawLink_ = true;
            const std::string from = nameOf(tokens[1], "a link's source module");
            const int output = countOf(tokens[2], "an output number");
            const std::string to = nameOf(tokens[3], "a link's target module");
            const int input = countOf(tokens[4], "an input number");
            if (!moduleLines_.count(from)) fail("a link from unknown module " + jformat::quote(from));
            if (!moduleLines_.count(to)) fail("a link to unknown module " + jformat::quote(to));
            // The running number gives each link a key of its own, so two equal link lines both
            // count here; JNetwork::link later answers the second with the first.
            JDictionary& l = links_->addObject(std::to_string(linkCount_), "link");
            l.setSourceLine(line_);
            l.setText("from", from.data(), from.size());
            l.setInteger("fromPort", output);
            l.setText("to", to.data(), to.size());
            l.setInteger("toPort", input);
            ++linkCount_;
        } else if (isKeyword(first, "end-network")) {
            expectSize(tokens, 3, "end-network MODULES LINKS");
            const int modules = countOf(tokens[1], "the number of modules");
            const int links = countOf(tokens[2], "the number of links");
            // Catches a whole line or block lost from the middle, which could otherwise still read
            // as a correct network: a closing line that counts four modules fails when three were
            // read.
            if (modules != moduleCount_ || links != linkCount_)
                fail("the closing line counts " + std::to_string(modules) + " modules and " +
                     std::to_string(links) + " links, but the file holds " + std::to_string(moduleCount_) +
                     " modules and " + std::to_string(linkCount_) + " links: lines are missing or were added");
            ended_ = true;
        } else if (isKeyword(first, "end")) {
            fail("'end' without a module or object to end");
        } else {
            fail("expected 'module', 'link' or 'end-network', found " + show(first));
        }
    }

    void entry(const std::vector<Token>& tokens) {
        const Token& first = tokens[0];
        // Closes the innermost block, be it an object or the module itself. A bare end is tested
        // before keys, so an entry whose key is end has to be quoted.
        if (isKeyword(first, "end")) {
            if (tokens.size() != 1) fail("'end' must stand alone on its line");
            open_.pop_back();
            return;
        }
        const std::string key = nameOf(first, "a key");
        if (tokens.size() < 2)
            fail("the entry " + jformat::quote(key) + " has no kind (text, integer, number or object)");
        const Token& kind = tokens[1];
        JDictionary& d = *open_.back().dictionary;
        const std::string form = "KEY " + kind.text + " VALUE";
        if (isKeyword(kind, "text")) {
            expectSize(tokens, 3, "KEY text \"TEXT\" or KEY text none");
            const Token& v = tokens[2];
            // The quotes decide: "none" in quotes is a text of four letters, while bare none
            // stands for a null text.
            if (v.quoted) {
                d.setText(key, v.text.data(), v.text.size());
            } else if (v.text == "none") {
                d.setText(key, nullptr, 0);
            } else {
                fail("a text must be a quoted string or none, not " + show(v));
            }
        } else if (isKeyword(kind, "integer")) {
            expectSize(tokens, 3, form.c_str());
            long long v = 0;
            if (!integerOf(tokens[2], v)) fail("not a whole number: " + show(tokens[2]));
            d.setInteger(key, v);
        } else if (isKeyword(kind, "number")) {
            expectSize(tokens, 3, form.c_str());
            const Token& t = tokens[2];
            double v = 0;
            const char* b = t.text.data();
            const char* e = b + t.text.size();
            // The whole token must be used up, and a number out of range fails through ec. inf and
            // nan do pass here; JCameraPlace::readContent turns them away itself.
            const auto r = std::from_chars(b, e, v);
            if (t.quoted || t.text.empty() || r.ec != std::errc() || r.ptr != e) fail("not a number: " + show(t));
            d.setNumber(key, v);
        } else if (isKeyword(kind, "object")) {
            expectSize(tokens, 3, "KEY object CLASS");
            const std::string type = nameOf(tokens[2], "an object's class");
            JDictionary& nested = d.addObject(key, type);
            nested.setSourceLine(line_);
            open_.push_back({&nested, line_, "object " + jformat::quote(key)});
        } else {
            fail("unknown kind " + show(kind) + " of entry " + jformat::quote(key) +
                 ": expected text, integer, number or object");
        }
    }

    const std::string& text_;
    const std::string& file_;
    int line_ = 0;
    JDictionary* modules_ = nullptr;
    JDictionary* links_ = nullptr;
    std::vector<Open> open_;
    std::unordered_map<std::string, int> moduleLines_;
    int moduleCount_ = 0;
    int linkCount_ = 0;
    bool sawLink_ = false;
    bool ended_ = false;
};

}  // namespace

JFormatError::JFormatError(const std::string& file, int line, const std::string& what)
    : std::runtime_error(withLine(file, line, what)), file(file), line(line) {}

JDictionary parseSavedDocument(const std::string& text, const std::string& fileName) {
    return DocumentReader(text, fileName).read();
}

// --- JNetwork ---

JNetwork::JNetwork() : epoch_(nextEpoch()), id_(epoch_) {}

// A JInput carries the epoch under which input made it, so after this the ones handed out before
// no longer match. Adding a module or a link does not come here and leaves them matching.
void JNetwork::removed() { epoch_ = nextEpoch(); }

JNetwork::~JNetwork() {
    // The links are freed before the modules, so the lists are emptied first: a module's
    // destructor then cannot reach a freed link through them.
    for (auto& e : modules_) e.module->attachedLinks.clear();
    links_.clear();
    byName_.clear();
    names_.clear();
    modules_.clear();
}

JModuleObj* JNetwork::addModule(const std::string& type, const std::string& name) {
    if (name.empty() || module(name)) return nullptr;
    return adopt(makeModule(type), name);
}

// Takes ownership: on refusal the module is destroyed with the parameter. Links it had elsewhere
// are forgotten. at counts from 0 and is capped at the number of modules, so a larger one appends.
// byName_ and names_ are filled along with modules_, since lookups by name and by pointer go
// through them.
JModuleObj* JNetwork::adopt(std::unique_ptr<JModuleObj> module, const std::string& name, std::size_t at) {
    if (!module || name.empty() || this->module(name)) return nullptr;
    module->attachedLinks.clear();
    JModuleObj* m = module.get();
    const auto place = modules_.begin() + static_cast<std::ptrdiff_t>(std::min(at, modules_.size()));
    modules_.insert(place, {name, std::move(module)});
    byName_.emplace(name, m);
    names_.emplace(m, name);
    return m;
}

// Removes a module with its links and hands it over alive. Its poses, touch set and camera stay,
// unlike in removeModule. at receives the place it had, which adopt accepts to put it back there.
std::unique_ptr<JModuleObj> JNetwork::take(const std::string& name, std::size_t* at) {
    const auto it = std::find_if(modules_.begin(), modules_.end(),
                                 [&](const Entry& e) { return e.name == name; });
    if (it == modules_.end()) return nullptr;
    if (at) *at = static_cast<std::size_t>(it - modules_.begin());
    // A copy, because unlink erases from the module's own list while this loop runs.
    const std::vector<JLinkObj*> attached = it->module->attachedLinks;
    for (JLinkObj* l : attached) unlink(l);
    removed();
    forget(*it);
    std::unique_ptr<JModuleObj> taken = std::move(it->module);
    modules_.erase(it);

    // The value sources that send made for this module fed nothing else: they go too.
    const std::string prefix = "source:" + name + ":";
    std::erase_if(modules_, [&](const Entry& e) {
        if (e.name.compare(0, prefix.size(), prefix) != 0) return false;
        // Digits alone may follow the prefix: for arm, source:arm:2 goes, but source:arm:2:5
        // belongs to a module named arm:2 and stays. A source that still feeds another input stays
        // as well.
        const std::string rest = e.name.substr(prefix.size());
        const bool gone = !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos &&
                          dynamic_cast<JValueSource*>(e.module.get()) && e.module->attachedLinks.empty();
        if (gone) forget(e);
        return gone;
    });
    return taken;
}

void JNetwork::removeModule(const std::string& name) {
    if (!take(name)) return;
    // And its poses, its touch set and its camera.
    std::erase_if(modules_, [&](const Entry& e) {
        // Name and class must both match, so a module of another class that bears such a name is
        // kept.
        const bool gone = (e.name == "poses:" + name && dynamic_cast<JPoseBook*>(e.module.get())) ||
                          (e.name == "touch:" + name && dynamic_cast<JTouchSet*>(e.module.get())) ||
                          (e.name == "camera:" + name && dynamic_cast<JCameraPlace*>(e.module.get()));
        if (gone) forget(e);
        return gone;
    });
}

bool JNetwork::rename(const std::string& from, const std::string& to) {
    if (to.empty() || !module(from) || module(to)) return false;
    if (from == to) return true;
    // Drops the index entries while e still has its old name, then enters the new one; changing
    // the name first would leave the old key behind in byName_.
    const auto renamed = [&](Entry& e, std::string name) {
        forget(e);
        e.name = std::move(name);
        byName_.emplace(e.name, e.module.get());
        names_.emplace(e.module.get(), e.name);
    };
    const std::string prefix = "source:" + from + ":";
    // Entries change in place, so the order of modules_ stays. A companion whose new name is taken
    // keeps its old one. From arm to leg, source:arm:2 loses its first 11 characters and becomes
    // source:leg:2.
    for (Entry& e : modules_) {
        if (e.name == from) {
            renamed(e, to);
        } else if (e.name == "poses:" + from && dynamic_cast<JPoseBook*>(e.module.get())) {
            if (!module("poses:" + to)) renamed(e, "poses:" + to);
        } else if (e.name == "touch:" + from && dynamic_cast<JTouchSet*>(e.module.get())) {
            if (!module("touch:" + to)) renamed(e, "touch:" + to);
        } else if (e.name == "camera:" + from && dynamic_cast<JCameraPlace*>(e.module.get())) {
            if (!module("camera:" + to)) renamed(e, "camera:" + to);
        } else if (e.name.compare(0, prefix.size(), prefix) == 0 && dynamic_cast<JValueSource*>(e.module.get())) {
            const std::string name = "source:" + to + ":" + e.name.substr(prefix.size());
            if (!module(name)) renamed(e, name);
        }
    }
    removed();  // what was found by the old name is found again
    return true;
}

void JNetwork::forget(const Entry& entry) {
    byName_.erase(entry.name);
    names_.erase(entry.module.get());
}

JModuleObj* JNetwork::module(const std::string& name) const {
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : found->second;
}

// Looks the pointer up without following it, so null or a module of another network gives an empty
// name.
std::string JNetwork::nameOf(const JModuleObj* module) const {
    const auto found = names_.find(module);
    return found == names_.end() ? std::string() : found->second;
}

std::vector<std::string> JNetwork::moduleNames() const {
    std::vector<std::string> names;
    names.reserve(modules_.size());
    for (const auto& e : modules_) names.push_back(e.name);
    return names;
}

// Null when an end is not in this network, a port is out of range or the types differ. Ownership
// is tested first because the later tests read through the pointers.
JLinkObj* JNetwork::link(JModuleObj* from, int output, JModuleObj* to, int input) {
    const auto owned = [this](const JModuleObj* m) { return m && names_.count(m) != 0; };
    if (!owned(from) || !owned(to)) return nullptr;
    if (output < 0 || output >= from->outputCount || input < 0 || input >= to->inputCount) return nullptr;
    if (from->outputType(output) != to->inputType(input)) return nullptr;
    // The same connection twice would deliver every value twice: answer the one there is.
    for (JLinkObj* l : from->attachedLinks)
        if (l->from == from && l->fromPort == output && l->to == to && l->toPort == input) return l;
    auto l = std::make_unique<JLinkObj>(from, output, to, input);
    // links_ owns the link; the modules' lists hold plain pointers. A link from a module to itself
    // is listed once, so that inputSet and outputSet do not count it twice.
    from->attachedLinks.push_back(l.get());
    if (to != from) to->attachedLinks.push_back(l.get());
    links_.push_back(std::move(l));
    return links_.back().get();
}

// Compares addresses before reading anything, so a link that is already gone is ignored. detach
// has to come before the erase, which frees the link.
void JNetwork::unlink(JLinkObj* link) {
    const auto it = std::find_if(links_.begin(), links_.end(),
                                 [link](const auto& l) { return l.get() == link; });
    if (it == links_.end()) return;
    detach(link);
    links_.erase(it);
    removed();
}

void JNetwork::deliver(JLinkObj& link) {
    // A port may have gone since the link was made; such a link carries nothing.
    if (!linkValid(link)) return;
    // No value is passed along: the receiving module is told of the link and can fetch the value
    // by calling access on it.
    link.to->inputNotify(link.toPort, link);
}

// Finds or makes the source that feeds one input; asking again while nothing has changed gives the
// same source and link. prune runs before the epoch is copied into the result, since each link it
// drops starts a new one.
JInput JNetwork::input(JModuleObj* to, int input) {
    const std::string target = nameOf(to);
    if (target.empty() || input < 0 || input >= to->inputCount) return {};
    prune();
    const std::string name = valueSourceName(target, input);
    JModuleObj* existing = module(name);
    auto* source = dynamic_cast<JValueSource*>(existing);
    if (existing && !source) return {};  // the name is taken by a module of the user's
    const bool made = source == nullptr;
    if (made) {
        source = static_cast<JValueSource*>(adopt(std::make_unique<JValueSource>(), name));
        // Beside the input it feeds.
        source->x = to->x - source->width - 40;
        // With to at y 100 and 80 high, a source 30 high goes to 100 + 50 / 2 = 125, so both have
        // their middle at 140.
        source->y = to->y + (to->height - source->height) / 2;
    }
    JLinkObj* l = link(source, 0, to, input);
    if (!l) {
        if (made) removeModule(name);
        return {};
    }
    return {to, input, source, l, this, epoch_};
}

// Everything is checked before the source is written, so on false the source keeps its value. The
// value is stored first and announced after, as the receiver may read it through the link while it
// is being notified.
bool JNetwork::send(const JInput& input, int value) {
    if (!current(input) || input.index >= input.module->inputCount || !linkValid(*input.link)) return false;
    input.source->value = value;
    input.source->carried = true;
    deliver(*input.link);
    return true;
}

bool JNetwork::send(JModuleObj* to, int input, int value) { return send(this->input(to, input), value); }

int JNetwork::prune() {
    // Collected first, because unlink erases from links_ and would break the loop over it.
    std::vector<JLinkObj*> gone;
    for (const auto& l : links_)
        if (!linkValid(*l)) gone.push_back(l.get());
    for (JLinkObj* l : gone) unlink(l);  // each one a removal
    return static_cast<int>(gone.size());
}

std::string JNetwork::serialize() const {
    // Version 1 while nothing needs more, so a network without poses reads anywhere.
    int version = jformat::kVersion;
    for (const auto& e : modules_)
        if (dynamic_cast<const JPoseBook*>(e.module.get())) version = std::max(version, jformat::kPoseVersion);
    for (const auto& e : modules_)
        if (dynamic_cast<const JTouchSet*>(e.module.get()) || dynamic_cast<const JControlMap*>(e.module.get()) ||
            dynamic_cast<const JCameraPlace*>(e.module.get()))
            version = jformat::kVersion3;
    std::string out = std::string(jformat::kMagic) + " " + std::to_string(version) + "\n";
    for (const auto& e : modules_) {
        const char* type = e.module->className();
        out += "module " + jformat::quote(e.name) + " " + jformat::nameToken(type ? type : "") + "\n";
        JOutputStream content;
        e.module->writeContent(content);
        while (content.depth() > 0) content.endObject();
        const std::string& text = content.text();
        // Indents each content line by two blanks, which tokenize skips. The loop counts on each
        // line ending in a newline.
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t end = text.find('\n', pos);
            out += "  ";
            out.append(text, pos, end - pos + 1);
            pos = end + 1;
        }
        out += "end\n";
    }
    int links = 0;
    for (const auto& l : links_) {
        if (!linkValid(*l)) continue;  // its port is gone; reading it back would drop it
        out += "link " + jformat::quote(nameOf(l->from)) + " " + std::to_string(l->fromPort) + " " +
               jformat::quote(nameOf(l->to)) + " " + std::to_string(l->toPort) + "\n";
        ++links;
    }
    // The link count leaves out those skipped above, since the reader compares both numbers with
    // the lines it saw.
    out += "end-network " + std::to_string(modules_.size()) + " " + std::to_string(links) + "\n";
    return out;
}

void JNetwork::save(const std::string& path) const { save(path, wholefile::Asked{}); }

void JNetwork::save(const std::string& path, const wholefile::Asked& asked) const {
    std::string text;
    // The whole text exists before the file is touched, so a module that throws while writing its
    // content leaves the file as it was. Both kinds of failure come out as JSaveError.
    try {
        text = serialize();
    } catch (const std::exception& e) {
        throw JSaveError("cannot save the network to '" + path + "': " + e.what());
    }
    const std::string problem = wholefile::write(path, text, asked);
    if (!problem.empty()) throw JSaveError("cannot save the network to '" + path + "': " + problem);
}

void JNetwork::load(const std::string& path) {
    std::string text;
    const std::string problem = wholefile::read(path, wholefile::largestNetwork, &text);
    if (!problem.empty()) throw JFormatError(path, 0, problem);
    parse(text, path);
}

void JNetwork::parse(const std::string& text, const std::string& fileName) {
    JDictionary document = parseSavedDocument(text, fileName);

    // Everything is built aside; this network changes only once all of it has been read.
    JNetwork fresh;
    const JDictionary* modules = document.object("modules");
    for (const std::string& name : modules->keys()) {
        const JDictionary* content = modules->object(name);
        const std::string type = content->objectClass();
        std::unique_ptr<JModuleObj> m = makeModule(type);
        if (!m)
            throw JFormatError(fileName, content->sourceLine(),
                               "unknown module type " + jformat::quote(type) + " of module " +
                                   jformat::quote(name));
        try {
            // The document is ours and not const; lookups hand out const views only.
            m->readContent(const_cast<JDictionary&>(*content));
        } catch (const std::exception& e) {
            throw JFormatError(fileName, content->sourceLine(),
                               "module " + jformat::quote(name) + " could not read its content: " + e.what());
        } catch (...) {
            throw JFormatError(fileName, content->sourceLine(),
                               "module " + jformat::quote(name) + " could not read its content");
        }
        // Not refused for its name: the reader has turned away empty and repeated ones.
        fresh.adopt(std::move(m), name);
    }

    // Modules rebuild their ports while they read their content; a link to a port that
    // did not come back is dropped, as a prune would.
    const JDictionary* links = document.object("links");
    for (const std::string& key : links->keys()) {
        const JDictionary* l = links->object(key);
        std::size_t fromLength = 0, toLength = 0;
        // The lengths come along because a name may hold a zero byte, written as \x00.
        const char* from = l->text("from", nullptr, &fromLength);
        const char* to = l->text("to", nullptr, &toLength);
        // The result is not looked at, so a link that does not fit is dropped without an error.
        // All modules have to be in place by now, since both ends are looked up by name.
        fresh.link(fresh.module(std::string(from, fromLength)), static_cast<int>(l->integer("fromPort")),
                   fresh.module(std::string(to, toLength)), static_cast<int>(l->integer("toPort")));
    }

    // Links and lists point to modules on the heap, whose addresses the swap does not change.
    // fresh is left with the old content, and its destructor frees it.
    std::swap(modules_, fresh.modules_);
    std::swap(links_, fresh.links_);
    std::swap(byName_, fresh.byName_);
    std::swap(names_, fresh.names_);
    // epoch_ was not swapped, so a new one is needed to turn away each JInput made for the old
    // modules.
    removed();
}
