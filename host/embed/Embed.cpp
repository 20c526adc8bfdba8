// The embedding API over the host's own session: one HostSession a context (the module
// library, the host's main window, a network), one module of its network a Marionette.
#include "host/embed/marionette_embed.h"

#include "host/core/Host.h"
#include "host/core/Limits.h"
#include "platform/host/JHost.h"
#include "platform/files/WholeFile.h"
#include "platform/toolkit/AfxDriver.h"
#include "platform/worldviewer/WorldViewer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// What one open context owns. The streams are declared before the session, which is made with
// them, so they are destroyed after it. The module handles are plain pointers: marionette_delete
// frees one and takes it off the list, and closing the context deletes those still there.
struct MarionetteContext {
    std::ostringstream out, err;
    std::unique_ptr<HostSession> session;
    // Filled by the sink that marionette_context_open sets, and emptied by guarded at the start of
    // each call it runs.
    std::vector<std::string> messages;  // message boxes shown during the current call
    std::int64_t now = 0;               // scene time, nanoseconds
    // Only counts up, so the name of a deleted module is not given to a later one.
    int made = 0;                       // names the modules m1, m2, ...
    std::vector<Marionette*> modules;
};

// The caller's handle. The session knows the module by name only, so the calls here go through
// context->session with that name.
struct Marionette {
    MarionetteContext* context;
    std::string name;
    // The callers get a pointer into this string: it holds until the next of those two calls on
    // the same module, or until the module is deleted.
    std::string text;  // what marionette_ports and marionette_save_content answer
    // Set only between an ask that worked and the take; being set is what tells the other calls
    // that a picture is under way.
    ComRef<IWorldPictureAhead> asked;  // the viewer drawing the picture asked for
    // Width x height x 4 of the picture asked for; the take checks the caller's buffer and the
    // viewer's answer against it.
    std::size_t askedBytes = 0;
    std::string picking;  // the world of a pick asked for and not yet taken
    // A flag of its own, cleared at the start of an ask and of a take, so a pick that failed half
    // way can't be taken.
    bool pickAsked = false;
    // Each input made ready by its first value: a value after it costs no lookup by name.
    std::vector<HostSession::Input> inputs;
};

namespace {

// Set while a context is open. It keeps a second one from being opened, and it is what a handle's
// context is compared with.
MarionetteContext* theContext = nullptr;
// One a thread (marionette_png_write may run on any), and with nothing to destroy: the
// host's exit handlers may still call in after the threads' own storage is gone.
thread_local char lastError[8192];

void clearError() { lastError[0] = '\0'; }

// Returns the code it is given, so that a caller can fail in one return. Text longer than the
// buffer is cut at 8191 characters and still ends in a zero.
int fail(int code, std::string what) {
    std::snprintf(lastError, sizeof lastError, "%s", what.c_str());
    return code;
}

// Runs one call: SessionError and the toolkit's exceptions become codes with their
// text; a message box shown meanwhile (a viewer that stopped) fails the call with it.
template <typename Body>
int guarded(MarionetteContext* context, int code, Body&& body) {
    // Cleared before the body runs, so that the text and the messages found afterwards are this
    // call's own.
    clearError();
    context->messages.clear();
    // The session's own words go to these streams; the messages and codes say it here.
    context->out.str("");
    // Emptied for each call, or the streams would grow for as long as the context is open.
    context->err.str("");
    int result = MARIONETTE_OK;
    try {
        // A body that fails by itself has set its text through fail already, and its code is
        // passed on as it is. The code given to guarded is for exceptions only.
        result = body();
    } catch (const SessionError& e) {
        return fail(code, e.what());
    } catch (const CException& e) {
        return fail(code, e.text());
    } catch (const std::bad_alloc&) {
        return fail(code, "out of memory");
    } catch (const std::exception& e) {
        return fail(code, e.what());
    }
    // Only a body that went well is turned into a failure by a message box; one that failed keeps
    // its own code and text. Two boxes "a" and "b" give MARIONETTE_ERROR_WORLD with the text "a;
    // b".
    if (result == MARIONETTE_OK && !context->messages.empty()) {
        std::string joined;
        for (const std::string& message : context->messages)
            joined += (joined.empty() ? "" : "; ") + message;
        return fail(MARIONETTE_ERROR_WORLD, joined);
    }
    return result;
}

// Reads through the pointer, so the handle must be null or one that has not been deleted.
bool known(const Marionette* module) {
    return module && module->context && module->context == theContext;
}

// The scene time on the session's nanosecond grid, so that equal steps give equal times;
// false when it is not a time the clock can reach.
bool onGrid(double seconds, std::int64_t* nanoseconds) {
    // The range is tested before the rounding, so llround gets a number that fits: 1e9 seconds are
    // 1e18 nanoseconds, within 64 bits. A step of 1/30 second becomes 33333333.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > HostSession::clockEnd) return false;
    *nanoseconds = std::llround(seconds * 1e9);
    return true;
}

// The module's viewer control, for reading worlds ahead and keeping a time of its own.
ComRef<IWorldAhead> aheadOf(Marionette* module) {
    // Throws SessionError instead of returning null, so callers inside guarded can use the answer
    // at once and the failure becomes their code.
    HostSession& session = *module->context->session;
    if (!session.windowOf(module->name))
        throw SessionError("the module has no viewer window (open it first)");
    ComRef<IWorldImage> image(session.worldImage(module->name));
    void* ahead = nullptr;
    if (!image || FAILED(image->QueryInterface(IID_IWorldAhead, &ahead)) || !ahead)
        throw SessionError("the module's viewer can't read a world ahead");
    return ComRef<IWorldAhead>(static_cast<IWorldAhead*>(ahead));
}

// What the window's bindings will look up in a world: each joint's rotation by the DEF
// name its description gives (read here into a module of its own), then the behaviours'
// switches, by the names the window binds (module/Inspect.h). Told to the viewer ahead,
// they are answered while the world is read.
void lookAhead(HostSession& session, IWorldAhead& ahead, const std::string& world) {
    const MarionetteInspector* inspector = session.inspector();
    // Made from the registry and never added to the network, so reading the world into it touches
    // no module in use; it goes at the end of this function.
    const std::unique_ptr<JModuleObj> scratch = JRegistry::instance().create("Marionette");
    MarionetteState state{};
    // When the description can't be read the joints are left out, and the behaviours below are
    // still told.
    if (inspector && scratch && inspector->loadHumanoid(scratch.get(), world.c_str()) &&
        inspector->state(scratch.get(), &state)) {
        for (int i = 0; i < state.jointCount; ++i) {
            MarionetteJoint joint{};
            // A joint with no DEF name has no node to look up.
            if (inspector->joint(scratch.get(), i, &joint) && joint.defName)
                ahead.LookAhead(joint.defName, marionette::jointEventIn);
        }
    }
    for (int k = 0; k < marionette::behaviourCount; ++k)
        ahead.LookAhead((marionette::behaviourNodePrefix + std::to_string(k)).c_str(), marionette::behaviourEventIn);
}

}  // namespace

extern "C" {

int marionette_embed_version(void) { return MARIONETTE_EMBED_VERSION; }

// The text belongs to the calling thread, and a later call on that thread may clear or replace it;
// copy it to keep it.
const char* marionette_error(void) { return lastError; }

int marionette_context_open(int version, const char* library_path, MarionetteContext** context) {
    clearError();
    if (!context) return fail(MARIONETTE_ERROR_ARGUMENT, "no place for the context");
    *context = nullptr;
    // Tested before the library path is used or a session made, so a caller built for another
    // version changes nothing here.
    if (version != MARIONETTE_EMBED_VERSION)
        return fail(MARIONETTE_ERROR_VERSION,
                    "the embedding library is version " + std::to_string(MARIONETTE_EMBED_VERSION) +
                        ", the caller was built for version " + std::to_string(version));
    if (theContext) return fail(MARIONETTE_ERROR_STATE, "a context is open already (one a process)");
    if (!library_path || !*library_path)
        return fail(MARIONETTE_ERROR_ARGUMENT, "no module library path given");
    // Held by the unique_ptr until the end, so each failed return below takes the session down
    // again and leaves theContext null.
    auto made = std::make_unique<MarionetteContext>();
    try {
        made->session = std::make_unique<HostSession>(HostSession::Options{library_path, false},
                                                      made->out, made->err);
    } catch (const std::exception& e) {
        return fail(MARIONETTE_ERROR_LIBRARY, e.what());
    }
    // A library may load well and still register other types only; marionette_new would then have
    // nothing to make.
    if (!JRegistry::instance().find("Marionette"))
        return fail(MARIONETTE_ERROR_LIBRARY,
                    std::string("'") + library_path + "' registers no Marionette type");
    // The sink needs the plain pointer, as made is released below while the context stays at the
    // same address.
    MarionetteContext* open = made.get();
    afxdriver::setMessageBoxSink(
        [open](const afxdriver::MessageBoxRecord& box) { open->messages.push_back(box.text); });
    // The clock may already stand past 0; starting from where it is keeps marionette_set_time from
    // asking it to go back.
    open->now = HostSession::clockNow();
    theContext = made.release();
    *context = theContext;
    return MARIONETTE_OK;
}

void marionette_context_close(MarionetteContext* context) {
    if (!context || context != theContext) return;
    while (!context->modules.empty()) marionette_delete(context->modules.back());
    // The modules went first, while known still accepts their handles, which needs theContext set.
    // The session goes next, with the context still there to take the messages and words it may
    // give on its way down.
    context->session.reset();
    theContext = nullptr;
    delete context;
}

int marionette_set_time(MarionetteContext* context, double seconds) {
    if (!context || context != theContext) return fail(MARIONETTE_ERROR_ARGUMENT, "no context");
    return guarded(context, MARIONETTE_ERROR_ARGUMENT, [&]() -> int {
        std::int64_t to = 0;
        // Rounded before it is compared, so two times that fall on the same nanosecond count as
        // equal and not as a step back.
        if (!onGrid(seconds, &to)) return fail(MARIONETTE_ERROR_ARGUMENT, "the scene time is 0 to 1e9 seconds");
        if (to < context->now)
            return fail(MARIONETTE_ERROR_ARGUMENT, "the scene time goes forward only");
        if (to != context->now) {
            // Worked out from the whole nanoseconds and not from the caller's seconds, so the
            // viewers get the same number for the same grid time. now follows only once the clock
            // was set.
            worldviewer::setTime(static_cast<double>(to) / 1e9);
            context->now = to;
        }
        // Also run when the time is the one already set: only the clock is left alone then.
        context->session->moveOn();  // the poses being recalled over a time
        return MARIONETTE_OK;
    });
}

// Null answers 0; the error text is not touched.
double marionette_time(const MarionetteContext* context) {
    return context ? static_cast<double>(context->now) / 1e9 : 0;
}

int marionette_new(MarionetteContext* context, Marionette** module) {
    if (!context || context != theContext || !module)
        return fail(MARIONETTE_ERROR_ARGUMENT, "no context, or no place for the module");
    *module = nullptr;
    return guarded(context, MARIONETTE_ERROR_LIBRARY, [&]() -> int {
        auto made = std::make_unique<Marionette>();
        made->context = context;
        // Counted up before the module is made, so a failed try uses up its number too.
        made->name = "m" + std::to_string(++context->made);
        if (!context->session->network().addModule("Marionette", made->name))
            return fail(MARIONETTE_ERROR_LIBRARY, "can't make a Marionette module");
        // Listed before the unique_ptr lets go: if the list can't grow, the handle is freed and
        // the caller's pointer stays null.
        context->modules.push_back(made.get());
        *module = made.release();
        return MARIONETTE_OK;
    });
}

void marionette_delete(Marionette* module) {
    if (!known(module)) return;
    MarionetteContext* context = module->context;
    HostSession& session = *context->session;
    // The window outlives its module (a clone may share it); this one has no clones, so
    // it goes too, and its world process and the library's window object with it.
    module->asked.reset();
    // Asked for before the module is removed, as the window is found by the module's name.
    HWND window = session.windowOf(module->name);
    session.network().removeModule(module->name);
    if (CWnd* object = window ? CWnd::FromHandle(window) : nullptr) object->DestroyWindow();
    // Without this the context's closing, which deletes from the back of the list until it is
    // empty, would meet a freed handle.
    std::erase(context->modules, module);
    delete module;
}

int marionette_open(Marionette* module) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        // Owned by the context's main window, not by the viewer of the module opened
        // before (whose window, deleted with its module, would take this one with it).
        HostSession& session = *module->context->session;
        if (!session.windowOf(module->name)) session.mainWindow().SetActiveWindow();
        // Called for a module that already has a window too; only the activation above is kept for
        // the first opening.
        session.open(module->name);
        return MARIONETTE_OK;
    });
}

int marionette_show_window(Marionette* module, int* shown) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    // Set before anything can fail, so the caller never reads an old value. The pointer may be
    // null.
    if (shown) *shown = 0;
    return guarded(module->context, MARIONETTE_ERROR_DISPLAY, [&]() -> int {
        HostSession& session = *module->context->session;
        const HWND window = session.windowOf(module->name);
        if (!window) return fail(MARIONETTE_ERROR_STATE, "the module has no viewer window (open it first)");
        ComRef<IWorldImage> image(session.worldImage(module->name));
        void* live = nullptr;
        if (!image || FAILED(image->QueryInterface(IID_IWorldWindow, &live)) || !live)
            return fail(MARIONETTE_ERROR_STATE, "the module's viewer has no live window");
        ComRef<IWorldWindow> viewer(static_cast<IWorldWindow*>(live));
        std::string error;
        const HRESULT hr = viewer->ShowWindow(afxdriver::windowText(window).c_str(), &error);
        if (FAILED(hr)) return fail(MARIONETTE_ERROR_DISPLAY, error);
        // Success has two forms: S_OK counts as shown, and another success code gives
        // MARIONETTE_OK with shown left at 0.
        if (shown) *shown = hr == S_OK;
        return MARIONETTE_OK;
    });
}

// The ask and the take in one call, with no poll between them; an ask that fails ends it with its
// own code.
int marionette_pick(Marionette* module, const char* world_path) {
    if (const int asked = marionette_pick_ask(module, world_path); asked != MARIONETTE_OK) return asked;
    return marionette_pick_take(module);
}

int marionette_pick_ask(Marionette* module, const char* world_path) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    if (!world_path || !*world_path) return fail(MARIONETTE_ERROR_ARGUMENT, "no world path given");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        // A new ask gives up the one before it, and if this one fails none is left to take.
        module->pickAsked = false;
        ComRef<IWorldAhead> ahead = aheadOf(module);
        if (FAILED(ahead->AskWorld(world_path)))
            return fail(MARIONETTE_ERROR_WORLD, "the viewer can't read a world ahead");
        // After AskWorld, which names the world, and before the world is needed, so that the names
        // can be answered while it is read.
        lookAhead(*module->context->session, *ahead.get(), world_path);
        module->picking = world_path;
        // Last, when nothing more can fail.
        module->pickAsked = true;
        return MARIONETTE_OK;
    });
}

int marionette_pick_ready(Marionette* module, int* ready) {
    if (!known(module) || !ready) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no place for the answer");
    if (!module->pickAsked) return fail(MARIONETTE_ERROR_STATE, "no pick was asked for");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        *ready = 1;  // a window gone meanwhile: the take says so at once
        // Only S_FALSE means not yet. An error code counts as ready, so a caller who polls comes
        // to an end and gets the reason from the take.
        if (module->context->session->windowOf(module->name)) *ready = aheadOf(module)->WorldReady() != S_FALSE;
        return MARIONETTE_OK;
    });
}

int marionette_pick_take(Marionette* module) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    if (!module->pickAsked) return fail(MARIONETTE_ERROR_STATE, "no pick was asked for");
    // Cleared before the pick is tried, so one ask is good for one take, whether it works or not.
    module->pickAsked = false;
    const std::string world = std::move(module->picking);
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        HostSession& session = *module->context->session;
        // The world asked for goes, whether or not the pick came to load it.
        struct Forget {
            Marionette* module;
            // Runs on each way out of the body, a thrown SessionError included. The window may be
            // gone by then, so it is looked for again, and aheadOf's exception is caught, as one
            // leaving a destructor would end the program.
            ~Forget() {
                if (module->context->session->windowOf(module->name)) {
                    try {
                        aheadOf(module)->ForgetWorld();
                    } catch (const SessionError&) {
                    }
                }
            }
        } forget{module};
        session.pick(module->name, world);
        // The session picks through a file dialog, and a refusal is found in the words of its
        // outcome and not in an exception.
        const std::string outcome = afxdriver::lastFileDialogOutcome();
        if (outcome.rfind("refused ", 0) == 0) {
            const std::size_t end = outcome.find("; cancelled");
            // Takes what stands between "refused ", 8 characters long, and "; cancelled": "refused
            // a.wrl: not found; cancelled" gives "a.wrl: not found". With no such ending the rest
            // of the text is used.
            return fail(MARIONETTE_ERROR_WORLD, "can't pick the world " +
                                                    outcome.substr(8, end == std::string::npos ? std::string::npos : end - 8));
        }
        return MARIONETTE_OK;
    });
}

int marionette_hold(Marionette* module, double seconds) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        std::int64_t at = 0;
        // Rounded to the same grid as the scene time, so holding at the very time given to
        // marionette_set_time compares as equal. A number out of range fails before the viewer is
        // asked; a module with no window gives the state error instead, through aheadOf's
        // exception.
        if (!onGrid(seconds, &at) || FAILED(aheadOf(module)->HoldTime(static_cast<double>(at) / 1e9)))
            return fail(MARIONETTE_ERROR_ARGUMENT,
                        "a module's time goes forward only, up to the scene time");
        return MARIONETTE_OK;
    });
}

int marionette_follow(Marionette* module) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        // The other half of marionette_hold: the module's viewer goes back to the scene time.
        aheadOf(module)->FollowTime();
        return MARIONETTE_OK;
    });
}

int marionette_input(Marionette* module, const char* label, int* input) {
    if (!known(module) || !label || !input)
        return fail(MARIONETTE_ERROR_ARGUMENT, "no module, label or place for the input");
    return guarded(module->context, MARIONETTE_ERROR_ARGUMENT, [&]() -> int {
        HostSession& session = *module->context->session;
        JModuleObj& target = session.module(module->name);
        const InputWord found = inputNamed(target, label);
        // The caller's input is left unwritten when the label isn't found.
        if (found.index < 0) return fail(MARIONETTE_ERROR_ARGUMENT, noInputNamed(target, label, found));
        *input = found.index;
        return MARIONETTE_OK;
    });
}

int marionette_send(Marionette* module, int input, int value) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    return guarded(module->context, MARIONETTE_ERROR_ARGUMENT, [&]() -> int {
        HostSession& session = *module->context->session;
        // The count is asked for when the failure is told, so the text gives the ports as they are
        // then.
        const auto gone = [&] {
            const int inputs = session.module(module->name).inputCount;
            return fail(MARIONETTE_ERROR_ARGUMENT, "no input " + std::to_string(input) +
                                                        " (the module has " + std::to_string(inputs) + ")");
        };
        // A negative input becomes a huge number here, which does no harm: the tests below look at
        // the sign first and go no further.
        const auto at = static_cast<std::size_t>(input);
        // Looks the input up by name only when its slot has not been filled. A first send to input
        // 5 grows an empty list to 6 slots and fills slot 5; the ones before it wait for their own
        // first value.
        if (input < 0 || at >= module->inputs.size() || module->inputs[at].index() != input) {
            if (input < 0 || input >= session.module(module->name).inputCount) return gone();
            if (at >= module->inputs.size()) module->inputs.resize(at + 1);
            module->inputs[at] = session.input(module->name, input);
        }
        try {
            session.send(module->inputs[at], value);
        } catch (const SessionError&) {
            // The range was tested only when the slot was filled, and the ports may have become
            // fewer since. If the input is still in range the refusal has another cause, and its
            // own text goes on to guarded.
            if (input >= session.module(module->name).inputCount) return gone();  // the ports changed
            throw;
        }
        return MARIONETTE_OK;
    });
}

// Looks the label up on each call; for many values to one input, marionette_input once and then
// marionette_send spares that.
int marionette_send_label(Marionette* module, const char* label, int value) {
    int input = 0;
    if (const int found = marionette_input(module, label, &input); found != MARIONETTE_OK) return found;
    return marionette_send(module, input, value);
}

int marionette_hands(MarionetteContext* context, const char* rule) {
    if (!context || context != theContext || !rule) return fail(MARIONETTE_ERROR_ARGUMENT, "no context or no rule");
    return guarded(context, MARIONETTE_ERROR_ARGUMENT, [&]() -> int {
        // The rule is parsed first, so one that can't be read leaves the rule in force as it is.
        // It is set for the viewers as a whole, not for one module.
        worldviewer::setHands(parseHands(rule));
        return MARIONETTE_OK;
    });
}

int marionette_release(Marionette* module) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        // False is the one answer turned into a failure here; a session that throws gets the same
        // code through guarded.
        if (!module->context->session->release(module->name))
            return fail(MARIONETTE_ERROR_STATE, "the module has no world to let go of (pick one first)");
        return MARIONETTE_OK;
    });
}

int marionette_rest(Marionette* module, int* rested) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    // Set to 0 first, so a failed call doesn't leave an old count with the caller, who may also
    // pass null.
    if (rested) *rested = 0;
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        const int count = module->context->session->rest(module->name);
        if (rested) *rested = count;
        return MARIONETTE_OK;
    });
}

int marionette_keep_pose(Marionette* module, const char* name) {
    if (!known(module) || !name) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no pose name");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        // Null is refused above as a missing argument; an empty name is a string, but no pose can
        // be kept under it.
        if (!*name) return fail(MARIONETTE_ERROR_ARGUMENT, "a pose needs a name");
        module->context->session->keepPose(module->name, name);
        return MARIONETTE_OK;
    });
}

int marionette_recall_pose(Marionette* module, const char* name, double seconds) {
    if (!known(module) || !name) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no pose name");
    return guarded(module->context, MARIONETTE_ERROR_ARGUMENT, [&]() -> int {
        // A recall over a time is not finished here: marionette_set_time carries it on, through
        // moveOn, so the caller has to keep setting the time.
        module->context->session->recallPose(module->name, name, seconds);
        return MARIONETTE_OK;
    });
}

int marionette_picture(Marionette* module, int width, int height, unsigned char* rgba, size_t size) {
    if (!known(module) || !rgba) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no buffer");
    if (const std::string wrong = limits::pictureSize(width, height); !wrong.empty())
        return fail(MARIONETTE_ERROR_ARGUMENT, wrong);
    // Multiplied as size_t and only after the size was accepted. 640 x 480 needs 1228800 bytes.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (size < bytes)
        return fail(MARIONETTE_ERROR_ARGUMENT, "the buffer holds " + std::to_string(size) +
                                                    " bytes, the picture needs " + std::to_string(bytes));
    // After the argument checks, so a call refused for its size or buffer leaves the picture asked
    // for in place.
    module->asked.reset();  // drawing now lets it go
    return guarded(module->context, MARIONETTE_ERROR_WORLD, [&]() -> int {
        HostSession& session = *module->context->session;
        if (!session.windowOf(module->name))
            return fail(MARIONETTE_ERROR_STATE, "the module has no viewer window (open it first)");
        ComRef<IWorldImage> pictures(session.worldImage(module->name));
        if (!pictures) return fail(MARIONETTE_ERROR_STATE, "the module's viewer can't take pictures");
        std::vector<std::uint8_t> picture;
        // The length is compared before the copy, as the caller's buffer was only tested for this
        // many bytes. The picture is drawn into a vector first, so a failed drawing leaves the
        // buffer untouched.
        if (FAILED(pictures->Render(width, height, &picture)) || picture.size() != bytes)
            return fail(MARIONETTE_ERROR_WORLD, "the viewer drew no picture (no world, or it stopped)");
        std::copy(picture.begin(), picture.end(), rgba);
        return MARIONETTE_OK;
    });
}

int marionette_viewer_size(Marionette* module, int* width, int* height) {
    if (!known(module) || !width || !height) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no place for the size");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        module->context->session->viewerSize(module->name, width, height);
        return MARIONETTE_OK;
    });
}

int marionette_picture_ask(Marionette* module, int width, int height) {
    if (!known(module)) return fail(MARIONETTE_ERROR_ARGUMENT, "no module");
    if (const std::string wrong = limits::pictureSize(width, height); !wrong.empty())
        return fail(MARIONETTE_ERROR_ARGUMENT, wrong);
    return guarded(module->context, MARIONETTE_ERROR_WORLD, [&]() -> int {
        HostSession& session = *module->context->session;
        // The ask before this one is dropped first; if this one then fails, ready and take answer
        // that no picture was asked for.
        module->asked.reset();
        if (!session.windowOf(module->name))
            return fail(MARIONETTE_ERROR_STATE, "the module has no viewer window (open it first)");
        ComRef<IWorldImage> image(session.worldImage(module->name));
        void* ahead = nullptr;
        if (!image || FAILED(image->QueryInterface(IID_IWorldPictureAhead, &ahead)) || !ahead)
            return fail(MARIONETTE_ERROR_STATE, "the module's viewer can't take pictures");
        ComRef<IWorldPictureAhead> pictures(static_cast<IWorldPictureAhead*>(ahead));
        if (FAILED(pictures->AskPicture(width, height)))
            return fail(MARIONETTE_ERROR_WORLD, "the viewer can't draw a picture (it stopped)");
        // Kept only now that the viewer took the request, together with the size the take will
        // check.
        module->asked = std::move(pictures);
        module->askedBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        return MARIONETTE_OK;
    });
}

int marionette_picture_ready(Marionette* module, int* ready) {
    if (!known(module) || !ready) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no place for the answer");
    if (!module->asked) return fail(MARIONETTE_ERROR_STATE, "no picture was asked for");
    // Asks the viewer without guarded, so a message box shown meanwhile does not fail this call.
    clearError();
    *ready = module->asked->PictureReady() != S_FALSE;
    return MARIONETTE_OK;
}

int marionette_picture_take(Marionette* module, unsigned char* rgba, size_t size) {
    if (!known(module) || !rgba) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no buffer");
    if (!module->asked) return fail(MARIONETTE_ERROR_STATE, "no picture was asked for");
    // Tested before the picture is moved out, so a caller with too small a buffer can come again
    // with a larger one.
    if (size < module->askedBytes)
        return fail(MARIONETTE_ERROR_ARGUMENT, "the buffer holds " + std::to_string(size) +
                                                    " bytes, the picture needs " +
                                                    std::to_string(module->askedBytes));
    return guarded(module->context, MARIONETTE_ERROR_WORLD, [&]() -> int {
        // Moved out, so the ask is spent whether or not a picture comes. The local keeps the
        // viewer's interface until the copy below is done, as pixels points to memory that is not
        // ours.
        ComRef<IWorldPictureAhead> pictures = std::move(module->asked);
        const std::uint8_t* pixels = nullptr;
        std::size_t bytes = 0;
        std::string error;
        if (FAILED(pictures->ViewPicture(&pixels, &bytes, &error)) || bytes != module->askedBytes)
            return fail(MARIONETTE_ERROR_WORLD, error.empty() ? "the viewer drew no picture" : error);
        std::copy(pixels, pixels + bytes, rgba);
        return MARIONETTE_OK;
    });
}

// Needs no context or module, and uses only its arguments and the calling thread's error text,
// which is why guarded is left out.
int marionette_png_write(const char* png_path, const unsigned char* rgba, int width, int height) {
    clearError();
    if (!png_path || !*png_path || !rgba) return fail(MARIONETTE_ERROR_ARGUMENT, "no file name or no picture");
    if (const std::string wrong = limits::pictureSize(width, height); !wrong.empty())
        return fail(MARIONETTE_ERROR_ARGUMENT, wrong);
    std::vector<std::uint8_t> png;
    std::string problem = worldviewer::encodePng(rgba, width, height, &png);
    // An empty problem means the step before went well; the file is written only when there is a
    // whole picture to put in it.
    if (problem.empty())
        problem = wholefile::write(png_path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                  wholefile::named);
    if (!problem.empty()) return fail(MARIONETTE_ERROR_FILE, std::string("can't write '") + png_path + "': " + problem);
    return MARIONETTE_OK;
}

int marionette_snapshot(Marionette* module, const char* png_path, int width, int height) {
    if (!known(module) || !png_path || !*png_path)
        return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no file name");
    // Both 0 stand for the window's own size and skip the size check. One 0 alone, as in 0 x 480,
    // is checked like any other size.
    const bool windowSize = width == 0 && height == 0;
    if (const std::string wrong = limits::pictureSize(width, height); !windowSize && !wrong.empty())
        return fail(MARIONETTE_ERROR_ARGUMENT, wrong);
    // Only once the arguments were accepted, as in marionette_picture.
    module->asked.reset();  // drawing now lets it go
    return guarded(module->context, MARIONETTE_ERROR_FILE, [&]() -> int {
        module->context->session->snapshot(module->name, png_path, width, height);
        return MARIONETTE_OK;
    });
}

int marionette_ports(Marionette* module, const char** json) {
    if (!known(module) || !json) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no place for the text");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        HostSession& session = *module->context->session;
        std::ostringstream text;
        printPorts(session.module(module->name), session.inspector(), text, true);
        // Kept in the handle, as the stream's own text ends with this call and the caller gets a
        // plain pointer.
        module->text = text.str();
        *json = module->text.c_str();
        return MARIONETTE_OK;
    });
}

int marionette_save_content(Marionette* module, const char** text) {
    if (!known(module) || !text) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no place for the text");
    return guarded(module->context, MARIONETTE_ERROR_STATE, [&]() -> int {
        JOutputStream out;
        // writeContent may leave objects open in the stream; the loop below closes them so that
        // the text is whole.
        module->context->session->module(module->name).writeContent(out);
        while (out.depth() > 0) out.endObject();
        module->text = out.text();
        *text = module->text.c_str();
        return MARIONETTE_OK;
    });
}

int marionette_read_content(Marionette* module, const char* text) {
    if (!known(module) || !text) return fail(MARIONETTE_ERROR_ARGUMENT, "no module or no content");
    return guarded(module->context, MARIONETTE_ERROR_CONTENT, [&]() -> int {
        // Content is what a saved network holds between a module's line and its end: read
        // it with the network's own reader, as the one module of a network.
        const std::string document =
            "marionette-network 1\nmodule \"content\" Marionette\n" + std::string(text) +
            "\nend\nend-network 1 0\n";
        // Filled by the parsing and handed to the module only afterwards, so content that can't be
        // parsed leaves the module as it was.
        JDictionary content;
        try {
            const JDictionary saved = parseSavedDocument(document, "content");
            const JDictionary* modules = saved.object("modules");
            const JDictionary* entries = modules ? modules->object("content") : nullptr;
            // The text is set in as it is, so it can change the document around it; then there may
            // be no entries under the name looked for.
            if (!entries) return fail(MARIONETTE_ERROR_CONTENT, "the content holds no module's entries");
            // Copied, as entries points into saved, which ends with this block.
            content = *entries;
        } catch (const JFormatError& e) {
            // Its lines are those of the content, two further down in the document.
            std::string what = e.what();
            // The reader puts the document's own name and line before its words; they are cut off,
            // as that line number would mislead the caller.
            const std::string where = "content:" + std::to_string(e.line) + ": ";
            if (what.rfind(where, 0) == 0) what.erase(0, where.size());
            const int line = e.line - 2;
            const std::string given(text);
            const int lines = 1 + static_cast<int>(std::count(given.begin(), given.end(), '\n'));
            return fail(MARIONETTE_ERROR_CONTENT, line >= 1 && line <= lines
                                                      ? "content line " + std::to_string(line) + ": " + what
                                                      : "content: " + what);
        }
        HostSession& session = *module->context->session;
        session.module(module->name).readContent(content);
        session.network().prune();
        // After the content is in: it may have changed the module's inputs. The ones
        // marionette_send keeps are not renewed here; it checks the count again when the session
        // refuses one.
        session.portsMayHaveChanged();
        return MARIONETTE_OK;
    });
}

}  // extern "C"
