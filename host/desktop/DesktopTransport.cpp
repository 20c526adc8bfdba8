/*
 * Shows a take player as a bar of buttons, a scrub bar and time labels, and turns clicks, drags
 * and keys into calls on that player. Input goes through Parts::act, which calls the player and
 * then Parts::refresh, which reads the player's state back into the widgets; the player's change
 * callback and the timer lead to the same refresh. So the player holds the truth and the widgets
 * mirror it. A player is owned by the bar (open) or lent to it (attach), and detach lets go of
 * either before another is shown. Player times are nanoseconds, the scrub bar's are milliseconds.
 */
#include "host/desktop/DesktopTransport.h"

#include "host/desktop/Gui.h"
#include "host/takes/Player.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <vector>

namespace {

// The size is passed along, so the text need not end at its first zero byte; the bytes are read as
// UTF-8, which the dash in the range's text needs.
QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Dividing by this gives the scrub bar's unit. A slider's value is an int, which holds about 24
// days of milliseconds but little more than two seconds of nanoseconds.
constexpr std::int64_t millisecond = 1000000;  // nanoseconds

// The scrub bar (milliseconds), with the loop's range drawn on it, and set on it by a drag
// with Shift held (the drag moves the range, not the playhead).
class RangeBar : public QSlider {
public:
    explicit RangeBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}
    // The range shown (milliseconds); none when it is the whole take.
    void showRange(int from, int to, bool whole) {
        // While a drag is setting a range, the player still has the old one, and each refresh
        // during playback would draw that over the drag. An unchanged range costs no repaint.
        if (dragging_ || (from == from_ && to == to_ && whole == whole_)) return;
        from_ = from, to_ = to, whole_ = whole;
        update();
    }
    void onRange(std::function<void(int from, int to)> told) { told_ = std::move(told); }
    // Where on the bar a time is, and the time under a column: as the slider's own handle
    // goes, so a press at a time's point takes the handle there.
    int columnOf(int ms) const {
        // The handle's left edge travels over span pixels, and half moves the result to its
        // middle. With a groove at 0, 200 wide, and a handle 10 wide, span is 190 and half 5: 500
        // ms of 1000 gives 0 + 95 + 5 = column 100, and valueAt(100) leads back to 500.
        const auto [start, span, half] = track();
        return start + QStyle::sliderPositionFromValue(minimum(), maximum(), ms, span) + half;
    }
    int valueAt(int column) const {
        const auto [start, span, half] = track();
        return QStyle::sliderValueFromPosition(minimum(), maximum(), column - half - start, span);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Without a take's length there is nothing to select, so such a press stays an ordinary
        // one for the slider.
        if (event->button() != Qt::LeftButton || !(event->modifiers() & Qt::ShiftModifier) || maximum() <= 0)
            return QSlider::mousePressEvent(event);
        // QSlider doesn't see this press, so isSliderDown() stays false and the playhead goes on
        // following the player during the drag.
        dragging_ = true;
        anchor_ = valueAt(event->pos().x());
        from_ = to_ = anchor_, whole_ = false;
        update();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_) return QSlider::mouseMoveEvent(event);
        const int at = valueAt(event->pos().x());
        // The drag may go either way from the anchor: pressed at 1300 and moved to 1000, it gives
        // 1000 to 1300.
        from_ = std::min(anchor_, at), to_ = std::max(anchor_, at);
        update();
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!dragging_) return QSlider::mouseReleaseEvent(event);
        // Cleared before told_ runs: the callback ends in a refresh, whose showRange would be
        // ignored while this is still set.
        dragging_ = false;
        const int at = valueAt(event->pos().x());
        const int from = std::min(anchor_, at), to = std::max(anchor_, at);
        // A Shift+click with no width makes no range: the one there stays (told again to show it).
        if (told_) told_(to > from ? from : -1, to);
        event->accept();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QStyleOptionSlider option;
        initStyleOption(&option);
        // The groove, the range over it, then the handle on top.
        option.subControls = QStyle::SC_SliderGroove;
        style()->drawComplexControl(QStyle::CC_Slider, &option, &p, this);
        // Right after the press both ends are equal; the band is then drawn one pixel wide, so the
        // start of the drag can be seen.
        if (!whole_ && to_ >= from_) {
            const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
            const int a = columnOf(from_), b = columnOf(to_);
            const QColor edge(192, 57, 43);
            QColor band = edge;
            band.setAlpha(120);
            p.fillRect(QRect(a, groove.center().y() - 4, std::max(b - a, 1), 9), band);
            p.fillRect(QRect(a - 1, 1, 2, height() - 2), edge);
            p.fillRect(QRect(b - 1, 1, 2, height() - 2), edge);
        }
        // The options are filled afresh, because drawing the groove alone narrowed subControls.
        initStyleOption(&option);
        option.subControls = QStyle::SC_SliderHandle;
        if (isSliderDown()) {
            option.activeSubControls = QStyle::SC_SliderHandle;
            option.state |= QStyle::State_Sunken;
        }
        style()->drawComplexControl(QStyle::CC_Slider, &option, &p, this);
    }

private:
    struct Track {
        int start, span, half;
    };
    Track track() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // QRect::right() is x + width - 1, hence the + 1: the span comes out as the groove's width
        // less the handle's.
        return {groove.x(), groove.right() - handle.width() + 1 - groove.x(), handle.width() / 2};
    }
    int from_ = 0, to_ = 0, anchor_ = 0;
    bool whole_ = true, dragging_ = false;
    std::function<void(int, int)> told_;
};

}  // namespace

struct TransportBar::Parts {
    HostSession& session;
    DesktopHostWindow& window;
    std::unique_ptr<TakePlayer> owned;
    // What the rest of the code uses, whoever owns the player; null means no take, and act,
    // refresh and tick then do nothing.
    TakePlayer* player = nullptr;  // owned, or attached
    std::map<std::string, QPointer<QToolButton>> buttons;
    QPointer<QLabel> name, time, range;
    QPointer<RangeBar> scrub;
    std::vector<QPointer<QShortcut>> keys;  // on only while a take is open
    QTimer timer;  // while it plays: what is due, and the bar
    // The time text last written, so that the label is set only when its text changes.
    std::string shown;
    std::function<void()> shownTold;

    Parts(HostSession& s, DesktopHostWindow& w) : session(s), window(w) {}

    void refresh() {
        if (!player) return;
        const std::int64_t at = player->position();
        // A handle held by the mouse is left alone, or playback would pull it away from the hand.
        if (scrub && !scrub->isSliderDown()) {
            // Without this, setValue would emit valueChanged and seek the player to its own
            // position cut to whole milliseconds.
            const QSignalBlocker quiet(scrub);
            // The maximum goes first, since a slider clamps its value: with an old maximum of
            // 1500, a position of 4000 would end up at 1500.
            scrub->setMaximum(static_cast<int>(player->length() / millisecond));
            scrub->setValue(static_cast<int>(at / millisecond));
        }
        if (scrub)
            scrub->showRange(static_cast<int>(player->rangeStart() / millisecond),
                             static_cast<int>(player->rangeEnd() / millisecond),
                             player->rangeStart() <= 0 && player->rangeEnd() >= player->length());
        const std::string text = sceneTimeText(at) + " / " + sceneTimeText(player->length());
        if (text != shown && time) time->setText(qtext(shown = text));
        if (range)
            range->setText(player->rangeStart() > 0 || player->rangeEnd() < player->length()
                               ? qtext("range " + sceneTimeText(player->rangeStart()) + " – " +
                                       sceneTimeText(player->rangeEnd()))
                               : QString("the whole take"));
        // setChecked doesn't emit clicked, so this can't set off the button's action again. It
        // also corrects the check mark that a click flips by itself, when the player didn't
        // follow.
        if (QToolButton* play = buttons["play"]) {
            play->setText(player->playing() ? "❚❚ Pause" : "▶ Play");
            play->setChecked(player->playing());
        }
        if (QToolButton* loop = buttons["loop"]) loop->setChecked(player->loop());
        // Not started again while active, as that would begin its interval anew at each refresh.
        if (player->playing() && !timer.isActive()) timer.start();
        if (!player->playing()) timer.stop();
        if (shownTold) shownTold();
    }
    // What the user asks of the player; a take that can't do it is said, never thrown at Qt.
    void act(const std::function<void()>& run) {
        // The one null check for the actions passed in, which use p.player without looking.
        if (!player) return;
        try {
            run();
        } catch (const std::exception& e) {
            std::cerr << "marionette-host: desktop: " << e.what() << std::endl;
        }
        // Also after a failure, so the controls go back to what the player really does.
        refresh();
    }
};

TransportBar::TransportBar(HostSession& session, DesktopHostWindow& window, QWidget* parent)
    : QWidget(parent), parts_(std::make_unique<Parts>(session, window)) {
    Parts& p = *parts_;
    setObjectName("transport");
    // Two rows: the take and its buttons, then the scrub bar and the time.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 2, 0, 0);
    rows->setSpacing(2);
    auto* row = new QHBoxLayout;
    auto* lower = new QHBoxLayout;
    rows->addLayout(row);
    rows->addLayout(lower);
    p.name = new QLabel(this);
    p.name->setObjectName("take");
    row->addWidget(p.name);
    const auto add = [&](const char* name, const char* text, const char* tip, bool checkable,
                         std::function<void(TakePlayer&)> run) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setText(QString::fromUtf8(text));
        button->setToolTip(QString::fromUtf8(tip));
        button->setCheckable(checkable);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The player is looked up at the click, not captured, so the buttons serve whichever take
        // is open by then. Parts stays at one address for the bar's life, which lets the lambdas
        // hold p.
        QObject::connect(button, &QToolButton::clicked, [&p, run] { p.act([&] { run(*p.player); }); });
        row->addWidget(button);
        p.buttons[name] = button;
    };
    add("play", "▶ Play", "Play or pause (Space)", true, [](TakePlayer& t) { t.toggle(); });
    add("stop", "■ Stop", "Stop: back to the start", false, [](TakePlayer& t) { t.stop(); });
    add("loop", "⟲ Loop", "Play the take, or its range, again and again", true,
        [](TakePlayer& t) { t.setLoop(!t.loop()); });
    add("rangeStart", "[ Start here", "The range starts at the time shown", false, [](TakePlayer& t) {
        // Nothing happens at or past the end, so the range can't become empty or reversed;
        // "rangeEnd" below keeps the same rule from its side.
        if (t.position() < t.rangeEnd()) t.setRange(t.position(), t.rangeEnd());
    });
    add("rangeEnd", "End here ]", "The range ends at the time shown", false, [](TakePlayer& t) {
        if (t.position() > t.rangeStart()) t.setRange(t.rangeStart(), t.position());
    });
    add("wholeTake", "Whole take", "The range is the whole take", false, [](TakePlayer& t) { t.clearRange(); });
    p.scrub = new RangeBar(this);
    p.scrub->setObjectName("scrub");
    p.scrub->setToolTip("The scene time: drag to see the take at any time; Shift+drag sets the range");
    p.scrub->setSingleStep(10);
    p.scrub->setPageStep(1000);
    p.scrub->setMinimumWidth(160);
    // Each move shows the state at the time it reaches (programmed moves are quiet).
    QObject::connect(p.scrub, &QSlider::valueChanged, [&p](int ms) { p.act([&] { p.player->seek(ms * millisecond); }); });
    p.scrub->onRange([&p](int from, int to) {
        p.act([&] {
            // A from of -1 marks a drag without width: the range is kept, and the refresh in act
            // draws it again in place of the drag's.
            if (from >= 0) p.player->setRange(from * millisecond, to * millisecond);
        });
    });
    lower->addWidget(p.scrub, 1);
    p.time = new QLabel(this);
    p.time->setObjectName("time");
    // Room for a long text is kept from the start, so the scrub bar doesn't change width as the
    // time grows.
    p.time->setMinimumWidth(p.time->fontMetrics().horizontalAdvance("00:00.000 / 00:00.000") + 8);
    p.time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lower->addWidget(p.time);
    row->addStretch(1);
    p.range = new QLabel(this);
    p.range->setObjectName("range");
    row->addWidget(p.range);

    // The keys, anywhere in the main window, while a take is open.
    QWidget* main = parent ? parent->window() : this;
    const auto key = [&](Qt::Key which, std::function<void()> run) {
        auto* shortcut = new QShortcut(QKeySequence(which), main);
        shortcut->setObjectName(which == Qt::Key_Space ? "playKey" : "homeKey");
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setEnabled(false);
        parts_->keys.push_back(shortcut);
        // The shortcuts belong to the main window and can outlive the bar; with this as context
        // the connection ends with the bar.
        QObject::connect(shortcut, &QShortcut::activated, this, [this, run] {
            if (parts_->player) parts_->act(run);
        });
    };
    key(Qt::Key_Space, [&p] { p.player->toggle(); });
    key(Qt::Key_Home, [&p] { p.player->seek(p.player->rangeStart()); });
    // A joint's slider keeps its own Home (its rest): it claims the key before the shortcut.
    qApp->installEventFilter(this);
    p.timer.setInterval(10);
    QObject::connect(&p.timer, &QTimer::timeout, [this] { tick(); });
    hide();
}

TransportBar::~TransportBar() {
    // An attached player lives on after the bar, so its callback into Parts has to be taken back
    // here.
    detach();
    // eventFilter reads parts_, so it must stop before the members are destroyed.
    qApp->removeEventFilter(this);
    parts_->timer.stop();
}

// Qt sends ShortcutOverride before it fires a shortcut; accepting it makes the key an ordinary
// press for the focused widget. The scrub bar is left out, so Home there still goes to the start
// of the range, as does Home with a modifier to whatever else handles it.
bool TransportBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Home &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier)
        if (auto* slider = qobject_cast<QAbstractSlider*>(watched); slider && slider != parts_->scrub)
            event->accept();
    return QWidget::eventFilter(watched, event);
}

bool TransportBar::open(const std::string& take) {
    Parts& p = *parts_;
    // Read first: a take that can't be played leaves the network as it is.
    auto player = std::make_unique<TakePlayer>(p.session, take, std::cerr);
    // May ask the user about unsaved changes. On a refusal the new player is dropped and the take
    // shown before stays in the bar.
    if (!p.window.newNetwork()) return false;
    detach();
    player->makeNetwork();
    // Owned before it is shown, as show keeps a plain pointer to it.
    p.owned = std::move(player);
    show(*p.owned);
    p.player->stop();  // the state at the start
    // Brings the module list, panel and title up to date now instead of at the window's next timed
    // refresh.
    p.window.refresh();
    return true;
}

void TransportBar::attach(TakePlayer& player) {
    // Destroys a player the bar owns, so the one passed in must not be that one.
    detach();
    show(player);
}

void TransportBar::detach() {
    Parts& p = *parts_;
    p.timer.stop();
    // Before the player is let go or destroyed, so that it can't call into the bar any more. With
    // no player, detach just leaves the bar hidden and its keys off.
    if (p.player) p.player->onChange({});
    p.player = nullptr;
    p.owned.reset();
    for (QShortcut* shortcut : p.keys)
        if (shortcut) shortcut->setEnabled(false);
    hide();
}

void TransportBar::show(TakePlayer& player) {
    Parts& p = *parts_;
    p.player = &player;
    player.onChange([&p] { p.refresh(); });
    p.name->setText(qtext(std::filesystem::path(player.path()).filename().string()));
    // Forces the time label to be written for the new take.
    p.shown.clear();
    for (QShortcut* shortcut : p.keys)
        if (shortcut) shortcut->setEnabled(true);
    // Qualified, because show(TakePlayer&) hides the base class's show().
    QWidget::show();
    // Also starts the timer when an attached player is playing already.
    p.refresh();
}

void TransportBar::tick() {
    if (!parts_->player) return;
    parts_->player->tick();
    // Stops the timer once the player has come to its end and no longer plays.
    parts_->refresh();
}

// Replaces the listener set before; an empty function ends the calls.
void TransportBar::onShown(std::function<void()> told) { parts_->shownTold = std::move(told); }

TakePlayer* TransportBar::player() const { return parts_->player; }

QAbstractButton* TransportBar::button(const char* name) const {
    // Uses find, since operator[] would add an entry for an unknown name; that name gives nullptr.
    const auto found = parts_->buttons.find(name);
    return found == parts_->buttons.end() ? nullptr : found->second.data();
}
QSlider* TransportBar::scrub() const { return parts_->scrub; }
QPoint TransportBar::scrubPoint(std::int64_t ns) const {
    // In the scrub bar's own coordinates, halfway down; the part of a millisecond is cut off, so
    // 1250999999 ns is placed at 1250.
    return {parts_->scrub->columnOf(static_cast<int>(ns / millisecond)), parts_->scrub->height() / 2};
}
QLabel* TransportBar::time() const { return parts_->time; }
QLabel* TransportBar::range() const { return parts_->range; }
