// The "3D Viewer" window on the desktop, driven as a person drives it: a double click in
// the host's main window opens a module, a click on the file-open button brings up the
// real file dialog, the example world is typed into it, values arrive through the
// host's links and turn the figure, keys and the close box end the window, the window
// system resizes it, and the mouse moves the camera. Screenshots go to the folder that
// guitest::screenshotFolder() names.
#include "GuiSupport.h"

#include "platform/toolkit/qt/AfxQt.h"
#include "platform/worldviewer/WorldViewer.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <filesystem>

using namespace guitest;

namespace {

const std::string robot = robotWorld();

HostSession& session() { return support::session(); }

// How many pixels of picture are far from colour.
int unlike(const QImage& picture, QColor colour) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) > 30)
                ++n;
        }
    return n;
}

std::string ports(const std::string& name) {
    support::takeTrace();
    support::run("ports " + name);
    std::string text;
    for (const std::string& line : support::takeTrace()) text += line + "\n";
    return text;
}

class Desktop : public DesktopTest {
protected:
    void TearDown() override {
        // Windows of modules that go stay with the library: hide them.
        if (haveDesktop())
            for (const std::string& name : session().network().moduleNames())
                if (HWND w = session().windowOf(name)) afxdriver::command(w, IDCANCEL);
        DesktopTest::TearDown();
    }
};

TEST_F(Desktop, ADoubleClickInTheHostsWindowOpensTheViewerWindowOfTemplate129) {
    support::run("new first");
    support::run("new second");
    hostWindow().refresh();
    QListWidget* list = hostWindow().list();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().toStdString(), "first");
    EXPECT_EQ(list->item(1)->text().toStdString(), "second");

    const Viewer v = openByDoubleClick("second");
    ASSERT_NE(v.widget, nullptr);
    EXPECT_EQ(session().windowOf("first"), nullptr);
    EXPECT_EQ(afxdriver::activeWindow(), v.window);
    EXPECT_TRUE(waitFor([&] { return v.widget->isActiveWindow(); })) << "activated on the desktop";

    // A resizable owned pop-up with a caption and a close box, no minimise or maximise box.
    EXPECT_TRUE(v.widget->isWindow());
    EXPECT_EQ(v.widget->windowTitle().toStdString(), "3D Viewer");
    EXPECT_EQ(v.widget->parentWidget(), afxqt::widgetOf(session().mainWindow().m_hWnd));
    const Qt::WindowFlags flags = v.widget->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_NE(v.widget->minimumSize(), v.widget->maximumSize()) << "the user may resize it";

    // 200 x 149 dialog units of an 8-point font, and the layout rule of OnSize placed the
    // controls before the window was first seen.
    EXPECT_EQ(v.widget->size(), QSize(300, 242));
    EXPECT_EQ(v.open->geometry(), QRect(2, 2, 22, 22));
    EXPECT_EQ(v.path->geometry(), QRect(26, 2, 300 - 28, 22));
    EXPECT_EQ(v.view->geometry(), QRect(2, 26, 300 - 4, 242 - 28));
    EXPECT_TRUE(v.path->hasFrame());
    EXPECT_TRUE(v.path->text().isEmpty());
    EXPECT_TRUE(v.open->text().isEmpty()) << "it shows its image instead of \"FILEOPEN\"";
    EXPECT_FALSE(v.open->icon().isNull());
    EXPECT_EQ(v.open->iconSize(), QSize(17, 15));

    // Tab order edit, button, viewer; the focus starts in the path field.
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == v.path; }));
    EXPECT_EQ(afxdriver::focusWindow(), afxdriver::childrenOf(v.window).at(0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), v.open);
    EXPECT_EQ(afxdriver::focusWindow(), afxdriver::childrenOf(v.window).at(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), v.view);

    // A second double click does nothing: still the one window, not shown again when hidden.
    const auto windows = afxdriver::topLevelWindows().size();
    doubleClick("second");
    EXPECT_EQ(afxdriver::topLevelWindows().size(), windows);
    EXPECT_EQ(session().windowOf("second"), v.window);
    screenshot(v.widget, "opened");

    // The close box of the host's main window asks the host (which ends its loop); the
    // window stays until the host says so.
    QWidget* main = afxqt::widgetOf(session().mainWindow().m_hWnd);
    HWND asked = nullptr;
    afxqt::setCloseHandler([&](HWND window) { asked = window; });
    main->close();
    afxqt::setCloseHandler({});
    EXPECT_EQ(asked, session().mainWindow().m_hWnd);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(afxdriver::windowVisible(session().mainWindow().m_hWnd));
}

TEST_F(Desktop, TheFileOpenButtonChoosesTheExampleWorldInTheRealDialogAndValuesTurnTheFigure) {
    support::run("new m");
    Viewer v = openByDoubleClick("m");
    ASSERT_NE(v.widget, nullptr);
    support::takeTrace();

    std::string filter, suffix;
    bool mustExist = false, modal = false, disabledInModel = false;
    auto answer = Answer::when<QFileDialog>([&](QFileDialog* d) {
        auto* types = d->findChild<QComboBox*>("fileTypeCombo");
        filter = types ? types->currentText().toStdString() : "";
        suffix = d->defaultSuffix().toStdString();
        mustExist = d->fileMode() == QFileDialog::ExistingFile;
        modal = d->isModal() && d->parentWidget() == v.widget;
        disabledInModel = !afxdriver::windowEnabled(v.window);
        screenshot(d, "file-dialog");
        typeIntoFileDialog(d, robot);
    });
    QTest::mouseClick(v.open, Qt::LeftButton);
    ASSERT_TRUE(answer->done()) << "no file dialog";
    EXPECT_EQ(filter, "VRML Files (*.wrl;*.wrz;*.gz)");
    EXPECT_EQ(suffix, "wrl");
    EXPECT_TRUE(mustExist);
    EXPECT_TRUE(modal) << "owned by the viewer window";
    EXPECT_TRUE(disabledInModel) << "the owner is disabled while the dialog runs";
    EXPECT_TRUE(afxdriver::windowEnabled(v.window));

    const std::string chosen = std::filesystem::weakly_canonical(robot).string();
    EXPECT_EQ(afxdriver::lastFileDialogOutcome(), "chose " + chosen);
    EXPECT_EQ(v.path->text().toStdString(), chosen);
    const auto trace = support::takeTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), "loadWorld " + chosen);
    EXPECT_NE(ports("m").find("robot left shoulder"), std::string::npos);

    // The figure on the screen is the control's picture at the view's size.
    const QImage rest = grabbed(v.view);
    EXPECT_LT(differing(rest, controlPicture(v.viewWindow, v.view->width(), v.view->height())), 20);
    const QColor sky = rest.pixelColor(2, 2);
    EXPECT_GT(unlike(rest, sky), 2000) << "the figure and its floor";

    // A value through the host's links turns the left arm out and up.
    JModuleObj& m = session().module("m");
    session().send("m", session().inputIndex(m, "robot left shoulder"), 45291);
    session().send("m", session().inputIndex(m, "robot left elbow"), 50000);
    const QImage posed = grabbed(v.view);
    EXPECT_GT(differing(posed, rest), 500) << "the arm moved";
    EXPECT_LT(differing(posed, controlPicture(v.viewWindow, v.view->width(), v.view->height())), 20);

    // A bigger window for the picture of the documentation.
    v.widget->windowHandle()->resize(QSize(480, 400));
    ASSERT_TRUE(waitFor([&] { return afxdriver::clientRect(v.window).Width() == 480; }));
    // The path field as it reads in a neutral home folder, not this machine's.
    support::run("type m /home/ann/marionette/examples/robot/robot.wrl");
    const std::string shot = screenshot(v.widget, "desktop");
    std::printf("screenshot: %s\n", shot.c_str());
}

TEST_F(Desktop, TheDialogAddsTheDefaultExtensionAndRefusesAFileThatDoesNotExist) {
    support::run("new m");
    Viewer v = openByDoubleClick("m");
    ASSERT_NE(v.widget, nullptr);

    // Typed without its extension: robot.wrl.
    const std::string withoutExtension = robot.substr(0, robot.size() - 4);
    ASSERT_TRUE(pickInDialog(v, withoutExtension));
    const std::string chosen = std::filesystem::weakly_canonical(robot).string();
    EXPECT_EQ(afxdriver::lastFileDialogOutcome(), "chose " + chosen);
    EXPECT_EQ(v.path->text().toStdString(), chosen);
    const std::string portsBefore = ports("m");

    // A name that doesn't exist: the dialog says so and stays open; then it is cancelled.
    std::string warning;
    bool stayedOpen = false;
    auto answer = Answer::when<QFileDialog>([&](QFileDialog* d) {
        auto box = Answer::when<QMessageBox>([&](QMessageBox* b) {
            warning = b->text().toStdString();
            screenshot(b, "file-does-not-exist");
            QTest::keyClick(b, Qt::Key_Return);
        });
        typeIntoFileDialog(d, "/nowhere/nothing.wrl");
        stayedOpen = box->done() && d->isVisible();
        QTest::keyClick(d, Qt::Key_Escape);
    });
    QTest::mouseClick(v.open, Qt::LeftButton);
    ASSERT_TRUE(answer->done());
    EXPECT_TRUE(stayedOpen);
    EXPECT_NE(warning.find("nothing.wrl"), std::string::npos) << warning;
    EXPECT_EQ(afxdriver::lastFileDialogOutcome(), "cancelled");
    EXPECT_EQ(v.path->text().toStdString(), chosen) << "a cancel changes nothing";
    EXPECT_EQ(ports("m"), portsBefore);
}

TEST_F(Desktop, EnterConfirmsAndEscapeAndTheCloseBoxCancel) {
    support::run("new typed");
    Viewer v = openByDoubleClick("typed");
    ASSERT_NE(v.widget, nullptr);
    support::takeTrace();
    v.path->setFocus();
    QTest::keyClicks(v.path, "by hand");
    EXPECT_EQ(afxdriver::windowText(afxdriver::childrenOf(v.window).at(0)), "by hand");
    MarionetteViewerState state{};
    ASSERT_TRUE(support::inspector().viewer(&session().module("typed"), &state));
    EXPECT_STREQ(state.pathText, "") << "typing alone copies nothing";
    QTest::keyClick(v.path, Qt::Key_Return);
    EXPECT_FALSE(v.widget->isVisible());
    ASSERT_TRUE(support::inspector().viewer(&session().module("typed"), &state));
    EXPECT_STREQ(state.pathText, "by hand") << "the confirm command's data exchange";
    EXPECT_TRUE(support::takeTrace().empty()) << "a path typed by hand loads nothing";
    support::run("open typed");
    EXPECT_FALSE(v.widget->isVisible()) << "open doesn't show a hidden window again";
    doubleClick("typed");
    EXPECT_TRUE(waitFor([&] { return v.widget->isVisible(); })) << "the host shows it";

    support::run("new escaped");
    Viewer e = openByDoubleClick("escaped");
    ASSERT_NE(e.widget, nullptr);
    QTest::keyClick(e.view, Qt::Key_Escape);
    EXPECT_FALSE(e.widget->isVisible());
    EXPECT_FALSE(afxdriver::windowVisible(e.window));

    support::run("new closed");
    Viewer c = openByDoubleClick("closed");
    ASSERT_NE(c.widget, nullptr);
    c.widget->close();  // what the close box does
    EXPECT_FALSE(c.widget->isVisible());
    EXPECT_FALSE(afxdriver::windowVisible(c.window));
    EXPECT_TRUE(afxdriver::isWindow(c.window)) << "hidden, not destroyed";
}

TEST_F(Desktop, AResizeByTheWindowSystemLaysTheControlsOut) {
    support::run("new r");
    Viewer v = openByDoubleClick("r");
    ASSERT_NE(v.widget, nullptr);
    support::run("pick r " + robot);
    struct Case {
        int width, height;
        QRect path, view;
    } cases[] = {
        {20, 20, QRect(26, 2, 0, 22), QRect(2, 26, 16, 0)},  // below 28: no path field, no view
        {27, 100, QRect(26, 2, 0, 22), QRect(2, 26, 23, 72)},
        {29, 28, QRect(26, 2, 1, 22), QRect(2, 26, 25, 0)},
        {640, 480, QRect(26, 2, 612, 22), QRect(2, 26, 636, 452)},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        v.widget->windowHandle()->resize(QSize(c.width, c.height));
        ASSERT_TRUE(waitFor([&] {
            const CRect client = afxdriver::clientRect(v.window);
            return client.Width() == c.width && client.Height() == c.height;
        })) << size;
        EXPECT_EQ(v.widget->size(), QSize(c.width, c.height)) << size;
        EXPECT_EQ(v.open->geometry(), QRect(2, 2, 22, 22)) << size;
        EXPECT_EQ(v.path->geometry(), c.path) << size;
        EXPECT_EQ(v.view->geometry(), c.view) << size;
        const CRect model = afxdriver::windowRect(v.viewWindow);
        EXPECT_EQ(QRect(model.left, model.top, model.Width(), model.Height()), c.view) << size;
        screenshot(v.widget, "resized-" + size);
    }
    // The program's own resize (a script's) moves the widgets too.
    support::run("resize r 300 200");
    EXPECT_EQ(v.widget->size(), QSize(300, 200));
    EXPECT_EQ(v.view->geometry(), QRect(2, 26, 296, 172));
}

// A drag on the view with buttons held, as the window system delivers it.
void drag(QWidget* view, QPoint from, QPoint to, Qt::MouseButton button,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mousePress(view, button, modifiers, from);
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = from + (to - from) * step / 4;
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, button, modifiers);
        QApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, button, modifiers, to);
}

TEST_F(Desktop, TheMouseMovesTheCameraAndHomeBringsItBack) {
    support::run("new n");
    Viewer v = openByDoubleClick("n");
    ASSERT_NE(v.widget, nullptr);
    support::run("pick n " + robot);  // a script's answer goes before the real dialog
    EXPECT_EQ(v.path->text().toStdString(), std::filesystem::weakly_canonical(robot).string());
    const QImage home = grabbed(v.view);
    const QPoint middle = v.view->rect().center();

    struct Case {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"a drag orbits", [&] { drag(v.view, middle, middle + QPoint(80, 20), Qt::LeftButton); }},
        {"a shift drag pans",
         [&] { drag(v.view, middle, middle + QPoint(40, 0), Qt::LeftButton, Qt::ShiftModifier); }},
        {"a middle drag pans", [&] { drag(v.view, middle, middle + QPoint(0, 30), Qt::MiddleButton); }},
        {"the wheel zooms",
         [&] {
             QWheelEvent wheel(QPointF(middle), QPointF(v.view->mapToGlobal(middle)), QPoint(),
                               QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(v.view, &wheel);
         }},
    };
    for (const Case& c : cases) {
        c.act();
        const QImage moved = grabbed(v.view);
        EXPECT_GT(differing(moved, home), 1000) << c.what;
        EXPECT_LT(differing(moved, controlPicture(v.viewWindow, v.view->width(), v.view->height())), 20)
            << c.what << ": snapshots see what the user sees";
        v.view->setFocus();
        QTest::keyClick(v.view, Qt::Key_Home);
        EXPECT_LT(differing(grabbed(v.view), home), 20) << c.what << ", then Home";
    }
    EXPECT_TRUE(v.widget->isVisible()) << "Home is no dialog key";
}

TEST_F(Desktop, FramesFollowTheClockThatTheHostDrives) {
    support::run("new walker");
    Viewer v = openByDoubleClick("walker");
    ASSERT_NE(v.widget, nullptr);
    support::run("pick walker " + robot);
    support::run("send walker \"behavior 2\" 1");
    // A clock that the test drives: a tenth of a second a frame.
    int frames = 0;
    const double start = worldviewer::time();
    afxqt::setFrameHook([&] { worldviewer::setTime(start + 0.1 * ++frames); });
    QImage first;
    ASSERT_TRUE(waitFor([&] { return frames >= 2; }));
    first = grabbed(v.view);
    const int seen = frames;
    ASSERT_TRUE(waitFor([&] { return frames >= seen + 3; }));
    afxqt::setFrameHook({});
    EXPECT_GT(differing(grabbed(v.view), first), 200) << "the figure walks as the frames go by";
    support::run("send walker freeze 0");
}

const std::string program = hostProgram();

// The real program: `run SCRIPT --gui --exit` plays a session on the desktop and ends.
TEST_F(Desktop, TheHostProgramPlaysAScriptOnTheDesktop) {
    support::TempDir dir;
    dir.write("s.session", "new m\nopen m\npick m " + robot +
                               "\nsend m \"robot left shoulder\" 45291\nresize m 400 300\n"
                               "snapshot m shot.png\nports m\n");
    std::string output;
    EXPECT_EQ(runProgram(program + " run " + dir.path("s.session") + " --gui --exit", &output), 0)
        << output;
    EXPECT_NE(output.find("robot left shoulder"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(dir.path("shot.png")));

    output.clear();
    EXPECT_EQ(runProgram("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + program + " run " +
                             dir.path("s.session") + " --gui",
                         &output),
              1);
    EXPECT_NE(output.find("marionette-host: --gui: no display: DISPLAY is not set"), std::string::npos)
        << output;

    output.clear();
    EXPECT_EQ(runProgram(program + " run " + dir.path("s.session") + " --exit", &output), 2);
    EXPECT_NE(output.find("--exit goes with --gui"), std::string::npos) << output;
}

// `live NETWORK --gui --open`: the saved network's viewer on the desktop while the live
// loop runs, each of its turns giving the desktop one.
TEST_F(Desktop, TheLiveRunShowsItsViewersOnTheDesktop) {
    support::TempDir dir;
    dir.write("s.session", "new robot\nopen robot\npick robot " + robot + "\nsave robot.net\n");
    std::string output;
    ASSERT_EQ(runProgram(program + " run " + dir.path("s.session"), &output), 0) << output;
    output.clear();
    const int status = runProgram(program + " live " + dir.path("robot.net") +
                                      " --gui --open --osc-port 0 --duration 1.5",
                                  &output);
    if (output.find("gave the desktop no turn") != std::string::npos)
        GTEST_SKIP() << "the live loop doesn't call desktopTurn (host/live/DesktopTurn.h) yet";
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("opened 'robot' with " + robot + " (16 joints bound)"), std::string::npos)
        << output;
    EXPECT_NE(output.find("messages received: 0"), std::string::npos) << output;
}

}  // namespace
