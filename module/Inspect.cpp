/*
 * Answers questions about a Marionette module's joints and viewer window through one table of
 * function pointers. Each reader narrows the host's module pointer to Marionette, checks its
 * arguments and fills the caller's struct; when it answers false the struct is untouched. One
 * entry, loadHumanoid, changes the module instead of reading it.
 */
#include "module/Inspect.h"

#include "module/Marionette.h"
#include "description/Humanoid.h"
#include "viewer/Viewer.h"

#include <string>
#include <string_view>

// The host drives the window by these; the window is made with the same.
static_assert(marionette::pathFieldId == CViewerDialog::pathId);
static_assert(marionette::openButtonId == CViewerDialog::openId);
static_assert(marionette::behaviourCount == CViewerDialog::behaviourCount);
// Compared as string_view because == on two char pointers would compare addresses, not text.
static_assert(std::string_view(marionette::jointEventIn) == CViewerDialog::jointEventIn);
static_assert(std::string_view(marionette::behaviourNodePrefix) == CViewerDialog::behaviourNodePrefix);
static_assert(std::string_view(marionette::behaviourEventIn) == CViewerDialog::behaviourEventIn);

namespace {

// Gives nullptr for a null pointer as well as for another type, so one test covers both.
Marionette* asMarionette(JModuleObj* module) { return dynamic_cast<Marionette*>(module); }

bool state(JModuleObj* module, MarionetteState* out) {
    Marionette* m = asMarionette(module);
    if (!m || !out) return false;
    *out = {m->inputCount, m->jointCount(), m->freezePending, m->viewer, m->humanoidPath.get()};
    return true;
}

bool joint(JModuleObj* module, int i, MarionetteJoint* out) {
    Marionette* m = asMarionette(module);
    if (!m || !out || i < 0 || i >= m->jointCount()) return false;
    *out = {m->labels[i].get(), m->defName(i), m->axis(i), m->swing(i)};
    return true;
}

bool viewer(JModuleObj* module, MarionetteViewerState* out) {
    Marionette* m = asMarionette(module);
    if (!m || !out) return false;
    *out = {};
    const CViewerDialog* window = m->viewer;
    // Still true, with the struct cleared: having no window is an answer, not an error.
    if (!window) return true;
    out->window = window->GetSafeHwnd();
    out->module = window->owningModule();
    out->boundJointCount = window->boundJoints();
    // The caller's arrays are sized by marionette::behaviourCount; the assertion above keeps this
    // bound equal to it.
    for (int i = 0; i < CViewerDialog::behaviourCount; ++i) {
        out->behaviourBound[i] = window->behaviourBound(i);
        out->behaviourActive[i] = window->behaviourOn(i);
    }
    out->pathText = window->path().c_str();
    return true;
}

bool viewerJoint(JModuleObj* module, int i, MarionetteViewerJoint* out) {
    Marionette* m = asMarionette(module);
    // The range is the window's count of bound joints, not the module's jointCount().
    if (!m || !out || !m->viewer || i < 0 || i >= m->viewer->boundJoints()) return false;
    const CViewerDialog* window = m->viewer;
    *out = {window->jointBound(i),
            {window->jointAxis(i, 0), window->jointAxis(i, 1), window->jointAxis(i, 2)},
            window->jointDivisor(i),
            window->jointOffset(i)};
    return true;
}

bool loadHumanoid(JModuleObj* module, const char* worldPath) {
    Marionette* m = asMarionette(module);
    if (!m || !worldPath) return false;
    m->loadHumanoid(worldPath);
    return true;
}

const char* descriptionPath(const char* worldPath) {
    // Static, so the text outlives the return. The status has its own string, so a caller can hold
    // both.
    static std::string path;
    path = humanoid::descriptionPathOf(worldPath ? worldPath : "");
    return path.c_str();
}

const char* descriptionStatus(const char* worldPath) {
    static std::string status;
    status = humanoid::read(worldPath ? worldPath : "", 0).status;
    return status.c_str();
}

// Filled by position: descriptionPath and descriptionStatus have the same type, so swapping them
// would still compile.
const MarionetteInspector inspector{1,           state,           joint,
                                    viewer,      viewerJoint,     loadHumanoid,
                                    descriptionPath, descriptionStatus, &CViewerDialog::objectCount};

}  // namespace

extern "C" __attribute__((visibility("default"))) const MarionetteInspector* marionetteInspector() {
    return &inspector;
}
