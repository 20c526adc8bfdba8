/*
 * Keeps one stack of steps that are done before they are pushed, so a push only records and the
 * real work starts with the first undo. A step holds its figure by module pointer and asks the
 * network for the name at the time it runs; the shared Parts does the sending, the renaming and
 * the telling of failures. Calls that push or run a step first compare the network's id with the
 * one the steps were made in and clear the stack when they differ, as the pointers in the steps
 * belong to the earlier network.
 */
#include "host/desktop/Undo.h"

#include "host/controls/Mapping.h"
#include "host/core/Host.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <map>

// The steps keep a reference to this, and the stack in it owns the steps, so they can't outlive
// what they refer to.
struct DesktopUndo::Parts {
    explicit Parts(HostSession& s) : session(s), network(s.network().id()) {}
    HostSession& session;
    QUndoStack stack;
    std::uint64_t network;  // the network the steps were made in
    std::function<void()> beforeEach;
    std::function<void(const std::string&)> failed;
    std::function<void(const std::string&, const std::string&)> renamed;
    bool rename(const std::string& from, const std::string& to) {
        // Stopped under the old name, before the network knows the figure by the new one; it stays
        // stopped when the rename is then refused.
        session.stopMoving(from);
        if (!session.network().rename(from, to)) return false;
        // Only after the network took the new name, so a refused rename leaves the mappings as
        // they were.
        renameInNetworkMappings(session, from, to);
        session.portsMayHaveChanged();
        if (renamed) renamed(from, to);
        return true;
    }

    void fail(const std::string& why) {
        if (failed) failed(why);
    }
    // The name the figure has now; empty (and said) when it is no longer in the network.
    std::string nameOf(const JModuleObj* module, const char* doing) {
        std::string name = session.network().nameOf(module);
        if (name.empty()) fail(std::string("Nothing to ") + doing + ": the figure is no longer there.");
        return name;
    }
    void give(const JModuleObj* module, const Values& values, const char* doing) {
        const std::string name = nameOf(module, doing);
        if (name.empty()) return;
        session.stopMoving(name);  // a recall under way would take the joints on
        // Each send has its own try, so an input that is refused is told and the ones after it
        // still get their values.
        for (const auto& [input, value] : values) {
            try {
                session.send(name, input, value);
            } catch (const std::exception& e) {  // SessionError among them
                fail(e.what());
            }
        }
    }
};

namespace {

// A step whose doing is done already when it is pushed: its first redo is the push's.
class DoneStep : public QUndoCommand {
public:
    explicit DoneStep(const QString& text) : QUndoCommand(text) {}
    // QUndoStack::push calls redo at once; that first call only sets pushed_. After an undo the
    // next call finds it true and runs again(). Final, so that a step can't go round the flag.
    void redo() final {
        if (pushed_) again();
        pushed_ = true;
    }

protected:
    virtual void again() = 0;

private:
    bool pushed_ = false;
};

// Holds the pointer and not the name, so a rename between the step and its undo doesn't matter.
class ValuesStep final : public DoneStep {
public:
    ValuesStep(const QString& text, DesktopUndo::Parts& parts, const JModuleObj* module, DesktopUndo::Values before,
               DesktopUndo::Values after, std::function<void(const std::string&)> redo)
        : DoneStep(text), parts_(parts), module_(module), before_(std::move(before)), after_(std::move(after)),
          redo_(std::move(redo)) {}
    void undo() override { parts_.give(module_, before_, "undo"); }

protected:
    void again() override {
        if (!redo_) return parts_.give(module_, after_, "redo");
        const std::string name = parts_.nameOf(module_, "redo");
        if (name.empty()) return;
        // Caught here so that a failing redo is told through failed and doesn't pass through
        // QUndoStack.
        try {
            redo_(name);
        } catch (const std::exception& e) {
            parts_.fail(e.what());
        }
    }

private:
    DesktopUndo::Parts& parts_;
    const JModuleObj* module_;
    DesktopUndo::Values before_, after_;
    std::function<void(const std::string&)> redo_;
};

// Either function may be empty; that direction then does nothing.
class FunctionStep final : public DoneStep {
public:
    FunctionStep(const QString& text, std::function<void()> undo, std::function<void()> redo)
        : DoneStep(text), undo_(std::move(undo)), redo_(std::move(redo)) {}
    void undo() override {
        if (undo_) undo_();
    }

protected:
    void again() override {
        if (redo_) redo_();
    }

private:
    std::function<void()> undo_, redo_;
};

// A figure in the network or out of it. Out, the step holds it alive, as it was: its
// world, its window (hidden) and its camera stay; the values it had are given again when
// it comes back, so its value sources (what a save writes) have them too.
class FigureStep final : public DoneStep {
public:
    // The name must be in the network now, as module_ is found by it once; name_ is set later, by
    // each takeOut.
    FigureStep(const QString& text, DesktopUndo::Parts& parts, const std::string& name, bool adding)
        : DoneStep(text), parts_(parts), module_(parts.session.network().module(name)), adding_(adding) {}
    void undo() override { adding_ ? takeOut() : putBack(); }
    void takeOut();
    void putBack();

protected:
    void again() override { adding_ ? putBack() : takeOut(); }

private:
    DesktopUndo::Parts& parts_;
    // Stays valid on both sides of the step: the network owns the module while it is in, kept_
    // while it is out.
    JModuleObj* module_;
    bool adding_;
    std::string name_;
    std::size_t at_ = 0;
    std::unique_ptr<JModuleObj> kept_, poses_;
    DesktopUndo::Values values_;
    bool shown_ = false;
};

void FigureStep::takeOut() {
    HostSession& session = parts_.session;
    JNetwork& network = session.network();
    name_ = parts_.nameOf(module_, adding_ ? "undo" : "redo");
    if (name_.empty()) return;
    // Read while the module is still in the network under this name; putBack gives these values
    // again.
    values_ = session.lastValues(name_);
    session.stopMoving(name_);
    // Its window goes out of sight, unless a clone shares it.
    shown_ = false;
    if (HWND window = session.windowOf(name_); window && afxdriver::windowVisible(window)) {
        shown_ = true;
        bool shared = false;
        // A window another module also has stays open; shown_ is true all the same, so putBack
        // asks for it to be shown.
        for (const std::string& other : network.moduleNames())
            shared = shared || (other != name_ && session.windowOf(other) == window);
        if (!shared) afxdriver::command(window, IDCANCEL);
    }
    // at_ gets the module's place in the network, which adopt is given when it comes back.
    kept_ = network.take(name_, &at_);
    // Only a real pose book goes along with its figure; a module of another type that has this
    // name stays.
    if (dynamic_cast<JPoseBook*>(network.module("poses:" + name_))) poses_ = network.take("poses:" + name_);
    session.portsMayHaveChanged();
}

void FigureStep::putBack() {
    // Nothing is held when takeOut didn't find the figure.
    if (!kept_) return;
    HostSession& session = parts_.session;
    JNetwork& network = session.network();
    // Tested before kept_ is moved from, so the step still holds the figure when the name is
    // taken.
    if (network.module(name_)) {
        parts_.fail("The figure '" + name_ + "' can't come back: there is a module of that name now.");
        return;
    }
    network.adopt(std::move(kept_), name_, at_);
    // If another module has the pose book's name by now, the kept book is not put back and the
    // reset below destroys it.
    if (poses_ && !network.module("poses:" + name_)) network.adopt(std::move(poses_), "poses:" + name_);
    poses_.reset();
    session.portsMayHaveChanged();
    if (shown_) session.showWindow(name_);
    parts_.give(module_, values_, "undo");
}

class RenameStep final : public DoneStep {
public:
    RenameStep(const QString& text, DesktopUndo::Parts& parts, const JModuleObj* module, std::string from, std::string to)
        : DoneStep(text), parts_(parts), module_(module), from_(std::move(from)), to_(std::move(to)) {}
    void undo() override { rename(to_, from_); }

protected:
    void again() override { rename(from_, to_); }

private:
    void rename(const std::string& from, const std::string& to) {
        HostSession& session = parts_.session;
        // The name alone is not enough: another module may have it by now, and that one must not
        // be renamed.
        if (session.network().module(from) != module_) return parts_.fail("The figure '" + from + "' is no longer there.");
        if (!parts_.rename(from, to))
            return parts_.fail("The figure can't be named '" + to + "' again: there is a module of that name now.");
    }
    DesktopUndo::Parts& parts_;
    const JModuleObj* module_;
    std::string from_, to_;
};

}  // namespace

DesktopUndo::DesktopUndo(HostSession& session) : parts_(std::make_unique<Parts>(session)) {}

// Defined here, where Parts is complete, as the unique_ptr needs to destroy it.
DesktopUndo::~DesktopUndo() = default;

QUndoStack& DesktopUndo::stack() { return parts_->stack; }

void DesktopUndo::undo() {
    follow();
    // Before the stack picks its step: a step pushed in here becomes the top one, and is what this
    // undo takes back.
    if (parts_->beforeEach) parts_->beforeEach();
    parts_->stack.undo();
}

void DesktopUndo::redo() {
    follow();
    // A step pushed in here drops the steps that could be redone, as any push on a QUndoStack
    // does.
    if (parts_->beforeEach) parts_->beforeEach();
    parts_->stack.redo();
}

void DesktopUndo::setBeforeEach(std::function<void()> run) { parts_->beforeEach = std::move(run); }
void DesktopUndo::setFailed(std::function<void(const std::string&)> tell) { parts_->failed = std::move(tell); }
void DesktopUndo::setRenamed(std::function<void(const std::string&, const std::string&)> tell) {
    parts_->renamed = std::move(tell);
}

void DesktopUndo::follow() {
    if (parts_->network != parts_->session.network().id()) forget();
}

// Clearing destroys the steps, and with them the figures they keep out of the network. The present
// id is then taken on, so follow stays quiet until the next change.
void DesktopUndo::forget() {
    parts_->stack.clear();
    parts_->network = parts_->session.network().id();
}

DesktopUndo::Values DesktopUndo::standing(const std::string& figure) {
    HostSession& session = parts_->session;
    JModuleObj* module = session.network().module(figure);
    const MarionetteInspector* inspector = session.inspector();
    MarionetteState state{};
    if (!module || !inspector || !inspector->state(module, &state)) return {};
    // Rests first, then last values over them; the map keeps them sorted by input. With two joints
    // at rest 64 and last values 1:80 and 5:1, the answer is 0:64, 1:80: input 5 is no joint. An
    // unbound joint is there only if it got a value.
    std::map<int, int> at;
    for (int i = 0; i < state.jointCount; ++i)
        if (MarionetteViewerJoint joint{}; inspector->viewerJoint(module, i, &joint) && joint.bound) at[i] = joint.offset;
    for (const auto& [input, value] : session.lastValues(figure))
        if (input < state.jointCount) at[input] = value;
    return {at.begin(), at.end()};
}

DesktopUndo::Values DesktopUndo::of(const Values& values, const std::vector<int>& inputs) {
    Values kept;
    for (const auto& one : values)
        if (std::find(inputs.begin(), inputs.end(), one.first) != inputs.end()) kept.push_back(one);
    return kept;
}

bool DesktopUndo::pushValues(const QString& text, const std::string& figure, const Values& before, const Values& after,
                             std::function<void(const std::string&)> redo) {
    follow();
    const JModuleObj* module = parts_->session.network().module(figure);
    if (!module) return false;
    const std::map<int, int> from(before.begin(), before.end());
    Values was, now;
    // Before 0:64, 1:64 and after 0:64, 1:80, 2:5 leave only input 1 in the step: 0 did not
    // change, and 2 has no value to go back to.
    for (const auto& [input, value] : after)
        if (const auto it = from.find(input); it != from.end() && it->second != value) {
            was.emplace_back(input, it->second);
            now.emplace_back(input, value);
        }
    if (was.empty()) return false;
    parts_->stack.push(new ValuesStep(text, *parts_, module, std::move(was), std::move(now), std::move(redo)));
    return true;
}

void DesktopUndo::beginMacro(const QString& text) {
    follow();
    parts_->stack.beginMacro(text);
}

void DesktopUndo::endMacro() { parts_->stack.endMacro(); }

void DesktopUndo::push(const QString& text, std::function<void()> undo, std::function<void()> redo) {
    follow();
    parts_->stack.push(new FunctionStep(text, std::move(undo), std::move(redo)));
}

// Must be called while the figure is in the network; for an unknown name nothing is recorded.
void DesktopUndo::addedFigure(const std::string& name) {
    follow();
    if (!parts_->session.network().module(name)) return;
    parts_->stack.push(new FigureStep(QString("Add figure '%1'").arg(QString::fromStdString(name)), *parts_, name, true));
}

bool DesktopUndo::deleteFigure(const std::string& name) {
    follow();
    if (!parts_->session.network().module(name)) return false;
    auto step = std::make_unique<FigureStep>(QString("Delete figure '%1'").arg(QString::fromStdString(name)), *parts_,
                                             name, false);
    // Done by hand before the push, whose own redo does nothing. The unique_ptr holds the step
    // until the stack takes it over.
    step->takeOut();
    parts_->stack.push(step.release());
    return true;
}

bool DesktopUndo::renameFigure(const std::string& from, const std::string& to) {
    follow();
    HostSession& session = parts_->session;
    // Taken before the rename, after which the old name no longer finds it.
    const JModuleObj* module = session.network().module(from);
    if (!module || from == to) return false;
    if (!parts_->rename(from, to)) return false;
    parts_->stack.push(new RenameStep(
        QString("Rename '%1' to '%2'").arg(QString::fromStdString(from), QString::fromStdString(to)), *parts_, module,
        from, to));
    return true;
}
