// The modal open-file dialog. The back end supplies what the user typed or chose; the
// checks that the real dialog makes before it closes are made here.
#include "platform/toolkit/AfxInternal.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// Runs an open-file dialog without drawing one: the constructor stores the caller's settings, and
// DoModal asks the back end for answers until one passes the checks or is a cancel. While it
// waits, a ModalScope keeps the owner chain disabled. An accepted path is kept for GetPathName,
// and its folder is stored on the owner window, where the next dialog of that owner picks it up.
CFileDialog::CFileDialog(bool, const char* defaultExtension, const char* fileName,
                         unsigned flags, const char* filter, CWnd* parent)
    : m_defaultExtension(defaultExtension ? defaultExtension : ""),
      m_fileName(fileName ? fileName : ""), m_flags(flags), m_filter(filter ? filter : ""),
      m_parent(parent) {}

CFileDialog::~CFileDialog() = default;

namespace {

// The modal loop disables the owner and the windows that own it, as they were.
class ModalScope {
public:
    explicit ModalScope(HWND owner) {
        // Climbs from owner to owner; the seen check ends the walk if the chain loops back.
        for (HWND w = afx::topLevelOf(owner); w; w = afx::isLive(w->owner) ? afx::topLevelOf(w->owner) : nullptr) {
            bool seen = false;
            for (const auto& [window, enabled] : saved_) seen = seen || window == w;
            if (seen) break;
            // Saving the old flag makes nested dialogs work: an inner scope finds the window
            // disabled and leaves it so, and the outer one enables it again.
            saved_.emplace_back(w, w->enabled);
            w->enabled = false;
            afx::backend().windowChanged(w);
        }
    }
    ~ModalScope() {
        for (const auto& [window, enabled] : saved_)
            if (afx::isLive(window)) {
                window->enabled = enabled;
                afx::backend().windowChanged(window);
            }
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    std::vector<std::pair<HWND, bool>> saved_;
};

}  // namespace

int CFileDialog::DoModal() {
    HWND owner = m_parent ? m_parent->m_hWnd : nullptr;
    if (!afx::isLive(owner)) {
        CWinApp* app = AfxGetApp();
        owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : afx::activeWindow();
    }
    afx::FileDialogRequest request{afx::isLive(owner) ? owner : nullptr, m_filter,
                                   m_defaultExtension, m_fileName, m_flags, {}};
    // A window's dialog opens where its last file was chosen (a script's answer too).
    if (request.owner) request.folder = request.owner->fileFolder;
    ModalScope modal(request.owner);
    afx::backend().fileDialogOpened(request);
    for (;;) {
        // Each refusal uses up one answer and asks for another.
        std::optional<std::string> answer = afx::backend().fileDialogAnswer(request);
        if (!answer) {
            afx::backend().fileDialogOutcome("cancelled");
            return IDCANCEL;
        }
        fs::path path(*answer);
        if (path.filename().empty()) {
            // A folder or nothing: the dialog stays open.
            afx::backend().fileDialogOutcome("refused " + *answer + ": no file name");
            continue;
        }
        // With default extension "txt", "notes" becomes "notes.txt" while "notes.md" stays. This
        // must precede the existence check, which has to test the final name.
        if (!path.has_extension() && !m_defaultExtension.empty())
            path += "." + m_defaultExtension;
        std::error_code error;
        if (path.is_relative()) path = fs::current_path(error) / path;
        path = path.lexically_normal();
        if (m_flags & OFN_FILEMUSTEXIST) {
            const bool file = fs::exists(path, error) && !fs::is_directory(path, error);
            if (!file) {
                afx::backend().fileDialogOutcome("refused " + path.string() +
                                                 ": file does not exist");
                continue;
            }
        }
        path_ = path.string();
        readOnly_ = false;
        // Tested again because the owner can vanish while the dialog waits. A cancel never gets
        // here, so the path and folder from an earlier choice remain.
        if (afx::isLive(request.owner)) request.owner->fileFolder = path.parent_path().string();
        afx::backend().fileDialogOutcome("chose " + path_);
        return IDOK;
    }
}

std::string CFileDialog::GetPathName() const { return path_; }
bool CFileDialog::GetReadOnlyPref() const { return readOnly_; }
