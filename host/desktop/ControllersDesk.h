// The desktop's window of controller mappings (Controllers > Mappings…): the mapping lines
// the network keeps (its "controls" section, so they are saved with it and read back on
// reopening), a MIDI door of its own in the desktop's loop that they drive, Learn for the
// joint chosen here of the figure shown in the panel (the next control moved that has no
// mapping becomes its mapping) and Remove for the line chosen; each learn and remove a
// step of the desktop's undo.
// Threads: the host thread, which is Qt's GUI thread.
#pragma once

#include "host/midi/MidiDoor.h"

#include <QWidget>

#include <memory>
#include <string>

class DesktopUndo;
class FigurePanel;
class HostSession;
class QComboBox;
class QListWidget;
class QPushButton;

class ControllersDesk : public QWidget {
public:
    // undo: where learns and removes become steps (none: they are not).
    ControllersDesk(HostSession& session, FigurePanel& panel, DesktopUndo* undo, QWidget* parent);
    ~ControllersDesk() override;

    // Opens the MIDI ports (throws LiveError saying why); until then Learn waits for none.
    void openMidi(const MidiOptions& options);
    // Ports of its own on the first of ALSA and JACK that works, then on JACK when that
    // fails (a machine without ALSA's sequencer); throws LiveError saying both whys.
    void openOwnPorts();
    MidiDoor* midi() const;
    // The list, the joints and the door's mappings follow the network and the panel
    // (also by themselves, twice a second).
    void follow();
    // Learn for the joint chosen: the next unmapped control change or bend is mapped to it.
    void learn();
    // Removes the mapping line chosen in the list.
    void removeChosen();

    QListWidget* list() const;
    QComboBox* joints() const;
    QPushButton* learnButton() const;
    QPushButton* removeButton() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
