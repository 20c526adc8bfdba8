// A take on the desktop: File > Open take… (or `desktop TAKE.session`, or `run TAKE
// --realtime --gui`) makes the take's network and plays it in the viewers at the clock's
// pace, with its transport under the main window's panel: play and pause, stop, a loop of
// the whole take or a range (its start and end set at the playhead, or by a drag with
// Shift on the scrub bar, which draws it), and a scrub bar with the scene time. Space
// plays or pauses and Home goes to the start, anywhere in the main window (a joint's
// slider keeps its own Home). The take player is host/takes/Player.h.
// Threads: the host thread, which is Qt's GUI thread.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class DesktopHostWindow;
class HostSession;
class QAbstractButton;
class QLabel;
class QPoint;
class QSlider;
class TakePlayer;

class TransportBar : public QWidget {
public:
    TransportBar(HostSession& session, DesktopHostWindow& window, QWidget* parent);
    ~TransportBar() override;

    // Reads the take, makes its network (in place of the one there, once the user lets
    // its changes go) and shows its transport, stopped at its start. False when the user
    // kept the network; throws SessionError for a take that can't be played.
    bool open(const std::string& take);
    // Gives what is due (each frame of the view, and by its own timer while it plays).
    void tick();
    TakePlayer* player() const;  // nullptr before a take is open
    // Shows and drives a player that another owns (a live run's --play), until it is
    // detached or another take is opened; it must outlive the bar or be detached first.
    void attach(TakePlayer& player);
    void detach();
    // Told each time the bar shows the player anew (a change, a tick while it plays): the
    // timeline's playhead follows it.
    void onShown(std::function<void()> told);

    // Its parts, by object name: "play", "stop", "loop", "rangeStart", "rangeEnd",
    // "wholeTake", "scrub" (milliseconds), "time" ("0:01.250 / 0:01.500"), "range"
    // ("range 0:01.000 – 0:01.300", or "the whole take").
    QAbstractButton* button(const char* name) const;
    QSlider* scrub() const;
    QPoint scrubPoint(std::int64_t ns) const;  // where a scene time is on the scrub bar
    QLabel* time() const;
    QLabel* range() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(TakePlayer& player);  // the bar for it, its keys on

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
