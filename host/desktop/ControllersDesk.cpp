/*
 * Keeps a window's list of controller mappings level with the lines in the network's "controls"
 * module, and moves figures from a MIDI door through them. The network's lines are the ones that
 * count: Learn and Remove rewrite them through changeLines, and follow rebuilds the list, the
 * mappings and the joint box from what it finds there. follow runs on a timer, when the chosen row
 * changes, and before waiting MIDI input is taken. Parts holds the state they share, the door's
 * mappings included.
 */
#include "host/desktop/ControllersDesk.h"

#include "host/controls/Mapping.h"
#include "host/core/Host.h"
#include "host/core/Listen.h"
#include "host/desktop/DesktopPanel.h"
#include "host/desktop/Undo.h"
#include "platform/host/JHost.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>
#include <sstream>
#include <vector>

namespace {

QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

struct ControllersDesk::Parts {
    Parts(HostSession& s, FigurePanel& p, DesktopUndo* u) : session(s), panel(p), undo(u), mappings(s, {}) {}
    HostSession& session;
    FigurePanel& panel;
    DesktopUndo* undo;
    // Undo steps keep a copy of this pointer. It turns null when the window is destroyed, so a
    // step run later still changes the network and leaves the window out.
    QPointer<ControllersDesk> desk;
    Mappings mappings;  // before the door, which holds it
    std::ostringstream said;  // what the door says, shown under the list
    std::unique_ptr<MidiDoor> door;
    std::unique_ptr<QSocketNotifier> notifier;
    QListWidget* list = nullptr;
    QComboBox* joints = nullptr;
    QPushButton* learn = nullptr;
    QPushButton* remove = nullptr;
    QLabel* status = nullptr;
    QTimer refresher, frames;
    std::vector<std::string> lines;  // the lines the door's mappings were made of
    std::string jointsOf;            // the module the joints are of
    // -1 matches no real count, so the first follow fills the box even when there are no sliders.
    int jointCount = -1;
    bool badLines = false;  // the status says why the lines kept can't be used

    // Gives a copy, which callers can edit or keep as the state before a change. Without a
    // "controls" module of the right type the list is empty.
    std::vector<std::string> keptLines() {
        const auto* map = dynamic_cast<const JControlMap*>(session.network().module("controls"));
        return map ? map->lines : std::vector<std::string>{};
    }
    // An empty list removes the module instead of leaving an empty section behind, and the first
    // line adds it. Static, because undo steps call it when Parts may be gone.
    static void setLines(HostSession& session, std::vector<std::string> now) {
        auto* map = dynamic_cast<JControlMap*>(session.network().module("controls"));
        if (now.empty()) {
            if (map) session.network().removeModule("controls");
        } else if (map || (map = dynamic_cast<JControlMap*>(session.network().addModule("JControlMap", "controls")))) {
            map->lines = std::move(now);
        }
    }
    // The lines changed as a step: undo puts back those before, redo these again; the
    // list follows at once if this window is still there.
    void changeLines(const QString& step, std::vector<std::string> now) {
        // Read before setLines, since undo needs the lines as they were. Each step holds a whole
        // list, not a difference, so running it restores exactly that list.
        std::vector<std::string> before = keptLines();
        setLines(session, now);
        if (undo) {
            auto to = [&s = session, d = desk](const std::vector<std::string>& lines) {
                return [&s, d, lines] {
                    setLines(s, lines);
                    if (d) d->follow();
                };
            };
            undo->push(step, to(before), to(now));
        }
    }
    void follow() {
        const std::vector<std::string> now = keptLines();
        // lines is set before the list widget is touched: clear and setCurrentRow can emit
        // currentRowChanged, which calls follow again, and that inner call must find nothing
        // changed. It is also set before parsing, so bad lines are reported once and not at every
        // tick.
        if (now != lines) {
            lines = now;
            try {
                mappings.reset(networkMappings(session, "network"));
                // Cleared only after bad lines, so that a message such as the MIDI port's name
                // survives an ordinary change.
                if (badLines) status->setText({});
                badLines = false;
            } catch (const MappingError& e) {
                mappings.reset({});  // none drive anything until the lines are right again
                status->setText(qtext(e.what()));
                badLines = true;
            }
            const int row = list->currentRow();
            list->clear();
            for (const std::string& line : lines) list->addItem(qtext(line));
            // clear drops the choice, so it is put back, held to the last line: with row 2 of
            // three chosen and one line removed, min(2, 1) chooses row 1. No choice stays -1, and
            // an emptied list gives -1 too.
            list->setCurrentRow(std::min(row, list->count() - 1));
        }
        JModuleObj* module = session.network().module(panel.module());
        // Counts up to the first missing slider. A figure gone from the network counts 0, so the
        // loop that fills the box never dereferences a null module.
        int count = 0;
        while (module && panel.slider(count)) ++count;
        // Refilled only when the figure or its number of sliders changes, since refilling loses
        // the joint the user has chosen for Learn.
        if (panel.module() != jointsOf || count != jointCount) {
            jointsOf = panel.module();
            jointCount = count;
            joints->clear();
            for (int i = 0; i < count; ++i) joints->addItem(qtext(inputWord(*module, i)), i);
        }
        learn->setEnabled(door && count > 0 && !door->learning());
        remove->setEnabled(list->currentRow() >= 0);
    }
    // The door calls this when a control moves, perhaps long after Learn was pressed. So the
    // figure is looked up again by name, and the lines are read afresh to keep changes made
    // meanwhile.
    void learned(const std::string& module, int input, const ControlSource& source) {
        JModuleObj* figure = session.network().module(module);
        if (!figure) {
            status->setText("The figure to learn for is gone.");
            return follow();
        }
        std::vector<std::string> now = keptLines();
        now.push_back(sourceText(source) + " " + quoteWord(module) + " " + quoteWord(inputWord(*figure, input)));
        changeLines(qtext("Learn " + sourceText(source)), std::move(now));
        // Set before follow, so that if the new lines can't be used, the error shown there
        // replaces this message.
        status->setText(qtext("Learned: " + sourceText(source) + " moves " + module + " " + inputWord(*figure, input)));
        follow();
    }
};

ControllersDesk::ControllersDesk(HostSession& session, FigurePanel& panel, DesktopUndo* undo, QWidget* parent)
    : QWidget(parent, Qt::Window), parts_(std::make_unique<Parts>(session, panel, undo)) {
    Parts& p = *parts_;
    p.desk = this;
    setObjectName("controllers");
    setWindowTitle("Controller mappings");
    auto* layout = new QVBoxLayout(this);
    p.list = new QListWidget(this);
    p.list->setObjectName("mappings");
    layout->addWidget(p.list);
    auto* row = new QHBoxLayout;
    p.joints = new QComboBox(this);
    p.joints->setObjectName("learnJoint");
    p.joints->setToolTip("The joint of the figure in the panel that Learn maps");
    p.learn = new QPushButton("&Learn", this);
    p.learn->setObjectName("learn");
    p.learn->setToolTip("Move a control on the device: it then moves the joint chosen");
    p.remove = new QPushButton("&Remove", this);
    p.remove->setObjectName("removeMapping");
    row->addWidget(p.joints, 1);
    row->addWidget(p.learn);
    row->addWidget(p.remove);
    layout->addLayout(row);
    p.status = new QLabel(this);
    p.status->setObjectName("mappingStatus");
    p.status->setWordWrap(true);
    layout->addWidget(p.status);
    connect(p.learn, &QPushButton::clicked, this, [this] { learn(); });
    connect(p.remove, &QPushButton::clicked, this, [this] { removeChosen(); });
    connect(p.list, &QListWidget::currentRowChanged, this, [this](int) { follow(); });
    connect(&p.refresher, &QTimer::timeout, this, [this] { follow(); });
    p.refresher.start(500);
    // Feedback to the device at most once a frame, as in a live run.
    connect(&p.frames, &QTimer::timeout, this, [&p] {
        if (p.door) p.door->flush();
    });
    // Integer division makes this 33 ms, about 30 flushes a second.
    p.frames.start(1000 / 30);
    follow();
}

ControllersDesk::~ControllersDesk() {
    // The notifier watches the door's descriptor, so it has to go before the door does.
    parts_->notifier.reset();
    parts_->door.reset();
}

void ControllersDesk::openMidi(const MidiOptions& options) {
    Parts& p = *parts_;
    // The old door goes first. If making the new one throws, the desk is left with neither door
    // nor notifier, and learn does nothing.
    p.notifier.reset();
    p.door.reset();
    p.door = std::make_unique<MidiDoor>(p.session, p.mappings, options, p.said);
    p.notifier = std::make_unique<QSocketNotifier>(p.door->waitDescriptor(), QSocketNotifier::Read);
    connect(p.notifier.get(), &QSocketNotifier::activated, this, [&p] {
        p.follow();  // the mappings as the network keeps them now
        p.door->take();
        // Printed to standard error and then emptied, so the next event prints only what is new.
        const std::string said = p.said.str();
        if (!said.empty()) {
            std::cerr << said;  // unmapped controls and mappings gone, once each
            p.said.str({});
        }
    });
    p.status->setText(qtext("MIDI in: " + p.door->inputName()));
    follow();
}

void ControllersDesk::openOwnPorts() {
    try {
        // Only a LiveError leads to the try on JACK; if that works, the first reason is dropped.
        openMidi({});
    } catch (const LiveError& first) {
        try {
            openMidi({"", "jack"});
        } catch (const LiveError& second) {
            throw LiveError(std::string(first.what()) + "; on JACK: " + second.what());
        }
    }
}

MidiDoor* ControllersDesk::midi() const { return parts_->door.get(); }
void ControllersDesk::follow() { parts_->follow(); }

void ControllersDesk::learn() {
    Parts& p = *parts_;
    // Brings the joint box level with the panel first, so the index read belongs to the figure in
    // jointsOf. An empty box has no valid data and gives -1.
    p.follow();
    const int input = p.joints->currentData().isValid() ? p.joints->currentData().toInt() : -1;
    if (!p.door || input < 0) return;
    // The callback takes its own copy: the panel may show another figure by the time a control
    // moves, and the mapping still goes to the one chosen here.
    const std::string module = p.jointsOf;
    p.door->learnNext([&p, module, input](const ControlSource& source) { p.learned(module, input, source); });
    p.status->setText("Move a control on the device…");
    p.follow();
}

void ControllersDesk::removeChosen() {
    Parts& p = *parts_;
    const int row = p.list->currentRow();
    std::vector<std::string> now = p.keptLines();
    // The row comes from the list as last shown but the lines are read afresh, so row 2 with only
    // two lines left does nothing.
    if (row < 0 || row >= static_cast<int>(now.size())) return;
    const std::string gone = now[static_cast<std::size_t>(row)];
    now.erase(now.begin() + row);
    p.changeLines(qtext("Remove mapping '" + gone + "'"), std::move(now));
    p.follow();
}

QListWidget* ControllersDesk::list() const { return parts_->list; }
QComboBox* ControllersDesk::joints() const { return parts_->joints; }
QPushButton* ControllersDesk::learnButton() const { return parts_->learn; }
QPushButton* ControllersDesk::removeButton() const { return parts_->remove; }
