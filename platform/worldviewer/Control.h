// The control in its roles, each a class of its own on what they share (ControlCore):
// the pictures it takes (Pictures.cpp), the camera moved in its view (Navigation.cpp),
// what is under a pixel of its picture (Touch.cpp), and the control itself, which reads worlds, asks for them ahead, holds their time and
// shows the live window (Control.cpp). Counted<Control> is the one object with one
// identity and one reference count. Host thread only.
#pragma once

#include "platform/worldviewer/Objects.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace worldviewer::detail {

// The world shown and how it is shown.
class ControlCore {
public:
    const std::shared_ptr<Link>& link() const { return link_; }
    const std::string& path() const { return path_; }

protected:
    ~ControlCore() = default;
    // A size of 0 asks for the control's own: its window's, else the state record's.
    void pictureSize(int* width, int* height) const;

    State state_;
    int extentWidth_ = 0;
    int extentHeight_ = 0;
    std::shared_ptr<Link> link_;  // the process of the world shown; none before a pick
    std::string path_;
};

// Pictures of the world shown, taken at once or asked for and taken later.
class Pictures : public IWorldImage, public IWorldPictureAhead, public virtual ControlCore {
public:
    HRESULT Render(int width, int height, std::vector<std::uint8_t>* rgba) override;
    HRESULT WritePng(const char* path, int width, int height, std::string* error) override;
    HRESULT FieldText(const char* node, const char* field, std::string* text) override;
    HRESULT WorldPath(std::string* path) override;
    HRESULT AskPicture(int width, int height) override;
    HRESULT TakePicture(std::vector<std::uint8_t>* rgba, std::string* error) override;
    HRESULT PictureReady() override;
    HRESULT ViewPicture(const std::uint8_t** pixels, std::size_t* bytes, std::string* error) override;
    HRESULT LendPicture(const std::uint8_t** pixels, std::size_t* bytes, std::weak_ptr<const void> loan,
                        std::function<void()> reclaim, std::string* error) override;

protected:
    ~Pictures() = default;
    // A picture asked for and not taken is let go (its reply read and dropped).
    void letAskedGo();

private:
    bool draw(int width, int height, std::vector<std::uint8_t>* rgba, std::string* error);
    bool ask(int width, int height, std::string* error);
    bool take(std::vector<std::uint8_t>* rgba, std::string* error);
    bool view(const std::uint8_t** pixels, std::size_t* bytes, std::string* error);

    // A picture asked for ahead and not yet taken (of the child it was asked of).
    struct Asked {
        std::shared_ptr<Link> link;
        std::size_t bytes = 0;
        std::size_t rowBytes = 0;
        bool pending = false;
    };
    Asked asked_;
    std::vector<std::uint8_t> plain_;  // the picture without a world
};

// The camera of the world shown, moved from a view (IAfxView's moves are these too; its
// Draw is the control's).
class Navigation : public IAfxView, public IWorldNavigate, public virtual ControlCore {
public:
    HRESULT Orbit(float yaw, float pitch) override;
    HRESULT Pan(float dx, float dy) override;
    HRESULT Zoom(float factor) override;
    HRESULT Home() override;
    HRESULT Viewpoints(std::vector<std::string>* names) override;
    HRESULT ToViewpoint(int index) override;
    HRESULT GetCamera(WorldCamera* camera) override;
    HRESULT SetCamera(const WorldCamera& camera) override;

protected:
    ~Navigation() = default;

private:
    template <class Move>
    HRESULT navigate(const Move& move);

    // The viewpoints of the world of that process, as it said them once.
    std::weak_ptr<Link> viewpointsOf_;
    std::vector<std::string> viewpoints_;
    HRESULT viewpointsFound_ = E_FAIL;
};

// What is under a pixel of the last picture, and where joints and points show in it.
class Touch : public IWorldTouch, public virtual ControlCore {
public:
    HRESULT PickPixel(double x, double y, const std::vector<std::string>& joints,
                      TouchPick* pick) override;
    HRESULT JointPlace(const char* node, const float axis[3], float centre[3],
                       float worldAxis[3]) override;
    HRESULT ProjectPoint(const float point[3], double* x, double* y) override;
    HRESULT JointParents(const std::vector<std::string>& joints, std::vector<int>* parents) override;

protected:
    ~Touch() = default;
};

// Hands over behaviours in the world shown (worldviewer::setHands).
class Hands : public IWorldHands, public virtual ControlCore {
public:
    HRESULT HoldHands() override;
    HRESULT ReleaseHands() override;

protected:
    ~Hands() = default;
};
// The rule for every world, sent to each world process as it starts and when it changes.
void sendHands(Link& link);

class Control : public IDispatch, public IAfxControl, public IWorldAhead, public IWorldWindow,
                public Pictures, public Navigation, public Touch, public Hands {
public:
    Control() = default;

    // IUnknown: one identity, reached from every interface.
    HRESULT QueryInterface(const GUID& iid, void** object) override;
    // IDispatch
    HRESULT GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) override;
    HRESULT Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
                   VARIANT* result, std::string* errorText) override;
    // IAfxControl
    HRESULT InitState(const std::uint8_t* data, std::size_t size) override;
    HRESULT SetExtent(int width, int height) override;
    HRESULT Close() override;
    // IAfxView
    HRESULT Draw(int width, int height, std::vector<std::uint8_t>* rgba) override {
        return Render(width, height, rgba);
    }
    // IWorldAhead
    HRESULT AskWorld(const char* path) override;
    HRESULT LookAhead(const char* node, const char* eventIn) override;
    HRESULT WorldReady() override;
    HRESULT ForgetWorld() override;
    HRESULT HoldTime(double seconds) override;
    HRESULT FollowTime() override;
    // IWorldWindow
    HRESULT ShowWindow(const char* title, std::string* error) override;

protected:
    ~Control() = default;

private:
    bool showWindow(Link& link, std::string* error);
    void keepWindowSize(const Link& link);
    void sendLook(Link& link) const;
    void sendExtent(Link& link) const;
    bool moveAhead(bool wait);
    double worldTime() const { return held_ ? heldAt_ : followedTime(); }
    bool askedAhead(const std::string& path) const;
    HRESULT load(const std::string& path, std::string* errorText);

    // The world asked for ahead, not yet loaded.
    struct Ahead {
        std::shared_ptr<Link> link;
        std::string path;
        std::vector<std::pair<std::string, std::string>> wanted;  // node, event-in
        enum Stage { reading, nodes, eventIns, done } stage = reading;
        bool read = false;  // the reading's reply came: reply
        worldprocess::Reply reply;
        std::chrono::steady_clock::time_point lookedAt;  // when the lookups were sent
    };
    Ahead ahead_;
    bool held_ = false;  // the world keeps a time of its own: heldAt_
    double heldAt_ = 0;
    bool windowWanted_ = false;  // a live window was asked for: each world shows one
    std::string windowTitle_;
    std::uint32_t windowSize_ = 0;  // the live window's last size the user gave it, packed
};

// The browser object of a control (Browser.cpp), with one reference; it holds one of
// the control's.
IDispatch* makeBrowser(Counted<Control>* control);

}  // namespace worldviewer::detail
