// The control: it reads each world picked in a world process of its own (and one asked
// for ahead before it is picked), holds or follows the clock for it, and shows its live
// window. Its pictures, camera and touch are its roles in Pictures.cpp, Navigation.cpp
// and Touch.cpp.
#include "platform/worldviewer/Control.h"
#include "platform/worldviewer/ShownText.h"
#include "platform/worldviewer/Display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>

#include <unistd.h>

namespace worldviewer {

namespace detail {

namespace {

int readLimitMs() { return static_cast<int>(std::min(limits().readSeconds * 1000, 2e9)); }

worldviewer::Hands handsRule;

}  // namespace

void sendHands(Link& link) {
    link.send(message::Hands{static_cast<std::uint32_t>(handsRule.hold), handsRule.releaseAfter});
}

HRESULT Hands::HoldHands() {
    if (link_) link_->send(message::HoldNow{});
    return link_ ? S_OK : S_FALSE;
}

HRESULT Hands::ReleaseHands() {
    if (traceOn) trace("releaseHands");
    if (link_) link_->send(message::Release{});
    return link_ ? S_OK : S_FALSE;
}

HRESULT Control::QueryInterface(const GUID& iid, void** object) {
    IUnknown* self = static_cast<IDispatch*>(this);
    return offer(iid, object,
                 {{&IID_IUnknown, self},
                  {&IID_IDispatch, self},
                  {&IID_IAfxControl, static_cast<IAfxControl*>(this)},
                  {&IID_IAfxView, static_cast<IAfxView*>(this)},
                  {&IID_IWorldImage, static_cast<IWorldImage*>(this)},
                  {&IID_IWorldNavigate, static_cast<IWorldNavigate*>(this)},
                  {&IID_IWorldPictureAhead, static_cast<IWorldPictureAhead*>(this)},
                  {&IID_IWorldAhead, static_cast<IWorldAhead*>(this)},
                  {&IID_IWorldWindow, static_cast<IWorldWindow*>(this)},
                  {&IID_IWorldTouch, static_cast<IWorldTouch*>(this)},
                  {&IID_IWorldHands, static_cast<IWorldHands*>(this)}});
}

HRESULT Control::GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) {
    return lookupName(names, count, ids,
                      {{"World", dispidWorld}, {"loadWorld", dispidWorld},
                       {"getBrowser", dispidGetBrowser}});
}
HRESULT Control::Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
               VARIANT* result, std::string* errorText) {
    try {
        reportStops();
        if (id == dispidWorld && (flags & DISPATCH_PROPERTYPUT)) {
            std::string path;
            if (HRESULT hr = textArgument("loadWorld", args, count, &path, errorText); FAILED(hr))
                return hr;
            return load(path, errorText);
        }
        if (id == dispidWorld && (flags & DISPATCH_PROPERTYGET)) {
            if (result) *result = VARIANT(link_ ? path_ : std::string());
            return S_OK;
        }
        if (id == dispidGetBrowser && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) {
            if (count != 0)
                return failWith(errorText, DISP_E_BADPARAMCOUNT, "getBrowser takes no argument");
            return answer(makeBrowser(static_cast<Counted<Control>*>(this)), result);
        }
        return unknownMember(id, errorText);
    } catch (const std::bad_alloc&) {
        return failWith(errorText, DISP_E_EXCEPTION, "Out of memory");
    }
}

// IAfxControl
HRESULT Control::InitState(const std::uint8_t* data, std::size_t size) {
    state_ = State{};
    // A record that is not ours leaves the defaults; S_FALSE tells the caller so.
    const bool ours = !data || decodeState(data, size, &state_);
    if (link_) sendLook(*link_);
    return ours ? S_OK : S_FALSE;
}
HRESULT Control::SetExtent(int width, int height) {
    if (width < 1 || height < 1) return E_INVALIDARG;
    extentWidth_ = width;
    extentHeight_ = height;
    if (link_) sendExtent(*link_);
    return S_OK;
}
HRESULT Control::Close() {
    letAskedGo();
    ahead_ = {};
    link_.reset();
    path_.clear();
    return S_OK;
}

// IWorldAhead
HRESULT Control::AskWorld(const char* path) {
    if (!path) return E_POINTER;
    ahead_ = {};  // the world asked for before goes first
    auto link = std::make_shared<Link>();
    link->setFollowsClock(!held_);
    // A world that can't be started or asked is refused when it is loaded.
    if (link->alive()) {
        sendLook(*link);
        sendExtent(*link);
        sendHands(*link);
        link->ask(message::Load{worldTime(), path}, readLimitMs());
    }
    ahead_.link = std::move(link);
    ahead_.path = path;
    return S_OK;
}
HRESULT Control::LookAhead(const char* node, const char* eventIn) {
    if (!node || !eventIn) return E_POINTER;
    if (!ahead_.link || ahead_.stage != Ahead::reading) return E_FAIL;
    ahead_.wanted.emplace_back(node, eventIn);
    return S_OK;
}
HRESULT Control::WorldReady() {
    if (!ahead_.link) return E_FAIL;
    Link& link = *ahead_.link;
    if (ahead_.stage == Ahead::reading && !link.answered())
        return link.alive() && link.secondsSinceAsk() < limits().readSeconds ? S_FALSE : S_OK;
    if (moveAhead(false)) return S_OK;
    // Lookups that don't come are waited for (and given up) by the load.
    const double looking =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ahead_.lookedAt).count();
    return looking < limits().workSeconds ? S_FALSE : S_OK;
}
HRESULT Control::ForgetWorld() {
    ahead_ = {};
    return S_OK;
}
HRESULT Control::HoldTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < worldTime() || seconds > clockTime) return E_INVALIDARG;
    const bool moves = seconds != worldTime();
    held_ = true;
    heldAt_ = seconds;
    for (Link* link : {link_.get(), ahead_.link.get()}) {
        if (!link) continue;
        link->setFollowsClock(false);
        if (moves) link->send(message::Time{seconds});
    }
    return S_OK;
}
HRESULT Control::FollowTime() {
    if (!held_) return S_OK;
    HRESULT hr = HoldTime(clockTime);
    held_ = false;
    for (Link* link : {link_.get(), ahead_.link.get()})
        if (link) link->setFollowsClock(true);
    return hr;
}

// IWorldWindow
HRESULT Control::ShowWindow(const char* title, std::string* error) {
    if (!displayNamed()) return S_FALSE;
    windowTitle_ = title ? title : "";
    windowWanted_ = true;
    if (!link_) return S_OK;  // it comes up with the first world
    std::string problem;
    if (showWindow(*link_, &problem)) return S_OK;
    if (error) *error = problem;
    return E_FAIL;
}

// The host connects to the display and hands the connection over with the request.
bool Control::showWindow(Link& link, std::string* error) {
    DisplayConnection display;
    std::string why;
    const bool connected = connectDisplay(&display, &why);
    if (connected) {
        // At the size the user last gave a window of this control, else the viewer's.
        keepWindowSize(link);
        int width = 0, height = 0;
        if (!worldprocess::unpackWindowSize(windowSize_, &width, &height)) pictureSize(&width, &height);
        const message::Window request{windowTitle_, width, height, display.screen,
                                      display.authName, display.authData};
        const bool handed = link.handOver(display.fd);
        close(display.fd);
        Reply reply;
        if (!handed || !link.request(request, &reply))
            why = link.alive() ? "can't hand the connection to the world process" : stoppedText(link);
        else if (reply.status == Status::ok)
            return true;
        else if (message::Text said; readAnswer(reply, &said))
            why = shownText(said.text);
        else
            why = "the world process could not show it";
    }
    *error = "Can't show the live window" +
             (display.name.empty() ? std::string() : " on display '" + display.name + "'") + ": " + why;
    return false;
}

void Control::keepWindowSize(const Link& link) {
    if (const std::uint32_t shown = link.windowSize()) windowSize_ = shown;
}

void Control::sendLook(Link& link) const {
    link.send(message::Look{{state_.background[0], state_.background[1], state_.background[2]},
                            state_.headlight, state_.width, state_.height});
}

void Control::sendExtent(Link& link) const {
    if (extentWidth_ > 0 && extentHeight_ > 0) link.send(message::Extent{extentWidth_, extentHeight_});
}

// Takes the world asked for ahead a step on: its reading's reply, then the nodes
// looked up, then their event-ins, each stage sent as one batch. Answers whether it
// is through (or can go no further); waits for each stage when told to.
bool Control::moveAhead(bool wait) {
    Ahead& a = ahead_;
    Link& link = *a.link;
    if (a.stage == Ahead::reading) {
        if (!wait && !link.answered()) return false;
        a.read = link.answer(&a.reply, readLimitMs());
        a.stage = Ahead::done;
        if (!a.read || a.reply.status != Status::ok || a.wanted.empty()) return true;
        for (const auto& [node, eventIn] : a.wanted) link.lookAhead(message::GetNode{node});
        a.stage = Ahead::nodes;
        a.lookedAt = std::chrono::steady_clock::now();
    }
    if (a.stage == Ahead::nodes) {
        if (!link.lookedAhead(wait)) return false;
        for (const auto& [node, eventIn] : a.wanted) {
            Reply reply;
            message::Handle found;
            if (!link.lookedUp(message::GetNode{node}, &reply) || reply.status != Status::ok ||
                !readAnswer(reply, &found))
                continue;
            link.lookAhead(message::GetEventIn{found.handle, eventIn});
        }
        a.stage = Ahead::eventIns;
    }
    if (a.stage == Ahead::eventIns) {
        if (!link.lookedAhead(wait)) return false;
        a.stage = Ahead::done;
    }
    return true;
}


// Whether the world asked for ahead is the file at path (the flow may spell it
// otherwise: made absolute, given its extension).
bool Control::askedAhead(const std::string& path) const {
    if (!ahead_.link) return false;
    if (ahead_.path == path) return true;
    std::error_code error;
    return std::filesystem::equivalent(ahead_.path, path, error);
}

// Every pick reads its world in a new process: whatever the reader does there, the
// world shown so far stays as it was. A world asked for ahead is that process.
HRESULT Control::load(const std::string& path, std::string* errorText) {
    if (traceOn) trace("loadWorld " + path);
    const std::string refused = "The world could not be read: the reader ";
    const int limitMs = readLimitMs();
    Reply reply;
    std::shared_ptr<Link> link;
    if (askedAhead(path)) {
        moveAhead(true);
        link = std::move(ahead_.link);
        const bool read = ahead_.read;
        reply = std::move(ahead_.reply);
        ahead_ = {};
        if (!read) return failWith(errorText, DISP_E_EXCEPTION, refused + link->stopCause());
    } else {
        ahead_ = {};
        link = std::make_shared<Link>();
        link->setFollowsClock(!held_);
        if (!link->alive()) return failWith(errorText, DISP_E_EXCEPTION, refused + link->stopCause());
        sendLook(*link);
        sendExtent(*link);
        sendHands(*link);
        if (!link->request(message::Load{worldTime(), path}, &reply, limitMs))
            return failWith(errorText, DISP_E_EXCEPTION, refused + link->stopCause());
    }
    if (reply.status != Status::ok) {
        message::Text said;
        said.text = readAnswer(reply, &said) ? shownText(said.text) : "Can't load world '" + path + "'";
        return failWith(errorText, DISP_E_EXCEPTION, said.text);  // the old world stays
    }
    link->markLoaded();
    if (link_) keepWindowSize(*link_);
    link_ = std::move(link);
    path_ = path;
    // The window shown follows the world; the world is picked whether or not it can.
    std::string unshown;
    if (windowWanted_ && !showWindow(*link_, &unshown)) std::fprintf(stderr, "%s\n", unshown.c_str());
    return S_OK;
}

}  // namespace detail

namespace {

IUnknown* factory() {
    try {
        // The new control carries the one reference it was made with, for the caller to release.
        // An exception ends here and becomes a null pointer.
        return createControl();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// True only after a registration made here succeeded, so unloading doesn't take out an entry that
// belongs to someone else. Its constant initial value is in place before autoRegistration's
// constructor runs.
bool registeredHere = false;

// Loading the library registers the class; unloading takes the entry out again.
struct AutoRegistration {
    AutoRegistration() { registerControlClass(); }
    ~AutoRegistration() {
        if (registeredHere) AfxUnregisterControlClass(classId);
    }
} autoRegistration;

}  // namespace

IUnknown* createControl() { return static_cast<IDispatch*>(new detail::Counted<detail::Control>); }

void registerControlClass() {
    // Calling this again after a success does nothing; after a refusal it tries once more.
    if (!registeredHere) registeredHere = AfxRegisterControlClass(classId, &factory);
}

void setTime(double seconds) {
    detail::reportStops();
    detail::clockTime = seconds;
    // The worlds that keep the time they were given are sent none; a world process
    // asleep is woken for what waits for it once its interval is over.
    for (detail::Link* link : detail::Link::all()) {
        if (link->followsClock() && !detail::worldsTime) link->send(worldprocess::message::Time{seconds});
        link->wakeIfOwed();
    }
}

void setWorldTime(std::optional<double> seconds) {
    detail::worldsTime = seconds;
    const double at = detail::followedTime();
    for (detail::Link* link : detail::Link::all())
        if (link->followsClock()) link->send(worldprocess::message::Time{at});
}

std::optional<double> worldTime() { return detail::worldsTime; }

double time() { return detail::clockTime; }

void setHands(const Hands& rule) {
    detail::handsRule = rule;
    if (!std::isfinite(rule.releaseAfter) || rule.releaseAfter < 0) detail::handsRule.releaseAfter = 0;
    for (detail::Link* link : detail::Link::all()) detail::sendHands(*link);
}

Hands hands() { return detail::handsRule; }

}  // namespace worldviewer
