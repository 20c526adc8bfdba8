// Pins and a reach's depth set in the desktop's viewer, as a person does: P or the right
// click's menu on the joint under the pointer, the pin marked over the picture, kept
// when the network is saved and opened again, and holding while the hand reaches.
#include "support/Files.h"
#include "GuiSupport.h"

#include "host/desktop/DesktopHand.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUndoStack>
#include <QWindow>

#include <algorithm>
#include <set>

using namespace guitest;

namespace {

const std::string robot = robotWorld();
HostSession& session() { return support::session(); }
constexpr int leftElbow = 6;  // examples/robot/robot.xml

// Points on the front of the robot's left arm at rest (metres).
const float forearm[3] = {0.24f, 1.01f, 0.04f};
const float leftHand[3] = {0.24f, 0.82f, 0.045f};
// Where the left hand goes with the arm raised sideways a little: within reach.
const float raised[3] = {0.40f, 0.90f, 0.045f};
// Where the forearm's point goes with the elbow bent a little.
const float bent[3] = {0.24f, 1.06f, 0.04f};

void discardChanges() {
    auto answer = Answer::when<QMessageBox>([](QMessageBox* box) {
        if (box->objectName() == "unsavedChanges") box->button(QMessageBox::Discard)->click();
    });
    QAction* fresh = hostWindow().action("newNetwork");
    ASSERT_NE(fresh, nullptr);
    fresh->trigger();
    hostWindow().refresh();
}

class DesktopPins : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (haveDesktop()) discardChanges();
    }
    void TearDown() override {
        if (haveDesktop()) {
            for (const std::string& name : session().network().moduleNames())
                if (HWND w = session().windowOf(name); w && afxdriver::windowVisible(w)) afxdriver::command(w, IDCANCEL);
            discardChanges();
        }
        DesktopTest::TearDown();
    }
    // The robot's viewer shown at a size of its own, its first pictures drawn.
    Viewer shown(const std::string& file) {
        hostWindow().start(file);
        Viewer v = viewerOf("robot");
        EXPECT_NE(v.view, nullptr);
        if (!v.view) return v;
        EXPECT_TRUE(waitFor([&] { return v.widget->isVisible(); }));
        v.widget->windowHandle()->resize(QSize(480, 560));
        QTest::qWait(300);  // frames at the new size: the last picture is what shows
        return v;
    }
    // Where a point of the world shows in the view (its widget's pixels).
    QPoint at(const Viewer& v, const float point[3]) {
        const ComRef<IWorldImage> image(session().worldImage("robot"));
        void* found = nullptr;
        if (!image || FAILED(image->QueryInterface(IID_IWorldTouch, &found))) return {};
        const ComRef<IWorldTouch> touch(static_cast<IWorldTouch*>(found));
        double x = 0, y = 0;
        EXPECT_EQ(touch->ProjectPoint(point, &x, &y), S_OK);
        const qreal ratio = v.view->devicePixelRatioF();
        return QPoint(static_cast<int>(x / ratio), static_cast<int>(y / ratio));
    }
    // A right click at a place and the menu's line of that text chosen; what it offered.
    std::vector<std::string> choose(const Viewer& v, QPoint place, const std::string& text) {
        std::vector<std::string> offered;
        auto answer = Answer::when<QMenu>([&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (action->isSeparator()) continue;
                offered.push_back(action->text().toStdString() + (action->isChecked() ? " [x]" : ""));
                if (action->text().toStdString() == text) menu->setActiveAction(action);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QContextMenuEvent click(QContextMenuEvent::Mouse, place, v.view->mapToGlobal(place));
        QApplication::sendEvent(v.view, &click);
        EXPECT_TRUE(answer->done()) << "no menu came";
        return offered;
    }
    // A Ctrl+Shift drag from one place to another in six moves, a frame or so apart;
    // answers the trace it made.
    std::vector<std::string> reach(const Viewer& v, QPoint from, QPoint to) {
        support::takeTrace();
        const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::mousePress(v.view, Qt::LeftButton, both, from);
        for (int step = 1; step <= 6; ++step) {
            const QPoint now = from + (to - from) * step / 6;
            QMouseEvent move(QEvent::MouseMove, now, v.view->mapToGlobal(now), Qt::NoButton, Qt::LeftButton, both);
            QApplication::sendEvent(v.view, &move);
            QTest::qWait(50);
        }
        QTest::mouseRelease(v.view, Qt::LeftButton, both, to);
        QTest::qWait(50);
        return support::takeTrace();
    }
    static std::set<std::string> nodesIn(const std::vector<std::string>& trace) {
        std::set<std::string> nodes;
        for (const std::string& line : trace)
            if (line.rfind("set_rotation ", 0) == 0) nodes.insert(line.substr(13, line.find(' ', 13) - 13));
        return nodes;
    }
};

// Whether the picture shows the pin's mark (a magenta ring) around a place.
bool markedAround(const QImage& picture, QPoint centre) {
    for (int dx = -8; dx <= 8; ++dx)
        for (int dy = -8; dy <= 8; ++dy) {
            const QPoint p = centre + QPoint(dx, dy);
            if (!picture.rect().contains(p)) continue;
            const QColor c = picture.pixelColor(p);
            if (c.red() > 200 && c.green() < 80 && c.blue() > 200) return true;
        }
    return false;
}

TEST_F(DesktopPins, APinSetInTheViewerIsSavedAndStillHoldsDuringAReachOnceReopened) {
    DesktopHand hand(session());
    support::TempDir dir;
    Viewer v = shown(robot);
    ASSERT_NE(v.view, nullptr);
    // P over the forearm pins the elbow, P again lets it go; the menu pins it for good.
    QCursor::setPos(v.view->mapToGlobal(at(v, forearm)));
    QTest::keyClick(v.view, Qt::Key_P);
    EXPECT_EQ(session().pins("robot"), std::set<int>{leftElbow});
    QTest::keyClick(v.view, Qt::Key_P);
    EXPECT_TRUE(session().pins("robot").empty());
    const auto offered = choose(v, at(v, forearm), "Pin robot left elbow");
    EXPECT_EQ(offered.front(), "Pin robot left elbow");
    EXPECT_EQ(offered.at(1), "Reach up to the shoulder or hip [x]") << "the default";
    ASSERT_EQ(session().pins("robot"), std::set<int>{leftElbow});

    ASSERT_TRUE(hostWindow().saveTo(dir.path("pinned.net")));
    EXPECT_NE(support::readFile(dir.path("pinned.net")).find("module \"touch:robot\" JTouchSet"), std::string::npos);
    discardChanges();
    v = shown(dir.path("pinned.net"));
    ASSERT_NE(v.view, nullptr);
    // The path field as it reads in a neutral home folder, for the screenshot.
    support::run("type robot /home/ann/marionette/examples/robot/robot.wrl");
    EXPECT_EQ(session().pins("robot"), std::set<int>{leftElbow}) << "kept with the network";
    const auto places = FigureTouch(session(), "robot").pinPlaces();
    ASSERT_EQ(places.size(), 1u);
    const qreal ratio = v.view->devicePixelRatioF();
    const QPoint mark(static_cast<int>(places[0].first / ratio), static_cast<int>(places[0].second / ratio));
    EXPECT_TRUE(markedAround(grabbed(v.view), mark)) << "the pin is marked over the picture";

    const int elbowBefore = FigureTouch(session(), "robot").valueNow(leftElbow);
    const auto nodes = nodesIn(reach(v, at(v, leftHand), at(v, raised)));
    EXPECT_EQ(nodes.count("l_elbow"), 0u) << "the pinned elbow stayed";
    EXPECT_TRUE(nodes.count("l_shoulder") || nodes.count("l_wrist")) << "the rest of the chain reached";
    EXPECT_EQ(FigureTouch(session(), "robot").valueNow(leftElbow), elbowBefore);
    // A reach held from the pose at rest, to show the pin beside the joint taken.
    support::run("rest robot");
    QTest::qWait(100);
    QTest::mousePress(v.view, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, at(v, leftHand));
    const QPoint up = at(v, raised);
    QMouseEvent move(QEvent::MouseMove, up, v.view->mapToGlobal(up), Qt::NoButton, Qt::LeftButton,
                     Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(v.view, &move);
    QTest::qWait(100);
    EXPECT_TRUE(v.widget->grab().save(QString::fromStdString(screenshotFolder() + "/desktop-pin.png"), "PNG"));
    QTest::mouseRelease(v.view, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, up);
}

TEST_F(DesktopPins, AReachOfDepthOneMovesOnlyTheJointTaken) {
    DesktopHand hand(session());
    Viewer v = shown(robot);
    ASSERT_NE(v.view, nullptr);
    auto nodes = nodesIn(reach(v, at(v, leftHand), at(v, raised)));
    EXPECT_TRUE(nodes.count("l_shoulder")) << "by default the reach goes up to the shoulder";
    support::run("rest robot");

    choose(v, at(v, leftHand), "Reach with the joint only");
    EXPECT_EQ(session().reachDepth("robot"), 1);
    nodes = nodesIn(reach(v, at(v, leftHand), at(v, raised)));
    EXPECT_EQ(nodes, std::set<std::string>{"l_wrist"}) << "the hand taken: only the wrist";
    support::run("rest robot");
    nodes = nodesIn(reach(v, at(v, forearm), at(v, bent)));
    EXPECT_EQ(nodes, std::set<std::string>{"l_elbow"}) << "the forearm taken: only the elbow";

    const auto offered = choose(v, at(v, leftHand), "Reach up to the shoulder or hip");
    EXPECT_NE(std::find(offered.begin(), offered.end(), "Reach with the joint only [x]"), offered.end());
    EXPECT_EQ(session().reachDepth("robot"), 0);
    EXPECT_EQ(session().network().module("touch:robot"), nullptr) << "back to the defaults: nothing kept";
}

// A pin and a reach's depth set in the viewer are steps of Edit > Undo.
TEST_F(DesktopPins, APinAndADepthAreStepsOfUndo) {
    DesktopUndo& undo = hostWindow().undo();
    DesktopHand hand(session(), &undo);
    Viewer v = shown(robot);
    ASSERT_NE(v.view, nullptr);
    QCursor::setPos(v.view->mapToGlobal(at(v, forearm)));
    QTest::keyClick(v.view, Qt::Key_P);
    ASSERT_EQ(session().pins("robot"), std::set<int>{leftElbow});
    EXPECT_EQ(undo.stack().undoText().toStdString(), "Pin robot left elbow");
    choose(v, at(v, leftHand), "Reach with 3 joints");
    ASSERT_EQ(session().reachDepth("robot"), 3);
    EXPECT_EQ(undo.stack().undoText().toStdString(), "Reach with 3 joints");

    undo.undo();
    EXPECT_EQ(session().reachDepth("robot"), 0);
    EXPECT_EQ(session().pins("robot"), std::set<int>{leftElbow});
    undo.undo();
    EXPECT_TRUE(session().pins("robot").empty());
    undo.redo();
    undo.redo();
    EXPECT_EQ(session().pins("robot"), std::set<int>{leftElbow});
    EXPECT_EQ(session().reachDepth("robot"), 3);
    // Unpinning is a step too.
    choose(v, at(v, forearm), "Pin robot left elbow");
    EXPECT_TRUE(session().pins("robot").empty());
    EXPECT_EQ(undo.stack().undoText().toStdString(), "Unpin robot left elbow");
    undo.undo();
    EXPECT_EQ(session().pins("robot"), std::set<int>{leftElbow});
}

}  // namespace
