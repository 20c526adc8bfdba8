// Faults a user runs into with the real library, the real toolkit and the real VRML
// engine: world and description files that change under a window between two picks, a
// module destroyed while its window is shown (also while its file dialog is open), and a
// saved network whose world has gone away.
#include "support/Support.h"

#include "platform/worldviewer/WorldViewer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using support::label;
using support::run;
using support::stateOf;
using support::takeTrace;

namespace {

using support::readFile;

using support::writeFile;

// The text up to and including the first occurrence of marker.
std::string upTo(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) throw std::runtime_error("no '" + marker + "' in the fixture");
    return text.substr(0, at + marker.size());
}

std::vector<std::string> labelsOf(JModuleObj& module) {
    std::vector<std::string> out;
    for (int n = 0; n < module.inputCount; ++n) out.push_back(label(module, n));
    return out;
}

// Everything a pick may change: the module's ports and saved path, the window's bindings,
// the path field.
struct Observed {
    std::vector<std::string> labels;
    int jointCount;
    std::string humanoidPath;
    int boundJoints;
    std::vector<int> jointBound;
    std::vector<int> behaviourBound;
    std::string pathField;
    bool operator==(const Observed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Observed& o) {
    out << "labels:";
    for (const std::string& l : o.labels) out << " [" << l << "]";
    out << " joints " << o.jointCount << " path '" << o.humanoidPath << "' bound " << o.boundJoints
        << " field '" << o.pathField << "'";
    return out;
}

Observed observe(const std::string& name) {
    JModuleObj& m = support::session().module(name);
    Observed o;
    o.labels = labelsOf(m);
    const MarionetteState state = stateOf(m);
    o.jointCount = state.jointCount;
    o.humanoidPath = state.humanoidPath ? state.humanoidPath : "<none>";
    MarionetteViewerState viewer{};
    support::inspector().viewer(&m, &viewer);
    o.boundJoints = viewer.boundJointCount;
    for (int i = 0; i < viewer.boundJointCount; ++i) {
        MarionetteViewerJoint joint{};
        support::inspector().viewerJoint(&m, i, &joint);
        o.jointBound.push_back(joint.bound);
    }
    o.behaviourBound.assign(viewer.behaviourBound, viewer.behaviourBound + 10);
    if (viewer.window) o.pathField = afxdriver::windowText(afxdriver::childrenOf(viewer.window).at(0));
    return o;
}

// A field of a node in the world that a window shows.
std::string field(HWND window, const char* node, const char* fieldName) {
    for (HWND child : afxdriver::childrenOf(window)) {
        IUnknown* control = afxdriver::controlOf(child);
        void* image = nullptr;
        if (!control || FAILED(control->QueryInterface(IID_IWorldImage, &image))) continue;
        auto* pictures = static_cast<IWorldImage*>(image);
        std::string text;
        const HRESULT hr = pictures->FieldText(node, fieldName, &text);
        pictures->Release();
        return SUCCEEDED(hr) ? text : "<missing>";
    }
    return "<no viewer>";
}

std::string worldShown(HWND window) {
    for (HWND child : afxdriver::childrenOf(window)) {
        IUnknown* control = afxdriver::controlOf(child);
        void* image = nullptr;
        if (!control || FAILED(control->QueryInterface(IID_IWorldImage, &image))) continue;
        auto* pictures = static_cast<IWorldImage*>(image);
        std::string path;
        pictures->WorldPath(&path);
        pictures->Release();
        return path;
    }
    return "<no viewer>";
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        support::session();
        takeTrace();
        support::takeErrors();
    }
    void TearDown() override {
        afxdriver::setFileDialogObserver({});
        support::clearNetwork();
    }
};

// ------------------------------------------------------------------ between two picks

// A window shows world.wrl (a copy of first.wrl, described by world.xml); then the files
// change on disk and the user picks world.wrl again.
struct BetweenPicks {
    const char* fault;
    std::function<void(const support::TempDir&)> apply;
    bool reachesViewer;               // loadWorld is called
    bool message;                     // and fails, reported in a message box
    std::vector<std::string> labels;  // the ports afterwards; empty: as before
    const char* turns;                // the node input 0 turns afterwards, or nullptr
};

TEST_F(Faults, FilesChangedBetweenTwoPicks) {
    const std::string first = readFile(support::fixture("reliability/first.wrl"));
    const std::string firstXml = readFile(support::fixture("reliability/first.xml"));
    const std::string second = readFile(support::fixture("reliability/second.wrl"));
    const std::string secondXml = readFile(support::fixture("reliability/second.xml"));
    const std::vector<std::string> asBefore;
    const BetweenPicks cases[] = {
        // The description goes: the module keeps its ports and is bound again.
        {"description deleted", [](auto& d) { fs::remove(d.path("world.xml")); }, true, false,
         asBefore, "a0"},
        {"description emptied", [](auto& d) { writeFile(d.path("world.xml"), ""); }, true, false,
         asBefore, "a0"},
        {"description cut before <humanoid>",
         [&](auto& d) { writeFile(d.path("world.xml"), upTo(firstXml, "?>\n")); }, true, false,
         asBefore, "a0"},
        // Cut inside the second entry: only the complete first entry is a joint.
        {"description cut inside its second joint",
         [&](auto& d) { writeFile(d.path("world.xml"), upTo(firstXml, "<name>a1</name>")); },
         true, false, {"world a0", "freeze", "behavior 1", "behavior 2"}, "a0"},
        // Another figure's joints: the ports follow, but the world has none of their nodes.
        {"description replaced", [&](auto& d) { writeFile(d.path("world.xml"), secondXml); }, true,
         false, {"world b0", "world b1", "world b2", "freeze", "behavior 1", "behavior 2"},
         nullptr},
        // The file dialog refuses a file that is not there: nothing happens at all.
        {"world deleted", [](auto& d) { fs::remove(d.path("world.wrl")); }, false, false, asBefore,
         "a0"},
        {"world replaced by a folder",
         [](auto& d) {
             fs::remove(d.path("world.wrl"));
             fs::create_directory(d.path("world.wrl"));
         },
         false, false, asBefore, "a0"},
        // A world that can't be read: a message, and the old world stays with its bindings.
        {"world emptied", [](auto& d) { writeFile(d.path("world.wrl"), ""); }, true, true, asBefore,
         "a0"},
        {"world cut inside a node",
         [&](auto& d) { writeFile(d.path("world.wrl"), upTo(first, "DEF a1 Transform {\n  transl")); },
         true, true, asBefore, "a0"},
        {"world cut inside its header",
         [](auto& d) { writeFile(d.path("world.wrl"), "#VRML V2."); }, true, true, asBefore, "a0"},
        {"world replaced by bytes that are not VRML",
         [](auto& d) {
             std::string junk;
             for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) % 256);
             writeFile(d.path("world.wrl"), junk);
         },
         true, true, asBefore, "a0"},
        // Another world under the same name: the old description's joints aren't in it,
        // and its one behaviour replaces the two.
        {"world replaced", [&](auto& d) { writeFile(d.path("world.wrl"), second); }, true, false,
         {"world a0", "world a1", "freeze", "behavior 1"}, nullptr},
        {"world and description replaced",
         [&](auto& d) {
             writeFile(d.path("world.wrl"), second);
             writeFile(d.path("world.xml"), secondXml);
         },
         true, false, {"world b0", "world b1", "world b2", "freeze", "behavior 1"}, "b0"},
    };
    for (const BetweenPicks& c : cases) {
        SCOPED_TRACE(c.fault);
        support::TempDir dir;
        writeFile(dir.path("world.wrl"), first);
        writeFile(dir.path("world.xml"), firstXml);
        const std::string world = dir.path("world.wrl");
        run("new m");
        run("open m");
        run("pick m " + world);
        const Observed before = observe("m");
        ASSERT_EQ(before.labels,
                  (std::vector<std::string>{"world a0", "world a1", "freeze", "behavior 1", "behavior 2"}));
        HWND window = support::session().windowOf("m");
        takeTrace();
        support::takeErrors();

        c.apply(dir);
        run("pick m " + world);

        const std::vector<std::string> trace = takeTrace();
        const std::string errors = support::takeErrors();
        if (!c.reachesViewer) {
            EXPECT_TRUE(trace.empty()) << trace.front();
            EXPECT_NE(errors.find("refused " + world), std::string::npos) << errors;
        } else {
            ASSERT_FALSE(trace.empty());
            EXPECT_EQ(trace.front(), "loadWorld " + world);
        }
        bool messaged = false;
        for (const std::string& line : trace)
            if (line.rfind("message \"", 0) == 0) {
                messaged = true;
                EXPECT_EQ(line.rfind("message \"Can't load world '" + world + "': ", 0), 0u) << line;
            }
        EXPECT_EQ(messaged, c.message);

        const Observed after = observe("m");
        if (c.labels.empty()) {
            // Nothing else changed: ports, saved path, bindings, the path field.
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(after.labels, c.labels);
            EXPECT_EQ(after.humanoidPath, world);
        }
        // A failed load keeps the world that was shown; the others show the new one.
        EXPECT_EQ(worldShown(window), world);

        const std::string node = c.turns ? c.turns : "a0";
        const std::string rotation = field(window, node.c_str(), "rotation");
        run("send m 0 50000");
        const std::vector<std::string> sent = takeTrace();
        if (c.turns) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].rfind("set_rotation " + node + " ", 0), 0u) << sent[0];
            EXPECT_NE(field(window, node.c_str(), "rotation"), rotation) << "the scene itself turns";
        } else {
            EXPECT_TRUE(sent.empty()) << sent.front();
        }
        support::clearNetwork();
    }
}

// The same world picked once more after its description came back: the joints return.
TEST_F(Faults, ADescriptionThatComesBackRebuildsThePorts) {
    support::TempDir dir;
    writeFile(dir.path("world.wrl"), readFile(support::fixture("reliability/first.wrl")));
    const std::string world = dir.path("world.wrl");
    run("new m");
    run("open m");
    run("pick m " + world);
    JModuleObj& m = support::session().module("m");
    EXPECT_EQ(stateOf(m).jointCount, 0);
    // No description yet: the behaviours take the first placeholders' places.
    EXPECT_EQ(m.inputCount, 50);
    EXPECT_EQ(label(m, 0), "freeze");
    EXPECT_EQ(label(m, 2), "behavior 2");
    EXPECT_EQ(label(m, 3), "xx");
    writeFile(dir.path("world.xml"), readFile(support::fixture("reliability/first.xml")));
    run("pick m " + world);
    EXPECT_EQ(labelsOf(m),
              (std::vector<std::string>{"world a0", "world a1", "freeze", "behavior 1", "behavior 2"}));
    takeTrace();
    run("send m 1 0");
    const std::vector<std::string> trace = takeTrace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].rfind("set_rotation a1 0 1 0 ", 0), 0u) << trace[0];
}

// ------------------------------------------------------------------ a module destroyed

TEST_F(Faults, AModuleDestroyedWhileItsWindowIsShownLeavesTheCloneWorking) {
    run("new m");
    run("open m");
    run("pick m reliability/first.wrl");
    run("clone m c");
    HWND window = support::session().windowOf("m");
    ASSERT_TRUE(window);
    ASSERT_TRUE(afxdriver::windowVisible(window));
    EXPECT_EQ(support::session().windowOf("c"), window) << "a clone shares its source's window";
    JModuleObj& c = support::session().module("c");
    const std::vector<std::string> ports = labelsOf(c);

    run("delete m");
    EXPECT_TRUE(afxdriver::isWindow(window));
    EXPECT_TRUE(afxdriver::windowVisible(window)) << "the window outlives the module";
    MarionetteViewerState viewer{};
    ASSERT_TRUE(support::inspector().viewer(&c, &viewer));
    EXPECT_EQ(viewer.module, nullptr) << "the window no longer refers to the module that is gone";
    takeTrace();

    // The clone still drives the window: joints turn, behaviours switch and run.
    const std::string a0 = field(window, "a0", "rotation");
    run("send c 0 20000");
    run("send c \"behavior 2\" 0");
    const std::vector<std::string> sent = takeTrace();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind("set_rotation a0 1 0 0 -0.6117", 0), 0u) << sent[0];
    EXPECT_EQ(sent[1], "set_enabled hb_behavior_1 1");
    EXPECT_NE(field(window, "a0", "rotation"), a0);
    const std::string a1 = field(window, "a1", "rotation");
    run("advance 0.5");
    EXPECT_NE(field(window, "a1", "rotation"), a1);
    run("send c \"freeze\" 0");
    EXPECT_EQ(takeTrace(), (std::vector<std::string>{"set_enabled hb_behavior_1 0"}));

    // A pick in the window loads the world; with no module of its own there are no ports
    // to rebuild, so the clone's stay.
    run("pick c reliability/second.wrl");
    EXPECT_EQ(takeTrace(), (std::vector<std::string>{"loadWorld " +
                                                     support::fixture("reliability/second.wrl")}));
    EXPECT_EQ(labelsOf(c), ports);
    // The clone's values reach only what the old bindings hold: nothing of the world now
    // shown turns.
    const std::string b0 = field(window, "b0", "rotation");
    run("send c 0 60000");
    run("advance 0.5");
    EXPECT_EQ(field(window, "b0", "rotation"), b0);

    run("close c");
    EXPECT_FALSE(afxdriver::windowVisible(window));
    run("send c 1 1");
    run("ports c");
    takeTrace();

    // The clone goes too: the window, with no module at all, still takes a pick.
    run("delete c");
    afxdriver::queueFileDialogAnswer(support::fixture("reliability/first.wrl"));
    afxdriver::click(window, 1002);
    EXPECT_EQ(takeTrace(), (std::vector<std::string>{"loadWorld " +
                                                     support::fixture("reliability/first.wrl")}));
    EXPECT_TRUE(afxdriver::isWindow(window));

    // A new module gets a window of its own.
    run("new n");
    run("open n");
    HWND other = support::session().windowOf("n");
    EXPECT_TRUE(other);
    EXPECT_NE(other, window);
}

// The file dialog is modal, but the host's calls keep arriving while it is open: the
// module that opened the window may be destroyed before the user chooses a file.
TEST_F(Faults, AModuleDestroyedWhileItsFileDialogIsOpen) {
    struct Case {
        const char* what;
        bool withClone;
    } cases[] = {{"alone", false}, {"with a clone", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        run("new m");
        run("open m");
        run("pick m reliability/first.wrl");
        if (k.withClone) run("clone m c");
        HWND window = support::session().windowOf("m");
        int observed = 0;
        afxdriver::setFileDialogObserver([&](HWND) {
            if (observed++ == 0) support::session().network().removeModule("m");
        });
        takeTrace();
        afxdriver::queueFileDialogAnswer(support::fixture("reliability/second.wrl"));
        afxdriver::click(window, 1002);
        afxdriver::setFileDialogObserver({});
        EXPECT_EQ(observed, 1);
        EXPECT_EQ(support::session().network().module("m"), nullptr);
        EXPECT_EQ(takeTrace(), (std::vector<std::string>{"loadWorld " +
                                                         support::fixture("reliability/second.wrl")}));
        EXPECT_TRUE(afxdriver::isWindow(window));
        if (k.withClone) {
            JModuleObj& c = support::session().module("c");
            EXPECT_EQ(label(c, 0), "first a0") << "nothing rebuilt the clone's ports";
            run("send c 0 1");
            run("send c \"behavior 1\" 1");
            EXPECT_EQ(takeTrace().size(), 2u);
        }
        // Its window destroyed during the next flow's dialog, the object stays until the
        // flow has ended, then goes with the last module.
        const int objects = support::inspector().windowObjects();
        afxdriver::setFileDialogObserver([&](HWND) {
            if (CWnd* object = CWnd::FromHandle(window)) object->DestroyWindow();
        });
        afxdriver::queueFileDialogAnswer(support::fixture("reliability/first.wrl"));
        afxdriver::click(window, 1002);
        afxdriver::setFileDialogObserver({});
        EXPECT_FALSE(afxdriver::isWindow(window));
        EXPECT_EQ(support::inspector().windowObjects(), objects - (k.withClone ? 0 : 1));
        support::clearNetwork();
    }
}

// ------------------------------------------------------------------ a saved world gone

TEST_F(Faults, ASavedWorldThatIsGoneKeepsItsPath) {
    struct Case {
        const char* what;
        bool keepDescription;
        std::vector<std::string> labels;  // the first inputs after reading back
        int inputs;
    } cases[] = {
        {"world and description gone", false, {"xx", "xx"}, 50},
        {"only the world gone", true, {"world a0", "world a1"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        writeFile(dir.path("world.wrl"), readFile(support::fixture("reliability/first.wrl")));
        writeFile(dir.path("world.xml"), readFile(support::fixture("reliability/first.xml")));
        const std::string world = dir.path("world.wrl");
        run("new m");
        run("open m");
        run("pick m " + world);
        run("send m 1 30000");  // a link from the host's value source to input 1
        run("save " + dir.path("first.mnet"));
        const std::string saved = readFile(dir.path("first.mnet"));
        ASSERT_NE(saved.find(world), std::string::npos) << saved;

        fs::remove(world);
        if (!c.keepDescription) fs::remove(dir.path("world.xml"));
        run("load " + dir.path("first.mnet"));
        JModuleObj& m = support::session().module("m");
        const MarionetteState state = stateOf(m);
        ASSERT_TRUE(state.humanoidPath);
        EXPECT_EQ(std::string(state.humanoidPath), world);
        EXPECT_EQ(m.inputCount, c.inputs);
        EXPECT_EQ(label(m, 0), c.labels[0]);
        EXPECT_EQ(label(m, 1), c.labels[1]);
        EXPECT_EQ(support::session().network().links().size(), 1u) << "input 1 is still there";

        run("save " + dir.path("second.mnet"));
        EXPECT_EQ(readFile(dir.path("second.mnet")), saved) << "saved again unchanged";

        // Opening it and picking the saved path: the dialog refuses, nothing changes.
        run("open m");
        run("pick m " + world);
        EXPECT_NE(support::takeErrors().find("refused " + world), std::string::npos);
        run("save " + dir.path("third.mnet"));
        EXPECT_EQ(readFile(dir.path("third.mnet")), saved);
        support::clearNetwork();
    }
}

}  // namespace
