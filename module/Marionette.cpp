#include "module/Marionette.h"

#include "description/Humanoid.h"
#include "viewer/Viewer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// One text for every placeholder label, and one for "freeze", shared by all modules and
// let go with the library's statics. A module may still be made or have its ports rebuilt
// in an exit handler that runs after them (a host's that finishes its modules' work as
// its process ends): it then gets texts of its own.
bool sharedLabelsGone = false;

struct SharedLabel {
    SharedText text;
    explicit SharedLabel(const char* label) : text(makeSharedText(label)) {}
    ~SharedLabel() { sharedLabelsGone = true; }
};

SharedText placeholderLabel() {
    static const SharedLabel label("xx");
    return sharedLabelsGone ? makeSharedText("xx") : label.text;
}

SharedText freezeLabel() {
    static const SharedLabel label("freeze");
    return sharedLabelsGone ? makeSharedText("freeze") : label.text;
}

std::unique_ptr<char[]> copyText(const char* text) {
    if (!text) return nullptr;
    const std::size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length + 1);
    return copy;
}

}  // namespace

Marionette::Marionette() {
    inputCount = placeholderCount;
    outputCount = 0;
    for (int i = 0; i < placeholderCount; ++i) labels[i] = placeholderLabel();
}

Marionette::Marionette(const Marionette& source, int)
    : JModuleObj(source),
      freezePending(source.freezePending),
      viewer(source.viewer),
      humanoidPath(copyText(source.humanoidPath.get())),
      jointCount_(source.jointCount_) {
    if (viewer) viewer->moduleCopied();
    std::copy(std::begin(source.labels), std::end(source.labels), std::begin(labels));
    std::copy(std::begin(source.defNames), std::end(source.defNames), std::begin(defNames));
    std::copy(std::begin(source.axes), std::end(source.axes), std::begin(axes));
    std::copy(std::begin(source.swings), std::end(source.swings), std::begin(swings));
}

Marionette::~Marionette() {
    // The window outlives its module; it must never call back into a module that is gone.
    if (viewer) viewer->moduleDestroyed(this);
}

const char* Marionette::className() const { return "Marionette"; }

JObject* Marionette::clone() const {
    return new (std::nothrow) Marionette(*this, 0);
}

// ------------------------------------------------------------------ ports and face

JFRect Marionette::inputArea(int n) {
    if (n < jointCount_) return leftArea(n, 0, jointCount_, 0.1, 0.8, 6);
    return topArea(n - jointCount_, 0, inputCount - jointCount_, 0.1, 0.8, 6);
}

JFPoint Marionette::inputPoint(int n, JLinkObj& link) {
    if (n < jointCount_) return leftPoint(n, link, 0, jointCount_, 0.1, 0.8);
    return topPoint(n - jointCount_, link, 0, inputCount - jointCount_, 0.1, 0.8);
}

int Marionette::inputFace(int n) { return n < jointCount_ ? 0 : 1; }

JString Marionette::inputTag(int n) { return JString(labels[n].get(), 0); }

int Marionette::inputType(int) { return JIntegerData::id; }

void Marionette::drawContent(JGraphics g, int a, int b, int c, int d) {
    JRect rect(a, b, c, d);
    drawText(JGraphics(g), JString("3D", 0), rect);
}

void Marionette::outputAccess(int, JLinkObj&, const JDataType& item) {
    if (auto* integer = dynamic_cast<const JIntegerData*>(&item)) integer->set(3);
}

bool Marionette::inputVacant(int n) { return inputSet(n).size() == 0; }

bool Marionette::outputVacant(int) { return false; }

// ------------------------------------------------------------------ persistence

void Marionette::writeContent(JOutputStream& out) {
    JModuleObj::writeContent(out);
    JString path(humanoidPath.get(), 0);
    JObject::putObject(out, "humanoidFile", path);
}

void Marionette::readContent(JDictionary& dictionary) {
    JModuleObj::readContent(dictionary);
    std::unique_ptr<JObject> saved(JObject::getObject(dictionary, "humanoidFile"));
    auto* path = dynamic_cast<JString*>(saved.get());
    const char* text = path ? static_cast<const char*>(*path) : nullptr;
    if (!text) {
        humanoidPath.reset();
        return;
    }
    // Cut at a NUL byte the path would name another file: the network is refused (the
    // reader names the file and the module's line).
    if (std::strlen(text) != path->length())
        throw std::runtime_error("its world path holds a NUL byte, which no path can hold");
    humanoidPath = copyText(text);
    loadHumanoid(humanoidPath.get());
}

JArray Marionette::getProperties() { return JModuleObj::getProperties(); }

bool Marionette::updateProperty(JProperty& property) {
    return JModuleObj::updateProperty(property) ? true : false;
}

// ------------------------------------------------------------------ the window

void Marionette::open() {
    if (viewer) return;
    CWnd* owner = AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr;
    if (!owner) owner = CWnd::GetActiveWindow();
    if (!owner) return;
    viewer = CViewerDialog::make(owner, this);
    if (!viewer) return;
    viewer->ShowWindow(SW_SHOWNORMAL);
    viewer->SetActiveWindow();
}

void Marionette::inputNotify(int n, JLinkObj& link) {
    int value = 0;
    {
        JIntegerData item(value);
        link.access(item);
    }
    const int joints = jointCount_;
    if (n >= joints)
        selectBehaviour(n - joints);
    else
        setJoint(n, value);
}

void Marionette::setJoint(int i, int value) {
    if (viewer) viewer->setJointRotation(i, value);
}

void Marionette::selectBehaviour(int k) {
    if (viewer) viewer->selectBehaviour(k);
}

// Input jointCount is "freeze" and input jointCount + k chooses behaviour k - 1, also
// when a lower behaviour stayed unbound: the inputs in between are labelled all the
// same (choosing an unbound one only switches the others off). A pass that follows no
// rebuild of the ports writes the same positions again instead of stacking a second set.
void Marionette::addBehaviourPort(int i) {
    const int last = jointCount_ + i + 1;
    if (i < 0 || last >= tableSize) return;
    if (freezePending || inputCount <= jointCount_) {
        labels[jointCount_] = freezeLabel();
        freezePending = 0;
    }
    for (int position = std::max(inputCount, jointCount_ + 1); position < last; ++position) {
        char text[32];
        std::snprintf(text, sizeof text, "behavior %d", position - jointCount_);
        labels[position] = makeSharedText(text);
    }
    char text[32];
    std::snprintf(text, sizeof text, "behavior %d", i + 1);
    labels[last] = makeSharedText(text);
    if (inputCount < last + 1) inputCount = last + 1;
}

// The description is read by description/Humanoid.h; here its joints become the tables.
// A stem too long or a description without <humanoid> changes only the path; running out
// of memory part way leaves the tables as they were.
void Marionette::loadHumanoid(const char* path) {
    try {
        if (path == nullptr) {
            humanoidPath.reset();
            return;
        }
        const std::size_t pathLength = std::strlen(path);
        std::unique_ptr<char[]> pathCopy(new char[pathLength + 1]);
        std::memcpy(pathCopy.get(), path, pathLength + 1);
        // path may be the module's own text (a saved path being read back): read on from
        // the new copy, not from the text that the assignment releases.
        humanoidPath = std::move(pathCopy);
        path = humanoidPath.get();

        // The tables hold tableSize entries: joints past them are not loaded.
        const humanoid::Reading reading = humanoid::read(path, tableSize);
        if (!reading.found) return;

        // Written in one step that can't fail.
        inputCount = 0;
        freezePending = 1;
        for (const humanoid::Joint& joint : reading.joints) {
            const int i = inputCount;
            labels[i] = joint.label;
            axes[i] = joint.axis;
            swings[i] = joint.swing;
            defNames[i] = joint.defName;
            ++inputCount;
        }
        jointCount_ = inputCount;
    } catch (const std::bad_alloc&) {
        // The host's calls raise nothing; the tables are untouched until the last step.
    }
}
