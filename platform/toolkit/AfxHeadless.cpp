// The headless back end: the open-file dialog takes queued answers, message boxes are
// recorded and handed to a sink, nothing is painted.
#include "platform/toolkit/AfxInternal.h"

#include <deque>

namespace {

// The records a long session leaves are only ever read near their end: keep the most
// recent ones, so that memory stays flat however many dialogs and boxes there were.
constexpr std::size_t recordsKept = 256;
template <class Records>
void keepRecent(Records& records) {
    if (records.size() >= 2 * recordsKept)
        records.erase(records.begin(), records.end() - static_cast<long>(recordsKept));
}

class HeadlessBackend : public afx::Backend {
public:
    std::optional<std::string> fileDialogAnswer(const afx::FileDialogRequest& request) override {
        if (observer) observer(request.owner);
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
    void fileDialogOpened(const afx::FileDialogRequest&) override {
        keepRecent(outcomes);
        lastDialog = outcomes.size();
    }
    void fileDialogOutcome(const std::string& outcome) override { outcomes.push_back(outcome); }
    int messageBox(const afxdriver::MessageBoxRecord& record) override {
        keepRecent(boxes);
        boxes.push_back(record);
        if (sink) sink(record);
        return IDOK;
    }

    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> outcomes;
    std::size_t lastDialog = 0;  // where the last dialog's outcomes begin
    std::function<void(HWND)> observer;
    std::vector<afxdriver::MessageBoxRecord> boxes;
    std::function<void(const afxdriver::MessageBoxRecord&)> sink;
};

HeadlessBackend& headless() {
    static auto* backend = new HeadlessBackend;
    return *backend;
}

}  // namespace

namespace {
afx::Backend* current = nullptr;
}

afx::Backend& afx::backend() { return current ? *current : headless(); }
void afx::setBackend(afx::Backend* other) { current = other; }

namespace afxdriver {

void queueFileDialogAnswer(std::optional<std::string> path) {
    headless().answers.push_back(std::move(path));
}
int queuedFileDialogAnswers() { return static_cast<int>(headless().answers.size()); }
void clearFileDialogAnswers() { headless().answers.clear(); }
std::string lastFileDialogOutcome() {
    const auto& o = headless().outcomes;
    std::string text;
    for (std::size_t i = headless().lastDialog; i < o.size(); ++i)
        text += (text.empty() ? "" : "; ") + o[i];
    return text;
}
const std::vector<std::string>& fileDialogOutcomes() { return headless().outcomes; }
void setFileDialogObserver(std::function<void(HWND owner)> observer) {
    headless().observer = std::move(observer);
}

void setMessageBoxSink(std::function<void(const MessageBoxRecord&)> sink) {
    headless().sink = std::move(sink);
}
const std::vector<MessageBoxRecord>& messageBoxes() { return headless().boxes; }
void clearMessageBoxes() { headless().boxes.clear(); }

}  // namespace afxdriver
