// Controller mappings on the desktop as a person makes them: Controllers > Mappings…, a
// joint chosen, Learn, a fader moved on a device (a MIDI client of this test's own on a
// JACK server of its own, dummy back end), then the fader moves the joint; Remove; the
// mapping saved with the network and back when it is opened again.
#include "GuiSupport.h"
#include "live/Jack.h"

#include "host/desktop/ControllersDesk.h"
#include "host/desktop/DesktopPanel.h"
#include "host/desktop/Undo.h"
#include "platform/host/JHost.h"

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUndoStack>

#include <rtmidi/RtMidi.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/midi/SanitizerSuppressions.h"  // the fader box runs RtMidi on JACK too

using namespace guitest;

namespace {

HostSession& session() { return support::session(); }

int lastValue(const std::string& module, int input) {
    for (const auto& [i, v] : session().lastValues(module))
        if (i == input) return v;
    return -1;
}

class ControllersDeskTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped()) return;
        if (system("command -v jackd >/dev/null") != 0) {
            if (getenv("CI")) FAIL() << "jackd is not installed (scripts/setup.sh installs jackd2)";
            GTEST_SKIP() << "jackd is not installed (scripts/setup.sh installs jackd2)";
        }
        jack = std::make_unique<live::JackServer>();
        ASSERT_TRUE(jack->up()) << "the JACK server on its dummy back end did not start";
        faders = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "faderbox");
        faders->openVirtualPort("faders");
        fresh();
        hostWindow().start(robotWorld());
    }
    void TearDown() override {
        if (haveDesktop() && !IsSkipped()) {
            delete &hostWindow().controllers();  // its ports go before the server
            fresh();
        }
        faders.reset();
        jack.reset();
        DesktopTest::TearDown();
    }
    static void fresh() { newNetworkDiscarding(); }
    void send(unsigned char number, unsigned char value) {
        std::vector<unsigned char> bytes{0xB0, number, value};
        faders->sendMessage(&bytes);
    }
    // Sends the fader at value every 20 ms until done holds: JACK puts a new connection in
    // its graph at a cycle's start, and what went before that is not delivered.
    bool sendUntil(unsigned char number, unsigned char value, const std::function<bool()>& done) {
        return waitFor([&] {
            if (done()) return true;
            send(number, value);
            QTest::qWait(20);
            return done();
        });
    }
    std::unique_ptr<live::JackServer> jack;
    std::unique_ptr<RtMidiOut> faders;
};

TEST_F(ControllersDeskTest, LearnMapsAFaderToTheJointRemoveUnmapsItAndSaveKeepsIt) {
    support::TempDir dir;
    ControllersDesk& desk = hostWindow().controllers();
    desk.openMidi({"faderbox", "jack"});
    desk.follow();
    ASSERT_EQ(hostWindow().panel().module(), "robot");
    QComboBox* joints = desk.joints();
    const int at = joints->findData(4);  // the left shoulder
    ASSERT_GE(at, 0) << joints->count();
    const std::string joint = joints->itemText(at).toStdString();
    EXPECT_EQ(joint, "robot_left_shoulder");
    joints->setCurrentIndex(at);
    ASSERT_TRUE(desk.learnButton()->isEnabled());
    QTest::mouseClick(desk.learnButton(), Qt::LeftButton);
    EXPECT_FALSE(desk.learnButton()->isEnabled());  // until a control is moved

    // The first fader moved is learned; later ones move the joint.
    ASSERT_TRUE(sendUntil(7, 0, [&] { return desk.list()->count() == 1; }));
    const std::string line = "midi cc 1 7 robot robot_left_shoulder";
    EXPECT_EQ(desk.list()->item(0)->text().toStdString(), line);
    const auto* kept = dynamic_cast<const JControlMap*>(session().network().module("controls"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->lines, std::vector<std::string>{line});
    EXPECT_TRUE(desk.learnButton()->isEnabled());
    desk.show();
    screenshot(&desk, "controller-mappings");
    support::takeTrace();
    ASSERT_TRUE(sendUntil(7, 127, [&] { return lastValue("robot", 4) == 65535; }));
    bool moved = false;  // the figure's joint turned in its scene
    for (const std::string& call : support::takeTrace()) moved = moved || call.rfind("set_rotation ", 0) == 0;
    EXPECT_TRUE(moved);
    // Another fader is not mapped by the one learned.
    const std::uint64_t unmapped = desk.midi()->counts().unmapped;
    ASSERT_TRUE(sendUntil(8, 5, [&] { return desk.midi()->counts().unmapped > unmapped; }));
    EXPECT_EQ(lastValue("robot", 4), 65535);

    // Saved with the network.
    ASSERT_TRUE(hostWindow().saveTo(dir.path("learned.net")));
    std::ifstream in(dir.path("learned.net"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("module \"controls\" JControlMap"), std::string::npos) << text.str();

    // Removed: the fader moves nothing, and it is said unmapped.
    desk.list()->setCurrentRow(0);
    QTest::mouseClick(desk.removeButton(), Qt::LeftButton);
    EXPECT_EQ(desk.list()->count(), 0);
    EXPECT_EQ(session().network().module("controls"), nullptr);
    const std::uint64_t before = desk.midi()->counts().unmapped;
    ASSERT_TRUE(sendUntil(7, 64, [&] { return desk.midi()->counts().unmapped > before; }));
    EXPECT_EQ(lastValue("robot", 4), 65535);

    // Remove and Learn are steps of undo: the removal undone, the line is back and drives
    // the shoulder; the learn undone, it is gone; both redone, it is gone again.
    DesktopUndo& undo = hostWindow().undo();
    EXPECT_EQ(undo.stack().undoText().toStdString(), "Remove mapping '" + line + "'");
    undo.undo();
    ASSERT_EQ(desk.list()->count(), 1);
    EXPECT_EQ(desk.list()->item(0)->text().toStdString(), line);
    ASSERT_TRUE(sendUntil(7, 0, [&] { return lastValue("robot", 4) == 0; }));
    EXPECT_EQ(undo.stack().undoText().toStdString(), "Learn midi cc 1 7");
    undo.undo();
    EXPECT_EQ(desk.list()->count(), 0);
    EXPECT_EQ(session().network().module("controls"), nullptr);
    undo.redo();
    EXPECT_EQ(desk.list()->count(), 1);
    undo.redo();
    EXPECT_EQ(desk.list()->count(), 0);

    // Opened again: the mapping is back and drives the shoulder.
    fresh();
    hostWindow().start(dir.path("learned.net"));
    desk.follow();
    ASSERT_EQ(desk.list()->count(), 1);
    EXPECT_EQ(desk.list()->item(0)->text().toStdString(), line);
    ASSERT_TRUE(sendUntil(7, 0, [&] { return lastValue("robot", 4) == 0; }));
}

}  // namespace
