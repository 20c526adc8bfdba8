/*
 * Runs a session of the host: it loads the module library, owns the main window and the network,
 * and turns text commands into calls on modules and their viewer windows. A script goes line by
 * line through runScript, runLine and splitWords, and the public methods can also be called
 * directly, as the live run does. Viewers are reached through the inspector that the library
 * offers, and clicks, typing and file dialogs are played through afxdriver. Most failures surface
 * as a SessionError, to which runScript adds the file and line. A module must be opened before
 * pick or snapshot can find its window.
 */
#include "host/Host.h"

#include "platform/worldviewer/WorldViewer.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// The whole word must be a decimal number: "12x" stops at the x and is refused. The empty word
// needs its own test, since strtol would answer 0 with end at the terminator. errno is cleared
// first because strtol sets it on overflow but never resets it. The INT_MIN and INT_MAX tests
// matter where long is wider than int: 2147483648 then parses but is refused here.
int toInt(const std::string& word, const char* what) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw SessionError(std::string("expected ") + what + ", found '" + word + "'");
    return static_cast<int>(value);
}

// strtod also reads "inf" and "nan", and turns 1e999 into infinity; the isfinite test keeps all of
// these from reaching the clock.
double toSeconds(const std::string& word) {
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || !std::isfinite(value) || value < 0)
        throw SessionError("expected a number of seconds (0 or more), found '" + word + "'");
    return value;
}

// Works on the text alone, without looking at the disk: "../a.wrl" against "/s/t" gives
// "/s/a.wrl". With an empty baseDir a relative path stays relative to the working directory.
std::string resolve(const std::string& path, const std::string& baseDir) {
    if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
    return (std::filesystem::path(baseDir) / path).lexically_normal().string();
}

// The counts include the command word itself, so "new NAME" asks for exactly 2.
void expectWords(const std::vector<std::string>& words, std::size_t least, std::size_t most,
                 const char* usage) {
    if (words.size() < least || words.size() > most)
        throw SessionError(std::string("usage: ") + usage);
}

}  // namespace

// A quote is special only at the start of a word: a"b is one word with the quote kept, while "a"b
// gives two words, a and b. The pair "" gives an empty word, which counts as an argument. Carriage
// returns separate words, so lines ending in CR LF read the same.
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

// The library is loaded before any sink is set: if it fails, the constructor throws and the
// destructor, which clears the sinks, does not run.
HostSession::HostSession(Options options, std::ostream& out, std::ostream& err)
    : options_(std::move(options)), out_(out), err_(err) {
    const std::string path =
        options_.libraryPath.empty() ? ModuleLibrary::defaultPath() : options_.libraryPath;
    if (!library_.load(path)) throw SessionError(library_.error());
    // A library without this symbol is still accepted. windowOf then finds no window, so commands
    // that need a viewer are refused.
    if (auto find = reinterpret_cast<MarionetteInspectorFunction>(
            library_.symbol("marionetteInspector")))
        inspector_ = find();

    // With the trace on, message boxes go to the same stream as the trace lines, which keeps them
    // in order with each other.
    std::ostream* messages = options_.trace ? &out_ : &err_;
    afxdriver::setMessageBoxSink([messages](const afxdriver::MessageBoxRecord& box) {
        *messages << "message \"" << box.text << "\"" << std::endl;
    });
    // The sink holds this session's address, so it must be cleared before the session goes.
    if (options_.trace)
        worldviewer::setTraceSink([this](const std::string& line) { out_ << line << '\n'; });

    // The host's own window: the owner of the windows that modules open.
    main_ = std::make_unique<CWnd>();
    main_->CreateTopLevel("Marionette host", CRect(0, 0, 800, 600));
    main_->ShowWindow(SW_SHOWNORMAL);
    main_->SetActiveWindow();
    network_ = std::make_unique<JNetwork>();
}

// The order matters. The sinks go first, as they refer to this session and its streams; then the
// modules, then the main window that owns their windows. The library is unloaded last, because
// destroying a module can run code that lives in it.
HostSession::~HostSession() {
    worldviewer::setTraceSink({});
    afxdriver::setMessageBoxSink({});
    network_.reset();
    main_.reset();
    library_.unload();
}

// The reference is good only while the module stays in the network: delete and load both end it.
JModuleObj& HostSession::module(const std::string& name) {
    JModuleObj* found = network_->module(name);
    if (!found) throw SessionError("no module named '" + name + "'");
    return *found;
}

// Never throws for an unknown name: that, a missing inspector, a module without viewer state and a
// window that no longer exists all answer nullptr. Callers that want a clearer message call
// module() first.
HWND HostSession::windowOf(const std::string& name) const {
    JModuleObj* found = network_->module(name);
    MarionetteViewerState state{};
    if (!found || !inspector_ || !inspector_->viewer(found, &state)) return nullptr;
    return afxdriver::isWindow(state.window) ? state.window : nullptr;
}

// A leading digit or minus sign always means a number, so a label such as "2nd" can't be used
// here: it fails in toInt. "-1" parses and is then refused by the range test.
int HostSession::inputIndex(JModuleObj& target, const std::string& input) {
    if (!input.empty() && (std::isdigit(static_cast<unsigned char>(input[0])) || input[0] == '-')) {
        const int n = toInt(input, "an input number");
        if (n < 0 || n >= target.inputCount)
            throw SessionError("no input " + input + " (the module has " +
                               std::to_string(target.inputCount) + ")");
        return n;
    }
    // Untagged inputs are skipped, and of two equal labels the lower index wins.
    for (int n = 0; n < target.inputCount; ++n) {
        const JString tag = target.inputTag(n);
        if (!tag.isNull() && input == static_cast<const char*>(tag)) return n;
    }
    throw SessionError("no input labelled '" + input + "'");
}

// Listeners are told only after the network has taken the value; a refused input throws before any
// of them hears of it.
void HostSession::send(const std::string& name, int input, int value) {
    JModuleObj& target = module(name);
    if (!network_->send(&target, input, value))
        throw SessionError("no input " + std::to_string(input) + " on '" + name + "'");
    network_->prune();
    // By index, with no copy (a value costs no allocation): a listener may add listeners
    // while it is told, and one removed meanwhile is only emptied until the round ends.
    struct Telling {
        HostSession& s;
        explicit Telling(HostSession& session) : s(session) { ++s.telling_; }
        // telling_ counts nested rounds, since a listener may itself call send. Only when the
        // outermost round ends are emptied entries erased, so no loop still running has its
        // indices shifted.
        ~Telling() {
            if (--s.telling_ == 0)
                std::erase_if(s.valueListeners_, [](const auto& entry) { return !entry.second; });
        }
    } telling(*this);  // also when a listener throws
    // The size is read again on each pass, so a listener added during the round is told this value
    // too.
    for (std::size_t i = 0; i < valueListeners_.size(); ++i)
        if (valueListeners_[i].second) valueListeners_[i].second(name, input, value);
}

// Ids count up and are not reused after a removal, so an old id can't hit a newer listener.
int HostSession::addValueListener(ValueListener listener) {
    valueListeners_.emplace_back(++nextListener_, std::move(listener));
    return nextListener_;
}

// Erasing in mid-round would skip a listener: with A, B and C, if B removes A at index 1, C moves
// to index 1 and the loop goes on at 2. An unknown id changes nothing.
void HostSession::removeValueListener(int id) {
    for (auto& entry : valueListeners_)
        if (entry.first == id) entry.second = nullptr;
    if (telling_ == 0)
        std::erase_if(valueListeners_, [](const auto& entry) { return !entry.second; });
}

void HostSession::open(const std::string& name) {
    module(name).open();
    network_->prune();
}

// An empty path plays the user cancelling the dialog. A refused choice is printed but does not
// throw, so a caller that must know reads lastFileDialogOutcome afterwards, as openAll in the live
// run does.
void HostSession::pick(const std::string& name, const std::string& path) {
    // Called for its exception alone: an unknown name is then reported as such, not as a missing
    // window.
    module(name);
    HWND window = windowOf(name);
    if (!window) throw SessionError("'" + name + "' has no viewer window (open it first)");
    // The answer has to be queued before the click, because the click is what brings up the dialog
    // that uses it.
    if (path.empty())
        afxdriver::queueFileDialogAnswer(std::nullopt);
    else
        afxdriver::queueFileDialogAnswer(path);
    afxdriver::click(window, 1002);
    const std::string outcome = afxdriver::lastFileDialogOutcome();
    if (outcome.rfind("refused", 0) == 0) err_ << "file dialog: " << outcome << std::endl;
    // The module's ports follow the world just picked; links to inputs that are gone go.
    network_->prune();
}

// QueryInterface adds a reference that passes to the caller, who must call Release on the result.
IWorldImage* HostSession::worldImage(const std::string& name) {
    for (HWND child : afxdriver::childrenOf(windowOf(name))) {
        IUnknown* control = afxdriver::controlOf(child);
        void* image = nullptr;
        if (control && SUCCEEDED(control->QueryInterface(IID_IWorldImage, &image)) && image)
            return static_cast<IWorldImage*>(image);
    }
    return nullptr;
}

void HostSession::snapshot(const std::string& name, const std::string& file, int width,
                           int height) {
    if (!windowOf(name)) throw SessionError("'" + name + "' has no viewer window (open it first)");
    IWorldImage* pictures = worldImage(name);
    if (!pictures) throw SessionError("the viewer of '" + name + "' can't take pictures");
    // If either size is 0 or less, both are replaced by those of the viewer's control; a snapshot
    // command without a size passes 0 and 0.
    if (width <= 0 || height <= 0) {
        for (HWND child : afxdriver::childrenOf(windowOf(name)))
            if (afxdriver::controlOf(child)) {
                const CRect rect = afxdriver::windowRect(child);
                width = rect.Width();
                height = rect.Height();
            }
    }
    std::string error;
    const HRESULT hr = pictures->WritePng(file.c_str(), width, height, &error);
    // Released before the result is tested, so a failed write gives the reference back too.
    pictures->Release();
    if (FAILED(hr)) throw SessionError("can't write '" + file + "': " + error);
}

// Only a module the inspector does not take throws; trouble with the description itself is printed
// on err_ and the call returns normally.
void HostSession::readDescription(const std::string& name, const std::string& world) {
    JModuleObj& target = module(name);
    if (!inspector_ || !inspector_->loadHumanoid(&target, world.c_str()))
        throw SessionError("'" + name + "' is not a Marionette module");
    MarionetteState state{};
    inspector_->state(&target, &state);
    const std::string status = inspector_->descriptionStatus(world.c_str());
    const std::string path = inspector_->descriptionPath(world.c_str());
    if (status != "OK")
        err_ << "marionette-host: description '" << path << "': " << status << std::endl;
    else if (state.inputCount != state.jointCount)
        err_ << "marionette-host: description '" << path << "': no <humanoid> element" << std::endl;
}

// The file is read into a separate network, so one with a format error leaves the current network
// as it was. On success the old modules are destroyed, and references from module() with them.
void HostSession::loadNetwork(const std::string& path) {
    auto loaded = std::make_unique<JNetwork>();
    try {
        loaded->load(path);
    } catch (const JFormatError& e) {
        throw SessionError(e.what());
    }
    network_ = std::move(loaded);
}

// A comment must start the line: "new X # note" splits into 4 words and is refused with the usage
// text.
void HostSession::runLine(const std::string& line, const std::string& baseDir) {
    const std::vector<std::string> words = splitWords(line);
    if (words.empty() || words[0][0] == '#') return;
    const std::string& command = words[0];
    if (command == "new") {
        expectWords(words, 2, 2, "new NAME");
        if (network_->module(words[1])) throw SessionError("a module named '" + words[1] + "' exists");
        if (!network_->addModule("Marionette", words[1]))
            throw SessionError("can't make a Marionette module");
    } else if (command == "clone") {
        expectWords(words, 3, 3, "clone NAME NEWNAME");
        // The copy is owned here until its type and the new name have passed, so a refusal
        // destroys it. It is released just before adopt takes it, which avoids two owners.
        std::unique_ptr<JObject> copy(module(words[1]).clone());
        auto* made = dynamic_cast<JModuleObj*>(copy.get());
        if (!made || network_->module(words[2]))
            throw SessionError("can't clone '" + words[1] + "' as '" + words[2] + "'");
        copy.release();
        network_->adopt(std::unique_ptr<JModuleObj>(made), words[2]);
    } else if (command == "delete") {
        expectWords(words, 2, 2, "delete NAME");
        // Makes deleting an unknown name an error.
        module(words[1]);
        network_->removeModule(words[1]);
    } else if (command == "open") {
        expectWords(words, 2, 2, "open NAME");
        open(words[1]);
    } else if (command == "pick") {
        expectWords(words, 3, 3, "pick NAME PATH|cancel");
        // The bare word cancel is taken before paths are resolved; a file of that name can be
        // given as "./cancel".
        pick(words[1], words[2] == "cancel" ? std::string() : resolve(words[2], baseDir));
    } else if (command == "type" || command == "confirm" || command == "close" ||
               command == "resize") {
        if (command == "type") expectWords(words, 3, 3, "type NAME TEXT");
        if (command == "confirm" || command == "close") expectWords(words, 2, 2, "confirm|close NAME");
        if (command == "resize") expectWords(words, 4, 4, "resize NAME WIDTH HEIGHT");
        module(words[1]);
        HWND window = windowOf(words[1]);
        if (!window) throw SessionError("'" + words[1] + "' has no viewer window (open it first)");
        if (command == "type") afxdriver::typeText(window, 1001, words[2]);
        if (command == "confirm") afxdriver::command(window, IDOK);
        if (command == "close") afxdriver::command(window, IDCANCEL);
        if (command == "resize")
            afxdriver::resize(window, toInt(words[2], "a width"), toInt(words[3], "a height"));
    } else if (command == "send") {
        expectWords(words, 4, 4, "send NAME INPUT VALUE");
        JModuleObj& target = module(words[1]);
        send(words[1], inputIndex(target, words[2]), toInt(words[3], "an integer value"));
    } else if (command == "advance") {
        expectWords(words, 2, 2, "advance SECONDS");
        // toSeconds refuses negative numbers, so this never sets the clock back: at 2, "advance
        // 0.5" sets 2.5.
        worldviewer::setTime(worldviewer::time() + toSeconds(words[1]));
    } else if (command == "snapshot") {
        // A width without a height makes 4 words, which a least and most range from 3 to 5 would
        // let through.
        if (words.size() != 3 && words.size() != 5)
            throw SessionError("usage: snapshot NAME FILE.png [WIDTH HEIGHT]");
        int width = 0, height = 0;
        if (words.size() == 5) {
            width = toInt(words[3], "a width");
            height = toInt(words[4], "a height");
            if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
                throw SessionError("a picture is 1 to 8192 pixels wide and high");
        }
        snapshot(words[1], resolve(words[2], baseDir), width, height);
    } else if (command == "ports") {
        expectWords(words, 2, 2, "ports NAME");
        printPorts(module(words[1]), inspector_, out_, false);
    } else if (command == "save") {
        expectWords(words, 2, 2, "save FILE");
        try {
            network_->save(resolve(words[1], baseDir));
        } catch (const JSaveError& e) {
            throw SessionError(e.what());
        }
    } else if (command == "load") {
        expectWords(words, 2, 2, "load FILE");
        loadNetwork(resolve(words[1], baseDir));
    } else {
        throw SessionError("unknown command '" + command + "'");
    }
}

// Stops at the first failing line, and what earlier lines did stays done. Both exception types
// leave as a SessionError with a prefix such as "a.txt:3: ".
void HostSession::runScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SessionError(path + ": can't read the session script");
    // Relative paths in the script start from its own folder, not from the working directory. For
    // a bare "a.txt" this is empty, and resolve then leaves them unchanged.
    const std::string baseDir = std::filesystem::path(path).parent_path().string();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        try {
            runLine(line, baseDir);
        } catch (const SessionError& e) {
            throw SessionError(path + ":" + std::to_string(number) + ": " + e.what());
        } catch (const CException& e) {
            throw SessionError(path + ":" + std::to_string(number) + ": " + e.text());
        }
        // Trace lines end in a plain newline without a flush, so this brings the output up to date
        // after each command.
        out_.flush();
    }
}
