// The host program's own pieces: a host session (the loaded module library, the main
// window, a network and the viewer windows of its modules) that plays session scripts,
// and the inspection of a module's ports and face.
// Threads: every call on the host thread.
#pragma once

#include "host/core/ModuleLibrary.h"
#include "host/core/WriteScope.h"
#include "module/Inspect.h"
#include "platform/host/JHost.h"
#include "platform/toolkit/AfxDriver.h"
#include "platform/worldviewer/WorldViewer.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// A bad session line, or a command that could not be carried out.
class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HostSession;

// One command of a session script: its name, how many words may follow it, its usage,
// what it does (the README's table of session commands says the same), and what runs it.
struct SessionCommand {
    const char* name;
    std::size_t least, most;  // arguments after the name
    const char* usage;
    const char* what;
    void (*run)(HostSession& session, const std::vector<std::string>& words, const std::string& baseDir);
};

class HostSession {
public:
    struct Options {
        std::string libraryPath;  // empty: ModuleLibrary::defaultPath()
        bool trace = false;       // print every call that reaches a viewer control
    };
    // Where a script's lines may write besides the script's own folder (`--out`), or
    // anywhere at all (`--allow-writes-anywhere`): see WriteScope.h.
    struct ScriptWrites {
        std::vector<std::string> outFolders;
        bool anywhere = false;
    };
    HostSession(Options options, std::ostream& out, std::ostream& err);
    ~HostSession();  // modules first, then the library's windows, then the library

    // Plays a script file; throws SessionError "SCRIPT:LINE: what is wrong", or
    // "SCRIPT: can't read the session script: why". Its lines write only where the
    // options allow (writeScope() says where while it plays).
    void runScript(const std::string& path);
    // Plays one line; paths are taken relative to baseDir. Throws SessionError.
    void runLine(const std::string& line, const std::string& baseDir);
    // Where the line being played may write: every command that writes a file goes
    // through it. Anywhere outside a script.
    const WriteScope& writeScope() const { return writes_; }
    void setScriptWrites(ScriptWrites writes) { scriptWrites_ = std::move(writes); }
    // The commands a line may give, one entry each.
    static const std::vector<SessionCommand>& commands();

    JNetwork& network() { return *network_; }
    const MarionetteInspector* inspector() const { return inspector_; }
    JModuleObj& module(const std::string& name);  // throws SessionError
    HWND windowOf(const std::string& name) const;  // nullptr when it has none
    CWnd& mainWindow() { return *main_; }
    // How many message boxes the windows have shown so far: a pick that shows one was refused.
    std::size_t messagesShown() const { return messagesShown_; }

    // A module's input made ready for values, by the module's name and the input's index.
    // Made once where a source of values binds (an OSC address, a slider, an embedded
    // module); each value through it then costs no lookup by name and no allocation.
    // When a module is removed or the network replaced, the next value finds the module
    // by its name again; a handle never points at what is gone.
    class Input {
    public:
        Input() = default;
        const std::string& module() const { return name_; }
        int index() const { return index_; }

    private:
        friend class HostSession;
        std::string name_;
        int index_ = -1;
        JInput target_;
    };
    // Throws SessionError when there is no such module or input.
    Input input(const std::string& name, int index);

    // The one way a value reaches a module's input, whoever gives it (the session's
    // `send`, OSC, a panel): through the host's links, then each value listener is told of
    // it, in the order they were added. Throws SessionError when there is no such input.
    void send(Input& input, int value);
    // The same for one value, the module found by its name (a script's line).
    void send(const std::string& name, int input, int value);
    // Changes whenever the session did something that may change a module's ports or the
    // network (every command but `send` and `advance`, an open, a pick, a load, and what
    // portsMayHaveChanged says): an input found by its label is looked up again after it.
    std::uint64_t portsVersion() const { return portsVersion_ + network_->epoch(); }
    // Said by whoever changed ports behind the session's back (a window's own file dialog,
    // content read into a module).
    void portsMayHaveChanged() { ++portsVersion_; }
    // Told of every value delivered (module name, input index, value), on the host thread.
    using ValueListener = std::function<void(const std::string& module, int input, int value)>;
    int addValueListener(ValueListener listener);  // the id that removeValueListener takes
    void removeValueListener(int id);
    // The input a word names (inputNamed below); throws SessionError.
    int inputIndex(JModuleObj& module, const std::string& input);
    void snapshot(const std::string& name, const std::string& file, int width, int height);
    // The size of the viewer control in the module's window (a snapshot's default size).
    void viewerSize(const std::string& name, int* width, int* height);
    // The pictures and scene questions of the viewer in a module's window: a new
    // reference, or nullptr when the module has no window.
    IWorldImage* worldImage(const std::string& name);
    void loadNetwork(const std::string& path);
    void newNetwork();  // an empty one
    // Has a fresh module read the description beside world; says on the error stream
    // which description it tried when that gave no joints.
    void readDescription(const std::string& name, const std::string& world);
    // Why the description beside the module's world gave it no joints ("description
    // 'w.xml': file not found; ..."), or "" when it gave some or the module has no world.
    std::string descriptionProblem(const std::string& name);
    // The value each input of the module last got through the host's value sources (the
    // one delivery point), by input: what a panel shows before any new value.
    std::vector<std::pair<int, int>> lastValues(const std::string& name);
    // What a user does: opens a module; picks a world in its window's file dialog (an
    // empty path cancels the dialog).
    void open(const std::string& name);
    void pick(const std::string& name, const std::string& path);
    // Told of each open and pick, after it was done, as its session line ("open NAME",
    // "pick NAME PATH" with the full path, "pick NAME cancel"): what a take does again.
    // Shows the module's window when it is there but hidden (closed by Escape or its close
    // box): the module's open leaves a window that exists as it is, so the host shows it.
    // False when the module has no window.
    bool showWindow(const std::string& name);
    // What a user does after reading a saved network back, done for them. reopenAll opens
    // each Marionette that has a saved world and picks that world again (its bindings
    // come back); redeliver then gives the module's joints again, through send, the last
    // value each of the host's value sources gave it before the network was saved (a
    // joint unbound drops it, as any value). Behaviour inputs are not given again: a
    // figure comes back standing in its pose, with no behaviour running, its camera where
    // the network kept it (FigureCamera.h).
    struct Reopened {
        std::string name;
        std::string world;    // empty: none saved, not opened
        std::string problem;  // empty: picked; else why not
        int joints = 0;       // bound by the pick
    };
    std::vector<Reopened> reopenAll(const std::function<bool()>& stop = {});
    int redeliver(const std::string& name);  // how many values were given again
    // Lets go of every joint of the module's world that a hand holds (worldviewer::setHands):
    // its behaviours move them again. False when the module has no world.
    bool release(const std::string& name);
    // Rest: the behaviours stop (freeze), then each bound joint gets the value of its
    // angle 0, through send, and the hands let go. Answers how many joints were rested.
    int rest(const std::string& name);
    // Poses, kept with the network (a JPoseBook "poses:NAME" beside the figure): keepPose
    // keeps where each bound joint of the module stands now (its last value, or its rest)
    // under a name; recallPose gives those values again through send, at once (seconds 0)
    // or eased from where each joint stands over that many seconds of scene time, so that
    // it lands exactly on them when the time has passed (moveOn gives the values between).
    // Both throw SessionError (no such module, no world, no such pose).
    void keepPose(const std::string& name, const std::string& pose);
    void recallPose(const std::string& name, const std::string& pose, double seconds = 0);
    bool forgetPose(const std::string& name, const std::string& pose);
    std::vector<std::string> poseNames(const std::string& name);
    // How the figure is taken by the hand (FigureTouch), kept with the network (a JTouchSet
    // "touch:NAME" beside the figure, made when first needed and gone when back to the
    // defaults): the inputs pinned, and the joints a reach moves at most (0: up to the
    // shoulder or the hip, at most four; 1 to JTouchSet::mostDepth: that many, the joint
    // taken and its parents). pin and setReachDepth throw SessionError (no such module, no
    // input of that number, a depth out of range).
    std::set<int> pins(const std::string& name);
    void pin(const std::string& name, int input, bool on);
    int reachDepth(const std::string& name);
    void setReachDepth(const std::string& name, int depth);
    // Gives what the poses being recalled over a time have reached at the scene time now;
    // the session's advance calls it, and the loops whose clock follows the wall clock.
    void moveOn();
    bool moving() const { return !motions_.empty(); }
    // The recall under way for the module, if any, stops where it is (an undo of it).
    void stopMoving(const std::string& name);
    // While a command given as one line (rest) delivers its values: a take writes the line.
    bool acting() const { return acting_ > 0; }
    using ActionListener = std::function<void(const std::vector<std::string>& words)>;
    void setActionListener(ActionListener listener);  // one at a time; empty: none

    // The session's clock (its `advance`): the scene time moves on by seconds, counted in
    // nanoseconds so that many small steps add up exactly. The clock listener is told
    // first, from and to in nanoseconds; it may show the scene at times between the two
    // (the frames of an offline render). Throws SessionError past the clock's end.
    void advance(double seconds);
    using ClockListener = std::function<void(std::int64_t from, std::int64_t to)>;
    void setClockListener(ClockListener listener);  // one at a time; empty: none
    static std::int64_t clockNow();  // the scene time in nanoseconds
    static constexpr double clockEnd = 1e9;  // seconds the clock can reach

private:
    HWND viewerWindow(const std::string& name);  // the module's window; throws SessionError
    void bind(Input& input);  // throws SessionError
    void tell(const std::string& name, int input, int value);
    void touchDrag(const std::vector<std::string>& words, bool reach);  // `drag` and `reach`
    Options options_;
    std::ostream& out_;
    std::ostream& err_;
    ModuleLibrary library_;
    std::unique_ptr<CWnd> main_;
    std::unique_ptr<JNetwork> network_;
    const MarionetteInspector* inspector_ = nullptr;
    std::size_t messagesShown_ = 0;
    std::vector<std::pair<int, ValueListener>> valueListeners_;
    int nextListener_ = 0;
    int telling_ = 0;  // depth of sends telling the listeners now
    ActionListener actionListener_;
    ClockListener clockListener_;
    bool take_ = false;  // the script is a recorded take: see the `take` line
    WriteScope writes_;
    ScriptWrites scriptWrites_;
    int acting_ = 0;
    struct Motion {
        std::string module;
        int input;
        int from, to;
        std::int64_t start, length;  // scene nanoseconds
    };
    std::vector<Motion> motions_;
    JPoseBook* poseBook(const std::string& name, bool make);
    JTouchSet* touchSet(const std::string& name, bool make);
    void dropIfDefault(const std::string& name);  // the touch set, when it holds nothing
    std::uint64_t portsVersion_ = 0;
};

// A value listener for a scope: added when made, removed when it goes.
class ValueListening {
public:
    ValueListening(HostSession& session, HostSession::ValueListener listener)
        : session_(session), id_(session.addValueListener(std::move(listener))) {}
    ~ValueListening() { session_.removeValueListener(id_); }
    ValueListening(const ValueListening&) = delete;
    ValueListening& operator=(const ValueListening&) = delete;

private:
    HostSession& session_;
    int id_;
};

// Inputs found by a text that names them (an OSC address, a panel's module and input),
// kept while the session's ports stay as they are (HostSession::portsVersion): a text
// seen again costs one lookup in this table, with no allocation. Texts that found no
// input are not kept; the table holds at most `most` of them and starts afresh when full.
class InputTable {
public:
    explicit InputTable(HostSession& session, std::size_t most = 4096) : session_(session), most_(most) {}
    // The input kept for text, or nullptr: find it as the source does and add it.
    HostSession::Input* find(std::string_view text);
    HostSession::Input& add(std::string_view text, HostSession::Input input);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    HostSession& session_;
    const std::size_t most_;
    std::uint64_t version_ = 0;
    std::unordered_map<std::string, HostSession::Input, Hash, std::equal_to<>> inputs_;
};

// Which input of a module a word names, the one rule of every door (the session's `send`,
// OSC addresses, the web panel's API and page, the embedding API and so Pd, takes): a word
// of digits is the input's number; any other word is a label, the exact one first, else
// one read with '_' for each of its spaces (OSC addresses and Pd's words hold no spaces).
struct InputWord {
    int index = -1;       // the input named; -1: none
    bool number = false;  // the word is digits: a number, out of range when index is -1
};
InputWord inputNamed(JModuleObj& module, std::string_view word);
// The word a take writes for the input (inputNamed's rule read backwards): its label with
// '_' for each space when that names it again, else the label itself (which quoteWord
// may quote), else its number (no label, a label of digits, one another input shares
// first, or one a session line can't hold).
std::string inputWord(JModuleObj& module, int index);
// Why the word names no input, in the session's words: "no input 22 (the module has 22)",
// "no input labelled 'robot tail'".
std::string noInputNamed(JModuleObj& module, std::string_view word, const InputWord& found);
// Whether a label is the one given, where a '_' given stands for a space or for itself:
// "robot_left_elbow" reads "robot left elbow", and "hb_x" reads "hb_x" too. Case counts.
bool labelReads(std::string_view label, std::string_view given);
// The input of the module whose label is the word, else the first whose label reads as
// it; -1 when there is none.
int inputLabelled(JModuleObj& module, std::string_view given);

// A module of the host's own in the network (a value source, a pose book), not a user's.
bool isHostModule(const JModuleObj* module);

// A world file (.wrl, .wrz, .gz, in any case) given where a network is expected.
bool isWorldFile(const std::string& path);
// Why path can't be read as a world, or empty: "can't read the world 'P': No such file
// or directory", "'P' is an X3D file: this program reads VRML97 worlds (#VRML V2.0 utf8)"
// (told by its first bytes, gzip inflated, as the world process tells them).
std::string worldFileProblem(const std::string& path);
// The same for a file given where a network is expected that is no network: empty unless
// its first bytes show a world file of any kind (a VRML97 world under another name says
// how worlds are named).
std::string notANetworkButAWorld(const std::string& path);
// The name of a world's module: its file name up to the first '.' ("figure" if that is empty).
std::string worldModuleName(const std::string& world);
// Replaces the session's network with one Marionette named after the world, which has
// read the world's description (as a saved network's module does); answers its name.
// Throws SessionError when the world can't be read. Opening it and picking the world is
// the caller's: the desktop does so at once, `live --open` with the others.
std::string loadWorldAsNetwork(HostSession& session, const std::string& world);

// A hands rule (worldviewer::setHands) as a word: "hold", "off", or the seconds after
// which a joint let alone goes back to its behaviour. parseHands throws SessionError.
worldviewer::Hands parseHands(const std::string& word);
std::string handsWord(const worldviewer::Hands& hands);

// Splits a session line into words; a word in double quotes may hold spaces and the
// escapes \" and \\. Throws SessionError for an unterminated quote.
std::vector<std::string> splitWords(const std::string& line);
// A word as a session line writes it: in double quotes, with escapes, when it must be.
std::string quoteWord(const std::string& word);

// One line an input: index, side, label, node name, axis and swing texts (quoted, or
// none); or with json one JSON object.
void printPorts(JModuleObj& module, const MarionetteInspector* inspector, std::ostream& out,
                bool json);
// That JSON object: inputCount, jointCount and the inputs.
nlohmann::json portsJson(JModuleObj& module, const MarionetteInspector* inspector);
// {"modules": [...]}: each module's name and its ports, as portsJson gives them (the
// host's value sources left out).
nlohmann::json networkJson(HostSession& session);
// The module's face as the host draws it: box, content, inputs and their labels.
std::string drawFace(JModuleObj& module);
