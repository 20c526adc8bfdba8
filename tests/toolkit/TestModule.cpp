// A small module library for the toolkit's tests: an application object, a resource
// table, a hosted control class that can be told to refuse creation, and a dialog
// class of its own.
#include "tests/toolkit/TestModule.h"

#include <cstring>
#include <list>
#include <memory>

namespace {

// Test plumbing first, so that it outlives everything below.
TestHooks hooks;

// The log belongs to the test and is null until the fixture sets it. Destructors still write to it
// during unloading, so the vector must outlive dlclose.
void note(const std::string& event) {
    if (hooks.events) hooks.events->push_back(event);
}

// Built while the library loads, but InitInstance waits for an explicit start. Its destructor can
// still call note, because hooks is defined above it and statics of one source file are destroyed
// in reverse order.
class TestApp : public CWinApp {
public:
    ~TestApp() override { note("~TestApp"); }
    bool InitInstance() override {
        note("InitInstance");
        AfxEnableControlContainer();
        return CWinApp::InitInstance();
    }
    int ExitInstance() override {
        note("ExitInstance");
        return CWinApp::ExitInstance();
    }
};

// The first of the library's own static objects, so the last destroyed.
TestApp theApp;

// ---- resources: fixture files embedded by the build, plus the ones a test sets.

#include "tests/toolkit/fixtures_embedded.inc"

// Initial data of dialog 129: control 1000 gets the 6 bytes "state!".
const unsigned char probeInit[] = {0xE8, 0x03, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00,
                                   's',  't',  'a',  't',  'e',  '!',  0x00, 0x00};

constexpr std::size_t tableSize = 64;
// Five slots are filled here; the other 59 start with a null type, which marks a free slot that
// tkTestSetResource may take.
AfxResource entries[tableSize] = {
    {"DIALOG", 129, fixture_probe_dlg, sizeof fixture_probe_dlg},
    {"DLGINIT", 129, probeInit, sizeof probeInit},
    {"DIALOG", 140, fixture_plain_dlg, sizeof fixture_plain_dlg},
    {"BITMAP", 131, fixture_folder17x15_4bit_bmp, sizeof fixture_folder17x15_4bit_bmp},
    {"BITMAP", 132, fixture_rgb5x3_24bit_bmp, sizeof fixture_rgb5x3_24bit_bmp},
};
// The table keeps raw pointers into these lists. A list never moves its elements when it grows,
// and replaced data is kept rather than freed, so earlier pointers stay valid until the library is
// unloaded.
std::list<std::vector<unsigned char>> scratch;  // data of resources set by tests
std::list<std::string> scratchTypes;

// Types are compared by content, not by address, and the null check keeps strcmp away from free
// slots. The type passed in must not be null.
AfxResource* findEntry(const char* type, int id) {
    for (auto& e : entries)
        if (e.type && std::strcmp(e.type, type) == 0 && e.id == id) return &e;
    return nullptr;
}

// ---- the fake control

class ChildObject final : public IDispatch {
public:
    ChildObject() { ++hooks.controlsAlive; }
    ~ChildObject() { --hooks.controlsAlive; }
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (!(iid == IID_IUnknown || iid == IID_IDispatch)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        // The count is copied to a local because refs_ no longer exists once the object has
        // deleted itself.
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(unsigned* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const char* const*, unsigned, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, std::uint16_t, const VARIANT*, unsigned, VARIANT*, std::string*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::uint32_t refs_ = 1;
};

// Two interfaces on one object with one reference count. IUnknown is answered through the
// IDispatch base, the same route makeControl takes, so a caller comparing identities gets equal
// pointers.
class FakeControl final : public IDispatch, public IAfxControl {
public:
    FakeControl() { ++hooks.controlsAlive; }
    ~FakeControl() { --hooks.controlsAlive; }

    HRESULT QueryInterface(const GUID& iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch)
            *object = static_cast<IDispatch*>(this);
        else if (iid == IID_IAfxControl && hooks.mode != TestControlMode::noSite)
            *object = static_cast<IAfxControl*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetTypeInfoCount(unsigned* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const char* const*, unsigned, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
                   VARIANT* result, std::string* errorText) override {
        switch (id) {
            case DISPID_TEXT:
                if (flags != DISPATCH_PROPERTYPUT || count != 1) return DISP_E_BADPARAMCOUNT;
                if (args[0].type() != VARIANT::Type::string) return DISP_E_TYPEMISMATCH;
                hooks.lastText = args[0].stringValue();
                return S_OK;
            case DISPID_CHILD: {
                // The child starts with a count of 1, the VARIANT raises it to 2, and the Release
                // below brings it back to 1, leaving the caller's result as sole owner.
                IDispatch* child = new ChildObject;
                *result = VARIANT(child);  // the VARIANT takes its own reference
                child->Release();
                return S_OK;
            }
            case DISPID_FAIL:
                if (errorText) *errorText = "no such node \"x\"";
                return DISP_E_EXCEPTION;
            case DISPID_ADD:
                if (count != 2) return DISP_E_BADPARAMCOUNT;
                *result = VARIANT(args[0].intValue() + args[1].intValue());
                return S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

    HRESULT InitState(const std::uint8_t* data, std::size_t size) override {
        if (hooks.mode == TestControlMode::initStateFails) return E_FAIL;
        hooks.stateWasNull = data == nullptr;
        // With null data the range is empty whatever size says; stateWasNull tells that case from
        // a real record of zero bytes.
        hooks.state.assign(data, data + (data ? size : 0));
        return S_OK;
    }
    HRESULT SetExtent(int width, int height) override {
        hooks.extentWidth = width;
        hooks.extentHeight = height;
        return S_OK;
    }
    HRESULT Close() override {
        ++hooks.closes;
        return S_OK;
    }

private:
    std::uint32_t refs_ = 1;
};

IUnknown* makeControl() {
    if (hooks.mode == TestControlMode::factoryFails) return nullptr;
    return static_cast<IDispatch*>(new FakeControl);
}

// Defined after theApp, so destroyed before it. The registration refers to makeControl, which lies
// in this library, so it has to go before the code is unmapped.
struct Registration {
    Registration() { AfxRegisterControlClass(CLSID_TestControl, makeControl); }
    ~Registration() {
        AfxUnregisterControlClass(CLSID_TestControl);
        note("~Registration");
    }
} registration;

// ---- a dialog class of the library

class LibraryDialog : public CDialog {
public:
    // Frees the object along with its window, so the dialog must come from new and nothing may
    // touch it afterwards.
    void PostNcDestroy() override {
        note("PostNcDestroy");
        delete this;
    }
};

}  // namespace

// Without braces, extern "C" also counts as extern, which gives this const object external
// linkage. It spans the full array, free slots included, so resources added later fall within the
// size.
extern "C" __attribute__((visibility("default"))) const AfxResourceTable afxResources{entries,
                                                                                      tableSize};

extern "C" {

TestHooks* tkTestHooks() { return &hooks; }

// The lookup comes before the search for a free slot, so a type and id pair occupies one slot at
// most. Setting DIALOG 129 overwrites the first slot; the first new pair, say BITMAP 200, takes
// the sixth. With the table full the call changes no entry.
void tkTestSetResource(const char* type, int id, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    scratch.emplace_back(bytes, bytes + size);
    scratchTypes.emplace_back(type);
    AfxResource* entry = findEntry(type, id);
    if (!entry)
        for (auto& e : entries)
            if (!e.type) {
                entry = &e;
                break;
            }
    if (!entry) return;
    *entry = AfxResource{scratchTypes.back().c_str(), id, scratch.back().data(),
                         scratch.back().size()};
}

void tkTestRemoveResource(const char* type, int id) {
    if (AfxResource* entry = findEntry(type, id)) *entry = AfxResource{nullptr, 0, nullptr, 0};
}

// On success the dialog owns itself: PostNcDestroy deletes it with its window, so the caller must
// not.
CDialog* tkTestOpenDialog(int templateId, CWnd* owner) {
    auto* dialog = new LibraryDialog;
    if (!dialog->Create(templateId, owner)) {
        delete dialog;
        return nullptr;
    }
    return dialog;
}

}  // extern "C"
