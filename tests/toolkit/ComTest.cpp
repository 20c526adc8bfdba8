// Component objects: ids, automation values and their references, dispatch calls and
// their failures, the control registry and the run-time class list.
#include "platform/toolkit/Afx.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A dispatch object that counts its references and records its calls.
class Recorder final : public IDispatch {
public:
    // Answers to the two interfaces it has. The pointer handed out carries a reference, which the
    // caller must release; for any other id the output is left alone.
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (!(iid == IID_IUnknown || iid == IID_IDispatch)) return E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs; }
    // Only counts and does not delete at zero, so a test can read refs after the last user is
    // gone.
    std::uint32_t Release() override { return --refs; }  // lives on the test's stack
    HRESULT GetTypeInfoCount(unsigned* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const char* const*, unsigned, DISPID*) override { return E_NOTIMPL; }
    // Records the call first, then answers as the test has set it. The text is given only with a
    // failure and the result only with a success. The result is the number of arguments, which
    // lets a test see that it came from this call.
    HRESULT Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
                   VARIANT* result, std::string* errorText) override {
        lastId = id;
        lastFlags = flags;
        // Copied, because the array belongs to the caller and may be gone when the test looks at
        // it.
        lastArgs.assign(args, args + count);
        if (FAILED(answer) && errorText) *errorText = answerText;
        if (SUCCEEDED(answer) && result) *result = VARIANT(static_cast<int>(count));
        return answer;
    }

    // Starts at 1 for the test's own reference. A test that ends with 1 again has shown that its
    // references were balanced.
    std::uint32_t refs = 1;
    DISPID lastId = 0;
    std::uint16_t lastFlags = 0;
    std::vector<VARIANT> lastArgs;
    HRESULT answer = S_OK;
    std::string answerText;
};

TEST(Guid, ParsesAndPrintsTheBracedForm) {
    // Starts as false, so the assertion shows that parse set it.
    bool ok = false;
    const GUID g = GUID::parse("{b4d99696-acb2-11d1-A635-00609753e802}", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(g.data1, 0xB4D99696u);
    EXPECT_EQ(g.data2, 0xACB2);
    EXPECT_EQ(g.data3, 0x11D1);
    // The last two groups fill data4 together: A6 is the first byte of "A635" and 02 the last byte
    // of "00609753E802".
    EXPECT_EQ(g.data4[0], 0xA6);
    EXPECT_EQ(g.data4[7], 0x02);
    // Letters of either case are read, and capitals are printed.
    EXPECT_EQ(g.text(), "{B4D99696-ACB2-11D1-A635-00609753E802}");
    EXPECT_EQ(GUID::parse(g.text().c_str()), g);
    EXPECT_EQ(IID_IDispatch.text(), "{00020400-0000-0000-C000-000000000046}");
}

TEST(Guid, RefusesAnythingElse) {
    const char* bad[] = {
        "B4D99696-ACB2-11D1-A635-00609753E802",     // no braces
        "{B4D99696-ACB2-11D1-A635-00609753E80}",    // a digit short
        "{B4D99696-ACB2-11D1-A635-00609753E8022}",  // a digit over
        "{B4D9969G-ACB2-11D1-A635-00609753E802}",   // not hex
        "{B4D99696-ACB211D1--A635-00609753E802}",   // dash misplaced
        "{B4D99696-ACB2-11D1-A635-00609753E802}x",  // trailing text
        "{ 4D99696-ACB2-11D1-A635-00609753E802}",   // space
        "",
    };
    for (const char* text : bad) {
        // Starts as true, so a refusal has to write the flag. The id returned with it must be all
        // zeros and not the part read so far.
        bool ok = true;
        const GUID g = GUID::parse(text, &ok);
        EXPECT_FALSE(ok) << text;
        EXPECT_EQ(g, GUID{}) << text;
    }
    bool ok = true;
    GUID::parse(nullptr, &ok);
    EXPECT_FALSE(ok);
}

TEST(Variant, DispatchReferencesFollowCopiesAndEnds) {
    Recorder a, b;
    {
        VARIANT va(static_cast<IDispatch*>(&a));
        EXPECT_EQ(a.refs, 2u);
        VARIANT copy(va);
        EXPECT_EQ(a.refs, 3u);
        VARIANT vb(static_cast<IDispatch*>(&b));
        // Assignment releases the old object and adds a reference to the new one: a goes from 3 to
        // 2, b from 2 to 3.
        copy = vb;  // drops a, takes b
        EXPECT_EQ(a.refs, 2u);
        EXPECT_EQ(b.refs, 3u);
        VARIANT& same = copy;
        // Assigned through a second name for the same value. The count must stay at 3; a release
        // without a matching AddRef would show here.
        copy = same;
        EXPECT_EQ(b.refs, 3u);
        copy = VARIANT(7);
        EXPECT_EQ(b.refs, 2u);
        EXPECT_EQ(copy.type(), VARIANT::Type::int32);
        EXPECT_EQ(copy.dispatchValue(), nullptr);
        // Detaching hands the reference over without releasing it, so a stays at 2. va is empty
        // afterwards and releases nothing at the end of the scope, which leaves the Release below
        // to the test.
        IDispatch* taken = va.detachDispatch();
        EXPECT_EQ(taken, &a);
        EXPECT_EQ(va.type(), VARIANT::Type::empty);
        EXPECT_EQ(a.refs, 2u);  // the reference moved to us
        taken->Release();
    }
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(b.refs, 1u);
}

TEST(Variant, KeepsEachKindOfValue) {
    EXPECT_EQ(VARIANT(true).type(), VARIANT::Type::boolean);
    EXPECT_TRUE(VARIANT(true).boolValue());
    EXPECT_EQ(VARIANT(-3).intValue(), -3);
    // 1.5 and 2.25 are exact in binary, so they can be compared with plain equality.
    EXPECT_EQ(VARIANT(1.5f).floatValue(), 1.5f);
    EXPECT_EQ(VARIANT(2.25).doubleValue(), 2.25);
    EXPECT_EQ(VARIANT("path/w.wrl").stringValue(), "path/w.wrl");
    // A null text becomes an empty string, so stringValue can be used without a check.
    EXPECT_EQ(VARIANT(static_cast<const char*>(nullptr)).stringValue(), "");
    EXPECT_EQ(VARIANT(std::string("x")).type(), VARIANT::Type::string);
    EXPECT_EQ(VARIANT().type(), VARIANT::Type::empty);
}

TEST(DispatchDriver, CallsWithArgumentsInOrderAndAnswersTheResult) {
    Recorder r;
    // The reference the driver takes over: it adds none of its own and releases this one when it
    // ends, from 2 back to 1.
    r.AddRef();
    {
        COleDispatchDriver driver(&r);
        const VARIANT result = driver.InvokeHelper(124, DISPATCH_METHOD, {VARIANT("Hips"), VARIANT(3)});
        EXPECT_EQ(r.lastId, 124);
        EXPECT_EQ(r.lastFlags, DISPATCH_METHOD);
        ASSERT_EQ(r.lastArgs.size(), 2u);
        EXPECT_EQ(r.lastArgs[0].stringValue(), "Hips");
        EXPECT_EQ(r.lastArgs[1].intValue(), 3);
        EXPECT_EQ(result.intValue(), 2);
    }
    EXPECT_EQ(r.refs, 1u);  // released when the wrapper ended
    {
        // With false the driver doesn't own a reference, so its end leaves the count alone.
        COleDispatchDriver borrowed(&r, false);
    }
    EXPECT_EQ(r.refs, 1u);
}

TEST(DispatchDriver, FailureRaisesTheCalleesText) {
    Recorder r;
    // Borrowed, so the recorder's own reference is not released when the driver ends.
    COleDispatchDriver driver(&r, false);
    r.answer = DISP_E_EXCEPTION;
    r.answerText = "Node \"Hips\" not found";
    try {
        driver.InvokeHelper(124, DISPATCH_METHOD, {VARIANT("Hips")});
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.text(), "Node \"Hips\" not found");
        EXPECT_EQ(e.m_scError, DISP_E_EXCEPTION);
    }
    // Without a text of the callee's, the failure is still described.
    r.answerText.clear();
    r.answer = DISP_E_MEMBERNOTFOUND;
    try {
        driver.InvokeHelper(5, DISPATCH_PROPERTYPUT, {VARIANT(1)});
        FAIL() << "no exception";
    } catch (const CException& e) {
        // Caught through the base class, and the text still comes: with none from the callee it is
        // made from the error code.
        EXPECT_EQ(e.text(), "Member not found.");
    }
    // S_FALSE is a success.
    r.answer = S_FALSE;
    EXPECT_NO_THROW(driver.InvokeHelper(5, DISPATCH_METHOD, {}));
    COleDispatchDriver empty;
    // A driver with no object raises the same kind of exception as a failed call, so callers need
    // one handler for both.
    EXPECT_THROW(empty.InvokeHelper(1, DISPATCH_METHOD, {}), COleDispatchException);
}

TEST(DispatchDriver, AttachReleasesWhatItHeld) {
    Recorder a, b;
    a.AddRef();
    b.AddRef();
    COleDispatchDriver driver(&a);
    // a loses the reference the driver held, from 2 to 1. b gets none added: the driver takes over
    // the one made above, and DetachDispatch gives it back, which is why b is still at 2 and is
    // released by hand.
    driver.AttachDispatch(&b);
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(driver.DetachDispatch(), &b);
    EXPECT_EQ(b.refs, 2u);
    b.Release();
    EXPECT_EQ(driver.m_lpDispatch, nullptr);
}

// A factory that makes nothing. The registry is asked only to register and unregister here, so it
// just has to be a valid pointer.
IUnknown* noControl() { return nullptr; }

TEST(ControlRegistry, OneFactoryPerClass) {
    const GUID clsid = GUID::parse("{11111111-2222-3333-4444-555555555555}");
    // A null factory is refused and does not take up the id, as the next line registers it with
    // success. A second factory is refused until the first is unregistered. The last call leaves
    // the registry as the test found it.
    EXPECT_FALSE(AfxRegisterControlClass(clsid, nullptr));
    EXPECT_TRUE(AfxRegisterControlClass(clsid, noControl));
    EXPECT_FALSE(AfxRegisterControlClass(clsid, noControl));
    AfxUnregisterControlClass(clsid);
    EXPECT_TRUE(AfxRegisterControlClass(clsid, noControl));
    AfxUnregisterControlClass(clsid);
}

class Widget : public CObject {};
// The object is the caller's to delete; the test below puts it into a unique_ptr.
CObject* makeWidget() { return new Widget; }

TEST(RuntimeClassList, EntriesComeAndGoWithTheirScope) {
    // Static, so the class records outlive the list entries that refer to them.
    static const CRuntimeClass widgetClass{"TestWidget", makeWidget};
    static const CRuntimeClass abstractClass{"TestAbstract", nullptr};
    EXPECT_EQ(CRuntimeClass::FromName("TestWidget"), nullptr);
    {
        AfxClassListEntry entry(widgetClass);
        AfxClassListEntry abstractEntry(abstractClass);
        ASSERT_EQ(CRuntimeClass::FromName("TestWidget"), &widgetClass);
        std::unique_ptr<CObject> made(CRuntimeClass::FromName("TestWidget")->CreateObject());
        EXPECT_NE(dynamic_cast<Widget*>(made.get()), nullptr);
        // A class without a factory can be found by name, but creating an object of it gives null.
        EXPECT_EQ(CRuntimeClass::FromName("TestAbstract")->CreateObject(), nullptr);
        // Names are matched with their case, and a null name finds nothing.
        EXPECT_EQ(CRuntimeClass::FromName("testwidget"), nullptr);
        EXPECT_EQ(CRuntimeClass::FromName(nullptr), nullptr);
    }
    // The entries took themselves off the list at the end of their scope, so the name is unknown
    // again.
    EXPECT_EQ(CRuntimeClass::FromName("TestWidget"), nullptr);
}

TEST(Exceptions, CarryTheirTexts) {
    EXPECT_EQ(CException().text(), "An unknown error has occurred.");
    EXPECT_EQ(CMemoryException().text(), "Out of memory.");
    const COleDispatchException e("bad call", E_FAIL);
    // Read through the base class, as a handler for CException would see it; the text given to the
    // derived exception must not be lost.
    const CException& base = e;
    EXPECT_EQ(base.text(), "bad call");
}

}  // namespace
