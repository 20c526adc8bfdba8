/*
 * Runs a host session: it loads the module library, holds the network, and carries out commands
 * given as lines of text. runScript feeds lines to runLine, which splits them into words and looks
 * the first up in the table of commands; the table's functions call the session's methods. Values
 * reach a figure through the network's links, and the value listeners are told after each one.
 * Inputs found earlier are trusted only until the ports may have changed, so code that alters
 * modules calls portsMayHaveChanged. Failures are thrown as SessionError.
 */
#include "host/core/Host.h"

#include "host/core/FigureMotion.h"
#include "host/core/FigureCamera.h"
#include "host/core/FigureTouch.h"
#include "host/core/Limits.h"
#include "host/core/Say.h"

#include "platform/files/WholeFile.h"
#include "platform/worldviewer/WorldViewer.h"

#include <algorithm>
#include <map>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <unistd.h>

namespace {

// The whole word must be a number: "12x" stops strtol at the x and is refused. The empty word
// needs its own test, because there the end pointer stands on the ending zero as it does after a
// good number.
int toInt(const std::string& word, const char* what) {
    // strtol sets errno on overflow but doesn't clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw SessionError(std::string("expected ") + what + ", found '" + word + "'");
    return static_cast<int>(value);
}

// strtod also reads "inf" and "nan" and gives infinity on overflow; isfinite refuses these, which
// a test for value < 0 alone would let through.
double toSeconds(const std::string& word) {
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || !std::isfinite(value) || value < 0)
        throw SessionError("expected a number of seconds (0 or more), found '" + word + "'");
    return value;
}

// A pixel's coordinate: any finite number, within what a picture can be.
double toNumber(const std::string& word, const char* what) {
    // Negative coordinates are accepted, so a drag may start or end beyond the picture's edge.
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || !std::isfinite(value) || std::abs(value) > 1e6)
        throw SessionError(std::string("expected ") + what + ", found '" + word + "'");
    return value;
}

// A script's relative path is taken from the script's folder: "../a.png" with the base /x/y gives
// /x/a.png. The tidying works on the text alone, so the file needn't exist. Absolute paths, and
// paths without a base, come back unchanged.
std::string resolve(const std::string& path, const std::string& baseDir) {
    if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
    return (std::filesystem::path(baseDir) / path).lexically_normal().string();
}

}  // namespace

// The first field says whether a hand holds a joint, the second after how many seconds it lets go,
// with 0 for no time limit. That is why the number 0 is refused: it would come out the same as
// `hold`.
worldviewer::Hands parseHands(const std::string& word) {
    if (word == "hold") return {true, 0};
    if (word == "off") return {false, 0};
    char* end = nullptr;
    const double seconds = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
        throw SessionError("hands are `hold`, `off` or a number of seconds above 0, not '" + word + "'");
    return {true, seconds};
}

// The way back from parseHands. 17 significant digits are enough for a double to be read back as
// the same value: 0.1 is written 0.10000000000000001.
std::string handsWord(const worldviewer::Hands& hands) {
    if (!hands.hold) return "off";
    if (hands.releaseAfter <= 0) return "hold";
    std::ostringstream text;
    text.precision(17);
    text << hands.releaseAfter;
    return text.str();
}

// Splits on spaces, tabs and carriage returns. In quotes, a backslash escapes a quote or another
// backslash and stands for itself before anything else, so "a\b" keeps its backslash. A quoted
// word ends at its closing quote even without a space after it: "a"b is two words. A quote inside
// a bare word is an ordinary character, and "" gives an empty word.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                    word += line[i++];
                    continue;
                }
                word += c;
            }
            if (!closed) throw SessionError("a quoted word is not closed");
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

// Writes a word so that splitWords reads the same word back from within a line. An empty word must
// be quoted or it would vanish, and one with a space would split in two: left arm becomes "left
// arm", and a quote or backslash gets a backslash before it.
std::string quoteWord(const std::string& word) {
    if (!word.empty() && word[0] != '"' && word[0] != '#' &&
        word.find_first_of(" \t\r\"\\") == std::string::npos)
        return word;
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The library comes first, because the modules a network makes are of the types it registers. If
// it can't be loaded, the constructor throws and no session exists.
HostSession::HostSession(Options options, std::ostream& out, std::ostream& err)
    : options_(std::move(options)), out_(out), err_(err) {
    const std::string path =
        options_.libraryPath.empty() ? ModuleLibrary::defaultPath() : options_.libraryPath;
    if (!library_.load(path)) throw SessionError(library_.error());
    // A library without this symbol is accepted and inspector_ stays as it was declared, which is
    // why the methods below test it before use.
    if (auto find = reinterpret_cast<MarionetteInspectorFunction>(
            library_.symbol("marionetteInspector")))
        inspector_ = find();

    // With tracing on, message boxes go to the same stream as the trace lines, so the two keep
    // their order.
    std::ostream* messages = options_.trace ? &out_ : &err_;
    afxdriver::setMessageBoxSink([this, messages](const afxdriver::MessageBoxRecord& box) {
        // reopenAll compares this count before and after a pick to see whether the world brought
        // up a message.
        ++messagesShown_;
        *messages << "message \"" << box.text << "\"" << std::endl;
    });
    if (options_.trace)
        worldviewer::setTraceSink([this](const std::string& line) { out_ << line << '\n'; });

    // The host's own window: the owner of the windows that modules open.
    main_ = std::make_unique<CWnd>();
    main_->CreateTopLevel("Marionette host", CRect(0, 0, 800, 600));
    main_->ShowWindow(SW_SHOWNORMAL);
    main_->SetActiveWindow();
    network_ = std::make_unique<JNetwork>();
}

// The sinks go first, since both capture this session. The network goes before the library,
// because its modules must be destroyed while the library's code is still loaded.
HostSession::~HostSession() {
    worldviewer::setTraceSink({});
    afxdriver::setMessageBoxSink({});
    network_.reset();
    main_.reset();
    library_.unload();
}

// Never returns a missing module: an unknown name throws. Many methods below call it just for that
// check, before they go on to lookups that would quietly give null.
JModuleObj& HostSession::module(const std::string& name) {
    JModuleObj* found = network_->module(name);
    if (!found) throw SessionError("no module named '" + name + "'");
    return *found;
}

// Gives null for an unknown module, a missing inspector, a module without a viewer, or a window
// that no longer exists. viewerWindow is the form that throws.
HWND HostSession::windowOf(const std::string& name) const {
    JModuleObj* found = network_->module(name);
    MarionetteViewerState state{};
    if (!found || !inspector_ || !inspector_->viewer(found, &state)) return nullptr;
    return afxdriver::isWindow(state.window) ? state.window : nullptr;
}

int HostSession::inputIndex(JModuleObj& target, const std::string& input) {
    const InputWord found = inputNamed(target, input);
    if (found.index < 0) throw SessionError(noInputNamed(target, input, found));
    return found.index;
}

// The underscore works one way: given "left_arm" reads the label "left arm", but given "left arm"
// doesn't read the label "left_arm". One character stands for one, so differing lengths can be
// refused at once.
bool labelReads(std::string_view label, std::string_view given) {
    if (label.size() != given.size()) return false;
    for (std::size_t i = 0; i < label.size(); ++i)
        if (label[i] != given[i] && !(given[i] == '_' && label[i] == ' ')) return false;
    return true;
}

// An exact match wins wherever it stands, and the first looser match counts only when there is
// none. With the labels "a b" and "a_b", the word a_b gives input 1, not 0. Returns -1 when
// neither is found.
int inputLabelled(JModuleObj& module, std::string_view given) {
    int reads = -1;
    for (int n = 0; n < module.inputCount; ++n) {
        const JString tag = module.inputTag(n);
        if (tag.isNull()) continue;
        const std::string_view label = static_cast<const char*>(tag);
        if (label == given) return n;
        if (reads < 0 && labelReads(label, given)) reads = n;
    }
    return reads;
}

// A word of digits alone is always a number, never a label, even when some input has that label;
// the number field tells noInputNamed which message to give.
InputWord inputNamed(JModuleObj& module, std::string_view word) {
    InputWord found;
    found.number = !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
    if (!found.number) {
        // Nine digits at most, 999999999, so the sum below can't overflow an int. A longer number
        // isn't worked out and index keeps its starting value, as it does for a number past the
        // last input.
        found.index = inputLabelled(module, word);
    } else if (word.size() <= 9) {
        int n = 0;
        for (const char c : word) n = n * 10 + (c - '0');
        if (n < module.inputCount) found.index = n;
    }
    return found;
}

// Finds a word that inputNamed leads back to this very input, and prefers one that needs no
// quotes. With the labels "a b" and "a_b", input 0 can't be called a_b, since that names input 1,
// so it gets "a b". If two inputs share a label, the second gets its number.
std::string inputWord(JModuleObj& module, int index) {
    const std::string number = std::to_string(index);
    if (index < 0 || index >= module.inputCount) return number;
    const JString tag = module.inputTag(index);
    if (tag.isNull()) return number;
    std::string label = static_cast<const char*>(tag);
    // A control character, such as a line break, would spoil the line the word is written into, so
    // such a label gives way to the number.
    for (const char c : label)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return number;
    std::string joined = label;
    std::replace(joined.begin(), joined.end(), ' ', '_');
    for (const std::string& word : {joined, label})
        if (inputNamed(module, word).index == index) return word;
    return number;
}

std::string noInputNamed(JModuleObj& module, std::string_view word, const InputWord& found) {
    if (found.number)
        return "no input " + std::string(word) + " (the module has " + std::to_string(module.inputCount) + ")";
    return "no input labelled '" + std::string(word) + "'";
}

// The Input returned keeps the name and index beside the resolved target, so that send can find
// the target anew after the network has changed. Throws if the module or the input doesn't exist.
HostSession::Input HostSession::input(const std::string& name, int index) {
    Input made;
    made.name_ = name;
    made.index_ = index;
    bind(made);
    return made;
}

// Resolves name and index afresh and replaces the old target. If the input is gone, it throws
// after the target has been overwritten.
void HostSession::bind(Input& input) {
    JModuleObj& target = module(input.name_);
    input.target_ = network_->input(&target, input.index_);
    if (!input.target_.module)
        throw SessionError("no input " + std::to_string(input.index_) + " on '" + input.name_ + "'");
}

// The quick way for repeated values: the name is looked up again only when the network no longer
// takes the target as current.
void HostSession::send(Input& input, int value) {
    if (!network_->current(input.target_)) bind(input);  // the network changed since
    if (!network_->send(input.target_, value))
        throw SessionError("no input " + std::to_string(input.index_) + " on '" + input.name_ + "'");
    tell(input.name_, input.index_, value);
}

// Looks the module up by name for each value. Listeners are told after the network has taken the
// value, so a refused value is never reported.
void HostSession::send(const std::string& name, int input, int value) {
    JModuleObj& target = module(name);
    if (!network_->send(&target, input, value))
        throw SessionError("no input " + std::to_string(input) + " on '" + name + "'");
    tell(name, input, value);
}

void HostSession::tell(const std::string& name, int input, int value) {
    // By index, with no copy (a value costs no allocation): a listener may add listeners
    // while it is told, and one removed meanwhile is only emptied until the round ends.
    struct Telling {
        // A listener that sends a value starts a round within a round, so telling_ counts depth.
        // Entries are erased when the outermost round ends; erasing sooner would shift the
        // positions that outer loops still count by.
        HostSession& s;
        explicit Telling(HostSession& session) : s(session) { ++s.telling_; }
        ~Telling() {
            if (--s.telling_ == 0)
                std::erase_if(s.valueListeners_, [](const auto& entry) { return !entry.second; });
        }
    } telling(*this);  // also when a listener throws
    // The size is read again at each step, so a listener added during the round is told of this
    // value too. Emptied entries are passed over.
    for (std::size_t i = 0; i < valueListeners_.size(); ++i)
        if (valueListeners_[i].second) valueListeners_[i].second(name, input, value);
}

// Null means that the caller has to resolve the text and add it. Once the session's ports version
// has moved on, the whole table is dropped, since any text might now name another input. The
// pointer returned is good until the table is next emptied.
HostSession::Input* InputTable::find(std::string_view text) {
    if (version_ != session_.portsVersion()) {
        inputs_.clear();
        version_ = session_.portsVersion();
        return nullptr;
    }
    const auto found = inputs_.find(text);
    return found == inputs_.end() ? nullptr : &found->second;
}

// Gives the entry's place in the table. A full table is emptied as a whole, which bounds its size
// without tracking which entries are in use; dropped texts are simply resolved again. A text
// already there gets the new input.
HostSession::Input& InputTable::add(std::string_view text, HostSession::Input input) {
    if (version_ != session_.portsVersion() || inputs_.size() >= most_) inputs_.clear();
    version_ = session_.portsVersion();
    return inputs_.insert_or_assign(std::string(text), std::move(input)).first->second;
}

// Each listener gets a new number, never one used before by this session, so an old id passed to
// removeValueListener can't hit a later listener.
int HostSession::addValueListener(ValueListener listener) {
    valueListeners_.emplace_back(++nextListener_, std::move(listener));
    return nextListener_;
}

// An unknown id does nothing. During a round of tell the entry is emptied but keeps its place, and
// the round's end erases it.
void HostSession::removeValueListener(int id) {
    for (auto& entry : valueListeners_)
        if (entry.first == id) entry.second = nullptr;
    if (telling_ == 0)
        std::erase_if(valueListeners_, [](const auto& entry) { return !entry.second; });
}

// The ports are marked as changed before the module opens, and prune then drops links whose input
// is gone. The action listener hears of the opening last, so not at all if the name is unknown.
void HostSession::open(const std::string& name) {
    portsMayHaveChanged();
    module(name).open();
    network_->prune();
    if (actionListener_) actionListener_({"open", name});
}

void HostSession::setActionListener(ActionListener listener) { actionListener_ = std::move(listener); }
void HostSession::setClockListener(ClockListener listener) { clockListener_ = std::move(listener); }

// The scene time in whole nanoseconds: 1.5 seconds is 1500000000. Recalls keep their start and
// length in this unit, so comparing and adding them brings no rounding.
std::int64_t HostSession::clockNow() { return std::llround(worldviewer::time() * 1e9); }

// Time only moves forward, and never past clockEnd. Written as !(seconds >= 0), the test refuses a
// NaN as well as a negative number.
void HostSession::advance(double seconds) {
    const std::int64_t from = clockNow();
    if (!(seconds >= 0) || seconds + static_cast<double>(from) / 1e9 > clockEnd)
        throw SessionError("the scene clock goes up to " + std::to_string(std::lround(clockEnd)) +
                           " seconds");
    const std::int64_t to = from + std::llround(seconds * 1e9);
    // The order counts: the clock listener gets both ends of the step while the world still stands
    // at the old time, then the world moves, and then moveOn works out the recalled joints for the
    // new time.
    if (clockListener_) clockListener_(from, to);
    worldviewer::setTime(static_cast<double>(to) / 1e9);
    moveOn();
}

// An empty path means that the dialog is cancelled. The call on the module is there for its error,
// so an unknown name isn't reported as a missing window.
void HostSession::pick(const std::string& name, const std::string& path) {
    module(name);
    portsMayHaveChanged();
    HWND window = windowOf(name);
    if (!window) throw SessionError("'" + name + "' has no viewer window (open it first)");
    // The answer is queued before the click, because the click brings up the dialog that takes it.
    if (path.empty())
        afxdriver::queueFileDialogAnswer(std::nullopt);
    else
        afxdriver::queueFileDialogAnswer(path);
    afxdriver::click(window, marionette::openButtonId);
    // The outcome is read after the click has returned. Its first word tells a refusal from the
    // other results.
    const std::string outcome = afxdriver::lastFileDialogOutcome();
    const bool refused = outcome.rfind("refused", 0) == 0;
    // A take shows its performance only in the world it was played in.
    if (refused && take_) throw SessionError("can't pick the world: " + outcome.substr(8));
    if (refused) err_ << "file dialog: " << outcome << std::endl;
    // The module's ports follow the world just picked; links to inputs that are gone go.
    // (Values may have come while the file dialog waited: labels are found anew after it too.)
    portsMayHaveChanged();
    network_->prune();
    // A cancelled pick is reported too, with the word the `pick` command uses for it, so the
    // action can be repeated as a command.
    if (actionListener_ && !refused) actionListener_({"pick", name, path.empty() ? "cancel" : path});
}

// False means that there is no window to show, and the module must be opened first. A window
// already visible isn't activated again.
bool HostSession::showWindow(const std::string& name) {
    HWND window = windowOf(name);
    if (!window) return false;
    if (!afxdriver::windowVisible(window))
        if (CWnd* shown = CWnd::FromHandle(window)) {
            shown->ShowWindow(SW_SHOWNORMAL);
            shown->SetActiveWindow();
        }
    return true;
}

namespace {

// QueryInterface adds a reference, so whoever calls this must release the result; both callers put
// it in a ComRef. An image that doesn't offer the interface gives null, as a null image does.
IWorldHands* handsOf(IWorldImage* image) {
    void* hands = nullptr;
    if (!image || FAILED(image->QueryInterface(IID_IWorldHands, &hands))) return nullptr;
    return static_cast<IWorldHands*>(hands);
}

}  // namespace

// False when there is no world or its hands didn't let go. Inside another action, such as rest,
// the release isn't reported, because that action reports itself.
bool HostSession::release(const std::string& name) {
    module(name);
    const ComRef<IWorldImage> image(worldImage(name));
    const ComRef<IWorldHands> hands(handsOf(image.get()));
    const bool released = hands && hands->ReleaseHands() == S_OK;
    if (released && actionListener_ && !acting()) actionListener_({"release", name});
    return released;
}

// Returns how many joints were given a value: 0 for a module that is no figure, or one without
// bound joints. Between freeze and release the behaviours can't work against the values being
// sent.
int HostSession::rest(const std::string& name) {
    JModuleObj& target = module(name);
    MarionetteState state{};
    if (!inspector_ || !inspector_->state(&target, &state)) return 0;
    // Counted down on leaving, also when a send throws. While the count is above 0, release keeps
    // quiet towards the action listener.
    struct Acting {
        int& depth;
        explicit Acting(int& d) : depth(d) { ++depth; }
        ~Acting() { --depth; }
    } acting(acting_);
    // Joints take the inputs from 0 to jointCount - 1, so with 20 joints freeze is input 20. A
    // module with no input past its joints has none.
    if (state.inputCount > state.jointCount) send(name, state.jointCount, 1);  // freeze
    {
        // The rest values hold over an event of the behaviour still on its way.
        const ComRef<IWorldImage> image(worldImage(name));
        if (const ComRef<IWorldHands> hands(handsOf(image.get())); hands) hands->HoldHands();
    }
    int rested = 0;
    for (int i = 0; i < state.jointCount; ++i) {
        MarionetteViewerJoint joint{};
        // joint.offset is the value that gives the joint its angle 0. Joints the world doesn't
        // bind are skipped and not counted.
        if (!inspector_->viewerJoint(&target, i, &joint) || !joint.bound) continue;
        send(name, i, joint.offset);
        ++rested;
    }
    release(name);
    // The count is 1 only in the outermost action, so one rest makes one report.
    if (actionListener_ && acting_ == 1) actionListener_({"rest", name});
    return rested;
}

namespace {

// The host's section of a kind kept beside a figure ("poses:NAME"), made when asked to.
template <class Section>
Section* sectionOf(JNetwork& network, const std::string& key, const char* type, bool make) {
    // The dynamic_cast fails both for a missing module and for one of another kind. Without make
    // both give null; with make the second is an error, since adding under that name would clash
    // with a module already there.
    if (auto* found = dynamic_cast<Section*>(network.module(key))) return found;
    if (!make) return nullptr;
    if (network.module(key)) throw SessionError("the name '" + key + "' is taken by another module");
    return static_cast<Section*>(network.addModule(type, key));
}

}  // namespace

// The book is an ordinary module of the network under a derived name: for the figure anna it is
// poses:anna. With make false a missing book gives null and nothing is added.
JPoseBook* HostSession::poseBook(const std::string& name, bool make) {
    module(name);
    return sectionOf<JPoseBook>(*network_, "poses:" + name, "JPoseBook", make);
}

JTouchSet* HostSession::touchSet(const std::string& name, bool make) {
    module(name);
    return sectionOf<JTouchSet>(*network_, "touch:" + name, "JTouchSet", make);
}

// A section that holds no settings is removed, so that undoing a pin or a depth leaves no empty
// module in the network.
void HostSession::dropIfDefault(const std::string& name) {
    if (const JTouchSet* set = touchSet(name, false); set && set->empty()) network_->removeModule("touch:" + name);
}

std::set<int> HostSession::pins(const std::string& name) {
    const JTouchSet* set = touchSet(name, false);
    return set ? set->pins : std::set<int>{};
}

// The index is checked here because a pin is only a number in a set, which would take any value.
// Removing a pin never makes a section, and takes away one that has become empty.
void HostSession::pin(const std::string& name, int input, bool on) {
    JModuleObj& figure = module(name);
    if (input < 0 || input >= figure.inputCount)
        throw SessionError("no input " + std::to_string(input) + " (the module has " + std::to_string(figure.inputCount) + ")");
    if (on) {
        touchSet(name, true)->pins.insert(input);
    } else if (JTouchSet* set = touchSet(name, false)) {
        set->pins.erase(input);
        dropIfDefault(name);
    }
}

int HostSession::reachDepth(const std::string& name) {
    const JTouchSet* set = touchSet(name, false);
    return set ? set->depth : 0;
}

// 0 is the default and stands for the chain up to the shoulder or hip. Setting it where no section
// exists returns early, which saves making one just to drop it again.
void HostSession::setReachDepth(const std::string& name, int depth) {
    if (depth < 0 || depth > JTouchSet::mostDepth)
        throw SessionError("a reach moves 1 to " + std::to_string(JTouchSet::mostDepth) +
                           " joints, or 0: up to the shoulder or the hip");
    if (depth == 0 && !touchSet(name, false)) return;
    touchSet(name, true)->depth = depth;
    dropIfDefault(name);
}

// Stores a value for each bound joint: the last one sent to it, or joint.offset if none was. The
// book is made after the checks have passed, so a failed call doesn't leave an empty one behind.
void HostSession::keepPose(const std::string& name, const std::string& pose) {
    if (pose.empty()) throw SessionError("a pose needs a name");
    JModuleObj& target = module(name);
    MarionetteState state{};
    if (!inspector_ || !inspector_->state(&target, &state)) throw SessionError("'" + name + "' is not a figure");
    std::map<int, int> last;
    for (const auto& [input, value] : lastValues(name)) last[input] = value;
    JPoseBook::Pose kept{pose, {}};
    for (int i = 0; i < state.jointCount; ++i) {
        MarionetteViewerJoint joint{};
        if (!inspector_->viewerJoint(&target, i, &joint) || !joint.bound) continue;
        const auto known = last.find(i);
        kept.values.emplace_back(i, known != last.end() ? known->second : joint.offset);
    }
    if (kept.values.empty()) throw SessionError("'" + name + "' has no bound joints to keep (pick its world first)");
    poseBook(name, true)->keep(std::move(kept));
}

std::vector<std::string> HostSession::poseNames(const std::string& name) {
    std::vector<std::string> names;
    if (JPoseBook* book = poseBook(name, false))
        for (const JPoseBook::Pose& pose : book->poses) names.push_back(pose.name);
    return names;
}

// False when the figure has no book or, going by what forget returns, when nothing was removed; no
// book is made for the question.
bool HostSession::forgetPose(const std::string& name, const std::string& pose) {
    JPoseBook* book = poseBook(name, false);
    return book && book->forget(pose);
}

// With 0 seconds the values go out at once; otherwise a motion is noted for each joint and nothing
// is sent until the clock next advances. Either way, earlier recalls of this figure are dropped
// first, or they would go on sending against the new pose.
void HostSession::recallPose(const std::string& name, const std::string& pose, double seconds) {
    JPoseBook* book = poseBook(name, false);
    const JPoseBook::Pose* found = book ? book->find(pose) : nullptr;
    if (!found) throw SessionError("'" + name + "' has no pose named '" + pose + "'");
    if (!(seconds >= 0) || seconds > clockEnd) throw SessionError("a pose is recalled over 0 seconds or more");
    const JPoseBook::Pose target = *found;  // the book may change while the values go
    // A joint in the middle of another recall goes from where that one has it now.
    std::erase_if(motions_, [&](const Motion& m) { return m.module == name; });
    if (seconds == 0) {
        for (const auto& [input, value] : target.values) send(name, input, value);
        return;
    }
    std::map<int, int> last;
    for (const auto& [input, value] : lastValues(name)) last[input] = value;
    // At least one nanosecond, because moveOn divides by the length and a very short time would
    // round to 0.
    const std::int64_t now = clockNow(), length = std::max<std::int64_t>(1, std::llround(seconds * 1e9));
    JModuleObj& figure = module(name);
    for (const auto& [input, value] : target.values) {
        // The start is the last value sent, or else the bound joint's offset. When neither is
        // known, it is the target itself, so the joint doesn't sweep in from an invented place.
        int from = value;
        if (const auto known = last.find(input); known != last.end())
            from = known->second;
        else if (MarionetteViewerJoint joint{}; inspector_ && inspector_->viewerJoint(&figure, input, &joint) && joint.bound)
            from = joint.offset;
        motions_.push_back({name, input, from, value, now, length});
    }
}

// Forgets the figure's recalls without sending anything, so the last values sent remain the last
// ones.
void HostSession::stopMoving(const std::string& name) {
    std::erase_if(motions_, [&](const Motion& m) { return m.module == name; });
}

// Sends each running recall's value for the present time. advance calls it after the world's clock
// has moved, so a single large step goes straight to the final values.
void HostSession::moveOn() {
    if (motions_.empty()) return;
    const std::int64_t now = clockNow();
    // Taken out first: a value sent may start or end a recall.
    std::vector<Motion> due;
    // The predicate does two jobs: it copies each motion into due, and it has those whose time is
    // up removed from motions_. A motion that ends now is therefore still sent its last value
    // below.
    std::erase_if(motions_, [&](const Motion& m) {
        due.push_back(m);
        return now >= m.start + m.length;
    });
    for (const Motion& m : due) {
        // The figure may have been deleted since the recall began, perhaps by a listener told of
        // an earlier value in this same round.
        if (!network_->module(m.module)) continue;
        // Eased in and out; exactly the pose's value once the time is up.
        const double t = std::clamp(static_cast<double>(now - m.start) / static_cast<double>(m.length), 0.0, 1.0);
        // At a quarter of the time this gives 0.0625 * 2.5 = 0.15625, so a joint going from 100 to
        // 200 stands at 116; halfway it stands at 150.
        const double eased = t * t * (3 - 2 * t);
        const int value = t >= 1 ? m.to : static_cast<int>(std::lround(m.from + (m.to - m.from) * eased));
        try {
            send(m.module, m.input, value);
        } catch (const SessionError&) {
            // The figure's inputs changed under the recall: the rest of it goes.
            std::erase_if(motions_, [&](const Motion& other) { return other.module == m.module; });
        }
    }
}

// Gives one record for each figure: world is empty if none was saved with it, and problem is empty
// if its world was picked. A failure is noted and the next figure is tried. stop is asked before
// each module, so a figure once begun is finished.
std::vector<HostSession::Reopened> HostSession::reopenAll(const std::function<bool()>& stop) {
    std::vector<Reopened> done;
    if (!inspector_) return done;
    for (const std::string& name : network_->moduleNames()) {
        if (stop && stop()) break;
        MarionetteState state{};
        JModuleObj* found = network_->module(name);
        if (!found || !inspector_->state(found, &state)) continue;
        Reopened& one = done.emplace_back();
        one.name = name;
        if (!state.humanoidPath || !*state.humanoidPath) continue;
        // The record keeps its own copy of the path, so it doesn't rest on the pointer in state
        // while open and pick run.
        one.world = state.humanoidPath;
        open(name);
        // Compared after the pick, so that an older message isn't taken for this world's refusal.
        const std::size_t messagesBefore = messagesShown_;
        pick(name, one.world);
        MarionetteViewerState viewer{};
        inspector_->viewer(&module(name), &viewer);
        one.joints = viewer.boundJointCount;
        // First the dialog, then the module: the file may have been refused before the module saw
        // it, or chosen and then turned down by the module with a message.
        if (afxdriver::lastFileDialogOutcome().rfind("chose", 0) != 0)
            one.problem = "could not be picked";
        else if (messagesShown_ != messagesBefore && !afxdriver::messageBoxes().empty())
            one.problem = "was refused: " + afxdriver::messageBoxes().back().text;
    }
    return done;
}

// Sends each joint its last value again, for a world that has just been loaded. Inputs past the
// joints, where rest finds freeze, are left out. Returns the count sent, 0 for a module that is no
// figure.
int HostSession::redeliver(const std::string& name) {
    JModuleObj& target = module(name);
    MarionetteState state{};
    if (!inspector_ || !inspector_->state(&target, &state)) return 0;
    int given = 0;
    for (const auto& [input, value] : lastValues(name))
        if (input >= 0 && input < state.jointCount) {
            send(name, input, value);
            ++given;
        }
    restoreCamera(*this, name);  // and where it was seen from
    return given;
}

// Looks through the viewer's child windows for a control that offers IWorldImage. The pointer
// carries a reference that the caller must release; the callers here put it in a ComRef. Null when
// no child offers it.
IWorldImage* HostSession::worldImage(const std::string& name) {
    for (HWND child : afxdriver::childrenOf(windowOf(name))) {
        IUnknown* control = afxdriver::controlOf(child);
        void* image = nullptr;
        if (control && SUCCEEDED(control->QueryInterface(IID_IWorldImage, &image)) && image)
            return static_cast<IWorldImage*>(image);
    }
    return nullptr;
}

// A width or height of 0 or less means the size the viewer has now. From the drawing on, each step
// runs only while problem is empty, so the first failure is the one reported, together with the
// file's name.
void HostSession::snapshot(const std::string& name, const std::string& file, int width,
                           int height) {
    if (!windowOf(name)) throw SessionError("'" + name + "' has no viewer window (open it first)");
    const ComRef<IWorldImage> pictures(worldImage(name));
    if (!pictures) throw SessionError("the viewer of '" + name + "' can't take pictures");
    if (width <= 0 || height <= 0) viewerSize(name, &width, &height);
    // Drawn, then written by the session's rule for files (a script's only where it may).
    void* ahead = nullptr;
    if (FAILED(pictures->QueryInterface(IID_IWorldPictureAhead, &ahead)) || !ahead)
        throw SessionError("the viewer of '" + name + "' can't take pictures");
    const ComRef<IWorldPictureAhead> drawing(static_cast<IWorldPictureAhead*>(ahead));
    std::vector<std::uint8_t> rgba, png;
    std::string problem;
    // AskPicture orders the drawing and TakePicture fetches its pixels. A reason the viewer gives
    // is kept; the general wording is used only when it gives none.
    if (FAILED(drawing->AskPicture(width, height)))
        problem = "the viewer can't draw a picture of " + std::to_string(width) + "x" + std::to_string(height);
    else if (FAILED(drawing->TakePicture(&rgba, &problem)) && problem.empty())
        problem = "the viewer could not draw it";
    if (problem.empty()) problem = worldviewer::encodePng(rgba.data(), width, height, &png);
    // The file is written through writes_, the scope that runScript narrows while a script runs.
    if (problem.empty())
        problem = writes_.write(file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    if (!problem.empty()) throw SessionError("can't write '" + file + "': " + problem);
}

// Measures the child window that holds a control, not the frame around it. Both sizes stay 0 if
// there is no such child.
void HostSession::viewerSize(const std::string& name, int* width, int* height) {
    *width = *height = 0;
    const HWND window = viewerWindow(name);
    for (HWND child : afxdriver::childrenOf(window))
        if (afxdriver::controlOf(child)) {
            const CRect rect = afxdriver::windowRect(child);
            *width = rect.Width();
            *height = rect.Height();
        }
}

// A description that can't be used is only told on err_, because the module did take the path; a
// module that isn't a Marionette one throws. The ports are marked as changed in both cases.
void HostSession::readDescription(const std::string& name, const std::string& world) {
    JModuleObj& target = module(name);
    const bool read = inspector_ && inspector_->loadHumanoid(&target, world.c_str());
    portsMayHaveChanged();
    if (!read) throw SessionError("'" + name + "' is not a Marionette module");
    if (const std::string problem = descriptionProblem(name); !problem.empty()) {
        say(err_) << problem << std::endl;
        if (inspector_ && std::string(inspector_->descriptionStatus(world.c_str())) == "file not found")
            err_ << "marionette-host: the world has no description yet; 'marionette-host describe "
                 << world << "' writes one from its joints" << std::endl;
    }
}

// An empty answer means nothing to report, which includes a module that is no figure and a figure
// without a path. The file's status is looked at first, then whether reading it gave any joints.
std::string HostSession::descriptionProblem(const std::string& name) {
    MarionetteState state{};
    if (!inspector_ || !inspector_->state(&module(name), &state) || !state.humanoidPath || !*state.humanoidPath)
        return {};
    const std::string world = state.humanoidPath;
    const std::string status = inspector_->descriptionStatus(world.c_str());
    const std::string path = inspector_->descriptionPath(world.c_str());
    if (status != "OK") {
        // The module says only that it found nothing; the refusal of the file says why.
        std::string why;
        // Opened just for the reason a refusal puts in why; nothing is read, so a descriptor that
        // does open is closed at once.
        const int fd = wholefile::openBounded(path, wholefile::largestDescription, &why);
        if (fd >= 0) close(fd);
        return "description '" + path + "': " + status + (why.empty() ? "" : "; " + why);
    }
    // Without <humanoid> the module keeps the ports it had, and gets no joints.
    if (state.inputCount != state.jointCount && state.jointCount == 0)
        return "description '" + path + "': no <humanoid> element";
    return {};
}

// There is no separate record of values: each JValueSource in the network holds the last one it
// carried, and its link says to which input. Sources that have carried nothing are skipped. The
// pairs are sorted by input, so the result doesn't depend on the order of the links.
std::vector<std::pair<int, int>> HostSession::lastValues(const std::string& name) {
    JModuleObj& target = module(name);
    std::vector<std::pair<int, int>> values;
    for (const auto& link : network_->links())
        if (const auto* source = dynamic_cast<const JValueSource*>(link->from);
            source && source->carried && link->to == &target)
            values.emplace_back(link->toPort, source->value);
    std::sort(values.begin(), values.end());
    return values;
}

// Reads into a new network and swaps it in after success, so a file that can't be read leaves the
// present network as it was. Earlier references to modules end with the swap.
void HostSession::loadNetwork(const std::string& path) {
    auto loaded = std::make_unique<JNetwork>();
    try {
        loaded->load(path);
    } catch (const JFormatError& e) {
        // A world of another kind, named where a network goes, is said to be what it is.
        if (const std::string world = notANetworkButAWorld(path); !world.empty()) throw SessionError(world);
        throw SessionError(e.what());
    }
    network_ = std::move(loaded);
    portsMayHaveChanged();
}

HWND HostSession::viewerWindow(const std::string& name) {
    module(name);
    HWND window = windowOf(name);
    if (!window) throw SessionError("'" + name + "' has no viewer window (open it first)");
    return window;
}

// Each entry has a name, the least and most arguments, a usage line, a help text and the function
// to run. runLine checks the counts first, so a function may read its required words without
// testing; w[0] is the command itself and w[1] the first argument. baseDir is the folder for
// relative paths. The table is built once, on the first call.
const std::vector<SessionCommand>& HostSession::commands() {
    using Words = std::vector<std::string>;
    // In the order the README's table lists them.
    static const std::vector<SessionCommand> table = {
        {"new", 1, 1, "new NAME", "makes a `Marionette` module (by cloning the registered type)",
         [](HostSession& s, const Words& w, const std::string&) {
             if (s.network_->module(w[1])) throw SessionError("a module named '" + w[1] + "' exists");
             if (!s.network_->addModule("Marionette", w[1]))
                 throw SessionError("can't make a Marionette module");
         }},
        {"clone", 2, 2, "clone NAME NEWNAME", "copies a module under a new name",
         [](HostSession& s, const Words& w, const std::string&) {
             // Owned from the start, so a copy that turns out to be no module, or a name already
             // taken, doesn't leak.
             std::unique_ptr<JObject> copy(s.module(w[1]).clone());
             auto* made = dynamic_cast<JModuleObj*>(copy.get());
             if (!made || s.network_->module(w[2]))
                 throw SessionError("can't clone '" + w[1] + "' as '" + w[2] + "'");
             // Ownership passes from the JObject pointer to the module pointer made next; without
             // the release both would delete the same object.
             copy.release();
             s.network_->adopt(std::unique_ptr<JModuleObj>(made), w[2]);
         }},
        {"delete", 1, 1, "delete NAME", "destroys a module",
         [](HostSession& s, const Words& w, const std::string&) {
             // Called for its error: deleting an unknown name is reported and not passed over.
             s.module(w[1]);
             s.network_->removeModule(w[1]);
         }},
        {"open", 1, 1, "open NAME", "the host's request to open the module: shows its \"3D Viewer\" window",
         [](HostSession& s, const Words& w, const std::string&) { s.open(w[1]); }},
        {"pick", 2, 2, "pick NAME PATH|cancel",
         "clicks the file-open button and chooses PATH in the file dialog, or cancels it",
         [](HostSession& s, const Words& w, const std::string& baseDir) {
             // The word cancel is kept for the dialog's cancel button, so a file of that name has
             // to be given as ./cancel.
             s.pick(w[1], w[2] == "cancel" ? std::string() : resolve(w[2], baseDir));
         }},
        {"type", 2, 2, "type NAME TEXT", "types TEXT into the window's path field",
         [](HostSession& s, const Words& w, const std::string&) {
             afxdriver::typeText(s.viewerWindow(w[1]), marionette::pathFieldId, w[2]);
         }},
        {"confirm", 1, 1, "confirm NAME", "confirms the window (its OK button, or Enter)",
         [](HostSession& s, const Words& w, const std::string&) {
             afxdriver::command(s.viewerWindow(w[1]), IDOK);
         }},
        {"close", 1, 1, "close NAME", "closes the window (its close box, or Escape)",
         [](HostSession& s, const Words& w, const std::string&) {
             afxdriver::command(s.viewerWindow(w[1]), IDCANCEL);
         }},
        {"resize", 3, 3, "resize NAME WIDTH HEIGHT", "gives the window a new size, as the window system does",
         [](HostSession& s, const Words& w, const std::string&) {
             HWND window = s.viewerWindow(w[1]);
             afxdriver::resize(window, toInt(w[2], "a width"), toInt(w[3], "a height"));
         }},
        {"send", 3, 3, "send NAME INPUT VALUE",
         "delivers an integer on an input (a number, or its label: in quotes, or with `_` for each space) through a link",
         [](HostSession& s, const Words& w, const std::string&) {
             // The label is resolved at each call, so the line keeps working after a change of
             // ports as long as the label is there.
             JModuleObj& target = s.module(w[1]);
             s.send(w[1], s.inputIndex(target, w[2]), toInt(w[3], "an integer value"));
         }},
        {"advance", 1, 1, "advance SECONDS",
         "moves the scene's time on (time moves only here, so a run is repeatable)",
         [](HostSession& s, const Words& w, const std::string&) { s.advance(toSeconds(w[1])); }},
        {"play", 1, 2, "play FILE.bvh [NAME]",
         "plays a BVH clip onto the figure (or every figure with a world picked): a frame's values, then `advance` by its frame time",
         [](HostSession& s, const Words& w, const std::string& baseDir) {
             playClip(s, resolve(w[1], baseDir), w.size() > 2 ? w[2] : std::string(), s.err_);
         }},
        {"touch", 3, 3, "touch NAME X Y",
         "says which joint moves what is under pixel X Y of the viewer's last picture (x right, y down)",
         [](HostSession& s, const Words& w, const std::string&) {
             FigureTouch hand(s, w[1]);
             const auto under = hand.under(toNumber(w[2], "a pixel's x"), toNumber(w[3], "a pixel's y"));
             // The pixel is repeated as it was typed, not as the number it was read as.
             s.out_ << w[1] << ' ' << w[2] << ' ' << w[3] << ": ";
             if (under)
                 s.out_ << quoteWord(under->label) << " (input " << under->input << ", node "
                        << quoteWord(under->node) << ")\n";
             else
                 s.out_ << "no joint\n";
         }},
        {"drag", 5, 6, "drag NAME X0 Y0 X1 Y1 [STEPS]",
         "takes the limb under pixel X0 Y0 and drags it to X1 Y1 in STEPS moves: its joint turns so the point held follows",
         [](HostSession& s, const Words& w, const std::string&) { s.touchDrag(w, false); }},
        {"reach", 5, 6, "reach NAME X0 Y0 X1 Y1 [STEPS]",
         "takes the hand (or foot, head...) under X0 Y0 and draws it to X1 Y1: the chain above it up to the shoulder or hip follows",
         [](HostSession& s, const Words& w, const std::string&) { s.touchDrag(w, true); }},
        {"pin", 2, 2, "pin NAME INPUT", "the joint keeps its value while `drag`, `reach` and the desktop's hand move others (kept with the network)",
         [](HostSession& s, const Words& w, const std::string&) { s.pin(w[1], s.inputIndex(s.module(w[1]), w[2]), true); }},
        {"unpin", 2, 2, "unpin NAME INPUT", "lets a pinned joint move again",
         [](HostSession& s, const Words& w, const std::string&) { s.pin(w[1], s.inputIndex(s.module(w[1]), w[2]), false); }},
        {"depth", 2, 2, "depth NAME JOINTS",
         "how many joints `reach` moves: the joint taken and its parents, 1 to 8; 0 (the default): up to the shoulder or hip",
         [](HostSession& s, const Words& w, const std::string&) {
             s.setReachDepth(w[1], toInt(w[2], "a number of joints"));
         }},
        {"take", 0, 0, "take",
         "marks a recorded take: a world it can't pick, or a last line cut short, is an error",
         [](HostSession& s, const Words&, const std::string&) { s.take_ = true; }},
        {"snapshot", 2, 4, "snapshot NAME FILE.png [WIDTH HEIGHT]", "writes what the module's viewer shows",
         [](HostSession& s, const Words& w, const std::string& baseDir) {
             // The table allows 2 to 4 arguments, and 3 would mean a width without a height, so
             // that case is refused here.
             if (w.size() == 4) throw SessionError("usage: snapshot NAME FILE.png [WIDTH HEIGHT]");
             int width = 0, height = 0;
             if (w.size() == 5) {
                 width = toInt(w[3], "a width");
                 height = toInt(w[4], "a height");
                 // Only a size that was given is checked, so 0 typed by the user is refused, while
                 // 0 from leaving the size out goes on to mean the viewer's own size.
                 if (const std::string wrong = limits::pictureSize(width, height); !wrong.empty())
                     throw SessionError(wrong);
             }
             s.snapshot(w[1], resolve(w[2], baseDir), width, height);
         }},
        {"ports", 1, 1, "ports NAME", "prints the module's inputs as the `ports` command does",
         [](HostSession& s, const Words& w, const std::string&) {
             printPorts(s.module(w[1]), s.inspector_, s.out_, false);
         }},
        {"save", 1, 1, "save FILE", "saves the network",
         [](HostSession& s, const Words& w, const std::string& baseDir) {
             const std::string path = resolve(w[1], baseDir);
             std::string problem;
             // Runs before serialize, so that what it stores in the network is part of the saved
             // text.
             keepCameras(s);
             try {
                 problem = s.writes_.write(path, s.network_->serialize());
             } catch (const std::exception& e) {
                 problem = e.what();
             }
             if (!problem.empty()) throw SessionError("cannot save the network to '" + path + "': " + problem);
         }},
        {"load", 1, 1, "load FILE", "reads a saved network back, in place of the one there is",
         [](HostSession& s, const Words& w, const std::string& baseDir) {
             s.loadNetwork(resolve(w[1], baseDir));
         }},
        {"hands", 1, 1, "hands hold|off|SECONDS",
         "who wins a joint that a behaviour moves too: `hold`, the last value sent, until `rest` or `release`; SECONDS, the same until that long after its last value; `off` (the default), whichever came last",
         [](HostSession&, const Words& w, const std::string&) { worldviewer::setHands(parseHands(w[1])); }},
        {"release", 1, 1, "release NAME", "lets go of the joints held by hand: the running behaviour moves them again",
         [](HostSession& s, const Words& w, const std::string&) {
             if (!s.release(w[1])) throw SessionError("'" + w[1] + "' has no world to let go of");
         }},
        {"rest", 1, 1, "rest NAME", "stops the behaviours (freeze), then gives each bound joint its angle 0, and lets go",
         [](HostSession& s, const Words& w, const std::string&) { s.rest(w[1]); }},
        {"keep", 2, 2, "keep NAME POSE", "keeps where each bound joint of the figure stands now as a pose of that name",
         [](HostSession& s, const Words& w, const std::string&) { s.keepPose(w[1], w[2]); }},
        {"pose", 2, 3, "pose NAME POSE [SECONDS]",
         "recalls a pose kept: at once, or each joint eased from where it stands over SECONDS of scene time",
         [](HostSession& s, const Words& w, const std::string&) {
             // Four words mean that SECONDS was given; without it the pose is taken at once.
             s.recallPose(w[1], w[2], w.size() == 4 ? toSeconds(w[3]) : 0);
         }},
        {"reopen", 0, 0, "reopen",
         "opens each figure with a saved world, picks it, and gives its joints the values saved with them",
         [](HostSession& s, const Words&, const std::string&) {
             // All the figures have been opened and picked by the time this loop starts. The first
             // with a problem ends it, so figures after that one don't get their values back.
             // Figures without a saved world are passed over.
             for (const Reopened& one : s.reopenAll()) {
                 if (!one.world.empty() && !one.problem.empty())
                     throw SessionError("can't reopen '" + one.name + "': its world " + one.world + " " + one.problem);
                 if (!one.world.empty()) s.redeliver(one.name);
             }
         }},
    };
    return table;
}

// Serves both `drag` and `reach`, which differ in the flag given to grab. The numbers are read
// before anything is taken hold of, so a bad one moves nothing.
void HostSession::touchDrag(const std::vector<std::string>& w, bool reach) {
    FigureTouch hand(*this, w[1]);  // with the figure's pins and reach depth
    const double x0 = toNumber(w[2], "a pixel's x"), y0 = toNumber(w[3], "a pixel's y");
    const double x1 = toNumber(w[4], "a pixel's x"), y1 = toNumber(w[5], "a pixel's y");
    const int steps = w.size() > 6 ? toInt(w[6], "a count of moves") : 1;
    if (steps < 1 || steps > 10000) throw SessionError("a drag takes 1 to 10000 moves");
    if (!hand.grab(x0, y0, reach))
        throw SessionError("no joint of '" + w[1] + "' is under " + w[2] + " " + w[3]);
    // Starts at 1, because the hand is already at the first point. From 10 to 40 in 3 steps it
    // goes to 20, 30 and 40. Each point is worked out from the start, so rounding doesn't add up
    // over many steps.
    for (int k = 1; k <= steps; ++k)
        hand.move(x0 + (x1 - x0) * k / steps, y0 + (y1 - y0) * k / steps);
}

void HostSession::runLine(const std::string& line, const std::string& baseDir) {
    const std::vector<std::string> words = splitWords(line);
    // Blank lines and comments do nothing. A first word that is empty, written "", passes on to
    // the error below, since index 0 of an empty string is its ending zero.
    if (words.empty() || words[0][0] == '#') return;
    for (const SessionCommand& command : commands()) {
        if (words[0] != command.name) continue;
        const std::size_t arguments = words.size() - 1;
        if (arguments < command.least || arguments > command.most)
            throw SessionError(std::string("usage: ") + command.usage);
        // Any other command may change modules or their ports, so inputs found earlier are given
        // up before it runs. These two come once or more for every frame of a clip, and keep them.
        if (words[0] != "send" && words[0] != "advance") portsMayHaveChanged();
        command.run(*this, words, baseDir);
        return;
    }
    throw SessionError("unknown command '" + words[0] + "'");
}

// Reads the whole script before running its first line, so a command that writes to that file
// doesn't change what is run. The first failing line ends the script; what earlier lines did stays
// done.
void HostSession::runScript(const std::string& path) {
    std::string text;
    const std::string problem = wholefile::read(path, wholefile::largestScript, &text);
    if (!problem.empty()) throw SessionError(path + ": can't read the session script: " + problem);
    const std::string baseDir = std::filesystem::path(path).parent_path().string();
    // The script's lines write beneath its own folder and the run's --out folders only;
    // the session's own lines after it write as they did before.
    struct Scoped {
        // The former scope is put back by the destructor, so a line that throws can't leave the
        // session with the script's narrower one.
        WriteScope& scope;
        WriteScope before;
        Scoped(WriteScope& s, WriteScope now) : scope(s), before(std::move(s)) { scope = std::move(now); }
        ~Scoped() { scope = std::move(before); }
    };
    // A script named without a folder has an empty parent path, which stands for the current
    // folder.
    std::vector<std::string> folders{baseDir.empty() ? "." : baseDir};
    folders.insert(folders.end(), scriptWrites_.outFolders.begin(), scriptWrites_.outFolders.end());
    const Scoped scoped(writes_, scriptWrites_.anywhere ? WriteScope() : WriteScope::beneath(folders));
    std::istringstream in(std::move(text));
    std::string line;
    int number = 0;
    // Errors get the script's path and line number in front, counting from 1 and including blank
    // lines and comments, as an editor does.
    while (std::getline(in, line)) {
        ++number;
        try {
            // A take is written line by line: a last line without its end was cut short.
            if (take_ && in.eof())
                throw SessionError("the take ends in the middle of a line (it was cut short)");
            runLine(line, baseDir);
        } catch (const SessionError& e) {
            throw SessionError(path + ":" + std::to_string(number) + ": " + e.what());
        } catch (const CException& e) {
            throw SessionError(path + ":" + std::to_string(number) + ": " + e.text());
        }
        // Flushed after each line, so a program reading the output gets a command's answer without
        // waiting for the script's end.
        out_.flush();
    }
}
