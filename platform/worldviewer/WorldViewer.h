// The 3D world viewer control: its class id, dispatch ids and typed event-in
// interfaces (what a program that hosts the control calls), and the few entry points
// that the host program uses to drive its clock, watch its calls and take pictures.
// Threads: the control, its proxy and these entry points run on the host thread.
#pragma once

#include "platform/toolkit/Afx.h"
#include "platform/protocol/SceneTypes.h"
#include "platform/protocol/SceneJoints.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace worldviewer {

constexpr const char* classIdText = "{B4D99696-ACB2-11D1-A635-00609753E802}";
inline constexpr GUID classId{0xB4D99696, 0xACB2, 0x11D1,
                              {0xA6, 0x35, 0x00, 0x60, 0x97, 0x53, 0xE8, 0x02}};

// Dispatch ids.
constexpr DISPID dispidWorld = 100;     // control, property put: full path of a world file
constexpr DISPID dispidGetBrowser = 129;  // control, method: the browser object
constexpr DISPID dispidGetNode = 124;   // browser, method (node name): a node object
constexpr DISPID dispidGetEventIn = 200;  // node, method (event-in name): an event-in object

// The control's initial state record: 700 bytes, little-endian, described in
// docs/worldviewer-state.md.
constexpr std::size_t stateRecordSize = 700;
constexpr std::uint32_t stateRecordVersion = 1;
std::vector<std::uint8_t> encodeState(const State& state);
// False (and state untouched) for a record that is not ours, with the reason in error.
bool decodeState(const std::uint8_t* data, std::size_t size, State* state,
                 std::string* error = nullptr);

}  // namespace worldviewer

// Entries 8 to 13 of every event-in's function table (after IUnknown's 3 and IDispatch's 4).
struct EventIn : IDispatch {
    virtual HRESULT getType(int* type) = 0;
    virtual HRESULT getName(std::string* name) = 0;      // "set_rotation"
    virtual HRESULT getNodeName(std::string* name) = 0;  // the DEF name of its node
    virtual HRESULT getTimeStamp(double* seconds) = 0;   // scene time of the last value
    virtual HRESULT setValueFromText(const char* text) = 0;  // VRML syntax of the field
    virtual HRESULT getValueText(std::string* text) = 0;      // the field's current value

protected:
    ~EventIn() = default;
};

// setValue is the 14th entry.
struct SFBoolEventIn : EventIn {
    virtual HRESULT setValue(std::int32_t value) = 0;

protected:
    ~SFBoolEventIn() = default;
};
inline constexpr GUID IID_SFBoolEventIn{0xCB392700, 0xAA2E, 0x11D0,
                                       {0x89, 0x09, 0x00, 0x60, 0x97, 0x29, 0x67, 0x2C}};

// setValue is the 18th entry.
struct SFRotationEventIn : EventIn {
    virtual HRESULT setAxis(float x, float y, float z) = 0;
    virtual HRESULT setAngle(float angle) = 0;
    virtual HRESULT setValueFromArray(const float* xyzAngle) = 0;
    virtual HRESULT setValueFromQuaternion(float x, float y, float z, float w) = 0;
    virtual HRESULT setValue(float x, float y, float z, float angle) = 0;

protected:
    ~SFRotationEventIn() = default;
};
inline constexpr GUID IID_SFRotationEventIn{0xCD09B000, 0xAA2E, 0x11D0,
                                           {0x89, 0x09, 0x00, 0x60, 0x97, 0x29, 0x67, 0x2C}};

// Pictures of what a control shows, and questions about its scene.
struct IWorldImage : IUnknown {
    // Renders the current world at width x height: RGBA bytes, rows top first.
    virtual HRESULT Render(int width, int height, std::vector<std::uint8_t>* rgba) = 0;
    // Renders and writes a PNG file (written whole to a temporary, then renamed).
    virtual HRESULT WritePng(const char* path, int width, int height, std::string* error) = 0;
    // The value of field `field` of the node DEF'd as `node` in the loaded world, in
    // VRML syntax; fails when either is missing.
    virtual HRESULT FieldText(const char* node, const char* field, std::string* text) = 0;
    virtual HRESULT WorldPath(std::string* path) = 0;  // of the loaded world; empty: none

protected:
    ~IWorldImage() = default;
};
// Our own interface id.
inline constexpr GUID IID_IWorldImage{0x5A1D0C11, 0x7E2B, 0x4C61,
                                     {0x9A, 0x3E, 0x21, 0x57, 0x0B, 0x6D, 0x44, 0x01}};

// Pictures in two steps, so that the viewers of many windows draw at the same time (each
// in a process of its own) while their host does other work: AskPicture sends the
// request and returns at once, TakePicture waits for that picture. It shows every value
// sent before AskPicture. One picture is asked for at a time: asking again, or Render,
// lets the one asked for before go.
struct IWorldPictureAhead : IUnknown {
    // width x height as for Render (0 x 0: the control's own size).
    virtual HRESULT AskPicture(int width, int height) = 0;
    // RGBA bytes, rows top first, of the picture asked for; E_FAIL when none was.
    virtual HRESULT TakePicture(std::vector<std::uint8_t>* rgba, std::string* error) = 0;
    // S_OK when TakePicture would not wait (the picture is there, or can't come); S_FALSE
    // while it is being drawn.
    virtual HRESULT PictureReady() = 0;
    // The same without a copy: where the picture lies in the memory that the viewer drew
    // it in, good until the control is asked for another picture or closed.
    virtual HRESULT ViewPicture(const std::uint8_t** pixels, std::size_t* bytes,
                                std::string* error) = 0;
    // ViewPicture's picture lent on to readers that may outlive the call (an encoder on
    // another thread): while `loan` lives, the control draws nothing over it; before it
    // does (the next picture asked for, the world let go) it calls reclaim() on its own
    // thread, which must return once nothing reads those pixels. S_FALSE: nothing to lend
    // (no world: the picture is the background, which TakePicture gives).
    virtual HRESULT LendPicture(const std::uint8_t** pixels, std::size_t* bytes, std::weak_ptr<const void> loan,
                                std::function<void()> reclaim, std::string* error) = 0;

protected:
    ~IWorldPictureAhead() = default;
};
// Our own interface id.
inline constexpr GUID IID_IWorldPictureAhead{0x5A1D0C13, 0x7E2B, 0x4C61,
                                            {0x9A, 0x3E, 0x21, 0x57, 0x0B, 0x6D, 0x44, 0x03}};

// A world read ahead, so that the host's thread goes on while the world process reads it:
// AskWorld starts the world's process and asks it to read the world, and returns at once;
// WorldReady says whether it has answered; a load of the same file (the World property,
// as a file-open flow puts it) then takes that process's answer instead of starting
// another. One world is asked for at a time: asking again lets the one before go, and so
// does ForgetWorld (a flow that never came to load it).
//
// A control's world may also keep a time of its own, behind the shared clock: HoldTime
// stops it at seconds (from its time now on, up to the clock's); it then moves only by
// HoldTime, until FollowTime brings it to the clock's time and lets it follow the clock
// again. A world read while the control holds its time starts at that time. With both, a
// host can apply what was said meanwhile at the times it was said.
struct IWorldAhead : IUnknown {
    virtual HRESULT AskWorld(const char* path) = 0;
    // A lookup that the flow loading the world asked for will make: the node's event-in.
    // Once the world is read its process answers them all in a row, and the flow's lookups
    // are answered from them with no round trip. A name the world lacks only stays
    // unanswered (the flow then finds that out as it would).
    virtual HRESULT LookAhead(const char* node, const char* eventIn) = 0;
    // S_OK when the load would not wait (read and looked up in, refused, or past the
    // reading limit); S_FALSE while it is read; E_FAIL when none was asked for.
    virtual HRESULT WorldReady() = 0;
    virtual HRESULT ForgetWorld() = 0;
    // E_INVALIDARG for a time before the world's own or past the clock's.
    virtual HRESULT HoldTime(double seconds) = 0;
    virtual HRESULT FollowTime() = 0;

protected:
    ~IWorldAhead() = default;
};
// Our own interface id.
inline constexpr GUID IID_IWorldAhead{0x5A1D0C21, 0x7E2B, 0x4C61,
                                     {0x9A, 0x3E, 0x21, 0x57, 0x0B, 0x6D, 0x44, 0x21}};

// Moving a control's camera, as a viewer's mouse navigation does. The camera starts at
// the world's first Viewpoint (or where it shows the whole world) and looks at the
// centre of the world's bounds; loading a world puts it back there. Pictures (Render,
// WritePng) show what the camera sees. Without a world there is nothing to move: S_FALSE.
// Where the camera is and where it looks: position, orientation (a quaternion x y z w that
// turns -z onto the view), vertical field of view in radians, and the distance to the
// point it turns about; moved: it has left the world's own camera.
struct WorldCamera {
    float position[3] = {0, 0, 0};
    float orientation[4] = {0, 0, 0, 1};
    float heightAngle = 0.785398f;
    float focalDistance = 5;
    bool moved = false;
};
struct IWorldNavigate : IUnknown {
    // Goes round the point it looks at: yaw radians to the camera's right (about the
    // world's up axis), pitch radians upwards, looking down on it (stops short of the top
    // and the bottom).
    virtual HRESULT Orbit(float yaw, float pitch) = 0;
    // Moves the camera and that point across the view, in view heights at that point:
    // dx to the right, dy up.
    virtual HRESULT Pan(float dx, float dy) = 0;
    // Multiplies the distance to that point: below 1 moves closer. factor must be > 0.
    virtual HRESULT Zoom(float factor) = 0;
    // Back to where the world puts the camera.
    virtual HRESULT Home() = 0;
    // The descriptions of the world's Viewpoints in the scene's order (at most 64; an
    // empty one for a Viewpoint without). S_FALSE without a world.
    virtual HRESULT Viewpoints(std::vector<std::string>* names) = 0;
    // To the world's Viewpoint of that index, looking at the centre of the world.
    virtual HRESULT ToViewpoint(int index) = 0;
    // Where the camera is now; S_FALSE without a world.
    virtual HRESULT GetCamera(WorldCamera* camera) = 0;
    // Puts the camera there (a camera kept before); E_INVALIDARG for one that can't be
    // drawn with (not finite, no turn, no field of view).
    virtual HRESULT SetCamera(const WorldCamera& camera) = 0;

protected:
    ~IWorldNavigate() = default;
};
// Our own interface id.
inline constexpr GUID IID_IWorldNavigate{0x5A1D0C12, 0x7E2B, 0x4C61,
                                        {0x9A, 0x3E, 0x21, 0x57, 0x0B, 0x6D, 0x44, 0x02}};

// A live window of the viewer's own on the user's X display (DISPLAY), drawn by its world
// process in its own loop: the picture of the scene at the window's size, redrawn as values
// and time change (at most 60 times a second). The host's own windows and loop take no
// part in it. Closing it (through the window manager) ends only the window.
struct IWorldWindow : IUnknown {
    // Shows the window titled title, or brings it to the front; from now on each world
    // picked comes up in one too. S_FALSE: there is no display (DISPLAY is not set), and
    // nothing shows. E_FAIL: the display can't be reached or refused it (error says why).
    virtual HRESULT ShowWindow(const char* title, std::string* error) = 0;

protected:
    ~IWorldWindow() = default;
};
// Our own interface id.
inline constexpr GUID IID_IWorldWindow{0x5A1D0C14, 0x7E2B, 0x4C61,
                                      {0x9A, 0x3E, 0x21, 0x57, 0x0B, 0x6D, 0x44, 0x04}};

// Taking the figure by the hand: questions about the last picture the control drew for
// its host (Render, WritePng, TakePicture), in that picture's pixels (x to the right, y
// down, a pixel's centre at +0.5) and in the world's coordinates. Only numbers come back.
// S_FALSE: there is no picture of a world yet.
struct TouchPick {
    int joint = -1;     // the index among the joints asked about; -1: none
    bool hit = false;   // geometry is under the pixel, at point
    float point[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};     // the ray from the eye through the pixel
    float direction[3] = {0, 0, 0};  // length 1
    int width = 0, height = 0;       // of the picture the pixel belongs to
};
struct IWorldTouch : IUnknown {
    // The ray through (x, y); with joints (DEF names) also what is under it and the nearest
    // of those joints above that in the scene.
    virtual HRESULT PickPixel(double x, double y, const std::vector<std::string>& joints,
                              TouchPick* pick) = 0;
    // Where the joint DEF'd as node turns now, for a rotation about axis (in its parent's
    // coordinates): its pivot and that axis in the world's. E_INVALIDARG: no such node.
    virtual HRESULT JointPlace(const char* node, const float axis[3], float centre[3],
                               float worldAxis[3]) = 0;
    // Where a world point shows. S_FALSE also when it is behind the eye.
    virtual HRESULT ProjectPoint(const float point[3], double* x, double* y) = 0;
    // For each of joints (DEF names), the index of the nearest of them above it in the
    // scene, or -1.
    virtual HRESULT JointParents(const std::vector<std::string>& joints,
                                 std::vector<int>* parents) = 0;

protected:
    ~IWorldTouch() = default;
};
// Our own interface id.
inline constexpr GUID IID_IWorldTouch{0x5A1D0C15, 0x7E2B, 0x4C61,
                                     {0x9A, 0x3E, 0x21, 0x57, 0x0B, 0x6D, 0x44, 0x05}};

// Hands over behaviours (see worldviewer::setHands), for one control's world. S_FALSE
// without a world.
struct IWorldHands : IUnknown {
    // Until ReleaseHands, each joint given a value holds it, whatever the rule (what a
    // rest needs: a behaviour just stopped may still have an event on its way).
    virtual HRESULT HoldHands() = 0;
    // Lets go of every joint that a hand holds, so that the world's events (its
    // behaviours) move them again.
    virtual HRESULT ReleaseHands() = 0;

protected:
    ~IWorldHands() = default;
};
// Our own interface id.
inline constexpr GUID IID_IWorldHands{0x5A1D0C16, 0x7E2B, 0x4C61,
                                     {0x9A, 0x3E, 0x21, 0x57, 0x0B, 0x6D, 0x44, 0x06}};

namespace worldviewer {

// Enters the control class in the toolkit's registry of control factories (done when
// this library loads; repeated calls do nothing).
void registerControlClass();

// The scene clock, in seconds, shared by every control. The host owns it: time moves
// only when the host says so. Setting it runs the timers and sensors that are due.
void setTime(double seconds);
double time();
// The worlds' own time, apart from the host's clock (a take on a transport: its scene
// time, which goes back on a scrub while the host's clock goes on). While one is set,
// every world that follows the clock is at that time, forwards or backwards (a running
// behaviour is where a world started at 0 has it at that time), and the clock's moves
// reach no world; std::nullopt gives the worlds the clock's time again.
void setWorldTime(std::optional<double> seconds);
std::optional<double> worldTime();
// How long a world process that sleeps may wait for the one-way messages sent to it (the
// values, the clock's time) before it is woken for them: 0 (the default) wakes it for
// each at once; a live run that draws many figures gives a few milliseconds, so that a
// flood of values costs a world process a wake-up or two per frame, not one per value.
// Requests (a picture, a question) wake it at once; setTime wakes those whose wait is
// over.
void setWakeInterval(double seconds);
// Who wins a joint that a value from the host (a hand: a slider, OSC, a take) and the
// world's own events (the routes of a running behaviour) both move. With hold, the value
// given holds: the world keeps its events off that joint until the hand lets go
// (IWorldHands::ReleaseHands), or, with releaseAfter above 0, until that many seconds of
// scene time have passed since the joint's last value. Without it (the default) the
// last event wins, whoever sends it, as in any world. For every control, now and later.
struct Hands {
    bool hold = false;
    double releaseAfter = 0;
};
void setHands(const Hands& rule);
Hands hands();

// Every call that reaches a control from its host, as one line: "loadWorld PATH",
// "set_rotation NODE X Y Z ANGLE" (floats "%.9g"), "set_enabled NODE 0|1".
void setTraceSink(std::function<void(const std::string&)> sink);  // empty: off

// An RGBA picture (rows top first) as the bytes of a PNG file, made for speed (frames are
// written many times a second) into png, whose room is reused. Pixels only: safe on any
// thread. Answers "" or what failed.
std::string encodePng(const std::uint8_t* rgba, int width, int height,
                      std::vector<std::uint8_t>* png);

// Each world is read and drawn in a process of its own (`marionette-world`), started
// afresh for every world picked. What it may take:
struct Limits {
    double readSeconds = 20;  // to read a world
    double workSeconds = 20;  // for any later answer (a picture, a field's value)
    std::uint64_t memoryBytes = 0;  // 0: a quarter of the machine's memory, at most 4 GiB
    std::uint64_t fileBytes = std::uint64_t{512} << 20;  // a file read, and what gzip inflates
    int processes = 0;  // world processes at once; 0: one a 64 MiB of memory, 16 to 1,024
    // CPU-seconds a world process may use in 4 s beyond its drawing and one thread of
    // its own, before it is ended (platform/worldviewer/CpuWatch.h); 0: no limit.
    double busySeconds = 2;
};
void setLimits(const Limits& limits);

// Reads the world at path in a world process of its own, under the same limits as a
// pick, and answers the joints it finds there (platform/protocol/SceneJoints.h).
// False, with why in error (the reader's words for a refused world), when it can't.
bool readWorldJoints(const std::string& path, worldprocess::SceneJoints* joints, std::string* error);
// Asked whenever the wait for a world being read is interrupted by a signal: true gives
// up the reading (the world is refused, its process ended), so a run can end at once.
void setCancelCheck(bool (*cancelled)());
// Told once when a world process stops after its world was read (the viewer then shows
// nothing and drops its values): "The world viewer stopped: the scene crashed (signal
// 11)". Empty: the toolkit's message box.
void setStopSink(std::function<void(const std::string&)> sink);

}  // namespace worldviewer

namespace worldviewer {

// A new control with one reference (what the registered factory answers).
IUnknown* createControl();

}  // namespace worldviewer
