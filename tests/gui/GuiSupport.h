// What the desktop tests share: a program that runs on a display (under xvfb-run when it
// has none, skipping every test when that is missing too), with a QApplication, the
// toolkit's desktop back end, the test session of the real module library and the
// host's main window; waiting for widgets to come; answering modal dialogs from inside
// their loops; and screenshots.
#pragma once

#include "host/desktop/Gui.h"
#include "support/Support.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QFileDialog;
class QLineEdit;
class QPushButton;

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace guitest {

bool onPath(const char* program);  // an executable of that name is on PATH

// False when there was no display and no xvfb-run: tests skip.
bool haveDesktop();
DesktopHostWindow& hostWindow();
// How often the host's window has ended the program (File > Quit, once it may): the
// tests' window counts instead of ending.
int quitRequests();

// A desktop test: skipped without a desktop; every module made goes at the end.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDesktop()) GTEST_SKIP() << "no display, and no xvfb-run to make one";
        support::takeTrace();
        support::takeErrors();
    }
    void TearDown() override {
        if (haveDesktop()) support::clearNetwork();
    }
};

// Runs the event loop until condition holds (true) or 20 seconds have passed (false).
bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000);

// The first visible top-level widget of type T (a QFileDialog, a QMessageBox...), or
// nullptr.
template <class T>
T* shownWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible()) return found;
    return nullptr;
}

// Answers a modal window from inside its loop: when a visible T shows up, action runs on
// it (and should close it). A window that is still open 10 seconds after the action is
// closed, so that a failing test doesn't hang. Check done() after the call that opens it.
class Answer {
public:
    template <class T>
    static std::unique_ptr<Answer> when(std::function<void(T*)> action) {
        auto answer = std::unique_ptr<Answer>(new Answer);
        answer->find_ = [] { return static_cast<QWidget*>(shownWidget<T>()); };
        answer->action_ = [action](QWidget* widget) { action(static_cast<T*>(widget)); };
        answer->start();
        return answer;
    }
    ~Answer();
    bool done() const { return done_; }

private:
    Answer() = default;
    void start();
    std::function<QWidget*()> find_;
    std::function<void(QWidget*)> action_;
    QTimer timer_;
    bool done_ = false;
    QPointer<QWidget> answered_;
    int ticksAfter_ = 0;
};

// The example world.
std::string robotWorld();

// A module's viewer window: its record and widgets.
struct Viewer {
    HWND window = nullptr;
    QWidget* widget = nullptr;
    QLineEdit* path = nullptr;
    QPushButton* open = nullptr;
    QWidget* view = nullptr;
    HWND viewWindow = nullptr;
};
Viewer viewerOf(const std::string& module);  // all nullptr without a window
// A double click on the module's line in the host's main window.
void doubleClick(const std::string& module);
// The same, and waits for the window to show.
Viewer openByDoubleClick(const std::string& module);
// A file dialog's answer: name typed into its file name field, then Enter.
void typeIntoFileDialog(QFileDialog* dialog, const std::string& name);
// Clicks the file-open button and types name into the dialog; false when none came.
bool pickInDialog(const Viewer& viewer, const std::string& name);
QImage grabbed(QWidget* widget);  // what the widget shows, as RGB32
// What the viewer control of view draws at a size, for comparing with what is on the
// screen; a null picture when it draws none.
QImage controlPicture(HWND view, int width, int height);
// How many pixels two pictures of one size don't share. The same scene drawn twice may
// differ in a few pixels at edges (Coin draws from its caches the second time).
int differing(const QImage& a, const QImage& b);

// The host program that the build made, and a command line run through the shell:
// its exit status (-1 when it did not exit) and what it printed on both streams.
std::string hostProgram();
int runProgram(const std::string& arguments, std::string* output);

// Writes a picture of widget (QWidget::grab) to the screenshot folder as NAME.png and
// answers its path; the picture is answered too.
std::string screenshot(QWidget* widget, const std::string& name, QImage* picture = nullptr);
std::string screenshotFolder();

// File > New network, the changes of the one before thrown away.
void newNetworkDiscarding();

}  // namespace guitest
