// A take on the desktop's transport, in the real window: a scrub to t shows the picture of
// the render's frame at t, space and Home, a loop of a range played twice, and the real
// program playing a take in time (`run TAKE --realtime --gui`, `desktop TAKE`).
#include "GuiSupport.h"

#include "host/desktop/DesktopPanel.h"
#include "host/desktop/DesktopTransport.h"
#include "host/desktop/TakesDesk.h"
#include "host/desktop/TimelineView.h"
#include "host/takes/Player.h"
#include "platform/toolkit/qt/AfxQt.h"
#include "platform/worldviewer/WorldViewer.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include <QMouseEvent>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>

using namespace guitest;

namespace {

HostSession& session() { return support::session(); }
TransportBar& bar() { return hostWindow().transport(); }
QWidget* mainWidget() { return afxqt::widgetOf(session().mainWindow().m_hWnd); }

// 1.5 s of the robot (module m): values at 0.35, 0.75 and 1.15 s.
std::string takeText() {
    return "take\nnew m\nopen m\npick m " + robotWorld() +
           "\nadvance 0.35\nsend m robot_body 40000\nadvance 0.4\nsend m robot_neck 1000\n"
           "advance 0.4\nsend m robot_left_elbow 50000\nadvance 0.35\n";
}

std::string frameName(int k) {
    char name[64];
    std::snprintf(name, sizeof name, "m-%06d.png", k);
    return name;
}

class Transport : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (!haveDesktop()) return;
        take = dir.write("take.session", text());
        std::string output;
        ASSERT_EQ(runProgram(hostProgram() + " run " + take + " --frames " + dir.path("fast") +
                                 " --sequence --fps 10 --size 96 72 --quiet 2>&1",
                             &output),
                  0)
            << output;
        auto discard = Answer::when<QMessageBox>([](QMessageBox* box) {
            if (box->objectName() == "unsavedChanges") box->button(QMessageBox::Discard)->click();
        });
        hostWindow().start(take);
        ASSERT_NE(bar().player(), nullptr);
        ASSERT_TRUE(waitFor([] { return bar().isVisible(); }));
    }
    void TearDown() override {
        if (haveDesktop() && bar().player()) bar().player()->pause();
        if (haveDesktop())
            for (const std::string& name : session().network().moduleNames())
                if (HWND w = session().windowOf(name); w && afxdriver::windowVisible(w)) afxdriver::command(w, IDCANCEL);
        DesktopTest::TearDown();
    }
    virtual std::string text() const { return takeText(); }
    // What the viewer shows now, as the render draws a frame.
    std::string picture() {
        const std::string file = dir.path("now.png");
        session().snapshot("m", file, 96, 72);
        return support::readFile(file);
    }
    support::TempDir dir;
    std::string take;
};

TEST_F(Transport, AScrubToTShowsTheRendersFrameAtT) {
    TakePlayer& player = *bar().player();
    EXPECT_EQ(player.state(), TakePlayer::State::stopped);
    EXPECT_EQ(bar().time()->text().toStdString(), "0:00.000 / 0:01.500");
    QSlider* scrub = bar().scrub();
    EXPECT_EQ(scrub->maximum(), 1500);
    // Later, earlier, in between: each shows the render's frame at that time.
    for (const int ms : {1200, 100, 800, 500, 1500}) {
        SCOPED_TRACE(ms);
        scrub->setValue(ms);
        EXPECT_EQ(player.position(), std::int64_t{ms} * 1000000);
        EXPECT_TRUE(picture() == support::readFile(dir.path("fast/" + frameName(ms / 100))));
    }
    EXPECT_EQ(bar().time()->text().toStdString(), "0:01.500 / 0:01.500");
    // The scrub bar's own keys move it too: Home on it is its start.
    scrub->setFocus();
    QTest::keyClick(scrub, Qt::Key_PageDown);
    EXPECT_EQ(player.position(), 500000000) << "a page is a second back";
    EXPECT_TRUE(picture() == support::readFile(dir.path("fast/" + frameName(5))));
}

TEST_F(Transport, SpacePlaysAndPausesHomeGoesToTheStartAndAJointKeepsItsHome) {
    TakePlayer& player = *bar().player();
    QWidget* main = mainWidget();
    // The viewer window the take opened may take the focus after us: asked until it stays.
    ASSERT_TRUE(waitFor([&] {
        if (QApplication::activeWindow() == main) return true;
        main->activateWindow();
        main->windowHandle()->requestActivate();
        QTest::qWait(50);
        return QApplication::activeWindow() == main;
    }, 10000));
    bar().button("loop")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(player.playing());
    EXPECT_FALSE(player.loop()) << "the space is the transport's, not the focused button's";
    EXPECT_EQ(bar().button("play")->text().toStdString(), "❚❚ Pause");
    ASSERT_TRUE(waitFor([&] { return player.position() > 200000000; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(player.state(), TakePlayer::State::paused);
    EXPECT_GT(player.position(), 200000000);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(player.position(), 0);
    // A joint's slider keeps Home for its rest; the take stays where it is.
    bar().scrub()->setValue(800);
    QSlider* body = hostWindow().panel().slider(0);
    ASSERT_NE(body, nullptr);
    body->setFocus();
    QTest::keyClick(body, Qt::Key_Right);
    QTest::keyClick(body, Qt::Key_Home);
    ASSERT_TRUE(waitFor([] { return hostWindow().panel().settled(); }));
    EXPECT_EQ(hostWindow().panel().valueText(0).toStdString(), "32768  0.0°");
    EXPECT_EQ(player.position(), 800000000);
}

TEST_F(Transport, ALoopOfARangeSetAtThePlayheadPlaysItTwice) {
    TakePlayer& player = *bar().player();
    bar().scrub()->setValue(1000);
    bar().button("rangeStart")->click();
    bar().scrub()->setValue(1300);
    bar().button("rangeEnd")->click();
    EXPECT_EQ(player.rangeStart(), 1000000000);
    EXPECT_EQ(player.rangeEnd(), 1300000000);
    EXPECT_EQ(bar().range()->text().toStdString(), "range 0:01.000 – 0:01.300");
    bar().button("loop")->click();
    EXPECT_TRUE(player.loop());
    std::vector<double> passes;
    player.onEnd([&](double wall) { passes.push_back(wall); });
    support::takeTrace();
    bar().button("play")->click();
    ASSERT_TRUE(waitFor([&] { return passes.size() >= 2; }));
    player.pause();
    player.onEnd({});
    // Each pass gives the state at 1.0 s and then the elbow's value at 1.15 s.
    std::size_t elbows = 0;
    for (const std::string& line : support::takeTrace()) elbows += line == "set_rotation l_elbow 1 0 0 -0.744322181";
    EXPECT_GE(elbows, 2u);
    for (const double wall : passes) EXPECT_GE(wall, 0.3);
    bar().button("wholeTake")->click();
    EXPECT_EQ(player.rangeEnd(), player.length());
    EXPECT_EQ(bar().range()->text().toStdString(), "the whole take");
}

// A mouse event as a hand makes it, with the modifiers held.
void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::KeyboardModifiers keys) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, keys);
    QApplication::sendEvent(widget, &event);
}
void drag(QWidget* widget, QPoint from, QPoint to, Qt::KeyboardModifiers keys) {
    mouse(widget, QEvent::MouseButtonPress, from, keys);
    mouse(widget, QEvent::MouseMove, (from + to) / 2, keys);
    mouse(widget, QEvent::MouseMove, to, keys);
    mouse(widget, QEvent::MouseButtonRelease, to, keys);
}

// Whether a column of the scrub bar, through its groove, shows the range's colour.
bool rangeDrawnAt(QSlider* scrub, int column) {
    const QImage shown = scrub->grab().toImage();
    const QRgb pixel = shown.pixel(column, scrub->height() / 2);
    return qRed(pixel) > qGreen(pixel) + 40 && qRed(pixel) > qBlue(pixel) + 40;
}

TEST_F(Transport, AShiftDragOnTheScrubBarSetsTheRangeDrawnThereAndLeavesThePlayhead) {
    TakePlayer& player = *bar().player();
    QWidget* main = mainWidget();
    main->resize(760, 560);
    QSlider* scrub = bar().scrub();
    ASSERT_TRUE(waitFor([&] { return scrub->isVisible() && scrub->width() > 300; }));
    scrub->setValue(200);
    const int mid = bar().scrubPoint(750000000).x();
    EXPECT_FALSE(rangeDrawnAt(scrub, mid)) << "the whole take: no range drawn";
    // Shift+drag, right to left as well as left to right.
    struct Case {
        int from, to;  // ms
    } cases[] = {{400, 1100}, {1300, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        drag(scrub, bar().scrubPoint(c.from * std::int64_t{1000000}), bar().scrubPoint(c.to * std::int64_t{1000000}),
             Qt::ShiftModifier);
        const std::int64_t a = std::min(c.from, c.to) * std::int64_t{1000000}, b = std::max(c.from, c.to) * std::int64_t{1000000};
        const std::int64_t pixel = 1500000000 / scrub->width() + 1000000;
        EXPECT_LE(std::abs(player.rangeStart() - a), pixel);
        EXPECT_LE(std::abs(player.rangeEnd() - b), pixel);
        EXPECT_EQ(player.position(), 200000000) << "a Shift+drag moves the range, not the playhead";
        EXPECT_EQ(bar().range()->text().toStdString(),
                  "range " + sceneTimeText(player.rangeStart()) + " – " + sceneTimeText(player.rangeEnd()));
        EXPECT_TRUE(rangeDrawnAt(scrub, bar().scrubPoint((a + b) / 2).x()));
        EXPECT_FALSE(rangeDrawnAt(scrub, bar().scrubPoint(b + 150000000).x())) << "past its end";
    }
    // A Shift+click with no width keeps the range; a plain drag moves the playhead.
    const std::int64_t from = player.rangeStart(), to = player.rangeEnd();
    drag(scrub, bar().scrubPoint(300000000), bar().scrubPoint(300000000), Qt::ShiftModifier);
    EXPECT_EQ(player.rangeStart(), from);
    EXPECT_EQ(player.rangeEnd(), to);
    EXPECT_TRUE(rangeDrawnAt(scrub, bar().scrubPoint((from + to) / 2).x()));
    // The range set at the playhead by its button is drawn as well; Whole take takes it off.
    scrub->setValue(1000);
    bar().button("rangeEnd")->click();
    EXPECT_EQ(player.rangeEnd(), 1000000000);
    EXPECT_FALSE(rangeDrawnAt(scrub, bar().scrubPoint(1250000000).x()));
    // The loop plays the range drawn.
    bar().button("loop")->click();
    std::vector<double> passes;
    player.onEnd([&](double wall) { passes.push_back(wall); });
    bar().button("play")->click();
    ASSERT_TRUE(waitFor([&] { return passes.size() >= 2; }));
    player.pause();
    player.onEnd({});
    EXPECT_GE(player.position(), from);
    EXPECT_LE(player.position(), 1000000000);
    bar().button("wholeTake")->click();
    EXPECT_FALSE(rangeDrawnAt(scrub, mid));
}

// The timeline under the transport: its playhead where the player is as it plays, pauses
// and is scrubbed; a click or a drag at a time in it takes the player there.
TEST_F(Transport, TheTimelinesPlayheadFollowsThePlayerAndAClickInItSeeks) {
    DesktopTakes takes(session(), hostWindow(), hostProgram());
    takes.tick();  // the take on the transport shows on the timeline
    TimelineView& view = takes.timeline();
    ASSERT_EQ(takes.currentTake(), take);
    ASSERT_EQ(view.lanes().size(), 3u);
    TakePlayer& player = *bar().player();
    mainWidget()->resize(900, 760);
    ASSERT_TRUE(waitFor([&] { return view.isVisible() && view.width() > 400; }));
    // Scrubbed: at once, no tick of the takes between.
    for (const int ms : {800, 100, 1500}) {
        bar().scrub()->setValue(ms);
        EXPECT_EQ(view.playhead(), std::int64_t{ms} * 1000000);
    }
    bar().scrub()->setValue(0);
    // Playing: each turn of the transport takes it along.
    bar().button("play")->click();
    for (int turn = 0; turn < 5; ++turn) {
        ASSERT_TRUE(waitFor([&, turn] { return player.position() > (turn + 1) * 100000000; }));
        bar().tick();
        EXPECT_LE(std::abs(view.playhead() - player.position()), 5000000) << turn;
        EXPECT_GT(view.playhead(), (turn + 1) * 100000000);
    }
    bar().button("play")->click();  // pause
    EXPECT_EQ(player.state(), TakePlayer::State::paused);
    EXPECT_EQ(view.playhead(), player.position());

    // A click above the lanes (the ruler) at 1.2 s: the player goes there, the scrub bar too.
    const int ruler = view.laneRect(0).top() - 30;
    const auto seekTo = [&](std::int64_t ns) { return view.timeAt(view.xOf(ns)); };
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(view.xOf(1200000000), ruler));
    EXPECT_EQ(player.position(), seekTo(1200000000));
    EXPECT_EQ(view.playhead(), player.position());
    EXPECT_EQ(bar().scrub()->value(), static_cast<int>(player.position() / 1000000));
    EXPECT_EQ(player.state(), TakePlayer::State::paused);
    EXPECT_TRUE(picture() == support::readFile(dir.path("fast/" + frameName(12))));
    // A drag from there to 0.5 s goes through the times between to 0.5 s.
    drag(&view, QPoint(view.xOf(1200000000), ruler), QPoint(view.xOf(500000000), ruler), Qt::NoModifier);
    EXPECT_EQ(player.position(), seekTo(500000000));
    EXPECT_TRUE(picture() == support::readFile(dir.path("fast/" + frameName(5))));
    // The behaviours' row above the lanes seeks too; a lane chooses its joint and leaves the time.
    const int marks = view.laneRect(0).top() - 8;
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(view.xOf(900000000), marks));
    EXPECT_EQ(player.position(), seekTo(900000000));
    const int elbow = 2;  // the lanes in the take's order: body, neck, left elbow
    ASSERT_EQ(view.lanes()[elbow].label, "robot left elbow");
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(view.xOf(300000000), view.laneRect(elbow).center().y()));
    EXPECT_EQ(view.selected(), (std::set<TimelineView::Joint>{view.lanes()[elbow].joint}));
    EXPECT_EQ(player.position(), seekTo(900000000)) << "a click in a lane chooses, it does not seek";
    // While it plays, a click goes there and play goes on from it.
    bar().button("play")->click();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(view.xOf(300000000), ruler));
    EXPECT_TRUE(player.playing());
    EXPECT_GE(player.position(), seekTo(300000000));
    EXPECT_LT(player.position(), seekTo(300000000) + 200000000);
    player.pause();
}

// The real program: the take plays in the viewer in its own time, then (with --exit) ends.
TEST_F(Transport, TheRealProgramPlaysATakeInTime) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begun = Clock::now();
    std::string output;
    EXPECT_EQ(runProgram(hostProgram() + " run " + take + " --realtime --gui --exit --trace 2>&1", &output), 0) << output;
    const double wall = std::chrono::duration<double>(Clock::now() - begun).count();
    EXPECT_GE(wall, 1.5);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(output, m, std::regex("played 1\\.500 s of scene time in ([0-9.]+) s"))) << output;
    EXPECT_GE(std::stod(m[1]), 1.5);
    EXPECT_LT(std::stod(m[1]), 1.5 + 0.1) << "within a frame at 10 fps";
    EXPECT_NE(output.find("set_rotation l_elbow 1 0 0 -0.744322181"), std::string::npos) << output;
    // The desktop program opens a take on its command line, stopped at its start.
    const std::string out = dir.path("out");
    runProgram(hostProgram() + " desktop " + take + " --trace >" + out + " 2>&1 & p=$!; for i in $(seq 600); do " +
                   "grep -q '^loadWorld ' " + out + " && break; sleep 0.1; done; kill $p; wait $p 2>/dev/null; cat " + out,
               &output);
    EXPECT_NE(output.find("loadWorld " + robotWorld() + "\n"), std::string::npos) << output;
    // A live run on the desktop plays it on the window's transport.
    dir.write("make.session", "new m\nopen m\npick m " + robotWorld() + "\nsave net.txt\n");
    ASSERT_EQ(runProgram(hostProgram() + " run " + dir.path("make.session") + " 2>&1", &output), 0) << output;
    EXPECT_EQ(runProgram(hostProgram() + " live " + dir.path("net.txt") + " --osc-port 0 --open --gui --play " + take +
                             " --duration 1.8 2>&1",
                         &output),
              0)
        << output;
    EXPECT_NE(output.find("take passes played: 1\n"), std::string::npos) << output;
}

// 2 s of the robot walking: the body at 0.3 s, the walk (a behaviour, 1.2 s a cycle) on
// at 0.5 s, the neck at 1.0 s, every behaviour off at 1.6 s.
struct Step {
    int ms;
    const char* line;
};
const Step walkSteps[] = {{300, "send m robot_body 40000"},
                          {500, "send m \"behavior 2\" 1"},
                          {1000, "send m robot_neck 1000"},
                          {1600, "send m freeze 0"}};
constexpr std::int64_t walkLength = 2000000000;

// The walk's lines, with `snapshot`s at the times asked (after the values at that time,
// as a render's frame has them), each into shotN.png.
std::string walkScript(const std::vector<std::int64_t>& shots, const std::string& folder) {
    struct Line {
        std::int64_t at;
        std::string text;
    };
    std::vector<Line> lines;
    for (const Step& step : walkSteps) lines.push_back({std::int64_t{step.ms} * 1000000, step.line});
    for (std::size_t i = 0; i < shots.size(); ++i)
        lines.push_back({shots[i], "snapshot m " + folder + "/shot" + std::to_string(i) + ".png 96 72"});
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.at < b.at; });
    std::string text = "take\nnew m\nopen m\npick m " + robotWorld() + "\n";
    std::int64_t now = 0;
    auto advance = [&](std::int64_t to) {
        if (to == now) return;
        char words[64];
        std::snprintf(words, sizeof words, "advance %lld.%09lld\n", static_cast<long long>((to - now) / 1000000000),
                      static_cast<long long>((to - now) % 1000000000));
        text += words;
        now = to;
    };
    for (const Line& line : lines) {
        advance(line.at);
        text += line.text + "\n";
    }
    advance(walkLength);
    return text;
}

// With the desktop program's own rule: a joint given by hand holds against a behaviour.
class WalkTransport : public Transport {
protected:
    void SetUp() override {
        worldviewer::setHands({true, 0});
        Transport::SetUp();
    }
    void TearDown() override {
        Transport::TearDown();
        worldviewer::setHands({});
    }
    std::string text() const override { return walkScript({}, ""); }
};

TEST_F(WalkTransport, AScrubShowsTheRendersFrameAtTWithTheWalkWhereTheRenderHasIt) {
    // The walk moves the figure: its frames differ, so the pictures below say something.
    EXPECT_NE(support::readFile(dir.path("fast/" + frameName(7))), support::readFile(dir.path("fast/" + frameName(13))));
    EXPECT_NE(support::readFile(dir.path("fast/" + frameName(4))), support::readFile(dir.path("fast/" + frameName(7))));
    EXPECT_NE(support::readFile(dir.path("fast/" + frameName(16))), support::readFile(dir.path("fast/" + frameName(4))));
    TakePlayer& player = *bar().player();
    QSlider* scrub = bar().scrub();
    // Into the walk mid-cycle, back into it, before it was switched on, after it froze,
    // at its very start and end, past a whole cycle, and back to the start.
    for (const int ms : {1300, 700, 200, 1800, 1100, 500, 1600, 900, 2000, 400, 1500, 0, 1200}) {
        SCOPED_TRACE(ms);
        scrub->setValue(ms);
        ASSERT_EQ(player.position(), std::int64_t{ms} * 1000000);
        EXPECT_EQ(worldviewer::worldTime(), std::optional<double>(ms / 1000.0));
        EXPECT_TRUE(picture() == support::readFile(dir.path("fast/" + frameName(ms / 100))));
    }
}

TEST_F(WalkTransport, PauseHoldsTheWalkStillAndPlayShowsTheRendersPictureAtEachTime) {
    TakePlayer& player = *bar().player();
    // Paused in the walk (tried again when a loaded machine let it play on past 1.6 s,
    // where the walk froze), the picture holds over many frames.
    std::int64_t pausedAt = 0;
    for (int attempt = 0; attempt < 5 && !(pausedAt > 700000000 && pausedAt < 1600000000); ++attempt) {
        bar().scrub()->setValue(600);
        bar().button("play")->click();
        ASSERT_TRUE(player.playing());
        ASSERT_TRUE(waitFor([&] { return player.position() > 700000000; }));
        bar().button("play")->click();
        ASSERT_EQ(player.state(), TakePlayer::State::paused);
        pausedAt = player.position();
    }
    ASSERT_LT(pausedAt, 1600000000);
    std::vector<std::int64_t> shots{pausedAt};
    std::vector<std::string> seen{picture()};
    const QImage first = viewerOf("m").view->grab().toImage();
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(100);  // frames of the desktop pass meanwhile
        EXPECT_TRUE(picture() == seen.front()) << i;
    }
    EXPECT_TRUE(viewerOf("m").view->grab().toImage() == first) << "the window shows it still too";
    EXPECT_EQ(worldviewer::worldTime(), std::optional<double>(static_cast<double>(pausedAt) / 1e9));
    // Play goes on from there: what the viewer shows at the scene time it stands at.
    bar().button("play")->click();
    for (const std::int64_t after : {pausedAt + 100000000, pausedAt + 300000000, pausedAt + 500000000}) {
        ASSERT_TRUE(waitFor([&] { return player.position() > after || !player.playing(); }));
        if (!player.playing()) break;  // a loaded machine's stall reached the end
        const std::optional<double> at = worldviewer::worldTime();
        ASSERT_TRUE(at);
        shots.push_back(std::llround(*at * 1e9));
        seen.push_back(picture());
    }
    player.pause();
    ASSERT_GE(shots.size(), 2u);
    EXPECT_LT(shots.front(), shots.back());
    // The render of the walk has the same pictures at those times.
    std::string output;
    const std::string script = dir.write("shots.session", walkScript(shots, dir.path("")));
    ASSERT_EQ(runProgram(hostProgram() + " run " + script + " 2>&1", &output), 0) << output;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(shots[i]);
        EXPECT_TRUE(seen[i] == support::readFile(dir.path("shot" + std::to_string(i) + ".png")));
    }
    // Stopped, or played to its end, the scene is the host's clock's again.
    bar().button("stop")->click();
    EXPECT_FALSE(worldviewer::worldTime());
    bar().scrub()->setValue(1900);
    EXPECT_TRUE(worldviewer::worldTime());
    bar().button("play")->click();
    ASSERT_TRUE(waitFor([&] { return !player.playing(); }));
    EXPECT_EQ(player.position(), walkLength);
    EXPECT_FALSE(worldviewer::worldTime());
}

}  // namespace
