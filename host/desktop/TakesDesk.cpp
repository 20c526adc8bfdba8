/*
 * Adds the take controls to the host's main window and drives them from one 100 ms timer. A tick
 * advances the recorder, shows a take newly opened on the transport, feeds the layer being
 * recorded and then redraws the controls from that state; the button slots likewise change the
 * state and call update(). The shared state is the take shown (current), the transport's player,
 * asked for through a callback, and the layer recorder, which exists just while a layer runs.
 * Starting a layer opens an undo macro, so whatever ends the layer must also close the macro.
 * Motion export runs this program again as a child process.
 */
#include "host/desktop/TakesDesk.h"

#include "host/desktop/DesktopTransport.h"
#include "host/desktop/Gui.h"
#include "host/desktop/TimelineView.h"
#include "host/desktop/Undo.h"
#include "host/core/Limits.h"
#include "host/frames/FrameTaker.h"
#include "host/takes/Layering.h"
#include "host/takes/Player.h"
#include "host/takes/Recording.h"
#include "host/takes/Overdub.h"
#include "host/takes/Trim.h"
#include "platform/files/WholeFile.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace {

// The length is passed along, so UTF-8 text is converted whole even with a zero byte inside.
QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Minutes, seconds and tenths, cut and not rounded: 83460000000 ns is 834 tenths, and 834 / 600 =
// 1, 834 / 10 % 60 = 23 and 834 % 10 = 4 give "1:23.4". Minutes run on past 59, as there is no
// hours field.
std::string lengthText(std::int64_t ns) {
    const std::int64_t tenths = ns / 100000000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

// A row of the takes' widgets under the window's panel, by its object name.
QHBoxLayout* rowOf(QWidget* row, const char* name) {
    row->setObjectName(name);
    // A fixed height keeps the row from taking a share of the window's spare room.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// The row is the button's parent and deletes it; the caller still has to add the button to the
// row's layout.
QPushButton* buttonOf(QWidget* row, const QString& text, const char* name, const QString& tip, bool checkable) {
    auto* button = new QPushButton(text, row);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setCheckable(checkable);
    return button;
}

}  // namespace

// The state and the work behind DesktopTakes. The widgets are children of the main window, which
// may delete them first, so they are held in QPointers that turn null then. The session and the
// window are plain references and have to outlive this object.
struct DesktopTakes::Parts {
    Parts(HostSession& s, DesktopHostWindow& w, std::string p)
        : session(s), window(w), program(std::move(p)), takes(s, "", "", errors) {}
    HostSession& session;
    DesktopHostWindow& window;
    std::string program;
    // Declared before takes, which is handed this stream: members are built in order and destroyed
    // in reverse, so the stream is there for as long as takes is.
    std::ostringstream errors;  // what the take says as it records: shown in a message box
    TakeSwitch takes;
    QPointer<QWidget> main, row;
    QPointer<QPushButton> record, folderButton;
    QPointer<QLabel> length;
    QPointer<QScrollArea> scroll;
    QPointer<TimelineView> timeline;
    QPointer<QAction> exporting, trimming;
    QTimer ticker;
    // chosenFolder wins over the defaults in folder(), current is the file the timeline shows, and
    // runNetwork counts just while the window names no network file.
    std::string chosenFolder, current, runNetwork;
    std::string network() const { return !window.networkFile().empty() ? window.networkFile() : runNetwork; }
    QPointer<QWidget> layerRow;
    QPointer<QPushButton> layerButton;
    QPointer<QComboBox> layerJoints;
    QPointer<QLabel> layerStatus;
    // Asked again at each use, because the player can change or go between two ticks. While the
    // function is empty, playing() answers null.
    std::function<TakePlayer*()> player;
    // Not null means that a layer is recording and its undo macro is open; startLayer() begins
    // both.
    std::unique_ptr<LayerRecorder> layer;
    // The player the layer was started on. It is compared with playing() and not dereferenced, so
    // it may outlast that player.
    TakePlayer* layeredOn = nullptr;
    int layers = 0;
    std::string followed;  // the transport's take last shown
    // The undo steps of layers outlive these parts (the window's stack): without them a
    // step only writes the take's file.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    TakePlayer* playing() const { return player ? player() : nullptr; }
    // The take's file written anew, the player and the timeline following it.
    void writeTake(const std::string& path, const std::string& text) {
        // A problem comes back in two ways: as returned text, after which nothing is shown anew,
        // or as a SessionError about the player, after which the timeline still reloads the file.
        try {
            if (const std::string problem = putTake(path, text, playing()); !problem.empty()) {
                failed("The take was not written.", problem);
                return;
            }
        } catch (const SessionError& e) {
            failed("The take can't be played again.", e.what());
        }
        shown(path);
    }
    // show() with its error turned into a message box, for callers such as an undo step that have
    // nobody to pass it to.
    void shown(const std::string& path) {
        try {
            show(path);
        } catch (const SessionError& e) {
            failed("The take can't be shown.", e.what());
        }
    }
    // The refusals come first, so that turning the user down leaves no recorder and no open macro
    // behind. What is needed is an open take, its lanes in the timeline and, for the first entry
    // of the box, a selected joint.
    void startLayer() {
        TakePlayer* on = playing();
        if (!on) {
            failed("No take is open to layer over.", "Open a take on the transport (File > Open take…); a layer is recorded while it plays.");
            return;
        }
        // The joints are picked from the timeline, so it has to show the take being layered.
        // Selected joints that this take has no lane for drop out of the selection as it is shown.
        if (current != on->path()) {
            try {
                show(on->path());
            } catch (const SessionError& e) {
                failed("The take can't be shown.", e.what());
                return;
            }
        }
        std::set<LayerRecorder::Joint> joints;
        // The second entry passes an empty set, meaning every joint the hand touches. An empty
        // selection must therefore be refused here, or it would be taken for that.
        if (layerJoints->currentIndex() == 0) {
            joints = timeline->selected();
            if (joints.empty()) {
                failed("No joints are chosen for the layer.",
                       "Click a joint's lane in the timeline (Ctrl+click for more), or layer every joint the hand touches.");
                return;
            }
        }
        // A paused take ends its layer, so the player is set going before the recorder is made on
        // it.
        if (!on->playing()) on->play();
        layer = std::make_unique<LayerRecorder>(session, *on, std::move(joints));
        layeredOn = on;
        // The hand's moves meanwhile (slider steps) and the take written are one step.
        window.undo().beginMacro(QString("Layer %1 of %2").arg(layers + 1).arg(qtext(std::filesystem::path(on->path()).filename().string())));
    }
    // The macro is closed after whichever return keepLayer() takes. The step pushed there has to
    // come before endMacro() to fall inside the macro.
    void finishLayer() {
        keepLayer();
        window.undo().endMacro();
    }
    void keepLayer() {
        // Moving the recorder out first clears layer. Should a message box open below, the ticker
        // goes on firing within it, and tick() must not find the same layer and finish it a second
        // time.
        std::unique_ptr<LayerRecorder> done = std::move(layer);
        TakePlayer* on = playing();
        if (!done || on != layeredOn) return;  // the take went meanwhile: nothing to layer
        KeptLayer kept;
        try {
            // The leading :: picks the free function rather than this method. It takes over the
            // recorder and gives back the take's path with its text before and after the layer.
            kept = ::keepLayer(std::move(done), *on, "the desktop");
        } catch (const SessionError& e) {
            failed("The layer was not kept.", e.what());
            return;
        }
        shown(kept.path);
        ++layers;
        const QString text = "the take written";
        // Held weakly, because the undo step outlives this object: a shared pointer in the closure
        // would keep the token alive, and expired() would not turn true. The closure uses this
        // only after that test.
        const std::weak_ptr<int> here = alive;
        const auto put = [this, here, path = kept.path](const std::string& take) {
            if (!here.expired())
                writeTake(path, take);
            else
                wholefile::write(path, take, wholefile::named);
        };
        // Undo and redo each write a whole text of the take, before or after the layer, instead of
        // reversing single changes. Both texts stay in memory for as long as the step does.
        window.undo().push(text, [put, before = kept.before] { put(before); }, [put, after = kept.after] { put(after); });
    }
    // The click has already flipped the checkable button. update() sets it from layer again, which
    // releases it when startLayer() turned the user down.
    void toggleLayer() {
        if (layer)
            finishLayer();
        else
            startLayer();
        update();
    }

    // exec() runs an event loop until the box is closed, so timers, the ticker here among them,
    // fire meanwhile. Callers have to leave the state consistent before they call this.
    void failed(const QString& what, const std::string& why) {
        QMessageBox box(QMessageBox::Critical, "Marionette host", what, QMessageBox::Ok, main);
        box.setObjectName("failure");
        box.setInformativeText(qtext(why));
        box.setWindowModality(Qt::WindowModal);
        box.exec();
    }
    // Beside the network's file; with none, beside the first figure's world.
    std::string folder() const {
        if (!chosenFolder.empty()) return chosenFolder;
        if (!network().empty()) {
            const std::string beside = std::filesystem::path(network()).parent_path().string();
            // A bare file name has no parent path, so the working directory stands in: "net.txt"
            // gives "." and "/a/net.txt" gives "/a".
            return beside.empty() ? "." : beside;
        }
        const MarionetteInspector* inspector = session.inspector();
        for (const std::string& name : session.network().moduleNames()) {
            MarionetteState state{};
            JModuleObj* module = session.network().module(name);
            // The first module that the inspector has a state for and that names a world file
            // decides. The path can be null or empty, so both are tested before it is used.
            if (module && inspector && inspector->state(module, &state) && state.humanoidPath && *state.humanoidPath)
                return std::filesystem::path(state.humanoidPath).parent_path().string();
        }
        return ".";
    }
    void toggle() {
        if (takes.recording()) {
            // The path is read while the take still records, because it is needed after stop() to
            // show the file.
            const std::string path = takes.path();
            const bool whole = takes.stop();
            // errors has gathered the recorder's messages over the take. They are shown just when
            // the take is not whole, and emptied either way so that the next take begins with
            // none.
            if (!whole) failed("The take is not whole.", errors.str());
            errors.str({});
            try {
                show(path);
            } catch (const SessionError& e) {
                failed("The take can't be shown.", e.what());
            }
        } else {
            // Both are handed over at each start, so a folder or network changed since the last
            // take counts from this one on.
            takes.setFolder(folder());
            takes.setNetwork(network());
            try {
                takes.start();
            } catch (const TakeError& e) {
                failed("No take was recorded.", e.what());
            }
        }
        // The click has flipped the button by itself; update() sets it from recording(), whatever
        // became of the start or the stop.
        update();
    }
    // Reads the file and gives its text to the timeline. current is set after both have worked, so
    // it names a take that could be read and parsed. Either failure leaves as a SessionError with
    // the path in front.
    void show(const std::string& path) {
        std::string text;
        if (const std::string problem = wholefile::read(path, std::size_t{256} << 20, &text); !problem.empty())
            throw SessionError(path + ": " + problem);
        try {
            timeline->show(text);
        } catch (const SessionError& e) {
            throw SessionError(path + ":" + e.what());
        }
        current = path;
        // As high as its lanes, up to a few more than the robot has; scrolled past that.
        scroll->setFixedHeight(std::min(340, timeline->sizeHint().height() + 2 * scroll->frameWidth()));
    }
    // Works out the controls' texts and states from the recorder, the player and the layer. It
    // runs at each tick as well as after a change, so it has to stay cheap and leave that state
    // alone.
    void update() {
        const bool on = takes.recording();
        // setChecked() emits toggled and not clicked, and the slots here hang on clicked, so
        // setting the button does not start or stop a take.
        if (record->isChecked() != on) record->setChecked(on);
        record->setText(on ? "■ Stop" : "● Record");
        record->setToolTip(on ? "Stop the take" : "Record a take, named by the time, in " + qtext(folder()));
        if (on)
            length->setText(qtext(lengthText(takes.length()) + "  " +
                                  std::filesystem::path(takes.path()).filename().string()));
        else
            length->setText(current.empty() ? QString()
                                            : qtext(std::filesystem::path(current).filename().string()));
        // The recorder was given its folder at the start, so another choice could not count for
        // the take under way.
        folderButton->setEnabled(!on);
        TakePlayer* shown = playing();
        if (layerButton->isChecked() != static_cast<bool>(layer)) layerButton->setChecked(static_cast<bool>(layer));
        layerButton->setText(layer ? "■ Stop layer" : "● Layer");
        // The button stays enabled while a layer runs, even with the player gone, so that the
        // layer can still be stopped.
        layerButton->setEnabled(shown != nullptr || layer);
        if (layer)
            layerStatus->setText(QString("layering from %1, %2 joints")
                                     .arg(qtext(sceneTimeText(layer->from())))
                                     .arg(layer->joints().size()));
        else
            layerStatus->setText(layers ? QString("%1 layers kept").arg(layers) : QString());
        followPlayhead();
    }
    void followPlayhead() {
        TakePlayer* shown = playing();
        // -1 hides the playhead: no take is on the transport, or it is another one than the
        // timeline shows.
        timeline->setPlayhead(shown && shown->path() == current ? shown->position() : -1);
    }
    // A click or a drag in the timeline's times: the take shown there, playing on the
    // transport, goes to that time (not while a layer records: its span would jump).
    void seek(std::int64_t at) {
        TakePlayer* on = playing();
        if (!on || on->path() != current || layer) return;
        on->seek(at);
        // The playhead moves at once instead of waiting for the next tick.
        followPlayhead();
    }
    // The order counts: the recorder first, then a newly opened take, then the layer, and update()
    // last, so that the controls show what this tick came to.
    void tick() {
        takes.tick();
        // A take opened on the transport shows on the timeline (once: a take recorded since stays).
        if (TakePlayer* on = playing(); on && on->path() != followed) {
            // Set before show(), so a take that can't be shown is tried once and not again ten
            // times a second.
            followed = on->path();
            try {
                show(followed);
            } catch (const SessionError&) {
                // the transport said why it can't play it
            }
        }
        if (layer) {
            // The recorder gets its tick before ended() is asked, so an end it notices now closes
            // the layer within the same tick.
            layer->tick();
            // The take paused, ended, stopped or was sought: the layer ends where it had come to
            // (a loop's wrap goes on into the next pass).
            TakePlayer* on = playing();
            // A player that went or was replaced ends the layer as well; keepLayer() then drops
            // what was recorded, and finishLayer() still closes the macro.
            if (on != layeredOn || layer->ended()) finishLayer();
        }
        update();
    }
    void chooseFolder() {
        QFileDialog dialog(main, "Folder for takes", qtext(folder()));
        dialog.setObjectName("takesFolderDialog");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setWindowModality(Qt::WindowModal);
        // Cancelling returns before chosenFolder is touched, so the earlier folder stays.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        chosenFolder = dialog.selectedFiles().front().toStdString();
        update();
    }
    // Gives the path picked, or an empty string after Cancel, which the callers take as giving up.
    // start serves twice: its parent is the folder the dialog opens in, and the path itself is
    // preselected. Opening accepts an existing file; saving also accepts a new name, and adds the
    // suffix when none was typed.
    std::string ask(const char* name, const QString& title, const QString& filter, const std::string& start,
                    bool saving, const char* suffix = "bvh") {
        QFileDialog dialog(main, title, qtext(std::filesystem::path(start).parent_path().string()));
        dialog.setObjectName(name);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setNameFilters({filter, "All files (*)"});
        dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (saving) dialog.setDefaultSuffix(suffix);
        if (!start.empty()) dialog.selectFile(qtext(start));
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().front().toStdString();
    }
    // File > Trim take…: the take (the one on the transport offered first), the span
    // (the transport's range when it is that take's, else the whole take), the file for
    // the part; then the part is opened on the transport, to be played.
    void trim() {
        TakePlayer* on = playing();
        // The slash matters, as ask() opens the parent path: "a/takes/" gives "a/takes", while
        // "a/takes" would give "a".
        const std::string offered = on ? on->path() : current.empty() ? folder() + "/" : current;
        const std::string take = ask("trimTakeDialog", "Trim a take", "Takes (*.session)", offered, false);
        if (take.empty()) return;
        std::int64_t length = 0, from = 0, to = 0;
        // The player already knows the length of its own take; another file has to be read and
        // parsed for it.
        if (on && on->path() == take) {
            length = on->length(), from = on->rangeStart(), to = on->rangeEnd();
        } else {
            std::string text;
            if (const std::string problem = wholefile::read(take, wholefile::largestScript, &text); !problem.empty())
                return failed("The take was not trimmed.", "can't read the take '" + take + "': " + problem);
            try {
                length = to = takeLanes(text).length;
            } catch (const SessionError& e) {
                return failed("The take was not trimmed.", take + ":" + e.what());
            }
        }
        QDialog span(main);
        span.setObjectName("trimDialog");
        span.setWindowTitle("Trim the take");
        auto* form = new QFormLayout(&span);
        form->addRow(new QLabel(qtext(std::filesystem::path(take).filename().string() + ", " +
                                      sceneTimeText(length) + " long: the part to keep"),
                                &span));
        const auto seconds = [&](const char* name, std::int64_t at) {
            auto* box = new QDoubleSpinBox(&span);
            box->setObjectName(name);
            // Set before the range and the value, because the box rounds both to the decimals in
            // force: at Qt's default of two, 1.234 s would become 1.23.
            box->setDecimals(3);
            box->setRange(0, static_cast<double>(length) / 1e9);
            box->setSingleStep(0.1);
            box->setSuffix(" s");
            box->setValue(static_cast<double>(at) / 1e9);
            return box;
        };
        QDoubleSpinBox* start = seconds("trimStart", from);
        QDoubleSpinBox* end = seconds("trimEnd", to);
        form->addRow("From", start);
        form->addRow("To", end);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &span);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &span, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &span, &QDialog::reject);
        form->addRow(buttons);
        span.setWindowModality(Qt::WindowModal);
        if (span.exec() != QDialog::Accepted) return;
        // The boxes count in milliseconds, so 1.25 s becomes 1250000000 ns. Rounding keeps a
        // product just under a whole number from being cut to the one below.
        const std::int64_t a = std::llround(start->value() * 1e9), b = std::llround(end->value() * 1e9);
        // Equal times are refused too, since nothing would lie between them.
        if (b <= a) return failed("The take was not trimmed.", "The part to keep ends after it starts: give a later end.");
        const std::string out = ask("trimOutDialog", "Write the part as a take", "Takes (*.session)", trimmedName(take),
                                    true, "session");
        if (out.empty()) return;
        // The box's maximum is the length rounded to milliseconds. For a take of 12.3454 s it is
        // 12.345, and passing b would cut off the last 0.4 ms, so an end left at the maximum is
        // passed as INT64_MAX.
        try {
            // The whole way to the end is "its end", as the command line says it.
            trimFile(take, a, end->value() >= end->maximum() ? INT64_MAX : b, out, "the desktop");
        } catch (const SessionError& e) {
            return failed("The take was not trimmed.", e.what());
        }
        // The part is written by now, so failing to open it is reported apart from failing to
        // trim.
        try {
            window.transport().open(out);
        } catch (const SessionError& e) {
            failed("The part can't be played.", e.what());
        }
    }
    // Frames a second of the motion exported: the run's own default until the user gives another.
    double exportFps = FrameOptions{}.fps;
    // 0 means cancelled and can't be mistaken for an answer, as the range begins at 0.001. An
    // accepted rate is remembered and offered the next time.
    double askFps() {
        QInputDialog dialog(main);
        dialog.setObjectName("exportFpsDialog");
        dialog.setWindowTitle("Export motion as BVH");
        dialog.setLabelText("Frames a second (frame k is the take at k/N s):");
        dialog.setInputMode(QInputDialog::DoubleInput);
        dialog.setDoubleDecimals(3);
        dialog.setDoubleRange(0.001, limits::fpsMost);
        dialog.setDoubleValue(exportFps);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted) return 0;
        return exportFps = dialog.doubleValue();
    }
    // File > Export motion…: the take (the current one offered first), the BVH file, then
    // its frames a second.
    void exportMotion(DesktopTakes& owner) {
        const std::string take = ask("exportTakeDialog", "Export the motion of the take", "Takes (*.session)",
                                     current.empty() ? folder() + "/" : current, false);
        if (take.empty()) return;
        const std::filesystem::path named(take);
        // stem() drops the last extension, so /t/walk.session is offered as /t/walk.bvh.
        const std::string bvh = ask("exportMotionDialog", "Export motion as BVH", "Motion (*.bvh)",
                                    (named.parent_path() / named.stem()).string() + ".bvh", true);
        if (bvh.empty()) return;
        const double fps = askFps();
        if (fps <= 0) return;
        // The result is not needed here: with quiet left false, the public method shows the
        // failure itself.
        owner.exportMotion(take, bvh, fps);
    }
};

// Puts the rows below what the main window's layout already holds and connects their slots. With
// no main widget, layout or File menu it throws before a widget is made. The slots hold references
// to Parts, which keeps its address behind the unique_ptr, and the destructor stops or deletes
// what could still call them.
DesktopTakes::DesktopTakes(HostSession& session, DesktopHostWindow& window, std::string program)
    : parts_(std::make_unique<Parts>(session, window, std::move(program))) {
    Parts& p = *parts_;
    p.main = afxqt::widgetOf(session.mainWindow().m_hWnd);
    auto* layout = p.main ? qobject_cast<QBoxLayout*>(p.main->layout()) : nullptr;
    auto* file = p.main ? p.main->findChild<QMenu*>("fileMenu") : nullptr;
    if (!layout || !file) throw SessionError("the host's main window has no layout or File menu for takes");

    p.row = new QWidget(p.main);
    QHBoxLayout* row = rowOf(p.row, "takes");
    p.record = buttonOf(p.row, "● Record", "recordTake", "Record a take", true);
    p.length = new QLabel(p.row);
    p.length->setObjectName("takeLength");
    p.length->setMinimumWidth(220);
    p.folderButton = buttonOf(p.row, "Folder…", "takesFolder", "Where the takes go", false);
    row->addWidget(p.record);
    row->addWidget(p.length, 1);
    row->addWidget(p.folderButton);
    layout->addWidget(p.row);
    p.timeline = new TimelineView(session, p.main);
    p.scroll = new QScrollArea(p.main);
    p.scroll->setObjectName("timelineScroll");
    // The scroll area becomes the timeline's parent, so deleting the area deletes the timeline
    // too.
    p.scroll->setWidget(p.timeline);
    // Resizable, so that the timeline fills the viewport's width and spreads its times over it;
    // its minimum height is what makes the area scroll.
    p.scroll->setWidgetResizable(true);
    p.scroll->setMinimumHeight(90);
    p.scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(p.scroll);
    p.layerRow = new QWidget(p.main);
    QHBoxLayout* layers = rowOf(p.layerRow, "layers");
    p.layerButton = buttonOf(p.layerRow, "● Layer", "recordLayer",
                             "Record a layer over the take while it plays: the joints follow the hand", true);
    p.layerJoints = new QComboBox(p.layerRow);
    p.layerJoints->setObjectName("layerJoints");
    p.layerJoints->addItems({"the joints chosen in the timeline", "every joint the hand touches"});
    p.layerStatus = new QLabel(p.layerRow);
    p.layerStatus->setObjectName("layerStatus");
    layers->addWidget(p.layerButton);
    layers->addWidget(p.layerJoints);
    layers->addWidget(p.layerStatus, 1);
    layout->addWidget(p.layerRow);
    p.layerRow->show();
    QObject::connect(p.layerButton, &QPushButton::clicked, [&p] { p.toggleLayer(); });
    // The figures' list and panel keep the room the window has over.
    if (auto* split = p.main->findChild<QSplitter*>()) layout->setStretchFactor(split, 1);
    p.row->show();
    p.scroll->show();

    QObject::connect(p.record, &QPushButton::clicked, [&p] { p.toggle(); });
    QObject::connect(p.folderButton, &QPushButton::clicked, [&p] { p.chooseFolder(); });
    // Before Quit, after the network's own entries.
    QAction* quit = window.action("quit");
    p.exporting = new QAction("E&xport motion…", p.main);
    p.exporting->setObjectName("exportMotion");
    p.exporting->setToolTip("Write a take's motion as BVH");
    // insertAction() puts an entry before the one given. Export goes before Quit, the separator
    // between the two, and Trim before Export, so the menu ends with Trim, Export, separator,
    // Quit.
    file->insertAction(quit, p.exporting);
    file->insertSeparator(quit);
    QObject::connect(p.exporting, &QAction::triggered, [this] { parts_->exportMotion(*this); });
    p.trimming = new QAction("T&rim take…", p.main);
    p.trimming->setObjectName("trimTake");
    p.trimming->setToolTip("Write the part of a take between two times as a take of its own");
    file->insertAction(p.exporting, p.trimming);
    QObject::connect(p.trimming, &QAction::triggered, [&p] { p.trim(); });
    // Layers play over the take open on the window's transport.
    p.player = [&window] { return window.transport().player(); };
    p.timeline->onSeek([&p](std::int64_t at) { p.seek(at); });
    // The playhead follows the transport as it shows each change, not only at each tick here.
    window.transport().onShown([&p] { p.followPlayhead(); });
    QObject::connect(&p.ticker, &QTimer::timeout, [&p] { p.tick(); });
    p.ticker.start(100);
    p.update();
}

// First the ways back into Parts are cut (the ticker, the transport's callback), then a running
// take is finished, then an open layer is closed, and the widgets go last. The window has to be
// alive still, as its transport and undo stack are used here.
DesktopTakes::~DesktopTakes() {
    Parts& p = *parts_;
    p.ticker.stop();
    p.window.transport().onShown({});
    p.takes.stop();  // a take being recorded is finished, whole
    if (p.layer) {
        // A layer still recording is dropped and not kept. Its macro must be closed all the same,
        // because the undo stack belongs to the window and lives on.
        p.layer.reset();
        p.window.undo().endMacro();
    }
    // The widgets may be gone with the main window's already.
    delete p.exporting.data();
    delete p.trimming.data();
    delete p.scroll.data();
    delete p.layerRow.data();
    delete p.row.data();
}

QPushButton* DesktopTakes::recordButton() const { return parts_->record; }
QLabel* DesktopTakes::lengthLabel() const { return parts_->length; }
QAction* DesktopTakes::exportAction() const { return parts_->exporting; }
QAction* DesktopTakes::trimAction() const { return parts_->trimming; }
TimelineView& DesktopTakes::timeline() const { return *parts_->timeline; }
TakeSwitch& DesktopTakes::takes() const { return parts_->takes; }
const std::string& DesktopTakes::currentTake() const { return parts_->current; }
// Here a SessionError reaches the caller instead of a message box. update() then puts the file's
// name in the row.
void DesktopTakes::showTake(const std::string& path) {
    parts_->show(path);
    parts_->update();
}
std::string DesktopTakes::takesFolder() const { return parts_->folder(); }
// An empty folder takes the choice back, and folder() returns to its defaults. The recorder hears
// of a change at its next start.
void DesktopTakes::setTakesFolder(const std::string& folder) {
    parts_->chosenFolder = folder;
    parts_->update();
}
void DesktopTakes::setNetworkFile(const std::string& network) {
    parts_->runNetwork = network;
    parts_->update();
}
void DesktopTakes::tick() { parts_->tick(); }
// Takes the place of the transport's player set in the constructor; an empty function means that
// there is none.
void DesktopTakes::setPlayer(std::function<TakePlayer*()> player) {
    parts_->player = std::move(player);
    parts_->update();
}
QPushButton* DesktopTakes::layerButton() const { return parts_->layerButton; }
QComboBox* DesktopTakes::layerJoints() const { return parts_->layerJoints; }
QLabel* DesktopTakes::layerStatus() const { return parts_->layerStatus; }
bool DesktopTakes::layering() const { return parts_->layer != nullptr; }

// Blocks its caller until the child process ends, but goes on handling events, so the ticker and
// the repainting continue. The outcome is read from the process alone; the BVH file is not looked
// at.
bool DesktopTakes::exportMotion(const std::string& take, const std::string& bvh, double fps, bool quiet) {
    Parts& p = *parts_;
    // The offline run of this program: the take replayed in a process of its own, so the
    // scene on the screen stays as it is, and its motion written by the BVH writer there.
    QProcess run;
    run.setProgram(qtext(p.program));
    // Each argument is an item of its own and no shell comes between, so spaces in the paths need
    // no quoting.
    QStringList arguments{"run", qtext(take), "--bvh", qtext(bvh), "--quiet"};
    // Ten significant digits write 30 as "30" and 29.97 as "29.97", with a point whatever the
    // user's locale.
    if (fps > 0) arguments << "--fps" << QString::number(fps, 'g', 10);
    run.setArguments(arguments);
    // Merged, so that what the child writes to its error stream also comes out of readAll() and
    // into the message box.
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start();
    const QString label = p.length->text();
    p.length->setText("exporting motion…");
    // The window goes on meanwhile; a take of many minutes takes some seconds.
    while (run.state() != QProcess::NotRunning) {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        run.waitForFinished(50);
    }
    p.length->setText(label);
    const std::string said = run.readAll().toStdString();
    // error() is asked too, because a process that did not start still reads as a normal exit with
    // code 0.
    const bool ok = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 && run.error() != QProcess::FailedToStart;
    if (!ok && !quiet)
        p.failed("The motion was not exported.",
                 run.error() == QProcess::FailedToStart ? "can't start " + p.program : said);
    return ok;
}
