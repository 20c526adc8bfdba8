// The viewer window of a library that lacks image 131, on the desktop: a real message
// box, before the window shows, once per window; then a button without an image that
// still opens the file dialog.
#include "GuiSupport.h"

#include "platform/toolkit/qt/AfxQt.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>

using namespace guitest;

namespace {

// The library without image 131, chosen before the program's session is made.
const bool libraryChosen = setenv("MARIONETTE_TEST_LIBRARY", "libmarionette-noimage.so", 1) == 0;

// Visible top-level windows titled "3D Viewer".
int viewerWindowsShown() {
    int n = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == "3D Viewer") ++n;
    return n;
}

class DesktopNoImage : public DesktopTest {};

TEST_F(DesktopNoImage, TheMessageBoxComesOncePerWindowBeforeItShows) {
    ASSERT_TRUE(libraryChosen);
    support::run("new m");
    std::string text, title;
    bool plain = false, windowShown = true, owned = false;
    auto box = Answer::when<QMessageBox>([&](QMessageBox* b) {
        text = b->text().toStdString();
        title = b->windowTitle().toStdString();
        plain = b->icon() == QMessageBox::NoIcon && b->buttons().size() == 1 &&
                b->button(QMessageBox::Ok) != nullptr;
        windowShown = viewerWindowsShown() != 0;
        // Owned by the viewer window, which exists but isn't shown yet.
        owned = b->parentWidget() && b->parentWidget()->windowTitle() == "3D Viewer";
        screenshot(b, "cant-load-bitmap");
        QTest::mouseClick(b->button(QMessageBox::Ok), Qt::LeftButton);
    });
    doubleClick("m");
    ASSERT_TRUE(box->done()) << "no message box";
    EXPECT_EQ(text, "Can't load bitmap!");
    EXPECT_EQ(title, "libmarionette-noimage");
    EXPECT_TRUE(plain) << "OK only, no icon";
    EXPECT_FALSE(windowShown) << "the message comes before the window shows";
    EXPECT_TRUE(owned);

    Viewer v = viewerOf("m");
    ASSERT_NE(v.widget, nullptr);
    EXPECT_TRUE(waitFor([&] { return v.widget->isVisible() && v.widget->isActiveWindow(); }));
    EXPECT_TRUE(v.open->icon().isNull());
    EXPECT_TRUE(v.open->text().isEmpty()) << "an image button without its image shows nothing";

    // The button without an image still opens the file dialog.
    ASSERT_TRUE(pickInDialog(v, robotWorld()));
    EXPECT_EQ(v.path->text().toStdString(), std::filesystem::weakly_canonical(robotWorld()).string());
    screenshot(v.widget, "noimage-window");

    // Once per window: none for a second open of the same module, one for another module.
    const auto before = afxdriver::messageBoxes().size();
    doubleClick("m");
    EXPECT_EQ(afxdriver::messageBoxes().size(), before);
    support::run("new n");
    auto second = Answer::when<QMessageBox>([](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); });
    doubleClick("n");
    EXPECT_TRUE(second->done());
    EXPECT_EQ(afxdriver::messageBoxes().size(), before + 1);
    afxdriver::command(v.window, IDCANCEL);
    if (HWND n = support::session().windowOf("n")) afxdriver::command(n, IDCANCEL);
}

}  // namespace
