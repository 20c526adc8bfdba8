// The host's side of the module framework: the type registry that module libraries
// fill while they load, networks of modules and links, and the saved-network format.
// Threads: the registry, networks and saving run on the host thread.
#pragma once

#include "JFramework.h"

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace wholefile {
struct Asked;
}

// A module type recorded by JObject::Register().
struct JTypeEntry {
    std::string name;
    std::unique_ptr<JModuleObj> prototype;  // a clone of the object Register was called on
    const void* registeredFrom = nullptr;   // address of that object (gone once it returns)
    int library = 0;                        // tag of the library being loaded, 0 for none
};

class JRegistry {
public:
    static JRegistry& instance();

    // Libraries tag what they register while they load, so an unload removes it again.
    void beginLibrary(int tag);
    void endLibrary();
    void removeLibrary(int tag);

    // Called by JObject::Register.
    void add(const JObject& object);

    const JTypeEntry* find(const std::string& name) const;
    std::vector<std::string> names() const;
    int registrations(const std::string& name) const;  // Register calls seen for name, ever
    // A new module of the type, made by cloning its prototype; nullptr for an unknown type.
    std::unique_ptr<JModuleObj> create(const std::string& name) const;
    void clear();

private:
    JRegistry() = default;
    std::vector<JTypeEntry> entries_;
    std::vector<std::pair<std::string, int>> counts_;
    int loading_ = 0;
};

// Whether a module object is alive: the framework tracks every JModuleObj.
bool jModuleAlive(const void* module);
int jModulesAlive();

// A bad saved network: what is wrong, in which file, on which line.
class JFormatError : public std::runtime_error {
public:
    JFormatError(const std::string& file, int line, const std::string& what);
    std::string file;
    int line;
};

// A save that could not be completed; the previous file is left as it was.
class JSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value source of the host: one integer output whose value the host sets.
class JValueSource : public JModuleObj {
public:
    JValueSource();
    const char* className() const override;  // "JValueSource"
    JObject* clone() const override;
    void writeContent(JOutputStream& out) override;
    void readContent(JDictionary& dictionary) override;
    void outputAccess(int n, JLinkObj& link, const JDataType& data) override;
    int outputType(int n) override;
    JString outputTag(int n) override;
    int value = 0;
    bool carried = false;  // value is one it delivered (or read so from a saved network)
};

// A module of the host's own kept beside a figure in the network, without ports or links.
class JHostSection : public JModuleObj {
protected:
    JHostSection();
};

// The poses kept for a figure, saved with the network (as "poses:FIGURE", version 2 of
// the format): each a name and the value of each joint input, in the order they were kept.
class JPoseBook : public JHostSection {
public:
    struct Pose {
        std::string name;
        std::vector<std::pair<int, int>> values;  // (input, value), by input
    };
    JPoseBook();
    const char* className() const override;  // "JPoseBook"
    JObject* clone() const override;
    void writeContent(JOutputStream& out) override;
    void readContent(JDictionary& dictionary) override;
    const Pose* find(const std::string& name) const;
    void keep(Pose pose);  // replaces the pose of that name, or adds it at the end
    bool forget(const std::string& name);
    std::vector<Pose> poses;
};

// How a figure is taken by the hand, saved with the network (as "touch:FIGURE", version 3
// of the format): the joint inputs pinned (each keeps its value while another part is
// dragged), and how many joints a reach moves at most (0: up to the shoulder or the hip).
class JTouchSet : public JHostSection {
public:
    JTouchSet();
    const char* className() const override;  // "JTouchSet"
    JObject* clone() const override;
    void writeContent(JOutputStream& out) override;
    void readContent(JDictionary& dictionary) override;
    bool empty() const { return pins.empty() && depth == 0; }
    std::set<int> pins;
    int depth = 0;
    static constexpr int mostDepth = 8;
};

// The controllers' mappings kept with the network (as "controls", version 3 of the
// format): one line each, as a mapping file writes it (the host reads them; here they
// are text).
class JControlMap : public JHostSection {
public:
    JControlMap();
    const char* className() const override;  // "JControlMap"
    JObject* clone() const override;
    void writeContent(JOutputStream& out) override;
    void readContent(JDictionary& dictionary) override;
    std::vector<std::string> lines;
};

// Where a figure's camera was when its network was saved (as "camera:FIGURE", version 3
// of the format): position, orientation (a quaternion x y z w), vertical field of view in
// radians and the distance to the point it turns about. A camera read back whole (every
// number there and finite) is kept; any other reads as none.
class JCameraPlace : public JHostSection {
public:
    JCameraPlace();
    const char* className() const override;  // "JCamera"
    JObject* clone() const override;
    void writeContent(JOutputStream& out) override;
    void readContent(JDictionary& dictionary) override;
    bool kept = false;
    double position[3] = {0, 0, 0};
    double orientation[4] = {0, 0, 0, 1};
    double heightAngle = 0.785398;
    double focalDistance = 5;
};

class JNetwork;

// An input of a module made ready for values (JNetwork::input): the host's value source
// linked to it. Each value through it is set on the source and delivered over the link,
// with no lookup and no allocation. It holds while nothing is removed from its network
// (JNetwork::current); after that it is resolved again, never followed.
struct JInput {
    JModuleObj* module = nullptr;  // nullptr: no such input
    int index = -1;
    JValueSource* source = nullptr;
    JLinkObj* link = nullptr;
    const JNetwork* network = nullptr;
    std::uint64_t epoch = 0;
};

class JNetwork {
public:
    JNetwork();
    ~JNetwork();  // destroys links, then modules
    JNetwork(const JNetwork&) = delete;
    JNetwork& operator=(const JNetwork&) = delete;

    // Makes a module of a registered type (or "JValueSource") by cloning; nullptr for an
    // unknown type or a name already taken.
    JModuleObj* addModule(const std::string& type, const std::string& name);
    // at: its place among the modules (moduleNames' order); past the end: the last.
    JModuleObj* adopt(std::unique_ptr<JModuleObj> module, const std::string& name,
                      std::size_t at = static_cast<std::size_t>(-1));
    void removeModule(const std::string& name);  // with its links, its value sources and poses
    // Takes the module out as removeModule does (its links and the host's value sources
    // that fed it go), but hands it over alive, its pose book left in the network; adopt
    // gives it back. nullptr when there is no such module. *at: the place it had.
    std::unique_ptr<JModuleObj> take(const std::string& name, std::size_t* at = nullptr);
    // Gives a module another name, its value sources and its pose book theirs with it
    // (every JInput goes stale). False when there is no such module or to is taken.
    bool rename(const std::string& from, const std::string& to);
    JModuleObj* module(const std::string& name) const;
    std::string nameOf(const JModuleObj* module) const;
    std::vector<std::string> moduleNames() const;  // in insertion order

    // Links an output to an input; nullptr when a port does not exist or the types differ.
    JLinkObj* link(JModuleObj* from, int output, JModuleObj* to, int input);
    void unlink(JLinkObj* link);
    const std::vector<std::unique_ptr<JLinkObj>>& links() const { return links_; }

    // Tells the receiving module that a value has arrived on link.
    void deliver(JLinkObj& link);
    // Input `input` of `to` ready for values: the host's value source linked to it (made
    // and linked on first use, beside the input). An empty JInput when the input does not
    // exist or can't take the source's integers. Links whose ports are gone are pruned first.
    JInput input(JModuleObj* to, int input);
    // Whether a JInput still points into this network: made by it, and no module or link
    // removed (nor the network read anew) since.
    bool current(const JInput& input) const {
        return input.module && input.network == this && input.epoch == epoch_;
    }
    // Delivers value through a current JInput. False when it is not current, or its input
    // is gone since (the module changed its ports).
    bool send(const JInput& input, int value);
    // Delivers value on input `input` of `to` as above, resolving the input first. False
    // when the input does not exist.
    bool send(JModuleObj* to, int input, int value);

    // Drops links whose ports no longer exist (a module may change its ports at any
    // time); answers how many were dropped.
    int prune();
    // Changes whenever a module or a link is removed or the network is read anew: what
    // a JInput is checked against. Unique among all networks of the process.
    std::uint64_t epoch() const { return epoch_; }
    // This network among all of the process, for as long as it lives (a network read anew
    // in its place is another).
    std::uint64_t id() const { return id_; }

    // Saving writes a temporary file beside path and renames it over path.
    // Throws JSaveError. asked: what the user asked for beyond a plain write (a link, a
    // read-only file: platform/files/WholeFile.h); none by default.
    void save(const std::string& path) const;
    void save(const std::string& path, const wholefile::Asked& asked) const;
    std::string serialize() const;                      // the saved text
    void load(const std::string& path);                 // throws JFormatError; replaces content
    void parse(const std::string& text, const std::string& fileName);  // throws JFormatError

private:
    struct Entry {
        std::string name;
        std::unique_ptr<JModuleObj> module;
    };
    // Removes the entry's module from the lookups below.
    void forget(const Entry& entry);

    std::vector<Entry> modules_;
    std::vector<std::unique_ptr<JLinkObj>> links_;
    // Lookups by name and by module beside modules_, so that reading (and saving) a
    // network of a million modules stays linear in its modules.
    std::unordered_map<std::string, JModuleObj*> byName_;
    std::unordered_map<const JModuleObj*, std::string> names_;
    std::uint64_t epoch_;
    std::uint64_t id_;
    void removed();  // a module or link went: every JInput made so far is stale
};

// Reads a saved network document into a dictionary tree (each module an object entry);
// throws JFormatError naming fileName and the line.
JDictionary parseSavedDocument(const std::string& text, const std::string& fileName);
