// The desktop program as a person uses it: a world or a network from the command line,
// the panel's sliders, buttons and keys, the File and Figure menus, saving, and values
// that other programs send moving the sliders. Screenshots go to the folder that
// guitest::screenshotFolder() names.
#include "support/Files.h"
#include "GuiSupport.h"

#include "host/desktop/DesktopHand.h"
#include "host/desktop/DesktopPanel.h"
#include "host/desktop/Undo.h"
#include "host/osc/LiveOsc.h"
#include "platform/host/JHost.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QUndoStack>
#include <QWindow>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <lo/lo.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace guitest;

namespace {

// Drives the desktop host through real widgets and compares what reaches the figures with what the
// session's own commands give. Input flows from a slider, button or key through the panel to the
// session, and the trace records each value that arrives; a value from outside takes the opposite
// way and moves the slider. The tests share one session and one main window, so the fixture throws
// the network away before and after each test. Slider values wait for the next frame, so a test
// waits until the panel has settled before it reads the trace. The last tests run the host as a
// separate process.
const std::string robot = robotWorld();
HostSession& session() { return support::session(); }
FigurePanel& panel() { return hostWindow().panel(); }
QWidget* mainWidget() { return afxqt::widgetOf(session().mainWindow().m_hWnd); }

using support::readFile;

// The trace lines that name a node, and all of them.
std::vector<std::string> linesFor(const std::vector<std::string>& trace, const std::string& node) {
    std::vector<std::string> found;
    for (const std::string& line : trace)
        if (line.find(" " + node + " ") != std::string::npos) found.push_back(line);
    return found;
}

// What a session's `send` prints for a value: the panel must print the same.
std::string sendTrace(const std::string& module, int input, int value) {
    // takeTrace hands over the lines gathered so far and empties the list, so this call drops what
    // earlier steps left.
    support::takeTrace();
    session().send(module, input, value);
    const auto trace = support::takeTrace();
    return trace.empty() ? std::string() : trace.back();
}

QPushButton* button(const char* name) { return panel().findChild<QPushButton*>(name); }

// The handle's place depends on the style and the current value, so the style is asked with the
// options the slider has now. The point is stale once the slider has moved; ask again before the
// next press.
QPoint handleCentre(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_All;
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// A move with the left button held, which a slider takes as a drag. It is delivered at once,
// without running the event loop, so a series of moves can fall within one frame.
void mouseMove(QWidget* widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// A File or Figure command as a person gives it: a click on the menu's line (the menus'
// shortcuts are pressed elsewhere).
void trigger(const char* name) {
    QAction* action = hostWindow().action(name);
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_NE(action, nullptr) << name;
    ASSERT_TRUE(action->isEnabled()) << name;
    action->trigger();
}

// The host's main window active and focused, as a person has it before pressing keys.
void activateMain() {
    QWidget* main = mainWidget();
    main->windowHandle()->requestActivate();
    // The window system activates a window in its own time, and shortcuts need the active window,
    // so wait for it.
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == main; }, 5000));
}

// An empty network, the last test's changes thrown away.
void freshNetwork() {
    // The answer is set up before the command, because the box is modal and trigger() doesn't
    // return until it is closed. With nothing unsaved no box comes and the answer goes unused.
    auto answer = Answer::when<QMessageBox>([](QMessageBox* box) {
        if (box->objectName() == "unsavedChanges") box->button(QMessageBox::Discard)->click();
    });
    trigger("newNetwork");
    hostWindow().refresh();
}

class DesktopProgram : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // Without a desktop there is no main window to work on, so the fixture leaves it alone
        // here and in TearDown.
        if (!haveDesktop()) return;
        freshNetwork();
    }
    void TearDown() override {
        if (haveDesktop()) {
            // Viewer windows still on the screen are closed first, while their modules exist to be
            // looked up by name.
            for (const std::string& name : session().network().moduleNames())
                if (HWND w = session().windowOf(name); w && afxdriver::windowVisible(w))
                    afxdriver::command(w, IDCANCEL);
            freshNetwork();
        }
        DesktopTest::TearDown();
    }
    // The desktop program started with the example world, as `desktop robot.wrl` does.
    Viewer startWithRobot() {
        hostWindow().start(robot);
        Viewer v = viewerOf("robot");
        EXPECT_NE(v.widget, nullptr);
        if (v.widget) {
            EXPECT_TRUE(waitFor([&] { return v.widget->isVisible(); }));
        }
        EXPECT_EQ(panel().module(), "robot");
        return v;
    }
};

constexpr int leftElbow = 6;  // examples/robot/robot.xml

TEST_F(DesktopProgram, TheExampleWorldFromTheCommandLineGetsAFigureWhoseSlidersTurnIt) {
    const Viewer v = startWithRobot();
    ASSERT_NE(v.widget, nullptr);
    QListWidget* list = hostWindow().list();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().toStdString(), "robot  (robot.wrl)");
    EXPECT_EQ(mainWidget()->windowTitle().toStdString(), "robot.wrl - Marionette host")
        << "the world it was made for, until it is saved";

    // One slider a joint, labelled as its input, 0 to 65535, resting at the joint's angle 0.
    for (int i = 0; i < 16; ++i) {
        QSlider* slider = panel().slider(i);
        ASSERT_NE(slider, nullptr) << i;
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 65535);
        auto* label = panel().findChild<QLabel*>(QString("label %1").arg(i));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromStdString(support::label(session().module("robot"), i)));
        EXPECT_EQ(panel().valueText(i), "not sent") << i;
    }
    EXPECT_EQ(panel().slider(16), nullptr) << "freeze is a button";
    QSlider* elbow = panel().slider(leftElbow);
    EXPECT_EQ(elbow->value(), 65535) << "swing \"+\": angle 0 at 65535";

    // A drag of the left elbow's slider: many moves within one frame deliver one value,
    // the last; it prints what a `send` of it prints, and the figure on the screen moves.
    const QImage rest = grabbed(v.view);
    support::takeTrace();
    QPoint at = handleCentre(elbow);
    QTest::mousePress(elbow, Qt::LeftButton, Qt::NoModifier, at);
    for (int step = 1; step <= 20; ++step) mouseMove(elbow, at - QPoint(step * 4, 0));
    ASSERT_TRUE(elbow->isSliderDown());
    const int dragged = elbow->value();
    EXPECT_LT(dragged, 65535);
    EXPECT_TRUE(support::takeTrace().empty()) << "nothing before the frame";
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    auto trace = support::takeTrace();
    ASSERT_EQ(linesFor(trace, "l_elbow").size(), 1u) << "one value a frame";
    EXPECT_EQ(trace.size(), 1u);
    const std::string delivered = trace.front();
    QTest::mouseRelease(elbow, Qt::LeftButton, Qt::NoModifier, at - QPoint(80, 0));
    EXPECT_EQ(sendTrace("robot", leftElbow, dragged), delivered) << "the same line as send";

    // A slow drag, with the frames going by: still at most one value an input a frame.
    support::takeTrace();
    QElapsedTimer clock;
    clock.start();
    at = handleCentre(elbow);
    QTest::mousePress(elbow, Qt::LeftButton, Qt::NoModifier, at);
    for (int step = 1; step <= 40; ++step) {
        mouseMove(elbow, at - QPoint(step * 3, 0));
        QTest::qWait(5);
    }
    QTest::mouseRelease(elbow, Qt::LeftButton, Qt::NoModifier, at - QPoint(120, 0));
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    const double frames = clock.elapsed() / (1000.0 / afxqt::framesPerSecond);
    trace = support::takeTrace();
    EXPECT_GE(trace.size(), 1u);
    EXPECT_LE(static_cast<double>(linesFor(trace, "l_elbow").size()), frames + 2);
    EXPECT_EQ(trace.back(), sendTrace("robot", leftElbow, elbow->value())) << "the last one wins";

    const QImage posed = grabbed(v.view);
    EXPECT_GT(differing(posed, rest), 100) << "the forearm moved";
    EXPECT_LT(differing(posed, controlPicture(v.viewWindow, v.view->width(), v.view->height())), 20)
        << "what is on the screen is the control's picture of the same state";

    // The value and the angle it gives, from the window's offset and divisor.
    const int value = elbow->value();
    const double degrees = static_cast<float>((value - 65535) / 20871.337890625) * 180.0 / M_PI;
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    EXPECT_EQ(panel().valueText(leftElbow), QString("%1  %2°").arg(value).arg(degrees, 0, 'f', 1));
}

TEST_F(DesktopProgram, KeysStepByDegreesAndHomeRests) {
    startWithRobot();
    QSlider* body = panel().slider(0);  // swing "*": 32768 is angle 0, the wide divisor
    ASSERT_NE(body, nullptr);
    body->setFocus();
    // One degree is 182.1 steps of the wide divisor.
    struct Case {
        Qt::Key key;
        const char* shows;
    } cases[] = {
        {Qt::Key_Right, "32950  1.0°"},     {Qt::Key_Up, "33132  2.0°"},    {Qt::Key_PageUp, "34953  12.0°"},
        {Qt::Key_Left, "34771  11.0°"},     {Qt::Key_Home, "32768  0.0°"},  {Qt::Key_PageDown, "30947  -10.0°"},
        {Qt::Key_Down, "30765  -11.0°"},    {Qt::Key_Home, "32768  0.0°"},
    };
    for (const Case& c : cases) {
        support::takeTrace();
        QTest::keyClick(body, c.key);
        ASSERT_TRUE(waitFor([] { return panel().settled(); }));
        EXPECT_EQ(panel().valueText(0).toStdString(), c.shows) << c.shows;
        // One key press gives one value, even though the slider and its text both change.
        EXPECT_EQ(linesFor(support::takeTrace(), "hip").size(), 1u) << c.shows;
    }
}

TEST_F(DesktopProgram, BehaviourButtonsFreezeAndRestSendWhatASessionSends) {
    startWithRobot();
    JModuleObj& m = session().module("robot");
    const int freeze = session().inputIndex(m, "freeze");
    const int walk = session().inputIndex(m, "behavior 2");
    QPushButton* freezeButton = button(("input " + std::to_string(freeze)).c_str());
    QPushButton* walkButton = button(("input " + std::to_string(walk)).c_str());
    ASSERT_NE(freezeButton, nullptr);
    ASSERT_NE(walkButton, nullptr);
    EXPECT_EQ(freezeButton->text(), "freeze");
    EXPECT_EQ(walkButton->text(), "behavior 2");

    support::takeTrace();
    QTest::mouseClick(walkButton, Qt::LeftButton);
    const auto walking = support::takeTrace();
    MarionetteViewerState state{};
    ASSERT_TRUE(support::inspector().viewer(&m, &state));
    EXPECT_TRUE(state.behaviourActive[1]) << "behaviour 1 of hb_behavior_0...";
    QTest::mouseClick(freezeButton, Qt::LeftButton);
    const auto frozen = support::takeTrace();
    ASSERT_TRUE(support::inspector().viewer(&m, &state));
    EXPECT_FALSE(state.behaviourActive[1]);
    // The same lines as the session's sends of 1.
    support::run("send robot \"behavior 2\" 1");
    EXPECT_EQ(support::takeTrace(), walking);
    support::run("send robot freeze 1");
    EXPECT_EQ(support::takeTrace(), frozen);

    // Rest: the behaviours stop (the freeze a session sends), then every bound joint its
    // angle 0, and the hands let go. The running behaviour's button shows it until then.
    QTest::mouseClick(walkButton, Qt::LeftButton);
    EXPECT_TRUE(walkButton->isChecked());
    EXPECT_FALSE(freezeButton->isCheckable());
    support::run("send robot \"robot left shoulder\" 45291");
    support::takeTrace();
    QTest::mouseClick(button("rest"), Qt::LeftButton);
    auto rested = support::takeTrace();
    ASSERT_EQ(rested.size(), frozen.size() + 17) << "freeze, 16 joints, the release";
    EXPECT_EQ(std::vector<std::string>(rested.begin(), rested.begin() + frozen.size()), frozen);
    EXPECT_EQ(rested.back(), "releaseHands");
    rested.pop_back();
    for (std::size_t i = frozen.size(); i < rested.size(); ++i) {
        EXPECT_EQ(rested[i].rfind("set_rotation ", 0), 0u) << rested[i];
        EXPECT_EQ(rested[i].substr(rested[i].size() - 2), " 0") << rested[i];
    }
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    EXPECT_EQ(panel().slider(4)->value(), 32768) << "the slider follows";
    EXPECT_FALSE(walkButton->isChecked());
    support::run("send robot \"behavior 2\" 1");  // from anywhere: the panel shows it
    EXPECT_TRUE(waitFor([&] { return walkButton->isChecked(); }));
    support::run("send robot freeze 1");
}

// Pixels of a region of a picture, to compare.
QImage region(const QImage& picture, QRect where) { return picture.copy(where); }

// A shoulder held by hand while the figure walks: the arm stays up, frame after frame,
// while the legs go on walking; Rest stops the walk and stands the figure at rest.
TEST_F(DesktopProgram, AShoulderHeldByHandStaysUpWhileTheFigureWalksAndRestStopsTheWalk) {
    const worldviewer::Hands before = worldviewer::hands();
    worldviewer::setHands({true, 0});  // what `desktop` starts with
    const Viewer v = startWithRobot();
    JModuleObj& m = session().module("robot");
    const QRect arm(175, 30, 55, 60), legs(130, 120, 60, 90);  // of a 320 x 240 picture
    const auto picture = [&] { return controlPicture(v.viewWindow, 320, 240); };
    const QImage atRest = picture();
    QTest::mouseClick(button(("input " + std::to_string(session().inputIndex(m, "behavior 2"))).c_str()),
                      Qt::LeftButton);
    panel().slider(4)->setValue(57261);  // the left shoulder, raised by hand
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    std::vector<QImage> frames;
    for (int i = 0; i < 5; ++i) {
        session().advance(0.15);
        frames.push_back(picture());
    }
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(region(frames[i], arm), region(frames[0], arm)) << "frame " << i << ": the arm holds";
        EXPECT_GT(differing(region(frames[i], legs), region(frames[i - 1], legs)), 100) << "frame " << i << ": walking";
    }
    EXPECT_GT(differing(region(frames[0], arm), region(atRest, arm)), 300) << "the arm is up";

    // Rest: the walk stops, and the figure stands at rest from then on.
    QTest::mouseClick(button("rest"), Qt::LeftButton);
    MarionetteViewerState state{};
    ASSERT_TRUE(support::inspector().viewer(&m, &state));
    EXPECT_FALSE(state.behaviourActive[1]);
    for (int i = 0; i < 3; ++i) {
        session().advance(0.15);
        EXPECT_LT(differing(picture(), atRest), 20) << "at rest, " << i;
    }

    // With the hands off (as a session's default), the walk takes the arm down again.
    worldviewer::setHands({false, 0});
    support::run("send robot \"behavior 2\" 1");
    support::run("send robot 4 57261");
    session().advance(0.3);
    EXPECT_GT(differing(region(picture(), arm), region(frames[0], arm)), 300);
    support::run("send robot freeze 1");
    worldviewer::setHands(before);
}

TEST_F(DesktopProgram, ANewFigurePicksAWorldAndThePanelGetsItsJoints) {
    std::string asked;
    // Set up before the command, since the dialog blocks inside it until it is accepted.
    auto answer = Answer::when<QInputDialog>([&](QInputDialog* d) {
        asked = d->labelText().toStdString();
        d->setTextValue("walker");
        d->accept();
    });
    trigger("newFigure");
    ASSERT_TRUE(answer->done());
    EXPECT_EQ(asked, "Name of the new figure:");
    ASSERT_NE(session().network().module("walker"), nullptr);
    EXPECT_EQ(panel().module(), "walker") << "the new figure is chosen";
    // A figure without a world has no joints, so the panel shows a hint in place of sliders.
    EXPECT_EQ(panel().slider(0), nullptr);
    EXPECT_NE(panel().findChild<QLabel*>("hint"), nullptr);
    EXPECT_NE(mainWidget()->windowTitle().indexOf("New network*"), -1) << "changed";

    // A name that is taken is refused, and the dialog asked again (then cancelled).
    std::vector<std::string> boxes;
    int asks = 0;
    // Input dialogs and message boxes alternate within a single command, so a repeating timer
    // answers whichever is on the screen. It keeps firing because a modal dialog runs an event
    // loop of its own.
    QTimer responder;
    QObject::connect(&responder, &QTimer::timeout, [&] {
        // The message box is looked for first, as it has to be closed before the name can be asked
        // again.
        if (auto* b = shownWidget<QMessageBox>()) {
            boxes.push_back(b->informativeText().toStdString());
            b->accept();
        } else if (auto* d = shownWidget<QInputDialog>()) {
            // The first request gets the taken name and the second is cancelled, which ends the
            // command; hence exactly one box and two requests.
            if (asks++ == 0) {
                d->setTextValue("walker");
                d->accept();
            } else {
                d->reject();
            }
        }
    });
    responder.start(50);
    trigger("newFigure");
    responder.stop();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "There is a module named 'walker' already.");
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(session().network().moduleNames().size(), 1u);

    trigger("openViewer");
    const Viewer v = viewerOf("walker");
    ASSERT_NE(v.widget, nullptr);
    // The file dialog is opened from this window, so it has to be visible and active first.
    ASSERT_TRUE(waitFor([&] { return v.widget->isVisible() && v.widget->isActiveWindow(); }));
    ASSERT_TRUE(pickInDialog(v, robot));
    // Slider 15 belongs to the last joint, so once it exists the whole set does.
    ASSERT_TRUE(waitFor([] { return panel().slider(15) != nullptr; }, 5000)) << "the panel follows the pick";
    EXPECT_EQ(panel().slider(16), nullptr);
    EXPECT_NE(button("rest"), nullptr);
    EXPECT_TRUE(button("rest")->isEnabled());
    EXPECT_TRUE(waitFor([] { return hostWindow().list()->item(0)->text() == "walker  (robot.wrl)"; }))
        << hostWindow().list()->item(0)->text().toStdString();

    // Delete takes the figure, its viewer out of sight.
    trigger("deleteFigure");
    // The module is gone, while the viewer's widget can still be asked and must be hidden.
    EXPECT_EQ(session().network().module("walker"), nullptr);
    EXPECT_FALSE(v.widget->isVisible());
    EXPECT_EQ(hostWindow().list()->count(), 0);
    EXPECT_EQ(panel().slider(0), nullptr);
}

TEST_F(DesktopProgram, SaveAsQuitAndStartAgainGiveTheSameFiguresAndWorlds) {
    support::TempDir dir;
    startWithRobot();
    support::run("new second");
    support::run("open second");
    const std::string figure = support::fixture("worlds/figure.wrl");
    support::run("pick second " + figure);
    hostWindow().refresh();
    EXPECT_TRUE(hostWindow().changed());

    // Save as, in the real dialog, the name typed without its extension.
    const std::string saved = dir.path("two.net");
    auto answer = Answer::when<QFileDialog>([&](QFileDialog* d) {
        typeIntoFileDialog(d, dir.path("two"));
    });
    trigger("saveAs");
    ASSERT_TRUE(answer->done());
    EXPECT_EQ(hostWindow().networkFile(), saved);
    EXPECT_FALSE(hostWindow().changed());
    EXPECT_EQ(mainWidget()->windowTitle().toStdString(), "two.net - Marionette host");
    ASSERT_TRUE(std::filesystem::exists(saved));

    // Quit with nothing unsaved asks nothing. A change, and Ctrl+Q asks; Cancel stays.
    const int quits = quitRequests();
    trigger("quit");
    EXPECT_EQ(quitRequests(), quits + 1);
    support::run("new third");
    hostWindow().refresh();
    EXPECT_EQ(mainWidget()->windowTitle().toStdString(), "two.net* - Marionette host");
    std::string question;
    auto cancel = Answer::when<QMessageBox>([&](QMessageBox* b) {
        question = b->text().toStdString();
        b->button(QMessageBox::Cancel)->click();
    });
    activateMain();
    QTest::keyClick(hostWindow().list(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(cancel->done());
    EXPECT_EQ(question, "The network has changes that are not saved.");
    EXPECT_EQ(quitRequests(), quits + 1);
    auto discard = Answer::when<QMessageBox>([](QMessageBox* b) { b->button(QMessageBox::Discard)->click(); });
    trigger("quit");
    ASSERT_TRUE(discard->done());
    EXPECT_EQ(quitRequests(), quits + 2);

    // `desktop two.net` again: the same figures with the same world paths.
    hostWindow().start(saved);
    EXPECT_EQ(hostWindow().networkFile(), saved);
    EXPECT_FALSE(hostWindow().changed());
    EXPECT_EQ(session().network().moduleNames(), (std::vector<std::string>{"robot", "second"}));
    EXPECT_STREQ(support::stateOf(session().module("robot")).humanoidPath, robot.c_str());
    EXPECT_STREQ(support::stateOf(session().module("second")).humanoidPath, figure.c_str());
    EXPECT_EQ(hostWindow().list()->count(), 2);

    // Read back, each figure's viewer is open with its world picked, its joints bound.
    for (const char* name : {"robot", "second"}) {
        const Viewer v = viewerOf(name);
        ASSERT_NE(v.widget, nullptr) << name;
        EXPECT_TRUE(waitFor([&] { return v.widget->isVisible(); })) << name;
    }
    hostWindow().list()->setCurrentRow(0);
    ASSERT_EQ(panel().module(), "robot");
    ASSERT_NE(panel().slider(4), nullptr);
    EXPECT_EQ(panel().valueText(4), "not sent") << "bound; nothing was sent before the save";
    EXPECT_TRUE(button("rest")->isEnabled());
}

TEST_F(DesktopProgram, ASavedPoseComesBackDrawnWithItsSlidersAndTheDialogInTheWorldsFolder) {
    support::TempDir dir;
    const Viewer first = startWithRobot();
    const QImage atRest = grabbed(first.view);
    constexpr int leftShoulder = 4, head = 3;
    // Posed by hand: the shoulder dragged there, the head ten degrees down by keys.
    panel().slider(leftShoulder)->setValue(57261);
    panel().slider(head)->setFocus();
    QTest::keyClick(panel().slider(head), Qt::Key_PageDown);
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    const int headValue = panel().slider(head)->value();
    const QString headText = panel().valueText(head);
    ASSERT_TRUE(headText.endsWith("-10.0°")) << headText.toStdString();
    ASSERT_TRUE(waitFor([&] { return differing(grabbed(first.view), atRest) > 100; }));
    const QImage posed = grabbed(first.view);
    const std::string saved = dir.path("mypose.net");
    ASSERT_TRUE(hostWindow().saveTo(saved));
    EXPECT_NE(readFile(saved).find("value integer 57261"), std::string::npos);

    // `desktop mypose.net`, in a fresh network: the values go again, through the
    // delivery point (the trace shows them), once the world is picked.
    freshNetwork();
    support::takeTrace();
    hostWindow().start(saved);
    const auto trace = support::takeTrace();
    ASSERT_FALSE(linesFor(trace, "l_shoulder").empty());
    support::takeTrace();
    session().send("robot", leftShoulder, 57261);
    EXPECT_EQ(linesFor(trace, "l_shoulder").back(), support::takeTrace().back()) << "as a send gives it";
    ASSERT_FALSE(linesFor(trace, "skull").empty());
    const Viewer again = viewerOf("robot");
    ASSERT_NE(again.widget, nullptr);
    ASSERT_TRUE(waitFor([&] { return again.widget->isVisible(); }));
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    EXPECT_EQ(panel().slider(leftShoulder)->value(), 57261);
    EXPECT_TRUE(panel().valueText(leftShoulder).startsWith("57261  ")) << panel().valueText(leftShoulder).toStdString();
    EXPECT_EQ(panel().slider(head)->value(), headValue);
    EXPECT_EQ(panel().valueText(head), headText);
    EXPECT_FALSE(hostWindow().changed()) << "coming back is no change";
    EXPECT_EQ(mainWidget()->windowTitle().toStdString(), "mypose.net - Marionette host");
    ASSERT_TRUE(waitFor([&] { return differing(grabbed(again.view), posed) < 20; }))
        << "drawn posed, as it was saved";

    // The viewer's file dialog opens in the folder of the figure's world.
    QString folder;
    auto answer = Answer::when<QFileDialog>([&](QFileDialog* d) {
        folder = d->directory().absolutePath();
        d->reject();
    });
    QTest::mouseClick(again.open, Qt::LeftButton);
    ASSERT_TRUE(answer->done());
    EXPECT_EQ(folder.toStdString(), std::filesystem::path(robot).parent_path().string());
}

TEST_F(DesktopProgram, APoseKeptByItsButtonIsRecalledFromTheListAndSavedWithTheNetwork) {
    support::TempDir dir;
    startWithRobot();
    panel().slider(4)->setValue(57261);
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    auto named = Answer::when<QInputDialog>([](QInputDialog* d) {
        d->setTextValue("wave");
        d->accept();
    });
    QTest::mouseClick(panel().findChild<QPushButton*>("keepPose"), Qt::LeftButton);
    ASSERT_TRUE(named->done());
    panel().follow();
    auto* list = panel().findChild<QComboBox*>("poses");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->itemText(0).toStdString(), "wave");
    EXPECT_EQ(panel().slider(4)->value(), 57261) << "keeping a pose moves nothing";

    QTest::mouseClick(button("rest"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([] { return panel().settled() && panel().slider(4)->value() == 32768; }));
    support::takeTrace();
    QTest::mouseClick(panel().findChild<QPushButton*>("recallPose"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([] { return panel().settled() && panel().slider(4)->value() == 57261; }));
    EXPECT_EQ(support::takeTrace().size(), 16u) << "every bound joint, as the session's pose";

    // Saved and opened again: the pose is there, and recalls the same.
    ASSERT_TRUE(hostWindow().saveTo(dir.path("posed.net")));
    freshNetwork();
    hostWindow().start(dir.path("posed.net"));
    list = panel().findChild<QComboBox*>("poses");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 1);
}

// The world's own viewpoints beside the figure; the camera chosen is saved with the
// network and the viewer looks from there again once it is opened.
TEST_F(DesktopProgram, AViewpointChosenFromTheListIsWhereTheViewerLooksFromAndIsSaved) {
    support::TempDir dir;
    startWithRobot();
    const auto picture = [] {
        const ComRef<IWorldImage> image(session().worldImage("robot"));
        std::vector<std::uint8_t> rgba;
        EXPECT_TRUE(image && image->Render(160, 120, &rgba) == S_OK);
        return rgba;
    };
    const auto front = picture();
    auto* views = panel().findChild<QComboBox*>("viewpoints");
    ASSERT_NE(views, nullptr);
    ASSERT_EQ(views->count(), 2);
    EXPECT_EQ(views->itemText(0).toStdString(), "Front");
    EXPECT_EQ(views->itemText(1).toStdString(), "Side");
    views->setCurrentIndex(1);
    emit views->activated(1);
    const auto side = picture();
    ASSERT_NE(side, front);

    ASSERT_TRUE(hostWindow().saveTo(dir.path("side.net")));
    EXPECT_EQ(support::readFile(dir.path("side.net")).rfind("marionette-network 3\n", 0), 0u);
    freshNetwork();
    hostWindow().start(dir.path("side.net"));
    ASSERT_TRUE(waitFor([&] { return viewerOf("robot").widget && viewerOf("robot").widget->isVisible(); }));
    EXPECT_EQ(picture(), side) << "seen from the side, as it was saved";
}

TEST_F(DesktopProgram, AClosedViewerComesBackByTheMenuADoubleClickAndEnter) {
    const Viewer v = startWithRobot();
    ASSERT_NE(v.widget, nullptr);
    const auto closeIt = [&] {
        afxdriver::command(v.window, IDCANCEL);  // Escape, or the close box
        ASSERT_TRUE(waitFor([&] { return !v.widget->isVisible(); }));
    };
    closeIt();
    trigger("openViewer");
    EXPECT_TRUE(waitFor([&] { return v.widget->isVisible(); })) << "Figure > Open viewer";
    closeIt();
    doubleClick("robot");
    EXPECT_TRUE(waitFor([&] { return v.widget->isVisible(); })) << "a double click";
    closeIt();
    activateMain();
    hostWindow().list()->setFocus();
    QTest::keyClick(hostWindow().list(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return v.widget->isVisible(); })) << "Enter";
    EXPECT_EQ(viewerOf("robot").window, v.window) << "the same window, shown again";
    // A session's `open` is the module's own: it leaves a closed window closed.
    closeIt();
    support::run("open robot");
    QTest::qWait(50);
    EXPECT_FALSE(v.widget->isVisible());
}

TEST_F(DesktopProgram, EveryShortcutTheMenusShowIsOneTheyHave) {
    for (const char* name : {"newNetwork", "openNetwork", "save", "saveAs", "quit", "undo", "redo", "renameFigure"}) {
        QAction* action = hostWindow().action(name);
        ASSERT_NE(action, nullptr) << name;
        EXPECT_FALSE(action->shortcut().isEmpty()) << name;
    }
    EXPECT_EQ(hostWindow().action("saveAs")->shortcut().toString().toStdString(), "Ctrl+Shift+S");
    EXPECT_EQ(hostWindow().action("undo")->shortcut().toString().toStdString(), "Ctrl+Z");
    EXPECT_EQ(hostWindow().action("redo")->shortcut().toString().toStdString(), "Ctrl+Shift+Z");
    EXPECT_EQ(hostWindow().action("renameFigure")->shortcut().toString().toStdString(), "F2");
    // Pressed, Ctrl+Shift+S asks where to save.
    bool asked = false;
    auto answer = Answer::when<QFileDialog>([&](QFileDialog* d) {
        asked = d->objectName() == "saveNetworkDialog";
        d->reject();
    });
    activateMain();
    QTest::keyClick(hostWindow().list(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(answer->done());
    EXPECT_TRUE(asked);
}

TEST_F(DesktopProgram, ADamagedNetworkIsRefusedWithItsLineAndTheOneOpenStays) {
    support::TempDir dir;
    dir.write("bad.net", "marionette-network 1\nmodule \"x\" Marionette\n  x number ten\n");
    const Viewer v = startWithRobot();
    ASSERT_NE(v.widget, nullptr);
    std::string what, why;
    // Both answers have to be ready before the command: the file dialog and then the message box
    // come up while it runs.
    auto dialog = Answer::when<QFileDialog>([&](QFileDialog* d) { typeIntoFileDialog(d, dir.path("bad.net")); });
    auto box = Answer::when<QMessageBox>([&](QMessageBox* b) {
        what = b->text().toStdString();
        why = b->informativeText().toStdString();
        b->accept();
    });
    trigger("openNetwork");
    ASSERT_TRUE(dialog->done());
    ASSERT_TRUE(box->done());
    EXPECT_EQ(what, "The network could not be read.");
    EXPECT_EQ(why.rfind(dir.path("bad.net") + ":3", 0), 0u) << why;
    EXPECT_EQ(session().network().moduleNames(), std::vector<std::string>{"robot"});
    EXPECT_TRUE(v.widget->isVisible()) << "its viewer stays";
    // The open network came from a world on the command line, so it has no file, and the refused
    // one must not become it.
    EXPECT_EQ(hostWindow().networkFile(), "");
}

// Permission checks that a root test process would pass by: the folder's mode decides.
class WithoutOverride {
public:
    WithoutOverride() {
        // Version 3 of the capability interface splits the sets over two 32-bit halves, hence the
        // arrays of two. The process number 0 in the header means the calling thread.
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective set is lowered. The permitted set keeps both capabilities, which is
        // what lets the destructor raise them again. Their bits lie in the first half.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutOverride() {
        // Nothing is put back unless the lowering worked, since otherwise nothing was changed.
        if (active_) syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

TEST_F(DesktopProgram, ASaveIntoAReadOnlyFolderSaysWhyAndLeavesTheOldFile) {
    support::TempDir dir;
    std::filesystem::create_directory(dir.path("locked"));
    const std::string file = dir.path("locked/old.net");
    support::run("new before");
    // Saved through the network itself, while the folder is still writable, to give the later save
    // an old file to leave alone.
    session().network().save(file);
    const std::string old = readFile(file);
    hostWindow().start(file);
    support::run("new after");
    hostWindow().refresh();
    ASSERT_TRUE(hostWindow().changed());

    // Without write permission on the folder no file can be created in it or renamed over another.
    chmod(dir.path("locked").c_str(), 0555);
    std::string what, why;
    {
        // The capabilities are lowered for this block alone; they are back before the folder's
        // mode is changed again.
        WithoutOverride rules;
        auto box = Answer::when<QMessageBox>([&](QMessageBox* b) {
            what = b->text().toStdString();
            why = b->informativeText().toStdString();
            screenshot(b, "save-failed");
            b->accept();
        });
        activateMain();
        QTest::keyClick(hostWindow().list(), Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(box->done());
    }
    // Writable again, so that the temporary folder can be removed at the end.
    chmod(dir.path("locked").c_str(), 0755);
    EXPECT_EQ(what, "The network was not saved.");
    EXPECT_NE(why.find(file), std::string::npos) << why;
    EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
    EXPECT_EQ(readFile(file), old) << "byte for byte";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("locked")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"old.net"}) << "nothing left behind";
    // A save that failed must not count as one: the network stays marked as changed, with the
    // asterisk in the title.
    EXPECT_TRUE(hostWindow().changed());
    EXPECT_EQ(mainWidget()->windowTitle().toStdString(), "old.net* - Marionette host");
}

// A network file its owner made read-only: Save asks first. No keeps it byte for byte;
// yes replaces it, and it stays read-only.
TEST_F(DesktopProgram, SavingOverAReadOnlyFileAsksFirst) {
    support::TempDir dir;
    const std::string file = dir.path("kept.net");
    support::run("new before");
    session().network().save(file);
    const std::string old = readFile(file);
    hostWindow().start(file);
    support::run("new after");
    hostWindow().refresh();
    ASSERT_TRUE(hostWindow().changed());
    chmod(file.c_str(), 0444);
    for (const auto button : {QMessageBox::No, QMessageBox::Yes}) {
        std::string what;
        auto box = Answer::when<QMessageBox>([&](QMessageBox* b) {
            if (b->objectName() != "replaceReadOnly") return;
            what = b->text().toStdString() + " " + b->informativeText().toStdString();
            b->button(button)->click();
        });
        activateMain();
        QTest::keyClick(hostWindow().list(), Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(box->done());
        EXPECT_EQ(what, "'" + file + "' is read-only. Its owner made it read-only. Replace it all the same?");
        if (button == QMessageBox::No) {
            EXPECT_EQ(readFile(file), old) << "byte for byte";
            EXPECT_TRUE(hostWindow().changed());
        }
    }
    EXPECT_NE(readFile(file).find("\"after\""), std::string::npos);
    EXPECT_FALSE(hostWindow().changed());
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(DesktopProgram, AnOscValueMovesTheSliderWithoutAnEcho) {
    startWithRobot();
    // The live run's own reader of OSC, on this session, fed a real datagram.
    UdpListener listener("127.0.0.1", 0, 1 << 16);
    std::stringstream errors;
    // The decoder unpacks the datagram and hands its messages to the router, which sends them on
    // to the session.
    LiveRouter router(session(), errors);
    OscDecoder decoder(router);
    lo_address to = lo_address_new("127.0.0.1", std::to_string(listener.port()).c_str());
    // The address is the module's name and the input's label, with the label's spaces written as
    // underscores.
    ASSERT_GT(lo_send(to, "/robot/robot_left_shoulder", "i", 45291), 0);
    lo_address_free(to);
    ASSERT_TRUE(listener.wait(5000));
    std::vector<std::uint8_t> packet(65536);
    const long size = listener.receive(packet.data(), packet.size());
    ASSERT_GT(size, 0);
    // Emptied just before the packet goes in, so the lines counted below come from this value or
    // from an echo of it.
    support::takeTrace();
    decoder.feed(packet.data(), static_cast<std::size_t>(size));
    EXPECT_EQ(router.counts().delivered, 1u) << errors.str();
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    EXPECT_EQ(panel().slider(4)->value(), 45291);
    EXPECT_TRUE(panel().valueText(4).startsWith("45291  ")) << panel().valueText(4).toStdString();
    // An echo would be held back until a frame like any slider value, so three frames go by before
    // the trace is counted.
    QTest::qWait(3 * 1000 / afxqt::framesPerSecond);
    EXPECT_EQ(support::takeTrace().size(), 1u) << "the slider sent nothing back";
    EXPECT_EQ(panel().pendingValues(), 0);
}

// The real `live --gui`: its main window's panel shows the robot, and a value over OSC
// reaches the figure once; the slider that follows it sends nothing back.
TEST_F(DesktopProgram, TheRealLiveRunsPanelSendsNoEcho) {
    if (!onPath("oscsend")) GTEST_SKIP() << "no oscsend (liblo-tools)";
    support::TempDir dir;
    dir.write("s.session", "new robot\nopen robot\npick robot " + robot + "\nsave robot.net\n");
    std::string output;
    // A first run of the host makes the network file that the live run opens.
    ASSERT_EQ(runProgram(hostProgram() + " run " + dir.path("s.session"), &output), 0) << output;
    const std::string out = dir.path("out"), err = dir.path("err");
    output.clear();
    // The shell starts the live run in the background and waits up to 60 seconds for its listening
    // line, from which sed takes the port. After the value is sent it waits up to 30 seconds for
    // the trace, then one more second in which an echo would show. The interrupt ends the run, and
    // the wait makes sure the output is complete before it is printed.
    runProgram(hostProgram() + " live " + dir.path("robot.net") + " --gui --open --osc-port 0 --trace >" + out +
                   " 2>" + err + " & p=$!; for i in $(seq 600); do grep -q 'listening on' " + err +
                   " && break; sleep 0.1; done; port=$(sed -n 's|.*listening on osc.udp://[^:]*:\\([0-9]*\\)/.*|\\1|p' " +
                   err + "); oscsend 127.0.0.1 $port /robot/robot_left_shoulder i 45291; for i in $(seq 300); do grep -q " +
                   "'set_rotation l_shoulder' " + out + " && break; sleep 0.1; done; sleep 1; kill -INT $p; wait $p; " +
                   "cat " + out + " " + err,
               &output);
    EXPECT_NE(output.find("messages delivered: 1"), std::string::npos) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // A second line for this joint would be the slider sending the value back.
    EXPECT_EQ(linesFor(lines, "l_shoulder").size(), 1u) << output;
}

// The main window with the panel of the posed example robot beside its "3D Viewer", as
// docs/desktop.md shows it.
// A world without its description: the panel says why it has no joints and offers to
// describe the figure; that shows what describe found, writes the file (asking before it
// replaces one) and picks the world again, so the panel gets the joints, bound.
TEST_F(DesktopProgram, AWorldWithoutDescriptionIsDescribedFromThePanel) {
    support::TempDir dir;
    const std::string world = dir.path("puppet.wrl");
    std::filesystem::copy_file(std::string(MARIONETTE_SOURCE_DIR) + "/examples/puppet/puppet.wrl", world);
    hostWindow().start(world);
    ASSERT_EQ(panel().module(), "puppet");
    ASSERT_TRUE(waitFor([] { return panel().findChild<QPushButton*>("describe") != nullptr; }));
    auto* hint = panel().findChild<QLabel*>("hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text().toStdString(),
              "No joints: the world has no description beside it ('puppet.xml'). Describe this figure to "
              "write one from the world's joints.");
    screenshot(mainWidget(), "describe-offer");

    // What describe found, shown before anything is written; cancelled, nothing is.
    std::string shown;
    auto cancel = Answer::when<QDialog>([&](QDialog* d) {
        if (auto* report = d->findChild<QPlainTextEdit*>("report")) shown = report->toPlainText().toStdString();
        d->reject();
    });
    button("describe")->click();
    ASSERT_TRUE(cancel->done());
    EXPECT_NE(shown.find("hanim_l_knee"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"left knee\"  "), std::string::npos) << shown;
    EXPECT_FALSE(std::filesystem::exists(dir.path("puppet.xml")));

    auto write = Answer::when<QDialog>([&](QDialog* d) {
        screenshot(d, "describe-found");
        d->findChild<QPushButton*>("write")->click();
    });
    button("describe")->click();
    ASSERT_TRUE(write->done());
    ASSERT_TRUE(waitFor([] { return panel().slider(17) != nullptr; }));
    const std::string written = readFile(dir.path("puppet.xml"));
    EXPECT_NE(written.find("<defname>hanim_r_wrist</defname>"), std::string::npos) << written;
    for (int i = 0; i < 18; ++i) EXPECT_NE(panel().valueText(i).toStdString().find("not sent"), std::string::npos) << i;
    EXPECT_EQ(support::label(session().module("puppet"), 3), "puppet left knee");
    MarionetteViewerJoint knee{};
    ASSERT_TRUE(support::inspector().viewerJoint(&session().module("puppet"), 3, &knee));
    EXPECT_EQ(knee.bound, 1);
    EXPECT_EQ(knee.offset, 0) << "swing \"-\": a knee bends one way";
    screenshot(mainWidget(), "describe-bound");

    // A description that lists no joint: said so; replacing it is asked first.
    std::ofstream(dir.path("puppet.xml")) << "<?xml version=\"1.0\"?>\n<humanoid>\n</humanoid>\n";
    hostWindow().start(world);
    ASSERT_TRUE(waitFor([] { return panel().findChild<QPushButton*>("describe") != nullptr; }));
    EXPECT_NE(panel().findChild<QLabel*>("hint")->text().toStdString().find("'puppet.xml' lists none"),
              std::string::npos);
    for (const bool replace : {false, true}) {
        std::string asked;
        auto box = Answer::when<QMessageBox>([&](QMessageBox* b) {
            asked = b->text().toStdString();
            b->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        auto found = Answer::when<QDialog>([&](QDialog* d) {
            if (auto* w = d->findChild<QPushButton*>("write")) w->click();
        });
        button("describe")->click();
        ASSERT_TRUE(found->done());
        ASSERT_TRUE(box->done());
        EXPECT_EQ(asked, "'" + dir.path("puppet.xml") + "' is there. Replace it?");
        if (!replace) {
            EXPECT_EQ(readFile(dir.path("puppet.xml")).find("<joint>"), std::string::npos) << "kept";
        }
    }
    EXPECT_EQ(readFile(dir.path("puppet.xml")), written);
    EXPECT_TRUE(waitFor([] { return panel().slider(17) != nullptr; }));
}

// Where a point of the robot is in its viewer (its left forearm unless told), in the
// view's own pixels (null: no picture).
QPoint pixelOf(const Viewer& v, std::array<float, 3> point = {0.24f, 1.01f, 0.04f}) {
    const ComRef<IWorldImage> image(session().worldImage("robot"));
    void* found = nullptr;
    if (!image || FAILED(image->QueryInterface(IID_IWorldTouch, &found))) return {};
    const ComRef<IWorldTouch> touch(static_cast<IWorldTouch*>(found));
    double x = 0, y = 0;
    if (touch->ProjectPoint(point.data(), &x, &y) != S_OK) return {};
    const qreal ratio = v.view->devicePixelRatioF();
    return {static_cast<int>(x / ratio), static_cast<int>(y / ratio)};
}

// A Ctrl drag (with reach, Ctrl+Shift) from at, by 6 times step, in six moves a frame or
// so apart; what meanwhile answers is taken before the release.
QPixmap dragUp(const Viewer& v, QPoint at, const std::function<QPixmap()>& meanwhile = {}, bool reach = false,
               QPoint step = {0, -6}) {
    const Qt::KeyboardModifiers keys = reach ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier;
    QTest::mousePress(v.view, Qt::LeftButton, keys, at);
    for (int n = 1; n <= 6; ++n) {
        QMouseEvent move(QEvent::MouseMove, at + step * n, v.view->mapToGlobal(at + step * n), Qt::NoButton,
                         Qt::LeftButton, keys);
        QApplication::sendEvent(v.view, &move);
        QTest::qWait(50);  // a frame or so: moves reach the figure once a frame
    }
    const QPixmap during = meanwhile ? meanwhile() : QPixmap();
    QTest::mouseRelease(v.view, Qt::LeftButton, keys, at + step * 6);
    QTest::qWait(50);
    return during;
}

// A Ctrl drag on the left forearm in the viewer bends the elbow (the camera stays), the
// joint and its axis are drawn over the picture meanwhile, and the panel's slider follows.
TEST_F(DesktopProgram, ACtrlDragOnTheForearmBendsTheElbowAndShowsTheJointHeld) {
    DesktopHand hand(session());
    const Viewer v = startWithRobot();
    ASSERT_NE(v.view, nullptr);
    // The path field as it reads in a neutral home folder, for the screenshot.
    support::run("type robot /home/ann/marionette/examples/robot/robot.wrl");
    v.widget->windowHandle()->resize(QSize(480, 560));
    QTest::qWait(300);  // frames at the new size: the last picture is what shows
    const QPoint at = pixelOf(v);
    ASSERT_FALSE(at.isNull());
    support::takeTrace();

    const QPixmap during = dragUp(v, at, [&] { return v.widget->grab(); });
    EXPECT_TRUE(during.save(QString::fromStdString(screenshotFolder() + "/desktop-touch.png"), "PNG"));

    const auto trace = support::takeTrace();
    const auto elbow = linesFor(trace, "l_elbow");
    ASSERT_FALSE(elbow.empty()) << "the drag turned the elbow";
    EXPECT_EQ(linesFor(trace, "l_shoulder").size(), 0u) << "and nothing else";
    EXPECT_LE(elbow.size(), 8u) << "at most one value a frame";
    // The panel's slider shows the value the drag gave.
    const int value = FigureTouch(session(), "robot").valueNow(leftElbow);
    EXPECT_LT(value, 65535);
    EXPECT_TRUE(waitFor([&] { return panel().slider(leftElbow) && panel().slider(leftElbow)->value() == value; }));
    // A plain drag still turns the camera, not the figure.
    support::takeTrace();
    QTest::mousePress(v.view, Qt::LeftButton, Qt::NoModifier, at);
    mouseMove(v.view, at + QPoint(40, 0));
    QTest::mouseRelease(v.view, Qt::LeftButton, Qt::NoModifier, at + QPoint(40, 0));
    EXPECT_TRUE(linesFor(support::takeTrace(), "l_elbow").empty());
}

// --- Undo ---

QUndoStack& steps() { return hostWindow().undo().stack(); }
std::string undoText() { return hostWindow().action("undo")->text().toStdString(); }
// Ctrl+Z and Ctrl+Shift+Z pressed in the main window.
void pressUndo(bool redo = false) {
    activateMain();
    QTest::keyClick(hostWindow().list(), Qt::Key_Z, redo ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
}
bool sliderAt(int input, int value) {
    return waitFor([&] { return panel().settled() && panel().slider(input) && panel().slider(input)->value() == value; });
}

// A drag of a slider over many frames is one step; Ctrl+Z gives the joint its value from
// before the drag through the delivery point (one line of trace, as a send prints it), and
// the slider shows it; Ctrl+Shift+Z gives the drag's last value again. A key is a step.
TEST_F(DesktopProgram, ASliderDragIsOneStepThatCtrlZUndoesAndCtrlShiftZRedoes) {
    startWithRobot();
    EXPECT_EQ(steps().count(), 0);
    EXPECT_FALSE(hostWindow().action("undo")->isEnabled());
    QSlider* elbow = panel().slider(leftElbow);
    support::takeTrace();
    const QPoint at = handleCentre(elbow);
    QTest::mousePress(elbow, Qt::LeftButton, Qt::NoModifier, at);
    for (int step = 1; step <= 20; ++step) {
        mouseMove(elbow, at - QPoint(step * 4, 0));
        QTest::qWait(10);
    }
    QTest::mouseRelease(elbow, Qt::LeftButton, Qt::NoModifier, at - QPoint(80, 0));
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    const int dragged = elbow->value();
    ASSERT_LT(dragged, 65535);
    EXPECT_GT(linesFor(support::takeTrace(), "l_elbow").size(), 1u) << "values of several frames";
    EXPECT_EQ(steps().count(), 1) << "one step for the whole drag";
    EXPECT_EQ(undoText(), "&Undo Move " + support::label(session().module("robot"), leftElbow));

    pressUndo();
    auto undone = support::takeTrace();
    EXPECT_TRUE(sliderAt(leftElbow, 65535));
    EXPECT_TRUE(panel().valueText(leftElbow).startsWith("65535  ")) << panel().valueText(leftElbow).toStdString();
    EXPECT_EQ(undone, std::vector<std::string>{sendTrace("robot", leftElbow, 65535)});
    EXPECT_TRUE(hostWindow().action("redo")->isEnabled());

    pressUndo(true);
    auto redone = support::takeTrace();
    EXPECT_TRUE(sliderAt(leftElbow, dragged));
    EXPECT_EQ(redone, std::vector<std::string>{sendTrace("robot", leftElbow, dragged)});

    // A key on the slider: one step of its own.
    panel().slider(leftElbow)->setFocus();
    QTest::keyClick(panel().slider(leftElbow), Qt::Key_Left);
    ASSERT_TRUE(waitFor([] { return panel().settled(); }));
    EXPECT_EQ(steps().count(), 2);
    pressUndo();
    EXPECT_TRUE(sliderAt(leftElbow, dragged));

    // Another network: the steps of this one are forgotten.
    freshNetwork();
    EXPECT_EQ(steps().count(), 0);
    EXPECT_FALSE(hostWindow().action("undo")->isEnabled());
}

// Rest and a pose recalled are a step each; undone, the joints go back (and an eased
// recall under way stops); redone, Rest rests again and the pose is there again.
TEST_F(DesktopProgram, RestAndAPoseRecalledAreStepsOfUndo) {
    startWithRobot();
    constexpr int leftShoulder = 4;
    panel().slider(leftShoulder)->setValue(57261);
    ASSERT_TRUE(sliderAt(leftShoulder, 57261));
    support::run("keep robot wave");
    QTest::mouseClick(button("rest"), Qt::LeftButton);
    ASSERT_TRUE(sliderAt(leftShoulder, 32768));
    EXPECT_EQ(steps().count(), 2);
    EXPECT_EQ(undoText(), "&Undo Rest");

    support::takeTrace();
    trigger("undo");
    auto trace = support::takeTrace();
    EXPECT_TRUE(sliderAt(leftShoulder, 57261));
    EXPECT_EQ(trace, std::vector<std::string>{sendTrace("robot", leftShoulder, 57261)}) << "only the joint Rest moved";
    trigger("redo");
    trace = support::takeTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "releaseHands") << "Rest again: freeze, the joints, the release";
    EXPECT_TRUE(sliderAt(leftShoulder, 32768));

    // A pose recalled at once.
    panel().follow();
    auto* seconds = panel().findChild<QDoubleSpinBox*>("poseSeconds");
    ASSERT_NE(seconds, nullptr);
    seconds->setValue(0);
    QTest::mouseClick(panel().findChild<QPushButton*>("recallPose"), Qt::LeftButton);
    ASSERT_TRUE(sliderAt(leftShoulder, 57261));
    EXPECT_EQ(undoText(), "&Undo Recall pose 'wave'");
    support::takeTrace();
    trigger("undo");
    trace = support::takeTrace();
    EXPECT_TRUE(sliderAt(leftShoulder, 32768));
    EXPECT_EQ(trace, std::vector<std::string>{sendTrace("robot", leftShoulder, 32768)});
    trigger("redo");
    EXPECT_TRUE(sliderAt(leftShoulder, 57261));

    // Recalled over a time, and undone on its way: it stops there and goes no further.
    QTest::mouseClick(button("rest"), Qt::LeftButton);
    ASSERT_TRUE(sliderAt(leftShoulder, 32768));
    panel().findChild<QDoubleSpinBox*>("poseSeconds")->setValue(0.5);
    QTest::mouseClick(panel().findChild<QPushButton*>("recallPose"), Qt::LeftButton);
    EXPECT_EQ(undoText(), "&Undo Recall pose 'wave'") << "the step is of where it lands";
    session().advance(0.1);
    trigger("undo");
    support::takeTrace();
    session().advance(0.6);
    EXPECT_TRUE(linesFor(support::takeTrace(), "l_shoulder").empty()) << "the recall stopped";
    EXPECT_TRUE(sliderAt(leftShoulder, 32768));
    trigger("redo");
    EXPECT_TRUE(sliderAt(leftShoulder, 57261)) << "redone, it lands at once";
}

// Keep pose… is a step: undone, a new pose goes and a pose kept again over an old one of
// that name has its old values back; redone, the pose is kept as it was.
TEST_F(DesktopProgram, KeepingAPoseIsAStepOfUndo) {
    startWithRobot();
    constexpr int leftShoulder = 4;
    const auto keep = [&](const char* pose) {
        panel().follow();
        auto answer = Answer::when<QInputDialog>([&](QInputDialog* d) {
            d->setTextValue(pose);
            d->accept();
        });
        QTest::mouseClick(panel().findChild<QPushButton*>("keepPose"), Qt::LeftButton);
        EXPECT_TRUE(answer->done());
    };
    const auto shoulderIn = [&](const char* pose) {
        const auto* book = dynamic_cast<const JPoseBook*>(session().network().module("poses:robot"));
        const JPoseBook::Pose* found = book ? book->find(pose) : nullptr;
        if (!found) return -1;
        for (const auto& [input, value] : found->values)
            if (input == leftShoulder) return value;
        return -2;
    };
    panel().slider(leftShoulder)->setValue(57261);
    ASSERT_TRUE(sliderAt(leftShoulder, 57261));
    keep("wave");
    ASSERT_EQ(shoulderIn("wave"), 57261);
    EXPECT_EQ(undoText(), "&Undo Keep pose 'wave'");
    trigger("undo");
    EXPECT_EQ(shoulderIn("wave"), -1) << "a new pose goes";
    EXPECT_TRUE(sliderAt(leftShoulder, 57261)) << "undoing the keep moves no joint";
    trigger("redo");
    EXPECT_EQ(shoulderIn("wave"), 57261);

    panel().slider(leftShoulder)->setValue(40000);
    ASSERT_TRUE(sliderAt(leftShoulder, 40000));
    keep("wave");
    ASSERT_EQ(shoulderIn("wave"), 40000);
    trigger("undo");
    EXPECT_EQ(shoulderIn("wave"), 57261) << "kept over: the old values back";
    trigger("redo");
    EXPECT_EQ(shoulderIn("wave"), 40000);
    const int count = steps().count();
    keep("wave");
    EXPECT_EQ(steps().count(), count) << "kept again as it is: no step";
}

// A slider moved just before the poses change (a script keeps one) still sends its value:
// the panel's new rows do not drop what was not yet sent.
TEST_F(DesktopProgram, ASliderValueNotYetSentSurvivesThePosesChanging) {
    startWithRobot();
    constexpr int leftShoulder = 4;
    support::takeTrace();
    panel().slider(leftShoulder)->setValue(50000);
    ASSERT_GT(panel().pendingValues(), 0) << "sent at the next frame";
    support::run("keep robot wave");
    panel().follow();
    EXPECT_TRUE(sliderAt(leftShoulder, 50000));
    bool given = false;  // through the one delivery point
    for (const auto& [input, value] : session().lastValues("robot")) given = given || (input == leftShoulder && value == 50000);
    EXPECT_TRUE(given);
    EXPECT_EQ(session().poseNames("robot"), std::vector<std::string>{"wave"});
}

// Delete is a step: undone, the figure itself comes back in its place, its world picked,
// its viewer shown, its values given again (the trace shows them; a save writes them) and
// its poses; redone, it goes again.
TEST_F(DesktopProgram, ADeletedFigureComesBackByUndoAsItWas) {
    const Viewer v = startWithRobot();
    ASSERT_NE(v.widget, nullptr);
    support::run("new second");
    hostWindow().refresh();
    JModuleObj* figure = &session().module("robot");
    constexpr int leftShoulder = 4;
    panel().slider(leftShoulder)->setValue(57261);
    ASSERT_TRUE(sliderAt(leftShoulder, 57261));
    support::run("keep robot wave");
    hostWindow().list()->setCurrentRow(0);
    trigger("deleteFigure");
    EXPECT_EQ(session().network().module("robot"), nullptr);
    EXPECT_FALSE(v.widget->isVisible());
    EXPECT_EQ(hostWindow().list()->count(), 1);
    EXPECT_EQ(undoText(), "&Undo Delete figure 'robot'");
    // The Edit menu as it reads now, for the docs.
    {
        auto* edit = mainWidget()->findChild<QMenu*>("editMenu");
        ASSERT_NE(edit, nullptr);
        auto* bar = mainWidget()->findChild<QMenuBar*>("menus");
        edit->popup(bar->mapToGlobal(bar->actionGeometry(edit->menuAction()).bottomLeft()));
        ASSERT_TRUE(waitFor([&] { return edit->isVisible(); }));
        QTest::qWait(100);
        const QRect shown = QRect(mainWidget()->mapToGlobal(QPoint(0, 0)), QSize(400, 80));
        const QPixmap picture =
            QGuiApplication::primaryScreen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height());
        EXPECT_TRUE(picture.save(QString::fromStdString(screenshotFolder() + "/desktop-undo.png"), "PNG"));
        edit->hide();
    }

    support::takeTrace();
    pressUndo();
    auto trace = support::takeTrace();
    EXPECT_EQ(session().network().module("robot"), figure) << "the figure itself";
    EXPECT_EQ(session().network().moduleNames().front(), "robot") << "in its place";
    EXPECT_STREQ(support::stateOf(*figure).humanoidPath, robot.c_str()) << "its world picked";
    EXPECT_TRUE(waitFor([&] { return v.widget->isVisible(); })) << "its viewer shown";
    EXPECT_EQ(linesFor(trace, "l_shoulder"), std::vector<std::string>{sendTrace("robot", leftShoulder, 57261)});
    EXPECT_NE(session().network().serialize().find("value integer 57261"), std::string::npos);
    EXPECT_EQ(session().poseNames("robot"), std::vector<std::string>{"wave"});
    hostWindow().refresh();
    ASSERT_EQ(hostWindow().list()->count(), 2);
    EXPECT_EQ(hostWindow().list()->item(0)->text().toStdString(), "robot  (robot.wrl)");
    hostWindow().list()->setCurrentRow(0);
    EXPECT_TRUE(sliderAt(leftShoulder, 57261));
    EXPECT_TRUE(panel().valueText(leftShoulder).startsWith("57261  "));

    trigger("redo");
    EXPECT_EQ(session().network().module("robot"), nullptr);
    EXPECT_FALSE(v.widget->isVisible());
    trigger("undo");
    EXPECT_EQ(session().network().module("robot"), figure);
    EXPECT_TRUE(waitFor([&] { return v.widget->isVisible(); }));

    // Its name taken meanwhile (by a script), it can't come back, and says why.
    trigger("redo");
    support::run("new robot");
    std::string why;
    auto box = Answer::when<QMessageBox>([&](QMessageBox* b) {
        why = b->informativeText().toStdString();
        b->accept();
    });
    trigger("undo");
    ASSERT_TRUE(box->done());
    EXPECT_EQ(why, "The figure 'robot' can't come back: there is a module of that name now.");
    EXPECT_NE(session().network().module("robot"), figure);
    EXPECT_FALSE(v.widget->isVisible());
}

// Figure > Rename is a step; the figure keeps its values and answers to its new name.
TEST_F(DesktopProgram, ARenameIsAStepAndTheFigureKeepsItsValues) {
    startWithRobot();
    JModuleObj* figure = &session().module("robot");
    constexpr int leftShoulder = 4;
    panel().slider(leftShoulder)->setValue(57261);
    ASSERT_TRUE(sliderAt(leftShoulder, 57261));
    std::string asked;
    auto answer = Answer::when<QInputDialog>([&](QInputDialog* d) {
        asked = d->labelText().toStdString();
        d->setTextValue("walker");
        d->accept();
    });
    trigger("renameFigure");
    ASSERT_TRUE(answer->done());
    EXPECT_EQ(asked, "New name of 'robot':");
    EXPECT_EQ(session().network().module("walker"), figure);
    EXPECT_EQ(session().network().module("robot"), nullptr);
    EXPECT_EQ(hostWindow().list()->item(0)->text().toStdString(), "walker  (robot.wrl)");
    EXPECT_EQ(panel().module(), "walker");
    EXPECT_TRUE(sliderAt(leftShoulder, 57261)) << "its values stay with it";
    EXPECT_TRUE(panel().valueText(leftShoulder).startsWith("57261  "));
    EXPECT_EQ(undoText(), "&Undo Rename 'robot' to 'walker'");
    support::takeTrace();
    support::run("send walker 5 10000");
    EXPECT_EQ(linesFor(support::takeTrace(), "r_shoulder").size(), 1u) << "by its new name";

    trigger("undo");
    EXPECT_EQ(session().network().module("robot"), figure);
    EXPECT_EQ(hostWindow().list()->item(0)->text().toStdString(), "robot  (robot.wrl)");
    EXPECT_EQ(panel().module(), "robot");
    EXPECT_TRUE(sliderAt(leftShoulder, 57261));
    trigger("redo");
    EXPECT_EQ(session().network().module("walker"), figure);
    // The step of the slider, made under the old name, still undoes on the figure.
    trigger("undo");
    trigger("undo");
    EXPECT_TRUE(sliderAt(leftShoulder, 32768));
}

// The controller mappings kept with the network follow a rename (and its undo): the
// fader that drove the robot drives it under its new name; other lines stay as they were.
TEST_F(DesktopProgram, ARenamedFigureKeepsItsControllerMappings) {
    startWithRobot();
    auto* kept = dynamic_cast<JControlMap*>(session().network().addModule("JControlMap", "controls"));
    ASSERT_NE(kept, nullptr);
    const std::vector<std::string> before = {"/1/fader1 robot 4 range 0 100 reverse", "midi note 1 60 robot pose:wave",
                                             "/1/fader2 robots 4", "# a fader for later",
                                             "this line does not read robot"};
    kept->lines = before;
    auto answer = Answer::when<QInputDialog>([&](QInputDialog* d) {
        d->setTextValue("walker");
        d->accept();
    });
    trigger("renameFigure");
    ASSERT_TRUE(answer->done());
    std::vector<std::string> after = before;
    after[0] = "/1/fader1 walker 4 range 0 100 reverse";
    after[1] = "midi note 1 60 walker pose:wave";
    EXPECT_EQ(kept->lines, after);
    trigger("undo");
    EXPECT_EQ(kept->lines, before);
}

// A new figure is a step: undone it goes (with the world picked in it since), redone it
// comes back as it was.
TEST_F(DesktopProgram, ANewFigureIsAStepOfUndo) {
    auto answer = Answer::when<QInputDialog>([](QInputDialog* d) {
        d->setTextValue("walker");
        d->accept();
    });
    trigger("newFigure");
    ASSERT_TRUE(answer->done());
    JModuleObj* figure = session().network().module("walker");
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(undoText(), "&Undo Add figure 'walker'");
    support::run("open walker");
    support::run("pick walker " + robot);
    trigger("undo");
    EXPECT_EQ(session().network().module("walker"), nullptr);
    EXPECT_EQ(hostWindow().list()->count(), 0);
    trigger("redo");
    EXPECT_EQ(session().network().module("walker"), figure);
    EXPECT_STREQ(support::stateOf(*figure).humanoidPath, robot.c_str());
    EXPECT_EQ(hostWindow().list()->count(), 1);
}

// A Ctrl drag on the forearm is one step; Ctrl+Z in the viewer, where the drag was, gives
// the elbow back its value from before through the delivery point; redo the drag's.
TEST_F(DesktopProgram, ACtrlDragOnTheForearmIsOneStepOfUndo) {
    DesktopHand hand(session(), &hostWindow().undo());
    const Viewer v = startWithRobot();
    QTest::qWait(200);  // a picture to pick in
    const QPoint at = pixelOf(v);
    ASSERT_FALSE(at.isNull());
    support::takeTrace();
    dragUp(v, at);
    const int value = FigureTouch(session(), "robot").valueNow(leftElbow);
    ASSERT_LT(value, 65535);
    EXPECT_GT(linesFor(support::takeTrace(), "l_elbow").size(), 1u);
    EXPECT_EQ(steps().count(), 1);
    EXPECT_EQ(undoText(), "&Undo Turn " + support::label(session().module("robot"), leftElbow));

    v.widget->windowHandle()->requestActivate();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == v.widget; }, 5000));
    v.view->setFocus();
    QTest::keyClick(v.view, Qt::Key_Z, Qt::ControlModifier);
    auto trace = support::takeTrace();
    EXPECT_EQ(trace, std::vector<std::string>{sendTrace("robot", leftElbow, 65535)});
    EXPECT_EQ(FigureTouch(session(), "robot").valueNow(leftElbow), 65535);
    EXPECT_TRUE(sliderAt(leftElbow, 65535));
    trigger("redo");
    trace = support::takeTrace();
    EXPECT_EQ(trace, std::vector<std::string>{sendTrace("robot", leftElbow, value)});
    EXPECT_TRUE(sliderAt(leftElbow, value));

    // A reach with the right hand: the chain it moved comes back in one step.
    const QPoint rightHand = pixelOf(v, {-0.24f, 0.82f, 0.045f});
    JModuleObj& m = session().module("robot");
    const std::vector<int> chain = {session().inputIndex(m, "robot right shoulder"),
                                    session().inputIndex(m, "robot right elbow"),
                                    session().inputIndex(m, "robot right wrist")};
    std::vector<int> before;
    for (const int input : chain) before.push_back(FigureTouch(session(), "robot").valueNow(input));
    dragUp(v, rightHand, {}, true, QPoint(-6, -6));
    EXPECT_EQ(steps().count(), 2);
    EXPECT_EQ(undoText(), "&Undo Reach");
    std::vector<int> reached;
    for (const int input : chain) reached.push_back(FigureTouch(session(), "robot").valueNow(input));
    ASSERT_NE(reached, before) << "the arm moved";
    trigger("undo");
    for (std::size_t i = 0; i < chain.size(); ++i)
        EXPECT_EQ(FigureTouch(session(), "robot").valueNow(chain[i]), before[i]) << chain[i];
    EXPECT_EQ(FigureTouch(session(), "robot").valueNow(leftElbow), value) << "the step before stays";
    trigger("redo");
    for (std::size_t i = 0; i < chain.size(); ++i)
        EXPECT_EQ(FigureTouch(session(), "robot").valueNow(chain[i]), reached[i]) << chain[i];
}

TEST_F(DesktopProgram, Screenshot) {
    const worldviewer::Hands before = worldviewer::hands();
    worldviewer::setHands({true, 0});  // as `desktop` runs: the arms held while it walks
    const Viewer v = startWithRobot();
    ASSERT_NE(v.widget, nullptr);
    // The path field as it reads in a neutral home folder, not this machine's.
    support::run("type robot /home/ann/marionette/examples/robot/robot.wrl");
    for (const auto& [input, value] : std::vector<std::pair<const char*, int>>{
             {"robot body", 35000}, {"robot left shoulder", 45291}, {"robot right shoulder", 5635},
             {"robot left elbow", 50000}, {"robot right elbow", 40000}, {"robot head", 30000}})
        support::run(std::string("send robot \"") + input + "\" " + std::to_string(value));
    support::run("keep robot wave");
    support::run("send robot \"behavior 2\" 1");  // the walk, shown pressed
    session().advance(0.4);
    panel().follow();
    QWidget* main = mainWidget();
    main->windowHandle()->resize(QSize(640, 600));
    ASSERT_TRUE(waitFor([&] { return afxdriver::clientRect(session().mainWindow().m_hWnd).Width() == 640; }));
    v.widget->windowHandle()->resize(QSize(480, 600));
    ASSERT_TRUE(waitFor([&] { return afxdriver::clientRect(v.window).Width() == 480; }));
    const QPoint corner = main->mapToGlobal(QPoint(0, 0));
    v.widget->windowHandle()->setPosition(corner + QPoint(main->width() + 8, 0));
    ASSERT_TRUE(waitFor([&] { return v.widget->mapToGlobal(QPoint(0, 0)).x() >= corner.x() + main->width(); }));
    QTest::qWait(300);  // a few frames of the view
    const QRect both = QRect(corner, main->size()).united(QRect(v.widget->mapToGlobal(QPoint(0, 0)), v.widget->size()));
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0, both.x(), both.y(), both.width(), both.height());
    const std::string path = screenshotFolder() + "/desktop-program.png";
    EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
    std::printf("screenshot: %s\n", path.c_str());
    support::run("send robot freeze 1");
    worldviewer::setHands(before);
}

// The real program: `desktop WORLD` opens the world's figure (it runs until it is ended).
TEST_F(DesktopProgram, TheRealProgramOpensTheWorldOnItsCommandLine) {
    support::TempDir dir;
    const std::string out = dir.path("out");
    std::string output;
    // The program runs until it is ended, so the shell waits up to 60 seconds for the trace of the
    // loaded world, ends it and prints what it wrote.
    runProgram(hostProgram() + " desktop " + robot + " --trace >" + out + " 2>&1 & p=$!; for i in $(seq 600); do " +
                   "grep -q '^loadWorld ' " + out + " && break; sleep 0.1; done; kill $p; wait $p 2>/dev/null; cat " + out,
               &output);
    EXPECT_NE(output.find("loadWorld " + robot + "\n"), std::string::npos) << output;
}

// The real program: what it says when it can't start.
TEST_F(DesktopProgram, TheRealProgramRefusesWhatItCantOpen) {
    support::TempDir dir;
    dir.write("bad.net", "marionette-network 1\nmodule\n");
    dir.write("scene.x3d", "<?xml version=\"1.0\"?>\n<X3D profile=\"Interchange\"><Scene/></X3D>\n");
    dir.write("x3d.wrl", "#X3D V3.3 utf8\nShape {}\n");
    const std::string program = hostProgram();
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    } cases[] = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + program + " desktop", 1,
         "marionette-host: desktop: no display: DISPLAY is not set"},
        {program + " desktop " + dir.path("missing.net"), 1, "marionette-host: desktop: " + dir.path("missing.net")},
        {program + " desktop " + dir.path("missing.wrl"), 1,
         "marionette-host: desktop: can't read the world '" + dir.path("missing.wrl") + "': No such file or directory"},
        {program + " desktop " + dir.path("bad.net"), 1, dir.path("bad.net") + ":2"},
        // Other formats are said to be what they are, as a network or as a world.
        {program + " desktop " + dir.path("scene.x3d"), 1,
         "'" + dir.path("scene.x3d") + "' is an X3D file: this program reads VRML97 worlds (#VRML V2.0 utf8)"},
        {program + " desktop " + dir.path("x3d.wrl"), 1,
         "'" + dir.path("x3d.wrl") + "' is an X3D file: this program reads VRML97 worlds (#VRML V2.0 utf8)"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(runProgram(c.arguments, &output), c.status) << c.arguments << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.arguments << "\n" << output;
    }
}

}  // namespace
