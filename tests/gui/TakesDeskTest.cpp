// Takes on the desktop as a person uses them: the Record button, the take's timeline
// (its lanes clicked to choose the joints of a layer), and File > Export motion… into a
// BVH file that three.js's BVHLoader reads (when node and the web tests' packages are there).
#include "GuiSupport.h"

#include "host/desktop/DesktopPanel.h"
#include "host/desktop/DesktopTransport.h"
#include "host/desktop/TakesDesk.h"
#include "host/desktop/TimelineView.h"
#include "host/desktop/Undo.h"
#include "host/takes/Overdub.h"
#include "host/takes/Player.h"
#include "host/takes/Recording.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QUndoStack>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <regex>
#include <unistd.h>
#include <filesystem>
#include <iostream>
#include <set>

using namespace guitest;

namespace {

HostSession& session() { return support::session(); }
QWidget* mainWidget() { return afxqt::widgetOf(session().mainWindow().m_hWnd); }

std::vector<std::string> sceneCalls(const std::vector<std::string>& lines) {
    std::vector<std::string> calls;
    for (const std::string& line : lines)
        if (line.rfind("set_rotation ", 0) == 0 || line.rfind("set_enabled ", 0) == 0) calls.push_back(line);
    return calls;
}
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A slider of the robot's panel moved, and the value delivered (the panel sends its moves
// on a timer).
void slide(int input, int value) {
    hostWindow().panel().slider(input)->setValue(value);
    EXPECT_TRUE(waitFor([&] {
        for (const auto& [i, v] : session().lastValues("robot"))
            if (i == input && v == value) return true;
        return false;
    }));
}

class DesktopTakesTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (!haveDesktop()) return;
        fresh();
        hostWindow().start(robotWorld());
        takes = std::make_unique<DesktopTakes>(session(), hostWindow(), hostProgram());
    }
    void TearDown() override {
        takes.reset();
        if (haveDesktop()) {
            for (const std::string& name : session().network().moduleNames())
                if (HWND w = session().windowOf(name); w && afxdriver::windowVisible(w)) afxdriver::command(w, IDCANCEL);
            fresh();
        }
        DesktopTest::TearDown();
    }
    static void fresh() { newNetworkDiscarding(); }
    std::unique_ptr<DesktopTakes> takes;
};

TEST_F(DesktopTakesTest, RecordOnTheDesktopMakesATakeThatReplaysIntoTheSameSceneCalls) {
    support::TempDir dir;
    // By default beside the world the network was made for (it has no file yet).
    EXPECT_EQ(std::filesystem::path(takes->takesFolder()), std::filesystem::path(robotWorld()).parent_path());
    // A live run's network (the window has no file of its own): beside it.
    takes->setNetworkFile(dir.path("live.net"));
    EXPECT_EQ(std::filesystem::path(takes->takesFolder()), std::filesystem::path(dir.path("live.net")).parent_path());
    takes->setTakesFolder(dir.path(""));
    QPushButton* record = takes->recordButton();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isVisible());
    EXPECT_EQ(record->text().toStdString(), "● Record");
    support::takeTrace();
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(takes->takes().recording());
    const std::string take = takes->takes().path();
    EXPECT_EQ(std::filesystem::path(take).parent_path(), std::filesystem::path(dir.path("x")).parent_path());
    EXPECT_EQ(record->text().toStdString(), "■ Stop");
    EXPECT_EQ(takes->lengthLabel()->text().toStdString(), "0:00.0  " + std::filesystem::path(take).filename().string());

    // The panel's sliders and a behaviour, with scene time passing between.
    slide(6, 50000);
    support::run("advance 0.25");
    slide(4, 20000);
    session().send("robot", 18, 1);
    support::run("advance 0.4");
    slide(6, 60000);
    support::run("advance 0.6");
    takes->tick();
    EXPECT_EQ(takes->lengthLabel()->text().toStdString().substr(0, 6), "0:01.2");
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_FALSE(takes->takes().recording());
    const std::vector<std::string> during = sceneCalls(support::takeTrace());
    ASSERT_EQ(during.size(), 4u);
    slide(6, 100);  // after the take: not in it
    // Shown at once: its lanes and its mark.
    EXPECT_EQ(takes->currentTake(), take);
    EXPECT_EQ(takes->timeline().lanes().size(), 2u);
    ASSERT_EQ(takes->timeline().marks().size(), 1u);
    EXPECT_EQ(takes->timeline().marks()[0].label, "behavior 2 on");
    EXPECT_EQ(takes->timeline().length(), 1250000000);

    std::string output;
    ASSERT_EQ(runProgram("'" + hostProgram() + "' run --trace '" + take + "'", &output), 0) << output;
    EXPECT_EQ(sceneCalls(linesOf(output)), during);
}

// A walk: hips, shoulders, an elbow and the neck swinging at 50 values a second, the
// walk behaviour switched on at 0.42 s and the wave at 2.02 s; the right arm still after
// 1.5 s. The robot's figure is "robot", as the desktop makes it for its world.
std::string walkTake() {
    std::string text = "# A walk.\ntake\nnew robot\nopen robot\npick robot " + robotWorld() + "\n";
    const char* joints[] = {"robot_left_hip", "robot_right_hip", "robot_left_shoulder", "robot_right_shoulder",
                            "robot_left_elbow", "robot_neck"};
    for (int k = 0; k < 150; ++k) {
        text += "advance 0.020000\n";
        for (int j = 0; j < 6; ++j) {
            if (j == 3 && k > 75) continue;
            text += std::string("send robot ") + joints[j] + " " +
                    std::to_string(32768 + static_cast<int>(9000 * std::sin(k * 0.2 + j * 1.3))) + "\n";
        }
        if (k == 20) text += "send robot behavior_2 1\n";
        if (k == 100) text += "send robot behavior_4 1\n";
    }
    return text + "advance 0.5\n";
}

// The lines of a take but its `advance`s, its sends to the inputs named, and its comments.
std::vector<std::string> otherLines(const std::string& text, const std::set<std::string>& inputs) {
    std::vector<std::string> kept;
    for (const std::string& line : linesOf(text)) {
        if (line.rfind("advance ", 0) == 0 || line.rfind("#", 0) == 0) continue;
        if (line.rfind("send ", 0) == 0 && inputs.count(splitWords(line)[2])) continue;
        kept.push_back(line);
    }
    return kept;
}

TEST_F(DesktopTakesTest, TheTimelineShowsALaneAJointAndAClickChoosesTheJointsOfTheNextLayer) {
    support::TempDir dir;
    const std::string take = dir.path("walk.session");
    support::writeFile(take, walkTake());
    takes->showTake(take);
    TimelineView& view = takes->timeline();
    ASSERT_EQ(view.lanes().size(), 6u);
    EXPECT_EQ(view.lanes()[2].label, "robot left shoulder");
    EXPECT_EQ(view.lanes()[2].joint, (TimelineView::Joint{"robot", 4}));
    ASSERT_EQ(view.lanes()[3].moved.size(), 1u);
    EXPECT_EQ(view.lanes()[3].moved[0], (std::pair<std::int64_t, std::int64_t>{20000000, 1520000000}));
    ASSERT_EQ(view.marks().size(), 2u);
    EXPECT_EQ(view.marks()[0].label, "behavior 2 on");
    EXPECT_EQ(view.marks()[0].at, 420000000);
    EXPECT_EQ(view.marks()[1].label, "behavior 4 on");
    EXPECT_EQ(view.length(), 3500000000);

    // A click on a lane chooses its joint; Ctrl+click adds one; a click alone again just it.
    mainWidget()->resize(900, 760);
    ASSERT_TRUE(waitFor([&] { return view.isVisible() && view.width() > 400; }));
    int told = 0;
    view.onSelect([&] { ++told; });
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, view.laneRect(2).center());
    EXPECT_EQ(view.selected(), (std::set<TimelineView::Joint>{{"robot", 4}}));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, view.laneRect(4).center());
    EXPECT_EQ(view.selected(), (std::set<TimelineView::Joint>{{"robot", 4}, {"robot", 6}}));
    EXPECT_EQ(told, 2);
    view.setPlayhead(1200000000);
    // The picture: the lanes, the marks, the playhead, two lanes chosen.
    QImage picture;
    screenshot(mainWidget(), "takes-timeline", &picture);
    const QImage lanes = view.grab().toImage();
    const QRgb bar = lanes.pixel(view.laneRect(0).center().x(), view.laneRect(0).center().y());
    EXPECT_EQ(qBlue(bar), 179) << "a bar where the hip moved";
    const int late = view.laneRect(3).left() + 150 + static_cast<int>((view.width() - 156) * 3.0 / 3.5);
    EXPECT_NE(lanes.pixel(late, view.laneRect(3).center().y()), bar) << "no bar where the right arm stood still";
}

TEST_F(DesktopTakesTest, ExportMotionWritesTheTakeAsBvhThatAnotherReaderReads) {
    support::TempDir dir;
    const std::string take = dir.path("take.session");
    support::writeFile(take, "take\nnew robot\nopen robot\npick robot " + robotWorld() +
                                 "\nsend robot robot_left_shoulder 45000\nadvance 0.5\nsend robot robot_left_elbow 60000\n"
                                 "advance 0.5\n");
    takes->showTake(take);
    QAction* exporting = takes->exportAction();
    ASSERT_NE(exporting, nullptr);
    QMenu* file = mainWidget()->findChild<QMenu*>("fileMenu");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->actions().contains(exporting));
    EXPECT_EQ(exporting->text().toStdString(), "E&xport motion…");
    // The take offered is the current one; then the BVH file, named after it; then the
    // frames a second, the run's own 25 offered.
    std::vector<std::string> asked;
    const auto ask = [&](QFileDialog* d) {
        asked.push_back(d->objectName().toStdString() + " " + d->selectedFiles().value(0).toStdString());
    };
    std::unique_ptr<Answer> second, third;
    double offered = 0;
    auto first = Answer::when<QFileDialog>([&](QFileDialog* d) {
        ask(d);
        second = Answer::when<QFileDialog>([&](QFileDialog* next) {
            ask(next);
            third = Answer::when<QInputDialog>([&](QInputDialog* fps) {
                asked.push_back(fps->objectName().toStdString());
                offered = fps->doubleValue();
                fps->setDoubleValue(10);
                fps->accept();
            });
            typeIntoFileDialog(next, dir.path("motion.bvh"));
        });
        static_cast<QDialog*>(d)->accept();
    });
    exporting->trigger();
    ASSERT_TRUE(waitFor([&] { return asked.size() == 3 && !shownWidget<QFileDialog>() && !shownWidget<QInputDialog>(); }));
    EXPECT_EQ(asked[0], "exportTakeDialog " + take);
    EXPECT_EQ(asked[1], "exportMotionDialog " + dir.path("take.bvh"));
    EXPECT_EQ(asked[2], "exportFpsDialog");
    EXPECT_EQ(offered, 25);
    const std::string bvh = support::readFile(dir.path("motion.bvh"));
    ASSERT_EQ(bvh.rfind("HIERARCHY\n", 0), 0u) << bvh.substr(0, 200);
    // At the rate asked: its frame time, a frame each 1/N s of the take (the elbow's value
    // at 0.5 s first in frame N/2), and the same bytes as the command line's export.
    struct Rate {
        double fps;
        std::string file, frameTime;
        int frames;
        std::vector<int> changes;  // the frames that differ from the one before
    } rates[] = {{10, dir.path("motion.bvh"), "0.1", 11, {5}}, {3, dir.path("three.bvh"), "0.333333", 4, {2}}};
    EXPECT_TRUE(takes->exportMotion(take, rates[1].file, rates[1].fps));
    for (const Rate& rate : rates) {
        SCOPED_TRACE(rate.fps);
        const std::string written = support::readFile(rate.file);
        const std::size_t motion = written.find("MOTION\n");
        ASSERT_NE(motion, std::string::npos);
        std::vector<std::string> lines = linesOf(written.substr(motion));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], "Frames: " + std::to_string(rate.frames));
        EXPECT_EQ(lines[2].substr(0, 12), "Frame Time: ");
        EXPECT_EQ(lines[2].substr(12, rate.frameTime.size()), rate.frameTime) << lines[2];
        EXPECT_NEAR(std::stod(lines[2].substr(12)), 1 / rate.fps, 1e-6);
        ASSERT_EQ(lines.size(), 3u + rate.frames);
        std::vector<int> changes;
        for (int k = 1; k < rate.frames; ++k)
            if (lines[3 + k] != lines[2 + k]) changes.push_back(k);
        EXPECT_EQ(changes, rate.changes);
        std::string output;
        const std::string cli = rate.file + ".cli.bvh";
        ASSERT_EQ(runProgram("'" + hostProgram() + "' run '" + take + "' --bvh '" + cli + "' --fps " +
                                 std::to_string(static_cast<int>(rate.fps)) + " --quiet",
                             &output),
                  0)
            << output;
        EXPECT_TRUE(support::readFile(cli) == written);
    }
    // The dialog offers the rate last given there; cancelled, nothing is written.
    offered = 0;
    std::unique_ptr<Answer> fileAgain, fpsAgain;
    auto takeAgain = Answer::when<QFileDialog>([&](QFileDialog* d) {
        fileAgain = Answer::when<QFileDialog>([&](QFileDialog* next) {
            fpsAgain = Answer::when<QInputDialog>([&](QInputDialog* fps) {
                offered = fps->doubleValue();
                fps->reject();
            });
            typeIntoFileDialog(next, dir.path("cancelled.bvh"));
        });
        static_cast<QDialog*>(d)->accept();
    });
    exporting->trigger();
    ASSERT_TRUE(waitFor([&] { return offered > 0 && !shownWidget<QInputDialog>(); }));
    EXPECT_EQ(offered, 10);
    EXPECT_FALSE(std::filesystem::exists(dir.path("cancelled.bvh")));
    const std::string reader = std::string(MARIONETTE_SOURCE_DIR) + "/tests/web/readbvh.mjs";
    if (onPath("node") && std::filesystem::exists(std::string(MARIONETTE_SOURCE_DIR) + "/tests/web/node_modules/three")) {
        std::string read;
        ASSERT_EQ(runProgram("node '" + reader + "' '" + dir.path("motion.bvh") + "'", &read), 0) << read;
        EXPECT_NE(read.find("[\"l_shoulder\",\"spine\"]"), std::string::npos) << read;
        EXPECT_NE(read.find("\"frames\":11"), std::string::npos) << read;
    }

    // A take that is not one: said, nothing written.
    support::writeFile(dir.path("bad.session"), "take\nsend robot\n");
    std::string said;
    auto failure = Answer::when<QMessageBox>([&](QMessageBox* box) {
        said = box->informativeText().toStdString();
        box->accept();
    });
    EXPECT_FALSE(takes->exportMotion(dir.path("bad.session"), dir.path("bad.bvh")));
    EXPECT_TRUE(failure->done());
    EXPECT_NE(said.find("bad.session:2"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(dir.path("bad.bvh")));
}

// Layers over the walk as it plays on the transport: the left arm, chosen in the
// timeline, follows the sliders from 1 s to 2 s; then the neck, as the hand touches it.
// Each layer is one step of Edit > Undo.
TEST_F(DesktopTakesTest, ALayerOfTheLeftArmOverAWalkKeepsEveryOtherLineAndIsUndone) {
    support::TempDir dir;
    const std::string take = dir.path("walk.session"), walk = walkTake();
    support::writeFile(take, walk);
    double clock = 0;
    TakePlayer player(session(), take, std::cerr, [&clock] { return clock; });
    takes->setPlayer([&player] { return &player; });
    takes->showTake(take);
    TimelineView& view = takes->timeline();
    mainWidget()->resize(900, 760);
    ASSERT_TRUE(waitFor([&] { return view.isVisible() && view.width() > 400; }));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, view.laneRect(2).center());
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, view.laneRect(4).center());
    ASSERT_EQ(view.selected(), (std::set<TimelineView::Joint>{{"robot", 4}, {"robot", 6}}));

    player.play();
    clock = 1.0;
    player.tick();
    QPushButton* layer = takes->layerButton();
    ASSERT_TRUE(layer->isEnabled());
    QTest::mouseClick(layer, Qt::LeftButton);
    ASSERT_TRUE(takes->layering());
    EXPECT_EQ(layer->text().toStdString(), "■ Stop layer");
    support::takeTrace();
    std::vector<std::pair<int, int>> hand;
    for (int k = 0; k < 10; ++k) {
        clock = 1.0 + 0.1 * k + 0.05;
        player.tick();
        slide(4, 40000 + 500 * k);
        slide(6, 60000 - 700 * k);
        hand.push_back({4, 40000 + 500 * k});
        hand.push_back({6, 60000 - 700 * k});
    }
    // Meanwhile the take gives the arm nothing: the figure follows the hand alone.
    int shoulder = 0;
    for (const std::string& line : support::takeTrace()) shoulder += line.rfind("set_rotation l_shoulder ", 0) == 0;
    EXPECT_EQ(shoulder, 10);
    clock = 2.0;
    player.tick();
    takes->tick();
    QTest::mouseClick(layer, Qt::LeftButton);
    EXPECT_FALSE(takes->layering());
    EXPECT_EQ(takes->layerStatus()->text().toStdString(), "1 layers kept");

    const std::string layered = support::readFile(take);
    const std::set<std::string> arm{"robot_left_shoulder", "robot_left_elbow"};
    EXPECT_EQ(otherLines(layered, arm), otherLines(walk, arm));
    EXPECT_NE(layered.find("\n# Layered by the desktop: robot_left_shoulder, robot_left_elbow from 0:01.000 to 0:02.000.\n"),
              std::string::npos);
    // The arm: the walk's outside the span, the hand's inside, in their order.
    std::vector<std::pair<int, int>> inSpan;
    for (const TakeLanes::Lane& lane : takeLanes(layered).lanes) {
        if (!arm.count(lane.input)) continue;
        for (std::size_t i = 0; i < lane.times.size(); ++i)
            if (lane.times[i] >= 1000000000 && lane.times[i] < 2000000000)
                inSpan.push_back({lane.input == "robot_left_shoulder" ? 4 : 6, lane.values[i]});
    }
    std::vector<std::pair<int, int>> shoulderFirst = hand;
    std::stable_sort(shoulderFirst.begin(), shoulderFirst.end(), [](auto& a, auto& b) { return a.first < b.first; });
    EXPECT_EQ(inSpan, shoulderFirst);
    // It replays: every other joint's scene calls as the walk's.
    const auto replay = [&](const std::string& file) {
        std::string output;
        EXPECT_EQ(runProgram("'" + hostProgram() + "' run --trace '" + file + "'", &output), 0) << output;
        std::vector<std::string> calls;
        for (const std::string& call : sceneCalls(linesOf(output)))
            if (call.find(" l_shoulder ") == std::string::npos && call.find(" l_elbow ") == std::string::npos)
                calls.push_back(call);
        return calls;
    };
    support::writeFile(dir.path("walk-before.session"), walk);
    EXPECT_EQ(replay(take), replay(dir.path("walk-before.session")));

    // A second layer: every joint the hand touches (the neck), from 0.2 s to 0.8 s.
    takes->layerJoints()->setCurrentIndex(1);
    player.seek(200000000);
    clock = 3.0;
    player.play();
    QTest::mouseClick(layer, Qt::LeftButton);
    clock = 3.3;
    player.tick();
    slide(2, 12345);
    clock = 3.6;
    player.tick();
    QTest::mouseClick(layer, Qt::LeftButton);
    const std::string twice = support::readFile(take);
    EXPECT_NE(twice.find("\nsend robot robot_neck 12345\n"), std::string::npos);
    EXPECT_EQ(otherLines(twice, {"robot_left_shoulder", "robot_left_elbow", "robot_neck"}),
              otherLines(layered, {"robot_left_shoulder", "robot_left_elbow", "robot_neck"}));
    EXPECT_EQ(takes->timeline().lanes().size(), 6u);

    // Edit > Undo takes the layers back one at a time; Redo puts them again.
    DesktopUndo& undo = hostWindow().undo();
    EXPECT_EQ(undo.stack().undoText().toStdString(), "Layer 2 of walk.session");
    undo.undo();
    EXPECT_EQ(support::readFile(take), layered);
    undo.undo();
    EXPECT_EQ(support::readFile(take), walk);
    undo.redo();
    EXPECT_EQ(support::readFile(take), layered);
    // The player plays what the file holds now.
    EXPECT_EQ(player.timeline().values(), TakeTimeline(layered).values());
    takes->setPlayer({});
}

// The same on the window's own transport, in real time: the take opened as the desktop
// program opens one, played with its Play button, a layer of the left arm recorded over it.
TEST_F(DesktopTakesTest, ALayerOverTheTakePlayingOnTheWindowsTransport) {
    support::TempDir dir;
    const std::string take = dir.path("walk.session"), walk = walkTake();
    support::writeFile(take, walk);
    {
        auto discard = Answer::when<QMessageBox>([](QMessageBox* box) {
            if (box->objectName() == "unsavedChanges") box->button(QMessageBox::Discard)->click();
        });
        hostWindow().start(take);
    }
    TakePlayer* player = hostWindow().transport().player();
    ASSERT_NE(player, nullptr);
    takes->tick();
    EXPECT_EQ(takes->currentTake(), take) << "the transport's take on the timeline";
    TimelineView& view = takes->timeline();
    mainWidget()->resize(900, 900);
    ASSERT_TRUE(waitFor([&] { return view.isVisible() && view.width() > 400 && view.lanes().size() == 6; }));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, view.laneRect(2).center());
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, view.laneRect(4).center());
    hostWindow().transport().button("play")->click();
    ASSERT_TRUE(waitFor([&] { return player->position() > 300000000; }));
    QTest::mouseClick(takes->layerButton(), Qt::LeftButton);
    ASSERT_TRUE(takes->layering());
    const std::int64_t from = player->position();
    for (int k = 0; k < 5; ++k) {
        slide(4, 41000 + k);
        slide(6, 61000 + k);
    }
    // The window as it layers: the transport playing, the arm chosen, the layer's row.
    screenshot(mainWidget(), "takes-layer");
    // (The take's end ends the layer by itself on a slow machine.)
    waitFor([&] { return player->position() > from + 400000000 || !takes->layering(); });
    if (takes->layering()) QTest::mouseClick(takes->layerButton(), Qt::LeftButton);
    EXPECT_FALSE(takes->layering());
    const std::string layered = support::readFile(take);
    const std::set<std::string> arm{"robot_left_shoulder", "robot_left_elbow"};
    EXPECT_EQ(otherLines(layered, arm), otherLines(walk, arm));
    for (int k = 0; k < 5; ++k) {
        EXPECT_NE(layered.find("\nsend robot robot_left_shoulder " + std::to_string(41000 + k) + "\n"), std::string::npos);
        EXPECT_NE(layered.find("\nsend robot robot_left_elbow " + std::to_string(61000 + k) + "\n"), std::string::npos);
    }
    EXPECT_EQ(player->timeline().values(), TakeTimeline(layered).values()) << "the transport plays the layered take";
    hostWindow().undo().undo();
    EXPECT_EQ(support::readFile(take), walk);
    hostWindow().transport().button("stop")->click();
}

TEST_F(DesktopTakesTest, ALayerWithNothingToLayerOverSaysWhy) {
    std::string said;
    auto answer = Answer::when<QMessageBox>([&](QMessageBox* box) {
        said = box->text().toStdString();
        box->accept();
    });
    takes->setPlayer([] { return static_cast<TakePlayer*>(nullptr); });
    EXPECT_FALSE(takes->layerButton()->isEnabled());
    takes->layerButton()->setEnabled(true);
    QTest::mouseClick(takes->layerButton(), Qt::LeftButton);
    EXPECT_TRUE(answer->done());
    EXPECT_EQ(said, "No take is open to layer over.");
    EXPECT_FALSE(takes->layering());
    takes->setPlayer({});
}

// File > Trim take…: the take on the transport, its range offered as the part to keep,
// written beside it as the command line's trim writes it, then opened to be played.
TEST_F(DesktopTakesTest, TrimTakeWritesThePartAsTheCommandLineDoesAndOpensIt) {
    support::TempDir dir;
    const std::string take = dir.path("take.session");
    support::writeFile(take, "take\nnew robot\nopen robot\npick robot " + robotWorld() +
                                 "\nadvance 0.35\nsend robot robot_body 40000\nadvance 0.4\nsend robot robot_neck 1000\n"
                                 "advance 0.4\nsend robot robot_left_elbow 50000\nadvance 0.35\n");
    const auto discarding = [] {
        return Answer::when<QMessageBox>([](QMessageBox* box) {
            if (box->objectName() == "unsavedChanges") box->button(QMessageBox::Discard)->click();
        });
    };
    {
        auto discard = discarding();
        hostWindow().start(take);
    }
    TakePlayer* player = hostWindow().transport().player();
    ASSERT_NE(player, nullptr);
    player->setRange(500000000, 1200000000);
    QAction* trimming = takes->trimAction();
    ASSERT_NE(trimming, nullptr);
    EXPECT_TRUE(mainWidget()->findChild<QMenu*>("fileMenu")->actions().contains(trimming));
    EXPECT_EQ(trimming->text().toStdString(), "T&rim take…");

    // Through the three dialogs: the take, the part (the range offered), the new take's file.
    std::vector<std::string> asked;
    std::unique_ptr<Answer> span, out, discard;
    const auto trim = [&](double from, double to, const std::string& file) {
        asked.clear();
        auto first = Answer::when<QFileDialog>([&, from, to, file](QFileDialog* d) {
            asked.push_back(d->objectName().toStdString() + " " + d->selectedFiles().value(0).toStdString());
            span = Answer::when<QDialog>([&, from, to, file](QDialog* part) {
                auto* start = part->findChild<QDoubleSpinBox*>("trimStart");
                auto* end = part->findChild<QDoubleSpinBox*>("trimEnd");
                if (!start || !end) return part->reject();
                asked.push_back(part->objectName().toStdString() + " " + start->text().toStdString() + " " +
                                end->text().toStdString());
                out = Answer::when<QFileDialog>([&, file](QFileDialog* next) {
                    asked.push_back(next->objectName().toStdString() + " " + next->selectedFiles().value(0).toStdString());
                    discard = discarding();
                    typeIntoFileDialog(next, file);
                });
                start->setValue(from);
                end->setValue(to);
                part->accept();
            });
            static_cast<QDialog*>(d)->accept();
        });
        trimming->trigger();
        return waitFor([&] { return !shownWidget<QDialog>(); });
    };
    ASSERT_TRUE(trim(0.5, 1.2, dir.path("part.session")));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], "trimTakeDialog " + take);
    EXPECT_EQ(asked[1], "trimDialog 0.500 s 1.200 s");
    EXPECT_EQ(asked[2], "trimOutDialog " + dir.path("take-trimmed.session"));
    std::string output;
    ASSERT_EQ(runProgram("'" + hostProgram() + "' trim '" + take + "' --start 0.5 --end 1.2 -o '" + dir.path("cli.session") + "'",
                         &output),
              0)
        << output;
    std::string expected = support::readFile(dir.path("cli.session"));
    const std::string by = "# Trimmed by marionette-host trim from";
    ASSERT_NE(expected.find(by), std::string::npos);
    expected.replace(expected.find(by), by.size(), "# Trimmed by the desktop from");
    EXPECT_EQ(support::readFile(dir.path("part.session")), expected);
    // Opened on the transport, stopped at its start: 0.7 s long.
    player = hostWindow().transport().player();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->path(), dir.path("part.session"));
    EXPECT_EQ(player->length(), 700000000);

    // To the take's end: "its end", as the command line says it.
    ASSERT_TRUE(trim(0.2, 0.7, dir.path("tail.session")));
    EXPECT_EQ(asked[1], "trimDialog 0.000 s 0.700 s") << "the whole of the part now on the transport";
    EXPECT_NE(support::readFile(dir.path("tail.session")).find("from part.session, 0.2 s to its end.\n"), std::string::npos);
    EXPECT_EQ(hostWindow().transport().player()->length(), 500000000);

    // A part that ends before it starts, and a take that is not one: said, nothing written.
    std::string said;
    auto refused = Answer::when<QMessageBox>([&](QMessageBox* box) {
        said = box->text().toStdString() + " " + box->informativeText().toStdString();
        box->accept();
    });
    auto first = Answer::when<QFileDialog>([&](QFileDialog* d) {
        span = Answer::when<QDialog>([&](QDialog* part) {
            part->findChild<QDoubleSpinBox*>("trimStart")->setValue(0.4);
            part->findChild<QDoubleSpinBox*>("trimEnd")->setValue(0.3);
            part->accept();
        });
        static_cast<QDialog*>(d)->accept();
    });
    trimming->trigger();
    ASSERT_TRUE(waitFor([&] { return !said.empty() && !shownWidget<QDialog>(); }));
    EXPECT_EQ(said, "The take was not trimmed. The part to keep ends after it starts: give a later end.");
    support::writeFile(dir.path("bad.session"), "take\nsend robot\n");
    said.clear();
    auto badTake = Answer::when<QFileDialog>([&](QFileDialog* d) { typeIntoFileDialog(d, dir.path("bad.session")); });
    refused = Answer::when<QMessageBox>([&](QMessageBox* box) {
        said = box->informativeText().toStdString();
        box->accept();
    });
    trimming->trigger();
    ASSERT_TRUE(waitFor([&] { return !said.empty() && !shownWidget<QDialog>(); }));
    EXPECT_NE(said.find("bad.session:2"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(dir.path("bad-trimmed.session")));
    hostWindow().transport().button("stop")->click();
}

// The real program's window (`desktop walk.session`, its menus and its takes' rows as a
// person has them), under this display: a hand's clicks and a Shift+drag made by the X
// server's test input (xdotool) seek on the timeline's ruler, set the range on the scrub
// bar and switch the loop on; then its picture, with the viewer's figure beside it; then
// one while a layer records over the walk as it plays.
// Where its widgets are is read from this program's own window with the same takes, at
// the same size: the two lay out alike.
TEST_F(DesktopTakesTest, TheRealProgramsWindowShowsTheRangeOnTheBarAndTheTimeline) {
    if (!onPath("xdotool")) GTEST_SKIP() << "no xdotool";
    support::TempDir dir;
    const std::string take = dir.path("walk.session");
    support::writeFile(take, walkTake());
    {
        auto discard = Answer::when<QMessageBox>([](QMessageBox* box) {
            if (box->objectName() == "unsavedChanges") box->button(QMessageBox::Discard)->click();
        });
        hostWindow().start(take);
    }
    takes->tick();
    const QSize mainSize(820, 900), viewerSize(420, 900);
    QWidget* main = mainWidget();
    main->windowHandle()->resize(mainSize);
    TimelineView& view = takes->timeline();
    TransportBar& bar = hostWindow().transport();
    ASSERT_TRUE(waitFor([&] { return main->size() == mainSize && view.lanes().size() == 6 && view.isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return bar.scrub()->isVisible() && bar.scrub()->mapTo(main, QPoint(0, 0)).y() > mainSize.height() / 2; }));
    const auto inMain = [&](QWidget* widget, QPoint at) { return widget->mapTo(main, at); };
    const QPoint rangeFrom = inMain(bar.scrub(), bar.scrubPoint(1000000000)),
                 rangeTo = inMain(bar.scrub(), bar.scrubPoint(2500000000)),
                 loop = inMain(bar.button("loop"), bar.button("loop")->rect().center()),
                 ruler = inMain(&view, QPoint(view.xOf(1800000000), view.laneRect(0).top() - 30)),
                 shoulder = inMain(&view, QPoint(60, view.laneRect(2).center().y())),
                 elbow = inMain(&view, QPoint(60, view.laneRect(4).center().y())),
                 play = inMain(bar.button("play"), bar.button("play")->rect().center()),
                 layer = inMain(takes->layerButton(), takes->layerButton()->rect().center());
    QSlider* leftShoulder = hostWindow().panel().slider(4);
    ASSERT_NE(leftShoulder, nullptr);
    const QRect shoulderSlider(inMain(leftShoulder, QPoint(0, 0)), leftShoulder->size());
    const auto slider = [&](double part) {
        return QPoint(shoulderSlider.left() + static_cast<int>(part * shoulderSlider.width()), shoulderSlider.center().y());
    };
    const Viewer twin = viewerOf("robot");
    ASSERT_NE(twin.view, nullptr);
    const int pathField = twin.view->mapTo(twin.widget, QPoint(0, 0)).y();
    afxdriver::command(twin.window, IDCANCEL);  // closed: only the real program's viewer shows
    ASSERT_TRUE(waitFor([&] { return !twin.widget->isVisible(); }));
    // This program's window hidden meanwhile: only the real program's show.
    main->hide();
    const std::unique_ptr<QWidget, void (*)(QWidget*)> back(main, [](QWidget* w) { w->show(); });
    ASSERT_TRUE(waitFor([&] { return !main->isVisible(); }));
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QString::fromStdString(hostProgram()), {"desktop", QString::fromStdString(take)});
    ASSERT_TRUE(program.waitForStarted());
    // Ended however the test ends.
    const std::unique_ptr<QProcess, void (*)(QProcess*)> ending(&program, [](QProcess* p) {
        p->terminate();
        if (!p->waitForFinished(5000)) p->kill();
        p->waitForFinished(5000);
    });
    const auto xdo = [](const std::string& arguments) {
        std::string output;
        runProgram("timeout 20 xdotool " + arguments, &output);
        return output;
    };
    // Its two windows, once each is shown with its own title.
    const auto window = [&](const std::string& name) {
        const std::string found = xdo("search --onlyvisible --name '" + name + "'");
        return found.find('\n') == found.size() - 1 ? found.substr(0, found.size() - 1) : std::string();
    };
    std::string mainId, viewerId;
    ASSERT_TRUE(waitFor([&] {
        mainId = window(" - Marionette host$"), viewerId = window("^3D Viewer$");
        return !mainId.empty() && !viewerId.empty() && mainId != viewerId;
    }, 20000)) << program.readAll().toStdString() << xdo("search --onlyvisible --name '.' getwindowname %@");
    const QPoint corner(0, 0), viewerCorner(mainSize.width() + 8, 0);
    xdo("windowsize " + mainId + " " + std::to_string(mainSize.width()) + " " + std::to_string(mainSize.height()) +
        " windowmove " + mainId + " 0 0 windowraise " + mainId);
    xdo("windowsize " + viewerId + " " + std::to_string(viewerSize.width()) + " " + std::to_string(viewerSize.height()) +
        " windowmove " + viewerId + " " + std::to_string(viewerCorner.x()) + " 0 windowraise " + viewerId);
    const auto geometry = [&](const std::string& id) { return xdo("getwindowgeometry --shell " + id); };
    ASSERT_TRUE(waitFor([&] {
        return geometry(mainId).find("X=0\nY=0\nWIDTH=820\nHEIGHT=900\n") != std::string::npos &&
               geometry(viewerId).find("WIDTH=420\nHEIGHT=900\n") != std::string::npos;
    }, 10000)) << geometry(mainId) << geometry(viewerId);
    const auto at = [&](QPoint p) { return std::to_string(corner.x() + p.x()) + " " + std::to_string(corner.y() + p.y()); };
    // The hand: the ruler at 1.8 s, two lanes chosen, the range 1.0 – 2.5 s by Shift+drag, Loop.
    const auto screen = [&] { return QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, mainSize.width(), mainSize.height()).toImage(); };
    const auto red = [](QRgb c) { return qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 60; };
    // Ready: the figure drawn in its viewer (the yellow of its chest in the middle), the timeline at its start.
    const auto figure = [&] {
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, viewerCorner.x(), pathField, viewerSize.width(), viewerSize.height() - pathField)
                                 .toImage();
        for (int y = 0; y < shown.height(); y += 2)
            for (int x = shown.width() / 2 - 30; x < shown.width() / 2 + 30; x += 2) {
                const QRgb c = shown.pixel(x, y);
                if (qRed(c) > 200 && qGreen(c) > 180 && qBlue(c) < 80) return true;
            }
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return figure() && !red(screen().pixel(ruler)); }, 20000)) << "the program ready, at its start";

    xdo("mousemove " + at(ruler) + " click 1");
    xdo("mousemove " + at(shoulder) + " click 1 keydown ctrl mousemove " + at(elbow) + " click 1 keyup ctrl");
    xdo("mousemove " + at(rangeFrom) + " keydown shift mousedown 1 mousemove " + at((rangeFrom + rangeTo) / 2) +
        " mousemove " + at(rangeTo) + " mouseup 1 keyup shift");
    xdo("mousemove " + at(loop) + " click 1 mousemove 0 0");
    // Seen on the screen: the playhead at 1.8 s on the ruler, the range's ends on the bar.
    EXPECT_TRUE(waitFor([&] {
        const QImage shown = screen();
        // The playhead at the time of the column clicked, a pixel or two to its left.
        const bool playhead = red(shown.pixel(ruler)) || red(shown.pixel(ruler - QPoint(1, 0))) ||
                              red(shown.pixel(ruler - QPoint(2, 0)));
        return playhead && red(shown.pixel(rangeFrom)) && red(shown.pixel(rangeTo)) &&
               !red(shown.pixel(rangeTo + QPoint(30, 0)));
    }, 10000)) << "the playhead and the range the hand set\n" << [&] {
        const QImage shown = screen();
        std::ostringstream said;
        for (const QPoint p : {ruler, rangeFrom, rangeTo, rangeTo + QPoint(30, 0)})
            said << p.x() << "," << p.y() << ": " << std::hex << shown.pixel(p) << std::dec << "\n";
        return said.str();
    }()
               << xdo("search --onlyvisible --name '.' getwindowname %@ getwindowgeometry --shell %@");
    // Drawn out: two pictures alike, a frame apart.
    QImage before;
    EXPECT_TRUE(waitFor([&] {
        const QImage now = screen();
        const bool same = now == before;
        before = now;
        return same;
    }, 10000));
    // The window and the viewer's figure beside it; its path field (this machine's folders) left out.
    const auto shoot = [&](const std::string& name) {
        QImage picture(mainSize.width() + 8 + viewerSize.width(), mainSize.height(), QImage::Format_RGB32);
        picture.fill(main->palette().color(QPalette::Window));
        {
            QPainter paint(&picture);
            paint.drawImage(0, 0, screen());
            paint.drawImage(viewerCorner.x(), 0,
                            QGuiApplication::primaryScreen()
                                ->grabWindow(0, viewerCorner.x(), pathField, viewerSize.width(), viewerSize.height() - pathField)
                                .toImage());
        }
        const std::string path = screenshotFolder() + "/" + name + ".png";
        EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
        std::printf("screenshot: %s\n", path.c_str());
    };
    shoot("desktop-transport");
    // Then a layer of the two lanes chosen, over the walk as it plays on from 1.8 s (the loop
    // off): the left shoulder's slider moved by the hand (the middle button sets a slider
    // where it is pressed), the picture taken while it records.
    xdo("mousemove " + at(loop) + " click 1 mousemove " + at(play) + " click 1 mousemove " + at(layer) + " click 1");
    std::string hand = "mousemove " + at(slider(0.55)) + " mousedown 2";
    for (const double part : {0.6, 0.65, 0.7, 0.75, 0.8}) hand += " sleep 0.05 mousemove " + at(slider(part));
    xdo(hand + " mouseup 2 mousemove 0 0");
    shoot("desktop-layering");
    hostWindow().transport().button("stop")->click();
}

}  // namespace
