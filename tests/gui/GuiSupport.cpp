/*
 * Starts the desktop test program and gives its tests the helpers that drive the host's window.
 * `main` settles whether there is a display, builds the application, back end, session and host
 * window in that order, and publishes the window through `host` for the length of the test run.
 * The helpers act on that window with simulated mouse and key events and spin the event loop until
 * the widgets follow. Modal dialogs are handled by an `Answer`, whose timer ticks inside the
 * dialog's own loop, so it has to exist before the call that opens the dialog.
 */
#include "GuiSupport.h"

#include "platform/toolkit/qt/AfxQt.h"
#include "platform/worldviewer/WorldViewer.h"

#include <QElapsedTimer>
#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QTest>
#include <QWindow>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace guitest {

namespace {
bool desktop = false;
// Points at a local of `main` and is set only while the tests run there; `hostWindow` dereferences
// it unchecked, so call that only when `haveDesktop()` is true.
DesktopHostWindow* host = nullptr;
int quits = 0;
}  // namespace

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        // With "/a:/b" the first round tries /a and leaves "/b"; the second finds no colon, takes
        // the whole rest and stops. Empty entries are passed over, and an unset PATH finds
        // nothing.
        const std::size_t colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        rest = rest.substr(colon + 1);
    }
    return false;
}

bool haveDesktop() { return desktop; }
DesktopHostWindow& hostWindow() { return *host; }
int quitRequests() { return quits; }

// The condition is tested before the clock, so one that already holds returns true without any
// event being processed. The limit is looked at only between rounds, so a slow event handler can
// overrun it.
bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(2000);
    }
    return true;
}

void Answer::start() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (!done_) {
            QWidget* widget = find_();
            if (!widget) return;
            // Set before the action runs, because the action may process events itself: a tick
            // arriving meanwhile must not answer a second time. So `done()` says that the action
            // was begun, not that it succeeded.
            done_ = true;
            answered_ = widget;
            action_(widget);
            return;
        }
        // Still open long after the answer: close it, the test has failed already.
        if (answered_ && answered_->isVisible() && ++ticksAfter_ > 500) {
            // 500 ticks of 20 ms are the 10 seconds, counted only while the window is visible.
            ADD_FAILURE() << "a modal window stayed open after its answer";
            answered_->close();
        }
        // `answered_` is a QPointer and turns null when the dialog is deleted, so a dialog
        // destroyed by its own closing ends the timer as well.
        if (!answered_ || !answered_->isVisible()) timer_.stop();
    });
    timer_.start();
}

Answer::~Answer() { timer_.stop(); }

std::string robotWorld() { return std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl"; }

Viewer viewerOf(const std::string& name) {
    Viewer v;
    v.window = support::session().windowOf(name);
    if (!v.window) return v;
    const std::vector<HWND> children = afxdriver::childrenOf(v.window);
    // The children are taken by position: path field, open button, view. With any other number
    // `window` stays set and the widgets stay null, so callers check `widget`.
    if (children.size() != 3) return v;
    v.widget = afxqt::widgetOf(v.window);
    v.path = qobject_cast<QLineEdit*>(afxqt::widgetOf(children[0]));
    v.open = qobject_cast<QPushButton*>(afxqt::widgetOf(children[1]));
    v.viewWindow = children[2];
    v.view = afxqt::widgetOf(v.viewWindow);
    return v;
}

void doubleClick(const std::string& name) {
    hostWindow().refresh();
    QListWidget* list = hostWindow().list();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        // The module's name is matched against the item's user data, not its visible text.
        if (item->data(Qt::UserRole).toString().toStdString() != name) continue;
        // As the window system delivers a double click: the second press comes as both.
        const QPoint at = list->visualItemRect(item).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        return;
    }
    ADD_FAILURE() << "no line for " << name << " in the host's window";
}

Viewer openByDoubleClick(const std::string& name) {
    doubleClick(name);
    Viewer v = viewerOf(name);
    EXPECT_NE(v.widget, nullptr) << name;
    if (v.widget) {
        // Shown and activated, as a person sees it come up before clicking into it.
        EXPECT_TRUE(waitFor([&] { return v.widget->isVisible() && v.widget->isActiveWindow(); }));
    }
    return v;
}

void typeIntoFileDialog(QFileDialog* dialog, const std::string& name) {
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(field, nullptr);
    // The dialog is the active window when a person types into it. Without a window
    // manager nobody makes it so, and Qt counts it active already while its owner has
    // the focus (so activateWindow does nothing): ask the window system directly. While
    // the field hasn't the focus, the dialog's list rewrites it: type until it shows
    // the name.
    const QString typed = QString::fromStdString(name);
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        dialog->windowHandle()->requestActivate();
        // A failed wait uses up one of the five attempts. After the last, the check below records
        // the failure and Enter is still sent.
        if (!waitFor([&] { return QApplication::activeWindow() == dialog; }, 5000)) continue;
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, typed);
        if (field->text() == typed && field->hasFocus()) break;
    }
    EXPECT_EQ(field->text(), typed);
    // Enter while the list of completions is open only closes the list (a person presses
    // it again); otherwise it goes to the dialog.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Read before the key press, since Enter itself closes the list and the answer would be
        // lost.
        const bool completing = field->completer() && field->completer()->popup() &&
                                field->completer()->popup()->isVisible();
        QTest::keyClick(field, Qt::Key_Return);
        if (!completing || !dialog->isVisible()) break;
    }
}

bool pickInDialog(const Viewer& v, const std::string& name) {
    // Made before the click, which may not return until the dialog has closed.
    auto answer = Answer::when<QFileDialog>([&](QFileDialog* d) { typeIntoFileDialog(d, name); });
    QTest::mouseClick(v.open, Qt::LeftButton);
    return answer->done();
}

QImage grabbed(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage controlPicture(HWND view, int width, int height) {
    IUnknown* control = afxdriver::controlOf(view);
    void* found = nullptr;
    if (!control || FAILED(control->QueryInterface(IID_IWorldImage, &found))) return QImage();
    auto* pictures = static_cast<IWorldImage*>(found);
    std::vector<std::uint8_t> rgba;
    const HRESULT hr = pictures->Render(width, height, &rgba);
    pictures->Release();
    if (FAILED(hr)) return QImage();
    // This QImage only borrows the memory of `rgba`; the conversion to another format makes the
    // copy that outlives the vector.
    return QImage(rgba.data(), width, height, width * 4, QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_RGB32);
}

int differing(const QImage& a, const QImage& b) {
    // One more than pictures of one size can reach: 160 by 120 gives 19201, so no tolerance for
    // stray pixels lets a wrong size through.
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

std::string hostProgram() { return std::string(MARIONETTE_BINDIR) + "/marionette-host"; }

int runProgram(const std::string& arguments, std::string* output) {
    // The redirection binds to the last command of the line only; in "a; b" the errors of a are
    // not captured.
    const std::string command = arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string screenshotFolder() {
    const char* chosen = std::getenv("MARIONETTE_GUI_SHOTS");
    // An empty variable counts as unset.
    std::filesystem::path folder =
        chosen && *chosen ? std::filesystem::path(chosen)
                          : std::filesystem::path(MARIONETTE_BINDIR).parent_path() / "gui-shots";
    std::filesystem::create_directories(folder);
    return folder.string();
}

std::string screenshot(QWidget* widget, const std::string& name, QImage* picture) {
    const QPixmap grabbed = widget->grab();
    const std::string path = screenshotFolder() + "/" + name + ".png";
    EXPECT_TRUE(grabbed.save(QString::fromStdString(path), "PNG")) << path;
    if (picture) *picture = grabbed.toImage();
    return path;
}

void newNetworkDiscarding() {
    // `done()` goes unchecked because a network without changes need not ask. A different message
    // box is left unanswered here, and the timer closes it later with a failure.
    auto answer = Answer::when<QMessageBox>([](QMessageBox* box) {
        if (box->objectName() == "unsavedChanges") box->button(QMessageBox::Discard)->click();
    });
    hostWindow().action("newNetwork")->trigger();
    hostWindow().refresh();
}

}  // namespace guitest

int main(int argc, char** argv) {
    // Copied first, because InitGoogleTest removes the flags it recognises from `argv` and the
    // second run needs them all.
    const std::vector<char*> original(argv, argv + argc);
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();

    // Without a display, the same program again under a display server of its own.
    if (!afxqt::desktopAvailable() && !std::getenv("MARIONETTE_GUI_UNDER_XVFB") && guitest::onPath("xvfb-run")) {
        // Marks the second run, so that one still without a display skips its tests instead of
        // starting itself again.
        setenv("MARIONETTE_GUI_UNDER_XVFB", "1", 1);
        std::vector<char*> command = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                      const_cast<char*>("-s"),
                                      const_cast<char*>("-screen 0 1280x1024x24")};
        command.insert(command.end(), original.begin(), original.end());
        command.push_back(nullptr);
        // Returns only on failure; the program then carries on without a desktop.
        execvp("xvfb-run", command.data());
    }
    guitest::desktop = afxqt::desktopAvailable();
    if (!guitest::desktop) return RUN_ALL_TESTS();  // every test skips

    afxqt::prepareApplication();
    QApplication app(argc, argv);
    int status = 1;
    {
        // The inner block destroys the window and then the back end while `app` still exists, as
        // widgets must not outlive the QApplication.
        afxqt::DesktopBackend backend;
        support::session();
        DesktopHostWindow window(support::session(), {true, [] { ++guitest::quits; }});
        guitest::host = &window;
        status = RUN_ALL_TESTS();
        guitest::host = nullptr;
    }
    return status;
}
