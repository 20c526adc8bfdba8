// A module's "3D Viewer" window: the hosted world viewer control, the file-open flow,
// and the bindings of joints and behaviours to the scene's event-ins.
// Threads: the window runs on the host thread, called by its module and by the toolkit.
#pragma once

#include "platform/toolkit/Afx.h"
#include "platform/worldviewer/WorldViewer.h"

#include <cstdint>
#include <vector>

class Marionette;

// The window class that wraps the viewer control.
class CWorldView : public CWnd {
public:
    static const CRuntimeClass classCWorldView;
    static CObject* createObject();

    // Made on its own (not from a template), it creates the control by its class id.
    bool Create(const char* windowName, unsigned style, const CRect& rect, CWnd* parent, int id);

    void loadWorld(const char* path);  // throws COleDispatchException
    IDispatch* getBrowser();           // a new reference; throws COleDispatchException
};

// The control's browser object.
class CWorldBrowser : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    IDispatch* getNode(const char* name);  // a new reference; throws on a missing node
};

// A scene node of the loaded world.
class CWorldNode : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    IDispatch* getEventIn(const char* name);  // a new reference; throws on a missing one
};

// How one joint reaches the scene: its rotation event-in (none when the world lacks it),
// the axis it turns about, and how a value becomes an angle: (value - offset) / divisor.
struct JointBinding {
    ComRef<SFRotationEventIn> eventIn;
    float axis[3] = {0, 0, 0};
    float divisor;
    std::int32_t offset;
};

class CViewerDialog : public CDialog {
public:
    static constexpr int templateId = 129;
    static constexpr int viewId = 1000;
    static constexpr int pathId = 1001;
    static constexpr int openId = 1002;
    static constexpr int openImageId = 131;
    static constexpr int behaviourCount = 10;
    // What a world offers to be bound: each joint's DEF node's rotation, and the switch of
    // each behaviour node (the prefix and its number, 0 to behaviourCount - 1).
    static constexpr const char* jointEventIn = "set_rotation";
    static constexpr const char* behaviourNodePrefix = "hb_behavior_";
    static constexpr const char* behaviourEventIn = "set_enabled";

    // Constructs the window object and creates its window from the template, hidden.
    CViewerDialog(CWnd* owner, Marionette* module);
    ~CViewerDialog() override;

    // A new window object for module. The library keeps a window object while a module
    // uses it (the one that opened it, or a copy of that module) or its window lives (a
    // window outlives the modules that use it), else until it is unloaded: one whose
    // window is gone is released with the last module that uses it.
    static CViewerDialog* make(CWnd* owner, Marionette* module);
    static void destroyAll();
    static int objectCount();  // the window objects the library holds

    // A copy of a module that uses the window uses it too.
    void moduleCopied();
    // A module that is going away: the window stops referring to it.
    void moduleDestroyed(const Marionette* gone);
    Marionette* owningModule() const { return module; }

    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;
    void OnSize(unsigned type, int width, int height) override;
    bool OnNotify(int controlId, int code) override;
    void PostNcDestroy() override;

    void OnFileOpen();
    void OnPathChange();

    void bindJoints();
    void setJointRotation(int i, int value);
    void bindBehaviours();
    void selectBehaviour(int k);
    void freezeBehaviours();

    // For inspection by tests and the host.
    int boundJoints() const { return boundJointCount; }
    bool jointBound(int i) const;
    bool behaviourBound(int i) const;
    bool behaviourOn(int i) const;
    float jointAxis(int i, int component) const;
    float jointDivisor(int i) const;
    int jointOffset(int i) const;
    const std::string& path() const { return pathText; }

private:
    void releaseJoints();
    void releaseBehaviours();
    void releaseIfUnused();

    CEdit pathEdit;
    CWorldView worldView;
    std::string pathText;
    CButton openButton;
    CBitmap openImage;
    std::int32_t behaviourActive[behaviourCount] = {};
    ComRef<SFBoolEventIn> behaviourEventIns[behaviourCount];
    Marionette* module;
    std::int32_t boundJointCount = 0;
    std::vector<JointBinding> joints;
    int users = 1;            // the modules that use the window
    int flows = 0;            // file-open flows running (the object stays until they end)
    bool releasing = false;   // being destroyed
};
