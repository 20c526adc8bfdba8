// What loading the library does, in this order: the application object is made, the
// Marionette type is registered with the host, and the viewer control's window class
// is entered in the toolkit's class list. The toolkit initialises only afterwards, so
// nothing above may use it; unloading destroys these in reverse, the application last.
#include "module/Marionette.h"
#include "viewer/Viewer.h"

#include "platform/toolkit/Afx.h"

namespace {

class CMarionetteApp : public CWinApp {
public:
    bool InitInstance() override {
        AfxEnableControlContainer();
        return CWinApp::InitInstance();
    }
    int ExitInstance() override {
        CViewerDialog::destroyAll();
        return CWinApp::ExitInstance();
    }
};

CMarionetteApp theApp;

struct Registration {
    Registration() {
        Marionette temporary;
        temporary.Register();
    }
} registration;

AfxClassListEntry worldViewClass(CWorldView::classCWorldView);

}  // namespace
