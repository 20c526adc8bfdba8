// The life of a module library's toolkit: its application object, start-up after the
// library's static initialisation, stop before unloading, and its resources.
#include "tests/toolkit/ToolkitTest.h"

#include <filesystem>

namespace {

using Lifecycle = ModuleTest;

TEST_F(Lifecycle, TheApplicationIsNamedAfterItsLibraryFile) {
    CWinApp* app = AfxGetApp();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->m_pszAppName, "libtoolkit_testmodule");
    EXPECT_STREQ(AfxGetAppName(), "libtoolkit_testmodule");
    // Compared as files, not as strings, so the loaded path may be spelled differently from the
    // build's.
    EXPECT_TRUE(std::filesystem::equivalent(app->m_libraryPath, TOOLKIT_TEST_MODULE));
    EXPECT_EQ(app->m_pMainWnd, nullptr);
}

TEST_F(Lifecycle, StartRunsInitInstanceOnceForEachNewApplication) {
    EXPECT_EQ(events, std::vector<std::string>{"InitInstance"});
    EXPECT_TRUE(AfxControlContainerEnabled());
    // SetUp has already started the library's application, so a second start finds none that is
    // new and logs nothing more.
    EXPECT_EQ(afxdriver::startLibraryApps(), 0);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(Lifecycle, TheMostRecentLivingApplicationIsTheCurrentOne) {
    CWinApp* library = AfxGetApp();
    {
        // Constructing an application is enough to make it current; destroying it at the end of
        // this block gives the place back to the library's.
        CWinApp named("Named");
        EXPECT_EQ(AfxGetApp(), &named);
        EXPECT_STREQ(AfxGetAppName(), "Named");
    }
    EXPECT_EQ(AfxGetApp(), library);
    EXPECT_EQ(afxdriver::startLibraryApps(), 0);  // the gone one never starts
}

TEST_F(Lifecycle, StopEndsTheLibrarysWindowsAndUnloadDestroysTheAppLast) {
    CWnd host;
    ASSERT_TRUE(host.CreateTopLevel("Host", CRect(0, 0, 640, 480)));
    CDialog* dialog = openLibraryDialog(129, &host);
    ASSERT_NE(dialog, nullptr);
    HWND window = dialog->m_hWnd;
    ASSERT_TRUE(afxdriver::isWindow(window));

    // Stopping goes by library path, which is why host, a window of the test program, survives.
    // The library is still loaded here, so hooks can be read until dlclose.
    afxdriver::stopLibraryApps(AfxGetApp()->m_libraryPath);
    // ExitInstance first, then the library's window (its control closed on the way).
    EXPECT_EQ(events, (std::vector<std::string>{"InitInstance", "ExitInstance", "PostNcDestroy"}));
    EXPECT_FALSE(afxdriver::isWindow(window));
    EXPECT_EQ(hooks->closes, 1);
    EXPECT_EQ(hooks->controlsAlive, 0);
    EXPECT_TRUE(afxdriver::isWindow(host.m_hWnd));  // not the library's

    dlclose(handle);
    // A null handle makes TearDown's unload return at once. From here hooks must not be used,
    // while events belongs to the fixture and still holds the destructors' entries.
    handle = nullptr;
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), "~TestApp");
    EXPECT_EQ(events[events.size() - 2], "~Registration");
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_EQ(AfxFindResource("DIALOG", 129), nullptr);
    CWnd control;
    EXPECT_FALSE(control.CreateControl(CLSID_TestControl, "", 0, CRect(0, 0, 5, 5), &host, 7));
}

TEST_F(Lifecycle, ResourcesComeFromTheApplicationsLibrary) {
    const AfxResource* dialog = AfxFindResource("DIALOG", 129);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dialog->data), 9), "# The pro");
    EXPECT_NE(AfxFindResource("BITMAP", 131), nullptr);
    // The table has 129 as DIALOG and DLGINIT only: type and id must both match.
    EXPECT_EQ(AfxFindResource("BITMAP", 129), nullptr);
    EXPECT_EQ(AfxFindResource("DIALOG", 999), nullptr);
    EXPECT_EQ(AfxFindResource(nullptr, 129), nullptr);
}

}  // namespace
