#include "host/Gui.h"

#include "host/DesktopLibrary.h"
#include "host/DesktopTurn.h"

#include "platform/toolkit/qt/AfxQt.h"
#include "platform/worldviewer/WorldViewer.h"

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <filesystem>
#include <ostream>

struct DesktopHostWindow::Parts {
    explicit Parts(HostSession& s) : session(s) {}
    HostSession& session;
    QPointer<QListWidget> list;  // owned by the main window's widget
    QTimer refresher;
};

DesktopHostWindow::DesktopHostWindow(HostSession& session)
    : parts_(std::make_unique<Parts>(session)) {
    QWidget* main = afxqt::widgetOf(session.mainWindow().m_hWnd);
    if (!main) throw SessionError("the host's main window is not on the desktop");
    auto* layout = new QVBoxLayout(main);
    layout->setContentsMargins(4, 4, 4, 4);
    parts_->list = new QListWidget(main);
    parts_->list->setObjectName("modules");
    parts_->list->setToolTip("Double-click a module to open it");
    layout->addWidget(parts_->list);
    parts_->list->show();  // the main window is on the screen already
    // A double click and Enter both activate a line.
    QObject::connect(parts_->list, &QListWidget::itemActivated, [this](QListWidgetItem* item) {
        const std::string name = item->data(Qt::UserRole).toString().toStdString();
        try {
            parts_->session.open(name);
        } catch (const SessionError&) {
            // The module went away since the list was made: the list catches up.
        }
        refresh();
    });
    QObject::connect(&parts_->refresher, &QTimer::timeout, [this] { refresh(); });
    parts_->refresher.start(500);
    refresh();
}

DesktopHostWindow::~DesktopHostWindow() {
    parts_->refresher.stop();
    // The widget may be gone with the main window's already (and the session with it).
    delete parts_->list.data();
}

QListWidget* DesktopHostWindow::list() const { return parts_->list; }

void DesktopHostWindow::refresh() {
    HostSession& session = parts_->session;
    const MarionetteInspector* inspector = session.inspector();
    QStringList lines, names;
    for (const std::string& name : session.network().moduleNames()) {
        std::string line = name;
        MarionetteState state{};
        JModuleObj* module = session.network().module(name);
        if (module && inspector && inspector->state(module, &state) && state.humanoidPath &&
            *state.humanoidPath)
            line += "  (" + std::filesystem::path(state.humanoidPath).filename().string() + ")";
        lines << QString::fromStdString(line);
        names << QString::fromStdString(name);
    }
    QListWidget* list = parts_->list;
    if (!list) return;
    bool same = list->count() == lines.size();
    for (int i = 0; same && i < lines.size(); ++i)
        same = list->item(i)->text() == lines[i] && list->item(i)->data(Qt::UserRole) == names[i];
    if (same) return;
    const int current = list->currentRow();
    list->clear();
    for (int i = 0; i < lines.size(); ++i) {
        auto* item = new QListWidgetItem(lines[i], list);
        item->setData(Qt::UserRole, names[i]);
    }
    if (list->count()) list->setCurrentRow(std::clamp(current, 0, list->count() - 1));
}

// The desktop of one run: Qt's application and the toolkit's desktop back end.
class Desktop {
public:
    // False, with the reason said on err, when there is no desktop to show windows on.
    static bool available(std::ostream& err, const char* headless) {
        std::string why;
        if (afxqt::desktopAvailable(&why)) return true;
        err << "marionette-host: --gui: " << why << "; without --gui " << headless << " headless\n";
        return false;
    }
    explicit Desktop(const char* programPath)
        : argv_{const_cast<char*>(programPath), nullptr}, app_((afxqt::prepareApplication(), argc_), argv_) {
        QApplication::setApplicationName("marionette-host");
    }
    QApplication& app() { return app_; }

private:
    int argc_ = 1;
    char* argv_[2];
    QApplication app_;
    afxqt::DesktopBackend backend_;
};

// The Qt hooks a run sets, back to none when it ends, however it ends.
class DesktopHooks {
public:
    DesktopHooks() = default;
    ~DesktopHooks() {
        afxqt::setFrameHook({});
        afxqt::setCloseHandler({});
    }
    DesktopHooks(const DesktopHooks&) = delete;
    DesktopHooks& operator=(const DesktopHooks&) = delete;

    void onFrame(std::function<void()> hook) { afxqt::setFrameHook(std::move(hook)); }
    void onClose(std::function<void(HWND)> handler) { afxqt::setCloseHandler(std::move(handler)); }
};

int runDesktop(const DesktopRunOptions& options, const char* programPath, std::ostream& out,
               std::ostream& err) {
    if (!Desktop::available(err, "the session runs")) return 1;
    Desktop desktop(programPath);
    QApplication& app = desktop.app();
    int status = 0;
    try {
        HostSession session({options.library, options.trace}, out, err);
        DesktopHostWindow window(session);
        DesktopHooks hooks;
        hooks.onClose([&](HWND closed) {
            if (closed == session.mainWindow().m_hWnd) app.quit();
        });
        if (!options.script.empty()) {
            try {
                session.runScript(options.script);
            } catch (const SessionError& e) {
                err << "marionette-host: " << e.what() << std::endl;
                status = 1;
            }
            window.refresh();
        }
        out.flush();
        if (!options.exitAfter) {
            // From here on the scene's time goes on with the wall clock.
            const double start = worldviewer::time();
            const auto wallStart = std::chrono::steady_clock::now();
            hooks.onFrame([start, wallStart] {
                const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - wallStart;
                worldviewer::setTime(start + elapsed.count());
            });
            QApplication::exec();
        }
    } catch (const std::exception& e) {  // SessionError among them
        err << "marionette-host: " << e.what() << std::endl;
        return 1;
    }
    return status;
}

int runLiveOnDesktop(const LiveOptions& options, const char* programPath, std::ostream& out,
                     std::ostream& err) {
    if (!Desktop::available(err, "the run is")) return 1;
    Desktop desktop(programPath);
    // The live run makes its own session; its main window gets the module list on the
    // first turn. The live loop sets the scene's clock itself: no frame hook.
    std::unique_ptr<DesktopHostWindow> window;
    const HostSession* shown = nullptr;
    HWND main = nullptr;
    bool closed = false, turned = false;
    int status = 1;
    {
        DesktopHooks hooks;
        hooks.onClose([&](HWND w) {
            if (w && w == main) closed = true;
        });
        const DesktopTurn turn = [&](HostSession& session) {
            turned = true;
            if (shown != &session) {
                window = std::make_unique<DesktopHostWindow>(session);
                shown = &session;
                main = session.mainWindow().m_hWnd;
            }
            QApplication::processEvents();
            return !closed;
        };
        status = runLive(options, out, err, turn);
    }
    window.reset();
    if (!turned)
        err << "marionette-host: live --gui: the live loop gave the desktop no turn; its windows "
               "were not kept up to date\n";
    if (closed) err << "marionette-host: live: ended by closing the main window" << std::endl;
    return status;
}

extern "C" __attribute__((visibility("default"))) const DesktopEntries* marionetteDesktop() {
    static const DesktopEntries entries{1, runDesktop, runLiveOnDesktop};
    return &entries;
}
