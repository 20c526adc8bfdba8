// Dialogs from templates: layout in dialog units, hosted controls and their failures,
// malformed templates, initialisation and data exchange, notifications and the report
// of failures that leave them, activation, destruction, the file dialog and images.
#include "tests/toolkit/ToolkitTest.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Gives a rectangle as "left,top WIDTHxHEIGHT", so that one string comparison checks position and
// size together. CRect(1, 2, 41, 32) reads "1,2 40x30".
std::string rectText(const CRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.Width()) + "x" + std::to_string(r.Height());
}

// A dialog shaped like a viewer window that logs what reaches it.
class ProbeDialog : public CDialog {
public:
    // The log is held by reference and written to up to the end of the window, so it must be
    // declared before the dialog and outlive it.
    explicit ProbeDialog(std::vector<std::string>& log) : log_(log) {}

    // The two entries bracket the base call, so a log shows what the base class does inside it.
    // The data exchange lands between them, while the first OnSize comes after "end".
    bool OnInitDialog() override {
        log_.push_back("OnInitDialog begin");
        const bool focus = CDialog::OnInitDialog();
        log_.push_back("OnInitDialog end");
        return focus;
    }
    // Logs the direction before looking at bindControls, so a dialog that binds nothing still
    // records that an exchange took place. With binding on, the three member objects are tied to
    // their controls and pathText is exchanged with control 1001. The template must then have
    // 1000, 1001 and 1002, or the exchange fails.
    void DoDataExchange(CDataExchange* dx) override {
        log_.push_back(dx->m_bSaveAndValidate ? "DDX save" : "DDX load");
        if (!bindControls) return;
        DDX_Control(dx, 1001, pathEdit);
        DDX_Control(dx, 1000, viewer);
        DDX_Control(dx, 1002, button);
        DDX_Text(dx, 1001, pathText);
    }
    void OnSize(unsigned type, int width, int height) override {
        log_.push_back("OnSize " + std::to_string(type) + " " + std::to_string(width) + " " +
                       std::to_string(height));
        // Thrown after the entry is logged, so a test can tell a handler that failed from one that
        // was not called.
        if (throwIn == "OnSize") throw std::runtime_error("size went wrong");
    }
    bool OnNotify(int id, int code) override {
        log_.push_back("OnNotify " + std::to_string(id) + " " + std::to_string(code));
        if (throwIn == "OnNotify") throw COleDispatchException("Couldn't load \"w.wrl\"", E_FAIL);
        // The result says whether the notification has been dealt with. True for 1002 stops there;
        // false for 1 lets the click go on as OnCommand(1).
        return id != 1;  // leaves the OK button to the dialog's command
    }
    void OnCommand(int id) override {
        log_.push_back("OnCommand " + std::to_string(id));
        // Leaves before the base class runs, so a failing OK neither saves the data nor hides the
        // dialog.
        if (throwIn == "OnCommand") throw CMemoryException();
        CDialog::OnCommand(id);
    }
    // Only logs. The dialogs here are local variables, so the object must not delete itself when
    // its window goes.
    void PostNcDestroy() override { log_.push_back("PostNcDestroy"); }

    // Set this to false before Create, which already runs the first exchange, when the template
    // lacks the controls bound above.
    bool bindControls = true;
    // The name of the handler that is to throw; an empty string throws nowhere. Set it after
    // Create, because Create itself calls OnSize.
    std::string throwIn;
    CEdit pathEdit;
    CWnd viewer;
    CButton button;
    std::string pathText;

private:
    std::vector<std::string>& log_;
};

using Dialogs = ModuleTest;

TEST_F(Dialogs, LayoutFollowsTheTemplateInDialogUnits) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, nullptr));
    HWND w = dlg.m_hWnd;
    EXPECT_EQ(afxdriver::windowClass(w), "DIALOG");
    // The title holds a quote and a backslash, the two characters a template string has to escape,
    // so this also checks that the escapes are undone.
    EXPECT_EQ(afxdriver::windowText(w), "Probe \"one\" \\ two");
    // 200 x 149 units at 6 x 13 pixels a character.
    EXPECT_EQ(rectText(afxdriver::clientRect(w)), "0,0 300x242");
    // A sizing frame of 4 pixels and a caption of 18 around the client area.
    EXPECT_EQ(rectText(afxdriver::windowRect(w)), "0,0 308x268");
    // The style is compared whole, and it lacks the visible bit. That is why the window is
    // expected to be hidden just below.
    EXPECT_EQ(afxdriver::windowStyle(w), afxstyle::popup | afxstyle::caption | afxstyle::sysmenu |
                                             afxstyle::thickframe | afxstyle::look3d);
    EXPECT_FALSE(afxdriver::windowVisible(w));
    EXPECT_FALSE(dlg.IsWindowVisible());

    const std::vector<HWND> children = afxdriver::childrenOf(w);
    // An ASSERT, because the loop below indexes expected[] by the position of the child and must
    // not run past its three rows.
    ASSERT_EQ(children.size(), 3u);
    struct Expected {
        const char* windowClass;
        int id;
        // The rectangle is relative to the client area of the dialog. Each of the four numbers is
        // converted and rounded by itself.
        const char* rect;
        unsigned style;
        const char* text;
    } expected[] = {
        // (18,2) 181x14: 27, 3.25, 271.5, 22.75 rounded
        {"EDIT", 1001, "27,3 272x23",
         afxstyle::child | afxstyle::visible | afxstyle::border | afxstyle::tabstop |
             afxstyle::autohscroll,
         ""},
        {"BUTTON", 1002, "3,3 24x23",
         afxstyle::child | afxstyle::visible | afxstyle::tabstop | afxstyle::bitmap, "FILEOPEN"},
        // (7,20) 186x122: 10.5 and 32.5 round away from zero
        {"CONTROL", 1000, "11,33 279x198", afxstyle::child | afxstyle::visible | afxstyle::tabstop,
         ""},
    };
    for (std::size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        HWND c = children[i];
        EXPECT_EQ(afxdriver::windowClass(c), expected[i].windowClass);
        // A child bound to a member object reports its id through that object. For a child without
        // one, the handle is looked up by the expected id instead, and -1 makes the comparison
        // fail when that finds another window.
        EXPECT_EQ(CWnd::FromHandle(c) ? CWnd::FromHandle(c)->GetDlgCtrlID() : c == dlg.GetDlgItem(expected[i].id) ? expected[i].id : -1, expected[i].id);
        EXPECT_EQ(rectText(afxdriver::windowRect(c)), expected[i].rect);
        EXPECT_EQ(afxdriver::windowStyle(c), expected[i].style);
        EXPECT_EQ(afxdriver::windowText(c), expected[i].text);
        EXPECT_EQ(afxdriver::parentOf(c), w);
    }
    EXPECT_EQ(afxdriver::focusWindow(), children[0]);  // the first tab stop
    EXPECT_EQ(afxdriver::activeWindow(), nullptr);     // hidden: not activated
}

// The larger font makes the 6 x 13 character 1.5 times as big, so the same units give more pixels:
// 100 units across become 225, and 50 down become 121.875, rounded to 122. The thin border adds 1
// pixel a side, hence 225 + 2 = 227 and 122 + 18 + 2 = 142.
TEST_F(Dialogs, OtherFontsScaleAndAVisibleTemplateIsShownAndActive) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    // Template 140 has no control 1001, so binding would fail inside Create and put up a message
    // box.
    dlg.bindControls = false;
    ASSERT_TRUE(dlg.Create(140, nullptr));
    HWND w = dlg.m_hWnd;
    // 12 points: 9 x 19.5 pixels a character.
    EXPECT_EQ(rectText(afxdriver::clientRect(w)), "0,0 225x122");
    // A thin border and a caption; the position (10,20) is 22.5, 48.75 pixels.
    EXPECT_EQ(rectText(afxdriver::windowRect(w)), "23,49 227x142");
    EXPECT_EQ(rectText(afxdriver::windowRect(dlg.GetDlgItem(1))), "11,73 90x34");
    EXPECT_TRUE(afxdriver::windowVisible(w));
    // A control may be hidden by its own style while the dialog around it is shown.
    EXPECT_FALSE(afxdriver::windowVisible(dlg.GetDlgItem(1004)));
    EXPECT_EQ(afxdriver::windowText(dlg.GetDlgItem(1003)), "typed");
    EXPECT_EQ(afxdriver::activeWindow(), w);
    // The driver reports a handle and CWnd the object attached to it; both must name the same
    // dialog.
    EXPECT_EQ(CWnd::GetActiveWindow(), &dlg);
    EXPECT_EQ(afxdriver::focusWindow(), dlg.GetDlgItem(1));
}

// Follows the state record from the initial data resource through to the hosted control, then the
// control's size, its end, and a start without any record.
TEST_F(Dialogs, TheHostedControlGetsItsStateRecordAndExtent) {
    std::vector<std::string> log;
    {
        // The inner block ends the dialog before the checks on closes and controlsAlive, which
        // need the destructor to have run.
        ProbeDialog dlg(log);
        ASSERT_TRUE(dlg.Create(129, nullptr));
        EXPECT_FALSE(hooks->stateWasNull);
        EXPECT_EQ(std::string(hooks->state.begin(), hooks->state.end()), "state!");
        // The extent is the control's size in pixels after the layout: 186 * 6 / 4 = 279, and 122
        // * 13 / 8 = 198.25 gives 198.
        EXPECT_EQ(hooks->extentWidth, 279);
        EXPECT_EQ(hooks->extentHeight, 198);
        EXPECT_NE(afxdriver::controlOf(dlg.GetDlgItem(1000)), nullptr);
        // The bound member and the window handle must lead to the same control, not to a second
        // instance.
        EXPECT_EQ(dlg.viewer.GetControlUnknown(), afxdriver::controlOf(dlg.GetDlgItem(1000)));
        EXPECT_EQ(hooks->controlsAlive, 1);
        // The control follows its window's size.
        dlg.viewer.MoveWindow(2, 26, 100, 50);
        EXPECT_EQ(hooks->extentWidth, 100);
        EXPECT_EQ(hooks->extentHeight, 50);
    }
    // Ending the dialog must close the control once and release it. The second dialog is made
    // after this check, so its control doesn't enter these counts.
    EXPECT_EQ(hooks->closes, 1);
    EXPECT_EQ(hooks->controlsAlive, 0);

    // No initial data: the control starts from its defaults.
    removeResource("DLGINIT", 129);
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, nullptr));
    // Null state differs from an empty record, which hands the control zero bytes;
    // MalformedInitialDataIsRefused checks that other case.
    EXPECT_TRUE(hooks->stateWasNull);
}

// Whatever stops the control from being made, Create answers false and leaves nothing behind: no
// window, no message box, no live control. The reason can be read from lastTemplateError.
TEST_F(Dialogs, AControlThatCannotBeMadeEndsTheWindowSilently) {
    const std::string otherClass =
        "DIALOG 129 0 0 200 149\nCONTROL 1000 7 20 186 122 \"{00000000-1111-2222-3333-444444444444}\" VISIBLE\n";
    struct Case {
        const char* name;
        TestControlMode mode;
        bool container;
        bool unknownClass;
    } cases[] = {
        {"factory answers nothing", TestControlMode::factoryFails, true, false},
        {"InitState fails", TestControlMode::initStateFails, true, false},
        {"no control interface", TestControlMode::noSite, true, false},
        {"container switched off", TestControlMode::works, false, false},
        {"unknown class id", TestControlMode::works, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both switches are set anew on each pass, so one case doesn't carry over into the next.
        hooks->mode = c.mode;
        afxdriver::setControlContainerEnabled(c.container);
        // The replaced template stays in place for the rest of the loop, so the case that uses it
        // has to come last. The state record is removed with it, which leaves the class id as the
        // one thing wrong.
        if (c.unknownClass) {
            setText("DIALOG", 129, otherClass);
            removeResource("DLGINIT", 129);
        }
        std::vector<std::string> log;
        ProbeDialog dlg(log);
        EXPECT_FALSE(dlg.Create(129, nullptr));
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        EXPECT_TRUE(afxdriver::topLevelWindows().empty());
        EXPECT_TRUE(log.empty());  // no OnInitDialog, no OnSize, no PostNcDestroy
        EXPECT_TRUE(afxdriver::messageBoxes().empty());
        EXPECT_EQ(hooks->controlsAlive, 0);
        // Looks for the control's id rather than the full sentence, as the wording may differ from
        // one cause to another.
        EXPECT_NE(afxdriver::lastTemplateError().find("control 1000"), std::string::npos);
    }
    // Puts the switches back for whatever runs next. The loop uses EXPECT rather than ASSERT, so a
    // failed check doesn't skip these lines.
    afxdriver::setControlContainerEnabled(true);
    hooks->mode = TestControlMode::works;
}

// A hosted control can also be made from code, without a template. It becomes a child of the given
// parent, takes its extent from the rectangle (41 - 1 = 40 wide) and starts without a state
// record.
TEST_F(Dialogs, HostedControlMadeOnItsOwn) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, nullptr));
    CWnd control;
    ASSERT_TRUE(control.CreateControl(CLSID_TestControl, "", afxstyle::visible,
                                      CRect(1, 2, 41, 32), &dlg, 77));
    EXPECT_EQ(afxdriver::parentOf(control.m_hWnd), dlg.m_hWnd);
    EXPECT_EQ(hooks->extentWidth, 40);
    EXPECT_TRUE(hooks->stateWasNull);
    // Two, because the control from template 129 is still alive beside this one.
    EXPECT_EQ(hooks->controlsAlive, 2);
    CWnd unknown;
    EXPECT_FALSE(unknown.CreateControl(GUID::parse("{00000000-1111-2222-3333-444444444444}"), "",
                                       0, CRect(0, 0, 5, 5), &dlg, 78));
    // A failed creation must leave neither a handle in the object nor a child with that id in the
    // parent.
    EXPECT_EQ(unknown.m_hWnd, nullptr);
    EXPECT_EQ(dlg.GetDlgItem(78), nullptr);
}

TEST_F(Dialogs, MalformedTemplatesAreRefusedWithLineAndReason) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "dialog template 900: no DIALOG line"},
        {"# only a comment\n", "dialog template 900: no DIALOG line"},
        {"CAPTION \"x\"\n", "dialog template 900, line 1: the template must begin with DIALOG, not \"CAPTION\""},
        {"DIALOG 901 0 0 10 10\n", "dialog template 900, line 1: the template says DIALOG 901 but is resource 900"},
        {"DIALOG 900 0 0 10\n", "dialog template 900, line 1: DIALOG takes 5 values, not 4"},
        {"DIALOG 900 0 0 10 10\nSTYLE POPUP FOO\n", "dialog template 900, line 2: unknown dialog style \"FOO\""},
        {"DIALOG 900 0 0 10 10\nSTYLE POPUP CHILD\n", "dialog template 900, line 2: a dialog is either POPUP or CHILD"},
        {"DIALOG 900 0 0 10 10\nCAPTION \"open\n", "dialog template 900, line 2: string not closed"},
        {"DIALOG 900 0 0 10 10\nCAPTION \"a\\nb\"\n", "dialog template 900, line 2: unknown escape in a string (only \\\" and \\\\)"},
        {"DIALOG 900 0 0 10 10\nCAPTION x\n", "dialog template 900, line 2: the caption must be a quoted string: x"},
        {"DIALOG 900 0 0 10 10\nCAPTION \"a\"\nCAPTION \"b\"\n", "dialog template 900, line 3: a second CAPTION line"},
        {"DIALOG 900 0 0 10 10\nFONT 0 \"MS Sans Serif\" 0\n", "dialog template 900, line 2: font size out of range: 0"},
        {"DIALOG 900 0 0 10 10\nEDIT 1 0 0 -5 10 \"\"\n", "dialog template 900, line 2: width out of range: -5"},
        {"DIALOG 900 0 0 10 10\nEDIT 1 0 0 5 x \"\"\n", "dialog template 900, line 2: height is not a number: \"x\""},
        {"DIALOG 900 0 0 10 10\nEDIT 1 0 0 5 5\n", "dialog template 900, line 2: EDIT needs an id, x, y, width, height and a text"},
        {"DIALOG 900 0 0 10 10\nEDIT 1 0 0 5 5 abc\n", "dialog template 900, line 2: the text must be a quoted string: abc"},
        {"DIALOG 900 0 0 10 10\nBUTTON 1 0 0 5 5 \"a\" BORDER\n", "dialog template 900, line 2: unknown button style \"BORDER\""},
        {"DIALOG 900 0 0 10 10\nCONTROL 1 0 0 5 5 \"{nope}\"\n", "dialog template 900, line 2: not a class id: \"{nope}\""},
        {"DIALOG 900 0 0 10 10\nEDIT 1 0 0 5 5 \"\"\nBUTTON 1 0 0 5 5 \"\"\n", "dialog template 900, line 3: a second control 1"},
        {"DIALOG 900 0 0 10 10\nEDIT 1 0 0 5 5 \"\"\nCAPTION \"late\"\n", "dialog template 900, line 3: CAPTION after the controls"},
        {"DIALOG 900 0 0 10 10\n\nLISTBOX 1 0 0 5 5 \"\"\n", "dialog template 900, line 3: unknown line \"LISTBOX\""},
        {"DIALOG 900 0 0 10 10\nEDIT 1 0 0 5 5 \"a\"b\n", "dialog template 900, line 2: no space after a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each pass overwrites resource 900. The id matters, since a template that names another
        // id in its DIALOG line is itself refused.
        setText("DIALOG", 900, c.text);
        std::vector<std::string> log;
        ProbeDialog dlg(log);
        dlg.bindControls = false;
        EXPECT_FALSE(dlg.Create(900, nullptr));
        EXPECT_EQ(afxdriver::lastTemplateError(), c.error);
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        EXPECT_TRUE(afxdriver::topLevelWindows().empty());
        // An empty log means the template was rejected before any handler of the dialog was
        // called, the final PostNcDestroy included.
        EXPECT_TRUE(log.empty());
    }
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    EXPECT_FALSE(dlg.Create(901, nullptr));
    EXPECT_EQ(afxdriver::lastTemplateError(), "no dialog template 901");
    // The same object is used again after a refusal, so a failed Create must leave it fit for
    // another try. The success must also wipe the old error text.
    EXPECT_TRUE(dlg.Create(129, nullptr));
    EXPECT_EQ(afxdriver::lastTemplateError(), "");
}

// Checks that broken initial data stops Create as a broken template does. The byte in a message is
// the offset of the record at fault, or of the place where the end mark was expected: the first
// case supplies eight bytes and is faulted at byte 8, just past the last one.
TEST_F(Dialogs, MalformedInitialDataIsRefused) {
    struct Case {
        std::vector<unsigned char> bytes;
        const char* error;
    } cases[] = {
        {{0xE8, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, "initial data 129, byte 8: no end mark"},
        {{0xE8, 0x03, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 'a', 0x00, 0x00},
         "initial data 129, byte 0: record for control 1000 runs past the end"},
        {{0xE8, 0x03, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
         "initial data 129, byte 0: record for control 1000 runs past the end"},
        {{0xE8, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "initial data 129, byte 0: unknown record kind 2"},
        {{0xE9, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "initial data 129, byte 0: no hosted control 1001 in the template"},
        {{0xE8, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x01, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00},
         "initial data 129, byte 8: a second record for control 1000"},
        {{0xE8, 0x03, 0x01}, "initial data 129, byte 0: record header cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The template stays the good one from the fixture, so the refusal can come only from
        // these bytes.
        setResource("DLGINIT", 129, c.bytes.data(), c.bytes.size());
        std::vector<std::string> log;
        ProbeDialog dlg(log);
        EXPECT_FALSE(dlg.Create(129, nullptr));
        EXPECT_EQ(afxdriver::lastTemplateError(), c.error);
        EXPECT_TRUE(afxdriver::topLevelWindows().empty());
        // Bad data must not leave a control behind, even though the template itself is sound.
        EXPECT_EQ(hooks->controlsAlive, 0);
    }
    // An empty record is a record: the control gets zero bytes, not the defaults.
    const unsigned char empty[] = {0xE8, 0x03, 0x01, 0x00, 0, 0, 0, 0, 0, 0};
    setResource("DLGINIT", 129, empty, sizeof empty);
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, nullptr));
    // Both checks are needed: an empty state alone would not tell a record of no bytes from a
    // missing one.
    EXPECT_FALSE(hooks->stateWasNull);
    EXPECT_TRUE(hooks->state.empty());
}

// The order matters to anyone writing a handler: by the time OnSize first runs, the members are
// bound and filled, so it may move the child windows.
TEST_F(Dialogs, InitialisationExchangesDataTowardsTheControlsThenSizes) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    // Set before Create, so the first exchange has something to carry from the member into the
    // edit field.
    dlg.pathText = "start";
    ASSERT_TRUE(dlg.Create(129, nullptr));
    // The last entry carries type 0 and the size of the client area, not the 308x268 of the whole
    // window.
    EXPECT_EQ(log, (std::vector<std::string>{"OnInitDialog begin", "DDX load", "OnInitDialog end",
                                             "OnSize 0 300 242"}));
    EXPECT_EQ(dlg.pathEdit.m_hWnd, dlg.GetDlgItem(1001));
    EXPECT_EQ(CWnd::FromHandle(dlg.GetDlgItem(1002)), &dlg.button);
    EXPECT_EQ(dlg.pathEdit.GetWindowText(), "start");
    EXPECT_FALSE(afxdriver::windowVisible(dlg.m_hWnd));
    // Bound once: a second exchange keeps the same objects.
    EXPECT_TRUE(dlg.UpdateData(false));
    // Attaching a second object to the same window is refused, so a repeated DDX_Control has to
    // recognise a control that is bound already.
    EXPECT_EQ(CWnd::FromHandle(dlg.GetDlgItem(1001)), &dlg.pathEdit);
}

// A failed exchange during initialisation doesn't undo the window: Create still succeeds and the
// failure is shown. There is one message, because the exchange stops at the first control it can't
// find.
TEST_F(Dialogs, DataExchangeWithAMissingControlIsReported) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);  // binds 1001, which template 140 lacks
    ASSERT_TRUE(dlg.Create(140, nullptr));
    EXPECT_EQ(messageTexts(), std::vector<std::string>{"The dialog has no control 1001."});
}

TEST_F(Dialogs, TypingNotifiesConfirmCopiesAndHidesCancelOnlyHides) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, nullptr));
    dlg.ShowWindow(SW_SHOWNORMAL);
    // Drops the entries made by Create and ShowWindow, so the next comparison sees the typing
    // alone.
    log.clear();

    afxdriver::typeText(dlg.m_hWnd, 1001, "/worlds/a.wrl");
    // 768 is the code that arrives when text is typed into the edit field; a button click arrives
    // with code 0.
    EXPECT_EQ(log, std::vector<std::string>{"OnNotify 1001 768"});
    EXPECT_EQ(dlg.pathEdit.GetWindowText(), "/worlds/a.wrl");
    // Typing changes the control but not the member. The text is copied over when an exchange in
    // the save direction runs, which OK does and Cancel doesn't.
    EXPECT_EQ(dlg.pathText, "");

    afxdriver::command(dlg.m_hWnd, IDCANCEL);
    EXPECT_FALSE(afxdriver::windowVisible(dlg.m_hWnd));
    EXPECT_EQ(dlg.pathText, "");

    dlg.ShowWindow(SW_SHOWNORMAL);
    log.clear();
    afxdriver::command(dlg.m_hWnd, IDOK);
    // IDOK is 1, and the base OnCommand starts the exchange, so the save is logged after the
    // command.
    EXPECT_EQ(log, (std::vector<std::string>{"OnCommand 1", "DDX save"}));
    EXPECT_EQ(dlg.pathText, "/worlds/a.wrl");
    EXPECT_FALSE(afxdriver::windowVisible(dlg.m_hWnd));
    EXPECT_TRUE(afxdriver::isWindow(dlg.m_hWnd));  // modeless: hidden, not ended

    // Typing into a button or a missing control does nothing.
    log.clear();
    afxdriver::typeText(dlg.m_hWnd, 1002, "x");
    afxdriver::typeText(dlg.m_hWnd, 4242, "x");
    EXPECT_TRUE(log.empty());
}

// A click becomes OnNotify first, and OnCommand follows only if OnNotify returns false.
// ProbeDialog does so for id 1, so the first part of the test stops at the notification and the
// second goes on to the save and the hiding.
TEST_F(Dialogs, ClicksReachTheDialogAndAnUnhandledOkIsItsCommand) {
    std::vector<std::string> log;
    ProbeDialog probe(log);
    ASSERT_TRUE(probe.Create(129, nullptr));
    log.clear();
    // Template 129 is hidden and the dialog isn't shown here, yet the click arrives: the driver
    // doesn't need a visible window.
    afxdriver::click(probe.m_hWnd, 1002);
    afxdriver::click(probe.m_hWnd, 1001);  // an edit field is no button
    afxdriver::click(probe.m_hWnd, 4242);
    EXPECT_EQ(log, std::vector<std::string>{"OnNotify 1002 0"});

    std::vector<std::string> plainLog;
    ProbeDialog plain(plainLog);
    plain.bindControls = false;
    // Template 140 has the OK button and is visible from the start, so the hiding at the end can
    // be observed.
    ASSERT_TRUE(plain.Create(140, nullptr));
    ASSERT_TRUE(afxdriver::windowVisible(plain.m_hWnd));
    plainLog.clear();
    afxdriver::click(plain.m_hWnd, 1);
    EXPECT_EQ(plainLog, (std::vector<std::string>{"OnNotify 1 0", "OnCommand 1", "DDX save"}));
    EXPECT_FALSE(afxdriver::windowVisible(plain.m_hWnd));
}

// Tells two kinds of resizing apart. The driver's resize gives the client size and notifies even
// when nothing changes; the program's MoveWindow gives the outer size and notifies on a change
// only. Negative sizes count as 0.
TEST_F(Dialogs, ResizeSetsTheClientAreaAndNotifies) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, nullptr));
    log.clear();
    afxdriver::resize(dlg.m_hWnd, 150, 90);
    afxdriver::resize(dlg.m_hWnd, 150, 90);  // the same size is still the user's resize
    afxdriver::resize(dlg.m_hWnd, -5, 20);
    afxdriver::resize(dlg.m_hWnd, 27, -1);
    EXPECT_EQ(log, (std::vector<std::string>{"OnSize 0 150 90", "OnSize 0 150 90",
                                             "OnSize 0 0 20", "OnSize 0 27 0"}));
    EXPECT_EQ(rectText(afxdriver::clientRect(dlg.m_hWnd)), "0,0 27x0");
    // The frame and caption remain around an empty client area: 27 + 8 = 35 and 0 + 26 = 26.
    EXPECT_EQ(rectText(afxdriver::windowRect(dlg.m_hWnd)), "0,0 35x26");
    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(rectText(client), "0,0 27x0");

    // A program's move notifies only when the size changes.
    log.clear();
    dlg.MoveWindow(5, 5, 100, 80);
    dlg.MoveWindow(6, 6, 100, 80);
    // SWP_NOSIZE makes the two zero sizes meaningless. The window moves back to 0,0 and stays
    // 100x80.
    dlg.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // The outer 100x80 leaves a client area of 100 - 8 = 92 by 80 - 26 = 54. The second and third
    // moves keep that size and add no entry.
    EXPECT_EQ(log, std::vector<std::string>{"OnSize 0 92 54"});
    EXPECT_EQ(rectText(afxdriver::windowRect(dlg.m_hWnd)), "0,0 100x80");
}

// An exception may not travel out of the toolkit into the code that delivered the event. It is
// caught at the border and shown with its own text, whether it is a dispatch, a standard or a
// memory exception.
TEST_F(Dialogs, AFailureLeavingAHandlerIsShownInAMessageBox) {
    struct Case {
        const char* handler;
        const char* text;
        // The lambdas capture nothing, so they convert to a plain function pointer. The event has
        // to be one that ends in the handler named in the same row.
        void (*act)(HWND);
    } cases[] = {
        {"OnNotify", "Couldn't load \"w.wrl\"", [](HWND w) { afxdriver::click(w, 1002); }},
        {"OnSize", "size went wrong", [](HWND w) { afxdriver::resize(w, 10, 10); }},
        {"OnCommand", "Out of memory.", [](HWND w) { afxdriver::command(w, IDOK); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        // The list of recorded boxes carries on from pass to pass, and the check below expects
        // exactly one.
        afxdriver::clearMessageBoxes();
        std::vector<afxdriver::MessageBoxRecord> sunk;
        afxdriver::setMessageBoxSink([&](const afxdriver::MessageBoxRecord& r) { sunk.push_back(r); });
        std::vector<std::string> log;
        ProbeDialog dlg(log);
        ASSERT_TRUE(dlg.Create(129, nullptr));
        // Set after Create, or the OnSize that Create sends would throw before the event under
        // test.
        dlg.throwIn = c.handler;
        EXPECT_NO_THROW(c.act(dlg.m_hWnd));
        // An ASSERT, because the next line takes the first element and must not do so on an empty
        // list.
        ASSERT_EQ(afxdriver::messageBoxes().size(), 1u);
        const afxdriver::MessageBoxRecord& box = afxdriver::messageBoxes()[0];
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, "libtoolkit_testmodule");
        EXPECT_EQ(box.type, MB_OK | MB_ICONERROR);
        EXPECT_EQ(box.owner, dlg.m_hWnd);
        // The sink must be handed the same box that the list records, once for each box.
        ASSERT_EQ(sunk.size(), 1u);
        EXPECT_EQ(sunk[0].text, c.text);
        // The window goes on working.
        dlg.throwIn.clear();
        log.clear();
        afxdriver::click(dlg.m_hWnd, 1002);
        EXPECT_EQ(log, std::vector<std::string>{"OnNotify 1002 0"});
    }
}

TEST_F(Dialogs, MessageBoxesAreRecordedWithTheAppNameAsDefaultCaption) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(140, nullptr));  // visible, so active
    // Binding is on and template 140 lacks control 1001, so Create has already put up a box of its
    // own. It must be dropped before counting.
    afxdriver::clearMessageBoxes();
    EXPECT_EQ(dlg.MessageBox("Can't load bitmap!"), IDOK);
    // AfxMessageBox is given no window, so the owner has to come from the active one. That is why
    // the test needs a dialog that is visible.
    EXPECT_EQ(AfxMessageBox("from the app", MB_ICONERROR), IDOK);
    EXPECT_EQ(dlg.MessageBox("own", "Caption", MB_OK), IDOK);
    const auto& boxes = afxdriver::messageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, "libtoolkit_testmodule");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[0].owner, dlg.m_hWnd);
    EXPECT_EQ(boxes[1].owner, dlg.m_hWnd);  // the active window
    EXPECT_EQ(boxes[1].type, MB_ICONERROR);
    EXPECT_EQ(boxes[2].caption, "Caption");
}

// Properties and methods called on the bound CWnd go to the control it hosts, and a failure inside
// the control comes back as a COleDispatchException.
TEST_F(Dialogs, DispatchCallsReachTheHostedControl) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, nullptr));
    dlg.viewer.SetProperty(DISPID_TEXT, VARIANT("/worlds/robot.wrl"));
    EXPECT_EQ(hooks->lastText, "/worlds/robot.wrl");
    EXPECT_EQ(dlg.viewer.InvokeHelper(DISPID_ADD, DISPATCH_METHOD, {VARIANT(2), VARIANT(40)}).intValue(), 42);
    try {
        dlg.viewer.InvokeHelper(DISPID_FAIL, DISPATCH_METHOD, {});
        // Without this line a call that fails to throw would pass the test unnoticed.
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        // The text is the control's own description of the failure, while the code is the general
        // one for an exception inside a call.
        EXPECT_EQ(e.text(), "no such node \"x\"");
        EXPECT_EQ(e.m_scError, DISP_E_EXCEPTION);
    }
    // The text property takes a string, so a number is refused rather than converted.
    EXPECT_THROW(dlg.viewer.SetProperty(DISPID_TEXT, VARIANT(5)), COleDispatchException);
    {
        // detachDispatch takes the pointer out of the temporary VARIANT, and the driver object
        // releases it at the end of the block. The count of 2 inside and 1 afterwards shows that
        // the reference is neither lost nor released too early.
        COleDispatchDriver child(
            dlg.viewer.InvokeHelper(DISPID_CHILD, DISPATCH_METHOD, {}).detachDispatch());
        EXPECT_NE(child.m_lpDispatch, nullptr);
        EXPECT_EQ(hooks->controlsAlive, 2);
    }
    EXPECT_EQ(hooks->controlsAlive, 1);
    // A window that hosts no control can't be called.
    EXPECT_THROW(dlg.pathEdit.InvokeHelper(1, DISPATCH_METHOD, {}), COleDispatchException);
    // This object has no window at all, unlike pathEdit, which has one but hosts no control. Both
    // must throw rather than do nothing.
    CWnd none;
    EXPECT_THROW(none.SetProperty(1, VARIANT(1)), COleDispatchException);
}

// Destroying the owner takes the dialog, its children and the hosted control with it, and clears
// the handles in the objects that were bound to them.
TEST_F(Dialogs, OwnedWindowsAndChildrenGoWithTheirOwner) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    auto host = std::make_unique<CWnd>();
    ASSERT_TRUE(host->CreateTopLevel("Host", CRect(0, 0, 640, 480)));
    ASSERT_TRUE(dlg.Create(129, host.get()));
    EXPECT_EQ(afxdriver::ownerOf(dlg.m_hWnd), host->m_hWnd);
    EXPECT_EQ(dlg.GetOwner(), host.get());
    // Handles are copied first, because the members are null once the windows are gone and could
    // no longer be asked about.
    const HWND window = dlg.m_hWnd;
    const std::vector<HWND> children = afxdriver::childrenOf(window);
    log.clear();
    host->DestroyWindow();
    EXPECT_FALSE(afxdriver::isWindow(window));
    for (HWND c : children) EXPECT_FALSE(afxdriver::isWindow(c));
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.pathEdit.m_hWnd, nullptr);
    EXPECT_EQ(hooks->closes, 1);
    EXPECT_EQ(hooks->controlsAlive, 0);
    // The end is announced once, and no OnSize or OnCommand is sent on the way down.
    EXPECT_EQ(log, std::vector<std::string>{"PostNcDestroy"});
    EXPECT_TRUE(afxdriver::topLevelWindows().empty());
    // Nothing reaches a window that is gone.
    afxdriver::click(window, 1002);
    afxdriver::resize(window, 5, 5);
    EXPECT_EQ(log.size(), 1u);
    // Destroying a window that has gone already is harmless and reported by false.
    EXPECT_FALSE(dlg.DestroyWindow());
}

// The destructor ends the window, and Detach is the way to keep it. The log isn't checked: while
// the base class is being destroyed, the override in ProbeDialog can no longer be reached.
TEST_F(Dialogs, AWindowObjectEndsItsWindow) {
    std::vector<std::string> log;
    HWND window = nullptr;
    {
        ProbeDialog dlg(log);
        ASSERT_TRUE(dlg.Create(129, nullptr));
        window = dlg.m_hWnd;
    }
    EXPECT_FALSE(afxdriver::isWindow(window));
    EXPECT_EQ(hooks->controlsAlive, 0);
    // A detached window outlives its object.
    CWnd holder;
    {
        CWnd top;
        ASSERT_TRUE(top.CreateTopLevel("T", CRect(0, 0, 10, 10)));
        // From here the handle belongs to no object, so the end of top leaves the window standing
        // for holder to take over.
        window = top.Detach();
    }
    EXPECT_TRUE(afxdriver::isWindow(window));
    EXPECT_TRUE(holder.Attach(window));
    EXPECT_FALSE(CWnd().Attach(window));  // one object a window
}

// Walks through the changes of the active window: making one isn't enough, showing it activates
// it, and hiding or destroying it hands the role back to the window that was active before.
TEST_F(Dialogs, TheActiveWindowIsTheLastActivatedLivingOne) {
    EXPECT_EQ(afxdriver::activeWindow(), nullptr);
    EXPECT_EQ(CWnd::GetActiveWindow(), nullptr);
    CWnd host;
    ASSERT_TRUE(host.CreateTopLevel("Host", CRect(0, 0, 640, 480)));
    EXPECT_EQ(CWnd::GetActiveWindow(), nullptr);  // made, not shown
    host.ShowWindow(SW_SHOWNORMAL);
    EXPECT_EQ(CWnd::GetActiveWindow(), &host);

    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, &host));
    // Template 129 makes a hidden dialog, so creating it leaves the host active.
    EXPECT_EQ(CWnd::GetActiveWindow(), &host);
    dlg.ShowWindow(SW_SHOWNORMAL);
    EXPECT_EQ(CWnd::GetActiveWindow(), &dlg);
    dlg.ShowWindow(SW_HIDE);
    EXPECT_EQ(CWnd::GetActiveWindow(), &host);
    dlg.pathEdit.SetActiveWindow();  // a child activates its top-level window
    // The dialog is still hidden from the step before, and activating its child makes it the
    // active window all the same.
    EXPECT_EQ(CWnd::GetActiveWindow(), &dlg);
    dlg.DestroyWindow();
    EXPECT_EQ(CWnd::GetActiveWindow(), &host);
    host.DestroyWindow();
    EXPECT_EQ(CWnd::GetActiveWindow(), nullptr);
}

// childrenOf lists the topmost window first. The template order is edit, button, viewer, so the
// viewer starts as before[2].
TEST_F(Dialogs, StackingOrderChangesOnlyWithoutNoZOrder) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, nullptr));
    const std::vector<HWND> before = afxdriver::childrenOf(dlg.m_hWnd);
    // With SWP_NOZORDER the null first argument is ignored; without it, as in the next call, null
    // means the top.
    dlg.viewer.SetWindowPos(nullptr, 2, 26, 50, 40, SWP_NOZORDER);
    EXPECT_EQ(afxdriver::childrenOf(dlg.m_hWnd), before);
    EXPECT_EQ(rectText(afxdriver::windowRect(dlg.viewer.m_hWnd)), "2,26 50x40");
    EXPECT_EQ(hooks->extentWidth, 50);
    dlg.viewer.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // to the top
    EXPECT_EQ(afxdriver::childrenOf(dlg.m_hWnd),
              (std::vector<HWND>{before[2], before[0], before[1]}));
    EXPECT_EQ(rectText(afxdriver::windowRect(dlg.viewer.m_hWnd)), "2,26 50x40");
    // A window as first argument puts the viewer directly behind it. From viewer, edit, button
    // this gives edit, button, viewer, the order at the start.
    dlg.viewer.SetWindowPos(&dlg.button, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(afxdriver::childrenOf(dlg.m_hWnd), before);
}

// ---------------------------------------------------------------- the file dialog

class FileDialogs : public ModuleTest {
protected:
    // The process id in the folder name keeps test processes that run side by side apart.
    // folder.wrl is a directory with a fitting extension, there to show that a name alone doesn't
    // pass for a file. The temporary streams are closed at the end of their statements, so the
    // files are complete before a test starts.
    void SetUp() override {
        ModuleTest::SetUp();
        dir = fs::temp_directory_path() / ("toolkit-files-" + std::to_string(getpid()));
        fs::create_directories(dir / "folder.wrl");
        std::ofstream(dir / "world.wrl") << "#VRML V2.0 utf8\n";
        std::ofstream(dir / "notes.txt") << "x\n";
    }
    // Undoes SetUp in reverse order: the files go first, then the base fixture.
    void TearDown() override {
        fs::remove_all(dir);
        ModuleTest::TearDown();
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

// Queued answers stand in for the user. A refused answer is used up and the dialog goes on to the
// next one; an empty queue or a nullopt cancels. The name "missing" gets the default extension, is
// refused as missing.wrl, and the following "world" is then chosen as world.wrl.
TEST_F(FileDialogs, AnswersAreTakenInOrderAndCheckedAsTheDialogChecksThem) {
    const std::string filter = "VRML Files (*.wrl;*.wrz;*.gz)|*.wrl;*.wrz;*.gz";
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> answers;
        // With OFN_FILEMUSTEXIST the name must be that of an existing file, and a folder doesn't
        // count. With 0 a new name is accepted.
        unsigned flags;
        int result;
        std::string path;
        // What a single DoModal records, in order: a line for each refusal and a last one for the
        // choice or the cancelling.
        std::vector<std::string> outcomes;
    } cases[] = {
        {"nothing queued", {}, OFN_FILEMUSTEXIST, IDCANCEL, "", {"cancelled"}},
        {"cancel", {std::nullopt}, OFN_FILEMUSTEXIST, IDCANCEL, "", {"cancelled"}},
        {"chosen", {at("world.wrl")}, OFN_FILEMUSTEXIST, IDOK, at("world.wrl"),
         {"chose " + at("world.wrl")}},
        {"typed without extension", {at("world")}, OFN_FILEMUSTEXIST, IDOK, at("world.wrl"),
         {"chose " + at("world.wrl")}},
        {"other extension kept", {at("notes.txt")}, OFN_FILEMUSTEXIST, IDOK, at("notes.txt"),
         {"chose " + at("notes.txt")}},
        {"missing, then nothing", {at("missing.wrl")}, OFN_FILEMUSTEXIST, IDCANCEL, "",
         {"refused " + at("missing.wrl") + ": file does not exist", "cancelled"}},
        {"missing, then a good one", {at("missing"), at("world")}, OFN_FILEMUSTEXIST, IDOK,
         at("world.wrl"),
         {"refused " + at("missing.wrl") + ": file does not exist", "chose " + at("world.wrl")}},
        {"a folder is no file", {at("folder.wrl")}, OFN_FILEMUSTEXIST, IDCANCEL, "",
         {"refused " + at("folder.wrl") + ": file does not exist", "cancelled"}},
        {"need not exist", {at("new")}, 0, IDOK, at("new.wrl"), {"chose " + at("new.wrl")}},
        {"dots folded", {dir.string() + "/./folder.wrl/../world.wrl"}, OFN_FILEMUSTEXIST, IDOK,
         at("world.wrl"), {"chose " + at("world.wrl")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& a : c.answers) afxdriver::queueFileDialogAnswer(a);
        // The list of outcomes keeps growing over the cases, so the part belonging to this one
        // starts here.
        const std::size_t before = afxdriver::fileDialogOutcomes().size();
        CFileDialog dialog(true, "wrl", nullptr, c.flags, filter.c_str(), nullptr);
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(dialog.GetPathName(), c.path);
        EXPECT_FALSE(dialog.GetReadOnlyPref());
        const auto& all = afxdriver::fileDialogOutcomes();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  c.outcomes);
        // lastFileDialogOutcome gives the whole run as one line, its outcomes separated by "; ",
        // so the expected text is joined the same way.
        std::string joined;
        for (const std::string& o : c.outcomes) joined += (joined.empty() ? "" : "; ") + o;
        EXPECT_EQ(afxdriver::lastFileDialogOutcome(), joined);
        // An answer left over would be taken by the next case and spoil it.
        EXPECT_EQ(afxdriver::queuedFileDialogAnswers(), 0);
    }
}

TEST_F(FileDialogs, RelativeNamesAreTakenFromTheCurrentFolder) {
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    afxdriver::queueFileDialogAnswer(std::string("world"));
    CFileDialog dialog(true, "wrl", nullptr, OFN_FILEMUSTEXIST, "", nullptr);
    const int result = dialog.DoModal();
    // Put back before the path is read, which shows that the name was made absolute while the
    // dialog ran. It also keeps the process out of a folder that TearDown deletes.
    fs::current_path(was);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetPathName(), at("world.wrl"));
}

// The dialog's owner and the owner above it are both disabled for the whole run, also between a
// refused answer and the next one, and afterwards get back the state they had.
TEST_F(FileDialogs, TheOwnerIsDisabledWhileTheDialogRuns) {
    CWnd host;
    ASSERT_TRUE(host.CreateTopLevel("Host", CRect(0, 0, 640, 480)));
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, &host));
    // One pair for each call of the observer, which runs once for each of the two queued answers.
    std::vector<std::pair<bool, bool>> seen;  // (window, its owner) enabled
    afxdriver::setFileDialogObserver([&](HWND owner) {
        EXPECT_EQ(owner, dlg.m_hWnd);
        seen.emplace_back(afxdriver::windowEnabled(dlg.m_hWnd), afxdriver::windowEnabled(host.m_hWnd));
        // The user can't reach a window under a modal dialog.
        afxdriver::click(dlg.m_hWnd, 1002);
    });
    afxdriver::queueFileDialogAnswer(at("missing"));
    afxdriver::queueFileDialogAnswer(at("world"));
    log.clear();
    CFileDialog dialog(true, "wrl", nullptr, OFN_FILEMUSTEXIST, "", &dlg);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}}));
    // The clicks made by the observer have left no entry, so a disabled window doesn't get them.
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(afxdriver::windowEnabled(dlg.m_hWnd));
    EXPECT_TRUE(afxdriver::windowEnabled(host.m_hWnd));

    // A window that was disabled before stays so.
    host.EnableWindow(false);
    CFileDialog again(true, "wrl", nullptr, OFN_FILEMUSTEXIST, "", &dlg);
    EXPECT_EQ(again.DoModal(), IDCANCEL);
    EXPECT_FALSE(afxdriver::windowEnabled(host.m_hWnd));
    EXPECT_TRUE(afxdriver::windowEnabled(dlg.m_hWnd));
}

// ---------------------------------------------------------------- images

// The pixels of a plain PPM (P3) fixture, as 0xAARRGGBB, top row first.
std::vector<std::uint32_t> readPpm(const std::string& path, int& width, int& height) {
    std::ifstream in(path);
    std::string magic;
    int maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < width * height; ++i) {
        unsigned r, g, b;
        in >> r >> g >> b;
        // Shifts bind tighter than |, so no brackets are needed. Red 255 with green and blue 0
        // becomes 0xFFFF0000; the top byte makes the pixel opaque.
        pixels.push_back(0xFF000000u | r << 16 | g << 8 | b);
    }
    return pixels;
}

using Images = ModuleTest;

// Compares decoded images with a text copy of the same picture. Both widths need padding, so an
// error in the row length shows: 17 pixels of 4 bits take 8.5 bytes, stored as 12, and 5 pixels of
// 3 bytes take 15, stored as 16.
TEST_F(Images, BitmapsDecodeToTheirPixels) {
    struct Case {
        int id;
        const char* source;  // what the fixture image was made from
    } cases[] = {
        {131, "folder17x15.ppm"},  // 16 colours, 4 bits a pixel, rows padded to 12 bytes
        {132, "rgb5x3.ppm"},       // 24 bits a pixel, rows padded to 16 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        int width = 0, height = 0;
        const std::vector<std::uint32_t> expected =
            readPpm(std::string(TOOLKIT_FIXTURES) + "/" + c.source, width, height);
        CBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadBitmap(c.id));
        EXPECT_EQ(bitmap.width(), width);
        EXPECT_EQ(bitmap.height(), height);
        EXPECT_EQ(bitmap.pixels(), expected);
    }
}

// Every refusal must leave the object empty: no size, no pixels and a null handle.
TEST_F(Images, MissingOrUndecodableImagesDoNotLoad) {
    const AfxResource* good = AfxFindResource("BITMAP", 131);
    ASSERT_NE(good, nullptr);
    const std::vector<unsigned char> bytes(good->data, good->data + good->size);
    // Works on a copy of the good image and changes one byte, so a refusal can be put down to that
    // byte alone.
    auto changed = [&](std::size_t at, unsigned char value) {
        std::vector<unsigned char> b = bytes;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
    } cases[] = {
        {"cut short", std::vector<unsigned char>(bytes.begin(), bytes.end() - 1)},
        {"header only", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 54)},
        {"not a bitmap", {'h', 'e', 'l', 'l', 'o'}},
        {"run-length compressed", changed(30, 2)},
        {"zero width", changed(18, 0)},
        {"3 bits a pixel", changed(28, 3)},
        {"pixel offset past the end", changed(11, 0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The damaged images all go under id 133, each replacing the one before, and the good
        // image 131 stays as it was.
        setResource("BITMAP", 133, c.data.data(), c.data.size());
        CBitmap bitmap;
        EXPECT_FALSE(bitmap.LoadBitmap(133));
        EXPECT_EQ(bitmap.width(), 0);
        EXPECT_TRUE(bitmap.pixels().empty());
        EXPECT_EQ(static_cast<HBITMAP>(bitmap), nullptr);
    }
    CBitmap missing;
    // An id without a resource fails in the same quiet way as damaged data.
    EXPECT_FALSE(missing.LoadBitmap(999));
}

// The button refers to the image without owning it, so the end of the image has to clear the
// button or it would keep a dead handle.
TEST_F(Images, AButtonShowsAnImageUntilTheImageGoes) {
    std::vector<std::string> log;
    ProbeDialog dlg(log);
    ASSERT_TRUE(dlg.Create(129, nullptr));
    {
        CBitmap image;
        ASSERT_TRUE(image.LoadBitmap(131));
        // SetBitmap returns the image shown before, and here there was none.
        EXPECT_EQ(dlg.button.SetBitmap(image), nullptr);
        EXPECT_EQ(dlg.button.GetBitmap(), static_cast<HBITMAP>(image));
        EXPECT_EQ(afxdriver::buttonImage(dlg.button.m_hWnd), static_cast<HBITMAP>(image));
    }
    EXPECT_EQ(afxdriver::buttonImage(dlg.button.m_hWnd), nullptr);
    CButton unbound;
    // A button without a window accepts the call and answers null.
    EXPECT_EQ(unbound.SetBitmap(nullptr), nullptr);
}

// Each image knows the buttons showing it: one replaced on a button, one shown by two
// buttons, one outliving the window of its button.
TEST_F(Images, AnImageGoingClearsOnlyTheButtonsStillShowingIt) {
    std::vector<std::string> log;
    ProbeDialog first(log), second(log);
    ASSERT_TRUE(first.Create(129, nullptr));
    ASSERT_TRUE(second.Create(129, nullptr));
    // Held by pointer so that the test can end each image at a chosen moment, while kept lives on
    // to the end.
    auto replaced = std::make_unique<CBitmap>();
    auto shared = std::make_unique<CBitmap>();
    CBitmap kept;
    for (CBitmap* image : {replaced.get(), shared.get(), &kept}) ASSERT_TRUE(image->LoadBitmap(131));

    first.button.SetBitmap(*replaced);
    // The replaced image is handed back, and it must also forget this button, as the reset below
    // relies on that.
    EXPECT_EQ(first.button.SetBitmap(*shared), static_cast<HBITMAP>(*replaced));
    second.button.SetBitmap(*shared);
    replaced.reset();  // shown by no button any more
    // Ending the replaced image must not clear a button that shows another one by now.
    EXPECT_EQ(first.button.GetBitmap(), static_cast<HBITMAP>(*shared));
    shared.reset();
    EXPECT_EQ(first.button.GetBitmap(), nullptr);
    EXPECT_EQ(second.button.GetBitmap(), nullptr);

    second.button.SetBitmap(kept);
    // The handle is copied because the destruction clears it in the button object.
    const HWND gone = second.button.m_hWnd;
    second.DestroyWindow();
    EXPECT_EQ(afxdriver::buttonImage(gone), nullptr);
    first.button.SetBitmap(kept);
    // Loading into an image that is in use counts as the end of the old one. The list of buttons
    // may still have met the window of the second dialog, which is gone, so only the first button
    // is left to clear.
    EXPECT_TRUE(kept.LoadBitmap(132));  // the old pixels go; the button shows none
    EXPECT_EQ(first.button.GetBitmap(), nullptr);
}

}  // namespace
