// The Marionette module type: one integer input per joint of a humanoid figure, plus
// "freeze" and one input per canned behaviour, driving the module's "3D Viewer" window.
// Threads: every operation runs on the host thread, as the host calls it.
#pragma once

#include "description/SharedText.h"
#include "platform/host/JFramework.h"

#include <memory>
#include <string>

class CViewerDialog;

class Marionette : public JModuleObj {
public:
    static constexpr int tableSize = 100;
    static constexpr int placeholderCount = 50;

    Marionette();
    Marionette(const Marionette&) = delete;
    Marionette& operator=(const Marionette&) = delete;

    // Host operations, in the host's table order.
    void writeContent(JOutputStream& out) override;
    void readContent(JDictionary& dictionary) override;
    ~Marionette() override;
    const char* className() const override;
    JObject* clone() const override;
    void open() override;
    JArray getProperties() override;
    bool updateProperty(JProperty& property) override;
    JString inputTag(int n) override;
    int inputType(int n) override;
    void drawContent(JGraphics g, int a, int b, int c, int d) override;
    void outputAccess(int n, JLinkObj& link, const JDataType& item) override;
    bool inputVacant(int n) override;
    bool outputVacant(int n) override;
    JFRect inputArea(int n) override;
    int inputFace(int n) override;
    JFPoint inputPoint(int n, JLinkObj& link) override;
    void inputNotify(int n, JLinkObj& link) override;

    // Reads the humanoid description beside the world file `path` (description/Humanoid.h)
    // and rebuilds the joint inputs from it.
    void loadHumanoid(const char* path);
    // Appends the input of behaviour i (and "freeze" before the first one).
    void addBehaviourPort(int i);
    void setJoint(int i, int value);
    void selectBehaviour(int k);

    int jointCount() const { return jointCount_; }
    const char* defName(int i) const { return defNames[i].get(); }
    const char* axis(int i) const { return axes[i].get(); }
    const char* swing(int i) const { return swings[i].get(); }

    int freezePending = 1;
    CViewerDialog* viewer = nullptr;
    std::unique_ptr<char[]> humanoidPath;  // the module's own copy, or none
    SharedText labels[tableSize];
    SharedText defNames[tableSize];
    SharedText axes[tableSize];
    SharedText swings[tableSize];
    // Named apart from the accessor jointCount(), which answers it.
    int jointCount_ = 0;

private:
    Marionette(const Marionette& source, int);  // the copy that clone() makes
};
