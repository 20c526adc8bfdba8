#include "host/desktop/Gui.h"

#include "host/cli/DesktopLibrary.h"
#include "host/desktop/DesktopHand.h"
#include "host/desktop/Undo.h"
#include "host/desktop/TakesDesk.h"
#include "host/desktop/DesktopTransport.h"
#include "host/takes/Player.h"
#include "host/core/Say.h"
#include "host/live/DesktopTurn.h"

#include "platform/toolkit/qt/AfxQt.h"
#include "platform/worldviewer/WorldViewer.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>

// This program's file: Export motion runs it.
std::string thisProgram(const char* programPath) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(programPath) : self.string();
}

// The desktop of one run: Qt's application and the toolkit's desktop back end.
class Desktop {
public:
    // False, with the reason said on err, when there is no desktop to show windows on;
    // headless says what would run without --gui (nullptr: nothing, the desktop program).
    static bool available(std::ostream& err, const char* headless) {
        std::string why;
        if (afxqt::desktopAvailable(&why)) return true;
        if (headless)
            say(err, "--gui") << why << "; without --gui " << headless << " headless\n";
        else
            say(err, "desktop") << why << "\n";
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
    if (!Desktop::available(err, options.desktopProgram ? nullptr : "the session runs")) return exitFailed;
    Desktop desktop(programPath);
    QApplication& app = desktop.app();
    int status = 0;
    try {
        HostSession session({options.library, options.trace}, out, err);
        session.setScriptWrites(options.writes);
        DesktopHostWindow window(session, {true, [&app] { app.quit(); }});
        DesktopHand hand(session, &window.undo());
        DesktopTakes takes(session, window, thisProgram(programPath));
        DesktopHooks hooks;
        hooks.onClose([&](HWND closed) {
            if (closed == session.mainWindow().m_hWnd) window.quit();
        });
        if (!options.file.empty()) {
            try {
                window.start(options.file);
            } catch (const SessionError& e) {
                say(err, "desktop") << e.what() << std::endl;
                return exitFailed;
            } catch (const CException& e) {
                say(err, "desktop") << e.text() << std::endl;
                return exitFailed;
            }
        }
        bool playing = false;
        if (!options.script.empty() && options.realtime) {
            // On the transport, from its start; with --exit the run ends at its end.
            try {
                window.transport().open(options.script);
            } catch (const SessionError& e) {
                say(err) << e.what() << std::endl;
                return exitFailed;
            }
            TakePlayer& player = *window.transport().player();
            player.onEnd([&, exitAfter = options.exitAfter](double wall) {
                char text[96];
                std::snprintf(text, sizeof text, "played %.3f s of scene time in %.3f s",
                              static_cast<double>(player.rangeEnd() - player.rangeStart()) / 1e9, wall);
                say(err, "run") << text << std::endl;
                if (exitAfter) app.quit();
            });
            player.play();
            playing = true;
        } else if (!options.script.empty()) {
            try {
                session.runScript(options.script);
            } catch (const SessionError& e) {
                say(err) << e.what() << std::endl;
                status = exitFailed;
            }
            window.refresh();
        }
        out.flush();
        if (!options.exitAfter || playing) {
            // From here on the scene's time goes on with the wall clock.
            const double start = worldviewer::time();
            const auto wallStart = std::chrono::steady_clock::now();
            hooks.onFrame([start, wallStart, &session, &window] {
                const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - wallStart;
                worldviewer::setTime(start + elapsed.count());
                session.moveOn();  // the poses being recalled over a time
                window.transport().tick();
            });
            QApplication::exec();
        }
    } catch (const std::exception& e) {  // SessionError among them
        say(err) << e.what() << std::endl;
        return exitFailed;
    }
    return status;
}

int runLiveOnDesktop(const LiveOptions& options, const char* programPath, std::ostream& out,
                     std::ostream& err) {
    if (!Desktop::available(err, "the run is")) return exitFailed;
    Desktop desktop(programPath);
    // The live run makes its own session; its main window gets the module list on the
    // first turn. The live loop sets the scene's clock itself: no frame hook.
    std::unique_ptr<DesktopHostWindow> window;
    std::unique_ptr<DesktopHand> hand;
    std::unique_ptr<DesktopTakes> takes;
    const HostSession* shown = nullptr;
    TakePlayer* played = nullptr;  // --play's, shown on the window's transport
    HWND main = nullptr;
    bool closed = false, turned = false;
    int status = exitFailed;
    {
        DesktopHooks hooks;
        hooks.onClose([&](HWND w) {
            if (w && w == main && window) window->quit();
        });
        const DesktopTurn turn = [&](HostSession& session) {
            turned = true;
            if (shown != &session) {
                // Closing it ends the run as a signal does: nothing to ask.
                takes.reset();
                hand.reset();
                window = std::make_unique<DesktopHostWindow>(
                    session, DesktopHostWindow::Options{false, [&closed] { closed = true; }});
                hand = std::make_unique<DesktopHand>(session, &window->undo());
                takes = std::make_unique<DesktopTakes>(session, *window, thisProgram(programPath));
                if (!isWorldFile(options.network)) takes->setNetworkFile(options.network);
                shown = &session;
                main = session.mainWindow().m_hWnd;
                if (played) window->transport().attach(*played);
            }
            QApplication::processEvents();
            return !closed;
        };
        // The window (its panel listens to the session) goes before the run's session.
        status = runLive(
            options, out, err, turn,
            [&window, &hand, &takes] {
                takes.reset();
                hand.reset();
                window.reset();
            },
            [&played](TakePlayer& player) { played = &player; });
    }
    if (!turned)
        say(err, "live --gui") << "the live loop gave the desktop no turn; its windows "
               "were not kept up to date\n";
    if (closed) say(err, "live") << "ended by closing the main window" << std::endl;
    return status;
}

extern "C" __attribute__((visibility("default"))) const DesktopEntries* marionetteDesktop() {
    static const DesktopEntries entries{1, runDesktop, runLiveOnDesktop};
    return &entries;
}
