// The toolkit as the host program and the tests see it: the start and end of a module
// library's toolkit life, and the headless back end's driver, which plays what a user
// does (choosing files, typing, clicking, closing, resizing) and records message boxes.
// Threads: the host thread only.
#pragma once

#include "Afx.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace afxdriver {

// After a library's static initialisation: initialises the toolkit for the application
// objects made since the last call and runs their InitInstance. Answers how many.
int startLibraryApps();
// Before a library is unloaded: ExitInstance of its application objects and destruction
// of their windows. libraryPath as in CWinApp::m_libraryPath; empty: every library.
void stopLibraryApps(const std::string& libraryPath = std::string());

// --- user actions ---

// The answer that the next open-file dialog gets: a path typed or chosen, or a cancel
// (std::nullopt). Answers are used in order; a dialog with none queued is cancelled.
void queueFileDialogAnswer(std::optional<std::string> path);
int queuedFileDialogAnswers();
// What the last open-file dialog did, for a trace: "chose PATH", "refused PATH: ...",
// "cancelled"; refusals come first, joined by "; " ("refused PATH: ...; cancelled").
std::string lastFileDialogOutcome();
// Every outcome so far, oldest first (a refusal is followed by the answer after it).
// The outcomes of recent dialogs, oldest first (at least the last 256 are kept).
const std::vector<std::string>& fileDialogOutcomes();
void clearFileDialogAnswers();
// Called each time an open-file dialog waits for its answer, while its owner is
// disabled; for instance to let the host's calls arrive during the modal loop.
void setFileDialogObserver(std::function<void(HWND owner)> observer);

void click(HWND dialog, int controlId);  // a push button: BN_CLICKED to its dialog
void typeText(HWND dialog, int controlId, const std::string& text);  // EN_CHANGE
void command(HWND dialog, int id);  // IDOK (Enter) or IDCANCEL (Escape, close box)
void resize(HWND window, int clientWidth, int clientHeight);  // OnSize follows

// --- what is there ---

std::vector<HWND> topLevelWindows();  // in creation order, living ones only
bool isWindow(HWND window);
std::string windowText(HWND window);
std::string windowClass(HWND window);  // "DIALOG", "EDIT", "BUTTON", "CONTROL", "TOPLEVEL"
bool windowVisible(HWND window);
CRect windowRect(HWND window);  // relative to the parent's (or owner's) client area
CRect clientRect(HWND window);
HWND parentOf(HWND window);
HWND ownerOf(HWND window);
std::vector<HWND> childrenOf(HWND window);  // in tab order
unsigned windowStyle(HWND window);
HBITMAP buttonImage(HWND button);
IUnknown* controlOf(HWND window);  // a hosted control's object, no reference added
HWND activeWindow();
bool windowEnabled(HWND window);
HWND focusWindow();  // the control that has the keyboard focus, or nullptr

// Why the last dialog template or its initial data was refused ("" when none was):
// "dialog template 129, line 4: unknown style \"FOO\"".
std::string lastTemplateError();
// The control-container switch that AfxEnableControlContainer turns on; tests turn it
// off again to see a window whose control can't be hosted.
void setControlContainerEnabled(bool on);

// --- message boxes ---

struct MessageBoxRecord {
    std::string text;
    std::string caption;
    unsigned type;
    HWND owner;
};
// Called for every message box as it is shown; the box answers IDOK.
void setMessageBoxSink(std::function<void(const MessageBoxRecord&)> sink);
// Recent message boxes, oldest first (at least the last 256 are kept).
const std::vector<MessageBoxRecord>& messageBoxes();
void clearMessageBoxes();

}  // namespace afxdriver

// Window styles that templates use (the toolkit's own values).
namespace afxstyle {
constexpr unsigned popup = 0x80000000u;
constexpr unsigned child = 0x40000000u;
constexpr unsigned visible = 0x10000000u;
constexpr unsigned caption = 0x00C00000u;
constexpr unsigned border = 0x00800000u;
constexpr unsigned sysmenu = 0x00080000u;
constexpr unsigned thickframe = 0x00040000u;
constexpr unsigned minimizebox = 0x00020000u;
constexpr unsigned maximizebox = 0x00010000u;
constexpr unsigned tabstop = 0x00010000u;  // on controls
constexpr unsigned look3d = 0x00000004u;   // dialogs
constexpr unsigned autohscroll = 0x00000080u;  // edit fields
constexpr unsigned bitmap = 0x00000080u;       // buttons
}  // namespace afxstyle
