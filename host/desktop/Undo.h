// The desktop program's undo: one stack of steps for its network (Edit > Undo, Redo). A
// step is one thing a person did (a slider's drag, a key on it, Rest, a pose recalled, a
// touch drag in a viewer, a figure added, renamed or deleted); every value an undo or a
// redo gives goes through the one delivery point (HostSession::send), so the trace, a
// take, feedback and the panel's sliders see it as any other.
// Threads: the host thread (Qt's GUI thread).
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HostSession;
class QUndoStack;

class DesktopUndo {
public:
    using Values = std::vector<std::pair<int, int>>;  // (input, value), by input

    explicit DesktopUndo(HostSession& session);
    // The figures kept by deletes go with their steps: it goes before the session (their
    // code is the session's module library).
    ~DesktopUndo();
    DesktopUndo(const DesktopUndo&) = delete;
    DesktopUndo& operator=(const DesktopUndo&) = delete;

    QUndoStack& stack();
    // Edit > Undo and Redo: what a drag still holds is sent first (beforeEach), and steps of
    // a network that was replaced since are forgotten (follow).
    void undo();
    void redo();
    // Told before each undo and redo.
    void setBeforeEach(std::function<void()> run);
    // Told what an undo or a redo could not do (a figure gone, a name taken).
    void setFailed(std::function<void(const std::string& why)> tell);
    // Told of each rename done, undone or redone.
    void setRenamed(std::function<void(const std::string& from, const std::string& to)> tell);
    // Forgets every step when the session's network is not the one they were made in.
    void follow();
    void forget();  // every step, now (a new network, one read)

    // Where each joint input of the figure stands now: the last value it got through the
    // delivery point (HostSession::lastValues), else, bound, its rest. What "before" is.
    // Empty when there is no such figure.
    Values standing(const std::string& figure);
    // Those of values whose input is one of inputs.
    static Values of(const Values& values, const std::vector<int>& inputs);

    // A step already done: these inputs of this figure went from before to after (the
    // inputs in both whose values differ; none: no step, and false). Undo sends before,
    // redo sends after, or runs redo when given (Rest stops the behaviours again). The
    // step follows the figure itself through a rename, or a delete and its undo; a figure
    // no longer in the network is left alone.
    bool pushValues(const QString& text, const std::string& figure, const Values& before, const Values& after,
                    std::function<void(const std::string& figure)> redo = {});
    // Several steps undone and redone as one.
    void beginMacro(const QString& text);
    void endMacro();
    // Any other step, already done: undo and redo as functions (redo is not run on push).
    void push(const QString& text, std::function<void()> undo, std::function<void()> redo);

    // The figures of the network. addedFigure records one just made (undo takes it out);
    // deleteFigure and renameFigure do it as a step. A deleted figure is kept, alive, by
    // its step: its undo puts it back in its place with its world, its viewer as it was
    // (shown, if it was) and its values, given again. Both answer false (nothing done)
    // when there is no such figure, or, for a rename, the name is taken.
    void addedFigure(const std::string& name);
    bool deleteFigure(const std::string& name);
    bool renameFigure(const std::string& from, const std::string& to);

    struct Parts;  // Undo.cpp's, its steps' too

private:
    std::unique_ptr<Parts> parts_;
};
