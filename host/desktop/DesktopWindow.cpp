// The host's main window on the desktop: the module list, the panel beside it, the
// menus, saving and the title.
#include "host/core/FigureCamera.h"
#include "host/desktop/ControllersDesk.h"
#include "host/desktop/DesktopPanel.h"
#include "host/desktop/DesktopTransport.h"
#include "host/desktop/Gui.h"
#include "host/desktop/Undo.h"

#include "platform/files/WholeFile.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeySequence>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

namespace {

const char* const programTitle = "Marionette host";

QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// A figure's name is part of its OSC address ("/NAME/INPUT"): one word, no '/'.
std::string badFigureName(const std::string& name, const JNetwork& network) {
    if (name.empty()) return "A figure needs a name.";
    for (const char c : name)
        if (c == '/' || c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "A figure's name is one word without '/' (it is part of the figure's OSC address).";
    if (name.rfind("source:", 0) == 0) return "Names that begin with \"source:\" belong to the host.";
    if (network.module(name)) return "There is a module named '" + name + "' already.";
    return {};
}

}  // namespace

struct DesktopHostWindow::Parts {
    Parts(HostSession& s, Options o) : session(s), options(std::move(o)), undo(s) {}
    HostSession& session;
    Options options;
    DesktopUndo undo;
    QPointer<QWidget> main;  // the main window's widget, made by the back end
    QPointer<QListWidget> list;
    QPointer<FigurePanel> panel;
    QPointer<TransportBar> transport;
    QPointer<ControllersDesk> controllers;
    std::map<std::string, QPointer<QAction>> actions;  // owned by the main window's widget
    QTimer refresher;
    std::string file;   // where the network was read from or saved to
    std::string saved;  // the network's text as it was read or saved
    std::string world;  // the world the network was made for, while it has no file

    QAction* add(QMenu* menu, const char* name, const QString& text, QKeySequence keys,
                 std::function<void()> run) {
        auto* action = new QAction(text, main);
        action->setObjectName(name);
        if (!keys.isEmpty()) action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, [this, run = std::move(run)] { guarded(run); });
        menu->addAction(action);
        main->addAction(action);  // the shortcut works wherever the focus is in the window
        actions[name] = action;
        return action;
    }
    std::string selected() const {
        QListWidgetItem* item = list ? list->currentItem() : nullptr;
        return item ? item->data(Qt::UserRole).toByteArray().toStdString() : std::string();
    }
    void select(const std::string& name) {
        for (int i = 0; list && i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toByteArray().toStdString() == name) list->setCurrentRow(i);
    }
    // The network's text, or why it has none (a module that can't write its content).
    std::string text() const {
        try {
            return session.network().serialize();
        } catch (const std::exception& e) {
            return std::string("\n(unsaveable) ") + e.what();
        }
    }
    bool changed() const { return text() != saved; }
    void markSaved(const std::string& path, const std::string& madeFor = {}) {
        file = path;
        world = madeFor;
        saved = text();
    }
    void updateTitle() {
        const std::string& named = file.empty() ? world : file;
        const std::string name = named.empty() ? "New network" : std::filesystem::path(named).filename().string();
        const std::string title = name + (changed() ? "*" : "") + " - " + programTitle;
        CWnd& window = session.mainWindow();
        if (window.GetWindowText() != title) window.SetWindowText(title.c_str());
    }
    // Nothing a command meets may leave Qt's event loop: it is said in a message box.
    void guarded(const std::function<void()>& run) {
        try {
            run();
        } catch (const CException& e) {
            failed("That could not be done.", e.text());
        } catch (const std::exception& e) {
            failed("That could not be done.", e.what());
        }
    }
    void failed(const QString& what, const std::string& why) {
        QMessageBox box(QMessageBox::Critical, programTitle, what, QMessageBox::Ok, main);
        box.setObjectName("failure");
        box.setInformativeText(qtext(why));
        box.setWindowModality(Qt::WindowModal);
        box.exec();
    }
    // The viewer windows on the screen. Those of modules that go stay with the library:
    // they go out of sight once their network has been replaced (only then: a hidden
    // window is not shown again by a later open).
    std::vector<HWND> shownViewers() const {
        std::vector<HWND> shown;
        for (const std::string& name : session.network().moduleNames())
            if (HWND window = session.windowOf(name); window && afxdriver::windowVisible(window))
                shown.push_back(window);
        return shown;
    }
    static void hide(const std::vector<HWND>& windows) {
        for (HWND window : windows)
            if (afxdriver::isWindow(window) && afxdriver::windowVisible(window))
                afxdriver::command(window, IDCANCEL);
    }
    // True when the network's changes may go: none, saved now, or the user says so.
    bool mayLoseChanges() {
        if (!options.askBeforeLosingChanges || !changed()) return true;
        QMessageBox box(QMessageBox::Warning, programTitle, "The network has changes that are not saved.",
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, main);
        box.setObjectName("unsavedChanges");
        box.setInformativeText("Save them first?");
        box.setDefaultButton(QMessageBox::Save);
        box.setWindowModality(Qt::WindowModal);
        const int answer = box.exec();
        if (answer == QMessageBox::Save) return save();
        return answer == QMessageBox::Discard;
    }
    QString folder() const {
        const std::string& named = file.empty() ? world : file;
        return named.empty() ? QString() : qtext(std::filesystem::path(named).parent_path().string());
    }
    // Qt's own dialog everywhere, as the viewer's file dialog.
    std::string askForFile(bool saving) {
        QFileDialog dialog(main, saving ? "Save network" : "Open network", folder());
        dialog.setObjectName(saving ? "saveNetworkDialog" : "openNetworkDialog");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setNameFilters({"Networks (*.net)", "All files (*)"});
        dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (saving) {
            dialog.setDefaultSuffix("net");
            if (!file.empty())
                dialog.selectFile(qtext(file));
            else if (!world.empty())  // beside the world it was made for, named after it
                dialog.selectFile(qtext(
                    (std::filesystem::path(world).parent_path() / (worldModuleName(world) + ".net")).string()));
        }
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().front().toStdString();
    }

    bool saveTo(const std::string& path) {
        // Chosen by the user by its name (a link there is theirs to follow); a file its
        // owner made read-only is replaced only when the user says so.
        wholefile::Asked asked = wholefile::named;
        if (wholefile::readOnly(path)) {
            QMessageBox box(QMessageBox::Warning, programTitle, qtext("'" + path + "' is read-only."),
                            QMessageBox::Yes | QMessageBox::No, main);
            box.setObjectName("replaceReadOnly");
            box.setInformativeText("Its owner made it read-only. Replace it all the same?");
            box.setDefaultButton(QMessageBox::No);
            box.setWindowModality(Qt::WindowModal);
            if (box.exec() != QMessageBox::Yes) return false;
            asked.overReadOnly = true;
        }
        keepCameras(session);  // where each viewer looks from, kept with it
        try {
            session.network().save(path, asked);
        } catch (const std::exception& e) {  // JSaveError among them
            failed("The network was not saved.", e.what());
            return false;
        }
        markSaved(path);
        updateTitle();
        return true;
    }
    bool saveAs() {
        const std::string path = askForFile(true);
        return !path.empty() && saveTo(path);
    }
    bool save() { return file.empty() ? saveAs() : saveTo(file); }
    bool newNetwork() {
        if (!mayLoseChanges()) return false;
        const std::vector<HWND> viewers = shownViewers();
        session.newNetwork();
        undo.forget();
        hide(viewers);
        markSaved("");
        return true;
    }
    void openTake() {
        QFileDialog dialog(main, "Open take", folder());
        dialog.setObjectName("openTakeDialog");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setNameFilters({"Takes (*.session)", "All files (*)"});
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        transport->open(dialog.selectedFiles().front().toStdString());
    }
    void openNetwork() {
        if (!mayLoseChanges()) return;
        const std::string path = askForFile(false);
        if (path.empty()) return;
        const std::vector<HWND> viewers = shownViewers();
        try {
            session.loadNetwork(path);
        } catch (const std::exception& e) {  // SessionError among them
            failed("The network could not be read.", e.what());
            return;
        }
        undo.forget();
        hide(viewers);
        comeBack();
        markSaved(path);
    }
    // A network read back comes back as it was left: each figure's viewer open with its
    // world picked, and its joints where the values it last got put them.
    void comeBack() {
        const std::vector<HostSession::Reopened> reopened = session.reopenAll();
        // The panel takes the new bindings first: the values given again are then its own.
        refreshList();
        if (panel) panel->follow();
        for (const HostSession::Reopened& one : reopened)
            if (!one.world.empty() && one.problem.empty()) session.redeliver(one.name);
    }
    void newFigure() {
        std::string name;
        for (int n = 1; name.empty() || session.network().module(name); ++n) name = "figure" + std::to_string(n);
        for (;;) {
            QInputDialog dialog(main);
            dialog.setObjectName("figureName");
            dialog.setWindowTitle("New figure");
            dialog.setLabelText("Name of the new figure:");
            dialog.setTextValue(qtext(name));
            dialog.setWindowModality(Qt::WindowModal);
            if (dialog.exec() != QDialog::Accepted) return;
            name = dialog.textValue().toStdString();
            const std::string bad = badFigureName(name, session.network());
            if (bad.empty()) break;
            failed("No figure was made.", bad);
        }
        // A clone of the type that the module library registered.
        if (!session.network().addModule("Marionette", name)) {
            failed("No figure was made.", "The module library registers no Marionette type.");
            return;
        }
        undo.addedFigure(name);
        refreshList();
        select(name);
    }
    // Another name: asked for and checked as a new figure's; Cancel or the same name does nothing.
    void renameFigure() {
        const std::string from = selected();
        if (from.empty() || !session.network().module(from)) return;
        std::string name = from;
        for (;;) {
            QInputDialog dialog(main);
            dialog.setObjectName("figureName");
            dialog.setWindowTitle("Rename figure");
            dialog.setLabelText(qtext("New name of '" + from + "':"));
            dialog.setTextValue(qtext(name));
            dialog.setWindowModality(Qt::WindowModal);
            if (dialog.exec() != QDialog::Accepted) return;
            name = dialog.textValue().toStdString();
            if (name == from) return;
            const std::string bad = badFigureName(name, session.network());
            if (bad.empty()) break;
            failed("The figure was not renamed.", bad);
        }
        undo.renameFigure(from, name);
    }
    // The module's open, and its window shown again when it was closed.
    void openViewer(const std::string& name) {
        session.open(name);
        session.showWindow(name);
    }
    void openViewer() {
        const std::string name = selected();
        if (name.empty()) return;
        openViewer(name);
    }
    // A step of undo: its undo brings the figure back as it was.
    void deleteFigure() {
        const std::string name = selected();
        if (name.empty() || !session.network().module(name)) return;
        undo.deleteFigure(name);
    }
    void refreshList();
};

void DesktopHostWindow::Parts::refreshList() {
    const MarionetteInspector* inspector = session.inspector();
    QStringList lines;
    QList<QByteArray> names;  // the names' own bytes, whatever they are
    for (const std::string& name : session.network().moduleNames()) {
        JModuleObj* module = session.network().module(name);
        // The value sources that carry a panel's or a script's values are the host's own.
        if (isHostModule(module)) continue;
        std::string line = name;
        MarionetteState state{};
        if (module && inspector && inspector->state(module, &state) && state.humanoidPath && *state.humanoidPath)
            line += "  (" + std::filesystem::path(state.humanoidPath).filename().string() + ")";
        lines << qtext(line);
        names << QByteArray(name.data(), static_cast<int>(name.size()));
    }
    if (!list) return;
    bool same = list->count() == lines.size();
    for (int i = 0; same && i < lines.size(); ++i)
        same = list->item(i)->text() == lines[i] && list->item(i)->data(Qt::UserRole).toByteArray() == names[i];
    if (!same) {
        const std::string current = selected();
        const int row = list->currentRow();
        {
            const QSignalBlocker quiet(list);
            list->clear();
            for (int i = 0; i < lines.size(); ++i) {
                auto* item = new QListWidgetItem(lines[i], list);
                item->setData(Qt::UserRole, names[i]);
            }
            const int again = names.indexOf(QByteArray(current.data(), static_cast<int>(current.size())));
            if (list->count()) list->setCurrentRow(again >= 0 ? again : std::clamp(row, 0, list->count() - 1));
        }
    }
    const std::string name = selected();
    if (panel) panel->showModule(name);
    for (const char* needs : {"openViewer", "renameFigure", "deleteFigure"})
        if (QAction* action = actions[needs]) action->setEnabled(!name.empty());
}

DesktopHostWindow::DesktopHostWindow(HostSession& session, Options options)
    : parts_(std::make_unique<Parts>(session, std::move(options))) {
    Parts& p = *parts_;
    p.main = afxqt::widgetOf(session.mainWindow().m_hWnd);
    if (!p.main) throw SessionError("the host's main window is not on the desktop");
    auto* layout = new QVBoxLayout(p.main);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* menus = new QMenuBar(p.main);
    menus->setObjectName("menus");
    menus->setNativeMenuBar(false);
    QMenu* file = menus->addMenu("&File");
    file->setObjectName("fileMenu");
    p.add(file, "newNetwork", "&New network", QKeySequence::New, [&p] { p.newNetwork(); });
    p.add(file, "openNetwork", "&Open network…", QKeySequence::Open, [&p] { p.openNetwork(); });
    p.add(file, "openTake", "Open &take…", QKeySequence(), [&p] { p.openTake(); });
    file->addSeparator();
    p.add(file, "save", "&Save", QKeySequence::Save, [&p] { p.save(); });
    // Spelt out: the platform's standard Save As is empty on some desktops.
    p.add(file, "saveAs", "Save &as…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [&p] { p.saveAs(); });
    file->addSeparator();
    p.add(file, "quit", "&Quit", QKeySequence::Quit, [this] { quit(); });
    // Undo and Redo work in the viewers too (a touch drag is a step), but a text field
    // with the focus keeps Ctrl+Z for its own text.
    QMenu* edit = menus->addMenu("&Edit");
    edit->setObjectName("editMenu");
    QAction* undo = p.add(edit, "undo", "&Undo", QKeySequence(QStringLiteral("Ctrl+Z")), [&p] { p.undo.undo(); });
    QAction* redo = p.add(edit, "redo", "&Redo", QKeySequence(QStringLiteral("Ctrl+Shift+Z")), [&p] { p.undo.redo(); });
    for (QAction* action : {undo, redo}) action->setShortcutContext(Qt::ApplicationShortcut);
    QUndoStack& stack = p.undo.stack();
    const auto named = [](QAction* action, const QString& what, const QString& step) {
        action->setText(step.isEmpty() ? what : what + " " + step);
    };
    undo->setEnabled(false);
    redo->setEnabled(false);
    QObject::connect(&stack, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
    QObject::connect(&stack, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);
    QObject::connect(&stack, &QUndoStack::undoTextChanged, undo, [=](const QString& t) { named(undo, "&Undo", t); });
    QObject::connect(&stack, &QUndoStack::redoTextChanged, redo, [=](const QString& t) { named(redo, "&Redo", t); });
    p.undo.setBeforeEach([&p] {
        if (p.panel) p.panel->finishStep();
    });
    p.undo.setFailed([&p](const std::string& why) { p.failed("That step could not be taken back or done again.", why); });
    p.undo.setRenamed([&p](const std::string& from, const std::string& to) {
        const bool chosen = p.selected() == from;
        if (p.panel) p.panel->renamed(from, to);
        p.refreshList();
        if (chosen) p.select(to);
    });
    QMenu* figure = menus->addMenu("F&igure");
    figure->setObjectName("figureMenu");
    p.add(figure, "newFigure", "&New figure…", QKeySequence(), [&p] { p.newFigure(); });
    p.add(figure, "openViewer", "&Open viewer", QKeySequence(), [&p] { p.openViewer(); });
    p.add(figure, "renameFigure", "&Rename…", QKeySequence(Qt::Key_F2), [&p] { p.renameFigure(); });
    QAction* remove = p.add(figure, "deleteFigure", "&Delete", QKeySequence::Delete, [&p] { p.deleteFigure(); });
    QMenu* controls = menus->addMenu("&Controllers");
    controls->setObjectName("controllersMenu");
    p.add(controls, "mappings", "&Mappings…", QKeySequence(), [this] {
        ControllersDesk& desk = controllers();
        if (!desk.midi()) parts_->guarded([&] { desk.openOwnPorts(); });
        desk.show();
        desk.raise();
    });
    layout->setMenuBar(menus);
    // Every action refreshes the list, the panel and the title at once.
    for (auto& [name, action] : p.actions)
        QObject::connect(action.data(), &QAction::triggered, [this] { refresh(); });

    auto* split = new QSplitter(Qt::Horizontal, p.main);
    p.list = new QListWidget(split);
    p.list->setObjectName("modules");
    p.list->setToolTip("Double-click a module to open it");
    // Delete only where it means the figure, not in the middle of a slider.
    p.main->removeAction(remove);
    p.list->addAction(remove);
    remove->setShortcutContext(Qt::WidgetShortcut);
    p.panel = new FigurePanel(session, split);
    p.panel->setUndo(&p.undo);
    split->addWidget(p.list);
    split->addWidget(p.panel);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    split->setSizes({200, 600});
    split->setChildrenCollapsible(false);
    layout->addWidget(split);
    split->show();  // the main window is on the screen already
    p.transport = new TransportBar(session, *this, p.main);
    layout->addWidget(p.transport);

    // A double click and Enter both activate a line.
    QObject::connect(p.list, &QListWidget::itemActivated, [this](QListWidgetItem* item) {
        const std::string name = item->data(Qt::UserRole).toByteArray().toStdString();
        // A module gone since the list was made is said so; the list catches up.
        parts_->guarded([&] { parts_->openViewer(name); });
        refresh();
    });
    QObject::connect(p.list, &QListWidget::currentRowChanged, [this](int) {
        parts_->panel->showModule(parts_->selected());
    });
    QObject::connect(&p.refresher, &QTimer::timeout, [this] { refresh(); });
    p.refresher.start(500);
    p.markSaved("");
    refresh();
}

DesktopHostWindow::~DesktopHostWindow() {
    parts_->refresher.stop();
    // The widgets may be gone with the main window's already (and the session with it).
    delete parts_->controllers.data();
    delete parts_->transport.data();
    delete parts_->panel.data();
    delete parts_->list.data();
    for (auto& [name, action] : parts_->actions) delete action.data();
}

QListWidget* DesktopHostWindow::list() const { return parts_->list; }
FigurePanel& DesktopHostWindow::panel() const { return *parts_->panel; }
TransportBar& DesktopHostWindow::transport() const { return *parts_->transport; }
bool DesktopHostWindow::newNetwork() { return parts_->newNetwork(); }

DesktopUndo& DesktopHostWindow::undo() const { return parts_->undo; }

ControllersDesk& DesktopHostWindow::controllers() {
    if (!parts_->controllers) parts_->controllers = new ControllersDesk(parts_->session, *parts_->panel, &parts_->undo, parts_->main);
    return *parts_->controllers;
}

QAction* DesktopHostWindow::action(const std::string& name) const {
    const auto found = parts_->actions.find(name);
    return found == parts_->actions.end() ? nullptr : found->second;
}

void DesktopHostWindow::refresh() {
    parts_->undo.follow();  // a script's `load` may have replaced the network
    parts_->refreshList();
    parts_->updateTitle();
}

void DesktopHostWindow::start(const std::string& file) {
    if (std::filesystem::path(file).extension() == ".session") {
        parts_->transport->open(file);
        return;
    }
    const std::vector<HWND> viewers = parts_->shownViewers();
    if (isWorldFile(file)) {
        // As a user would: a new figure, opened, and the world picked in its window.
        const std::string name = loadWorldAsNetwork(parts_->session, file);
        parts_->undo.forget();
        Parts::hide(viewers);
        parts_->session.open(name);
        parts_->session.pick(name, file);
        parts_->markSaved("", file);
    } else {
        parts_->session.loadNetwork(file);
        parts_->undo.forget();
        Parts::hide(viewers);
        parts_->comeBack();
        parts_->markSaved(file);
    }
    refresh();
}

const std::string& DesktopHostWindow::networkFile() const { return parts_->file; }
bool DesktopHostWindow::changed() const { return parts_->changed(); }
bool DesktopHostWindow::saveTo(const std::string& path) { return parts_->saveTo(path); }

void DesktopHostWindow::quit() {
    if (!parts_->mayLoseChanges()) return;
    if (parts_->options.quit) parts_->options.quit();
}
