/*
 * Hosts a world viewer control in a dialog and drives the loaded scene's joints and behaviours
 * through event-ins looked up by name. OnFileOpen loads the picked world into the control and,
 * while a module remains, has it load the same path before bindJoints and bindBehaviours store the
 * event-ins; setJointRotation and selectBehaviour then write to these. windowObjects owns what
 * make creates. An object leaves it through destroyAll, or through releaseIfUnused once no module,
 * file-open flow or window needs it, so a call that ends in releaseIfUnused may delete the object
 * it runs on.
 */
#include "viewer/Viewer.h"
#include "viewer/JointAngle.h"

#include "module/Marionette.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Input steps per radian: the floats nearest to 32768 / 1.57, / 3.14 and / 0.785.
const float defaultDivisor = std::bit_cast<float>(0x46A30EADu);
// Half the default, so a step turns twice as far: with the centre offset, value 0 gives -32768 /
// 10435.7, about -3.14 radians.
const float wideDivisor = std::bit_cast<float>(0x46230EADu);
// Twice the default, so a step turns half as far: with the centre offset, value 0 gives about
// -0.785 radians.
const float narrowDivisor = std::bit_cast<float>(0x47230EADu);
constexpr std::int32_t centreOffset = 32768;
// The offset is the value that gives angle zero. With this one and the default divisor, value
// 65535 gives 0 and value 0 gives about -3.14 radians; lowOffset mirrors it, from 0 up to about
// 3.14.
constexpr std::int32_t highOffset = 65535;
constexpr std::int32_t lowOffset = 0;

// Null text contains nothing, so callers may pass it. Case counts: an axis of "X" does not match
// 'x'.
bool contains(const char* text, char c) { return text && std::strchr(text, c) != nullptr; }

// Every window object the library made; released when the library shuts down. Made
// while the library loads (not on first use), so that it outlives whatever the host
// set up before loading it, and is still there when the toolkit shuts the library down.
std::vector<std::unique_ptr<CViewerDialog>> windowObjects;

// Takes the object out of a call's result: a call that succeeds always answers one.
IDispatch* dispatchResult(VARIANT result) {
    IDispatch* object = result.detachDispatch();
    if (!object) throw COleDispatchException("The viewer answered no object.", DISP_E_TYPEMISMATCH);
    return object;
}

}  // namespace

// ------------------------------------------------------------------ CWorldView

const CRuntimeClass CWorldView::classCWorldView{"CWorldView", &CWorldView::createObject};

CObject* CWorldView::createObject() { return new (std::nothrow) CWorldView; }

bool CWorldView::Create(const char* windowName, unsigned style, const CRect& rect, CWnd* parent,
                        int id) {
    return CreateControl(worldviewer::classId, windowName, style, rect, parent, id);
}

void CWorldView::loadWorld(const char* path) {
    SetProperty(worldviewer::dispidWorld, VARIANT(path));
}

IDispatch* CWorldView::getBrowser() {
    return dispatchResult(InvokeHelper(worldviewer::dispidGetBrowser, DISPATCH_METHOD, {}));
}

IDispatch* CWorldBrowser::getNode(const char* name) {
    return dispatchResult(InvokeHelper(worldviewer::dispidGetNode, DISPATCH_METHOD, {VARIANT(name)}));
}

IDispatch* CWorldNode::getEventIn(const char* name) {
    return dispatchResult(
        InvokeHelper(worldviewer::dispidGetEventIn, DISPATCH_METHOD, {VARIANT(name)}));
}

// ------------------------------------------------------------------ the window

CViewerDialog::CViewerDialog(CWnd* owner, Marionette* module) : module(module) {
    // Called in the body, when the members are initialised, because creating the window can
    // already run this class's OnInitDialog and OnSize.
    Create(templateId, owner);
}

CViewerDialog::~CViewerDialog() {
    // Set before DestroyWindow, which can lead to PostNcDestroy and from there to releaseIfUnused:
    // the flag stops that call from deleting the object a second time.
    releasing = true;
    releaseBehaviours();
    releaseJoints();
    DestroyWindow();
}

CViewerDialog* CViewerDialog::make(CWnd* owner, Marionette* module) {
    auto window = std::make_unique<CViewerDialog>(owner, module);
    CViewerDialog* made = window.get();
    windowObjects.push_back(std::move(window));
    return made;
}

void CViewerDialog::destroyAll() {
    // Out of the list first: a window destroyed with its owner must not find itself there.
    std::vector<std::unique_ptr<CViewerDialog>> all = std::move(windowObjects);
    // The objects die after this line, when the local vector goes out of scope; a releaseIfUnused
    // reached meanwhile searches an empty list.
    windowObjects.clear();
}

int CViewerDialog::objectCount() { return static_cast<int>(windowObjects.size()); }

// The count starts at 1 for the module given to the constructor, so one copy makes it 2 and two
// moduleDestroyed calls bring it to 0.
void CViewerDialog::moduleCopied() { ++users; }

void CViewerDialog::moduleDestroyed(const Marionette* gone) {
    if (module == gone) module = nullptr;
    if (users > 0) --users;
    releaseIfUnused();
}

// With no module to use it and no window, nothing can reach the object any more.
void CViewerDialog::releaseIfUnused() {
    // May delete this object, so callers make it their last step and touch no member afterwards.
    if (users > 0 || flows > 0 || releasing || GetSafeHwnd()) return;
    const auto found = std::find_if(windowObjects.begin(), windowObjects.end(),
                                    [this](const auto& object) { return object.get() == this; });
    // An object that did not come from make is not in the list, and its lifetime is left to
    // whoever holds it.
    if (found == windowObjects.end()) return;
    // Out of the list before it goes, so that what its destruction destroys finds the
    // list whole.
    std::unique_ptr<CViewerDialog> gone = std::move(*found);
    windowObjects.erase(found);
}

void CViewerDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, pathId, pathEdit);
    DDX_Control(dx, viewId, worldView);
    // pathText changes in this exchange alone; OnFileOpen writes to the edit control, not to the
    // string.
    DDX_Text(dx, pathId, pathText);
    DDX_Control(dx, openId, openButton);
}

bool CViewerDialog::OnInitDialog() {
    // The base call comes first: it runs the data exchange that attaches openButton, which
    // SetBitmap below needs.
    CDialog::OnInitDialog();
    if (!openImage.LoadBitmap(openImageId))
        MessageBox("Can't load bitmap!", AfxGetAppName(), MB_OK);
    openButton.SetBitmap(openImage);
    return true;
}

void CViewerDialog::OnSize(unsigned type, int width, int height) {
    CDialog::OnSize(type, width, height);
    // A size message can arrive before the data exchange has attached the controls.
    if (!openButton.GetSafeHwnd() || !pathEdit.GetSafeHwnd() || !worldView.GetSafeHwnd()) return;
    const unsigned keepOrder = SWP_NOZORDER | SWP_NOACTIVATE;
    openButton.SetWindowPos(nullptr, 2, 2, 22, 22, keepOrder);
    // Leaves a margin of 2 on the right: at width 400 the field is 372 wide and ends at 398. The
    // clamp keeps a window narrower than 28 from giving a negative width.
    pathEdit.SetWindowPos(nullptr, 26, 2, std::max(0, width - 28), 22, keepOrder);
    worldView.SetWindowPos(nullptr, 2, 26, std::max(0, width - 4), std::max(0, height - 28),
                           keepOrder);
}

bool CViewerDialog::OnNotify(int controlId, int code) {
    if (controlId == openId && code == BN_CLICKED) {
        OnFileOpen();
        return true;
    }
    if (controlId == pathId && code == EN_CHANGE) {
        OnPathChange();
        return true;
    }
    return CDialog::OnNotify(controlId, code);
}

void CViewerDialog::PostNcDestroy() {
    // The scene is gone with the control: nothing may be sent to it any more.
    releaseBehaviours();
    releaseJoints();
    releaseIfUnused();
}

void CViewerDialog::OnFileOpen() {
    // The module, and the window, may go while the file dialog is open: the object stays
    // until the flow has ended.
    struct Flow {
        CViewerDialog* window;
        explicit Flow(CViewerDialog* w) : window(w) { ++window->flows; }
        ~Flow() {
            --window->flows;
            window->releaseIfUnused();
        }
    } flow(this);
    // Declared after flow, so it is destroyed first: the dialog has this window as its parent, and
    // flow's destructor may delete the window object.
    CFileDialog dialog(true, "wrl", nullptr, OFN_FILEMUSTEXIST,
                       "VRML Files (*.wrl;*.wrz;*.gz)|*.wrl;*.wrz;*.gz", this);
    if (dialog.DoModal() != IDOK) return;
    const std::string path = dialog.GetPathName();
    pathEdit.SetWindowText(path.c_str());
    // If this throws, the module keeps what it had loaded and nothing is bound anew; flow still
    // ends on the way out.
    worldView.loadWorld(path.c_str());
    if (!module) return;  // the module that opened the window is gone
    module->loadHumanoid(path.c_str());
    bindJoints();
    bindBehaviours();
}

void CViewerDialog::OnPathChange() {}

// ------------------------------------------------------------------ joints

void CViewerDialog::releaseJoints() {
    joints.clear();
    boundJointCount = 0;
}

void CViewerDialog::bindJoints() {
    if (!module) return;
    // Fetched before the old bindings are dropped, so a throw here leaves them in place.
    CWorldBrowser browser(worldView.getBrowser());
    releaseJoints();
    const int count = module->jointCount();
    if (count <= 0) return;
    try {
        joints.resize(static_cast<std::size_t>(count));
        for (JointBinding& joint : joints) {
            // A joint whose swing says nothing keeps these values; without them the divisor would
            // be zero, and jointAngle divides by it.
            joint.divisor = defaultDivisor;
            joint.offset = centreOffset;
        }
    } catch (const std::bad_alloc&) {
        releaseJoints();
        return;
    }
    // Set only once the vector has its full size, since the accessors check indexes against this
    // count. It counts the module's joints, including those that get no event-in below.
    boundJointCount = count;

    for (int i = 0; i < count; ++i) {
        JointBinding& joint = joints[static_cast<std::size_t>(i)];
        const char* axis = module->axis(i);
        // A missing axis means x, and the first match in the order x, y, z wins, so "zy" turns
        // about y. Text with none of the three leaves the axis at zero.
        if (!axis || contains(axis, 'x'))
            joint.axis[0] = 1.0f;
        else if (contains(axis, 'y'))
            joint.axis[1] = 1.0f;
        else if (contains(axis, 'z'))
            joint.axis[2] = 1.0f;

        // The signs move the zero point and keep the default divisor; '*' and '.' are looked at
        // only when neither sign is present. So "+*" gives highOffset with the default divisor.
        if (const char* swing = module->swing(i)) {
            const bool plus = contains(swing, '+');
            const bool minus = contains(swing, '-');
            if (plus && minus)
                joint.offset = centreOffset;
            else if (plus)
                joint.offset = highOffset;
            else if (minus)
                joint.offset = lowOffset;
            else if (contains(swing, '*'))
                joint.divisor = wideDivisor;
            else if (contains(swing, '.'))
                joint.divisor = narrowDivisor;
        }

        // A node or event-in the world lacks ends the pass; what is bound stays bound.
        try {
            CWorldNode node(browser.getNode(module->defName(i)));
            ComRef<IDispatch> eventIn(node.getEventIn(jointEventIn));
            void* typed = nullptr;
            // An event-in of another type leaves this joint unbound, and the pass goes on to the
            // next.
            if (SUCCEEDED(eventIn->QueryInterface(IID_SFRotationEventIn, &typed)) && typed)
                joint.eventIn = ComRef<SFRotationEventIn>(static_cast<SFRotationEventIn*>(typed));
        } catch (const CException&) {
            break;
        }
    }
}

void CViewerDialog::setJointRotation(int i, int value) {
    if (i < 0 || i >= boundJointCount) return;
    const JointBinding& joint = joints[static_cast<std::size_t>(i)];
    if (!joint.eventIn) return;
    // For example, value 49152 with the centre offset and default divisor gives 16384 / 20871.3,
    // about 0.785 radians.
    joint.eventIn->setValue(joint.axis[0], joint.axis[1], joint.axis[2],
                            marionette::jointAngle(value, joint.offset, joint.divisor));
}

bool CViewerDialog::jointBound(int i) const {
    return i >= 0 && i < boundJointCount && joints[static_cast<std::size_t>(i)].eventIn;
}

float CViewerDialog::jointAxis(int i, int component) const {
    if (i < 0 || i >= boundJointCount || component < 0 || component > 2) return 0;
    return joints[static_cast<std::size_t>(i)].axis[component];
}

// Zero means there is no such joint, as the divisors bindJoints assigns are all nonzero.
float CViewerDialog::jointDivisor(int i) const {
    return i >= 0 && i < boundJointCount ? joints[static_cast<std::size_t>(i)].divisor : 0;
}

// Zero is ambiguous here: it is also lowOffset, the offset of a joint that swings by '+' or '-'
// alone in the latter case.
int CViewerDialog::jointOffset(int i) const {
    return i >= 0 && i < boundJointCount ? joints[static_cast<std::size_t>(i)].offset : 0;
}

// ------------------------------------------------------------------ behaviours

void CViewerDialog::releaseBehaviours() {
    // Leaves behaviourActive as it was, so a flag can be set where no event-in remains; the loops
    // that switch behaviours off check for that.
    for (auto& eventIn : behaviourEventIns) eventIn.reset();
}

void CViewerDialog::bindBehaviours() {
    if (!module) return;
    CWorldBrowser browser(worldView.getBrowser());
    releaseBehaviours();
    for (int i = 0; i < behaviourCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%d", behaviourNodePrefix, i);
        try {
            CWorldNode node(browser.getNode(name));
            ComRef<IDispatch> eventIn(node.getEventIn(behaviourEventIn));
            void* typed = nullptr;
            // A node whose event-in has another type is skipped and gets no port, while later
            // numbers are still tried.
            if (FAILED(eventIn->QueryInterface(IID_SFBoolEventIn, &typed)) || !typed) continue;
            behaviourEventIns[i] = ComRef<SFBoolEventIn>(static_cast<SFBoolEventIn*>(typed));
        } catch (const CException&) {
            break;  // the first behaviour the world lacks ends the pass
        }
        module->addBehaviourPort(i);
    }
}

// k counts from 1, with 0 for none: k = 3 switches on hb_behavior_2. The others go off first, so
// two are not left on together. A k outside 0 to behaviourCount switches off whatever is on and
// starts nothing.
void CViewerDialog::selectBehaviour(int k) {
    if (k == 0) {
        freezeBehaviours();
        return;
    }
    for (int j = 0; j < behaviourCount; ++j) {
        if (j == k - 1 || !behaviourActive[j]) continue;
        behaviourActive[j] = 0;
        if (behaviourEventIns[j]) behaviourEventIns[j]->setValue(0);
    }
    if (k >= 1 && k <= behaviourCount && behaviourEventIns[k - 1]) {
        behaviourEventIns[k - 1]->setValue(1);
        behaviourActive[k - 1] = 1;
    }
}

void CViewerDialog::freezeBehaviours() {
    for (int j = 0; j < behaviourCount; ++j) {
        // Only behaviours marked on are sent a 0, so a repeated freeze sends nothing.
        if (!behaviourActive[j]) continue;
        behaviourActive[j] = 0;
        if (behaviourEventIns[j]) behaviourEventIns[j]->setValue(0);
    }
}

bool CViewerDialog::behaviourBound(int i) const {
    return i >= 0 && i < behaviourCount && behaviourEventIns[i];
}

bool CViewerDialog::behaviourOn(int i) const {
    return i >= 0 && i < behaviourCount && behaviourActive[i];
}
