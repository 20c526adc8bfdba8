// The control hosted by the window toolkit: made through the toolkit's registry of
// control classes, called through the toolkit's dispatch wrappers.
#include "Client.h"

using namespace wvtest;

namespace {

// Hosts the control as a child of a real top-level window. host() creates it from a state record
// and has to succeed before anything else is called on view; image() then asks the created control
// for its picture interface.
class Hosting : public ::testing::Test {
protected:
    void SetUp() override {
        AfxEnableControlContainer();
        ASSERT_TRUE(top.CreateTopLevel("3D Viewer", CRect(0, 0, 400, 300)));
    }
    bool host(const std::vector<std::uint8_t>& record, const CRect& rect = CRect(0, 0, 120, 90)) {
        // An empty record goes in as a null pointer, because data() of an empty vector need not be
        // null.
        return view.CreateControl(worldviewer::classId, "", 0, rect, &top, 1000,
                                  record.empty() ? nullptr : record.data(), record.size());
    }
    IWorldImage* image() {
        // The reference stays in image_, so the raw pointer handed out remains usable until the
        // next image() call replaces it.
        image_ = query<IWorldImage>(view.GetControlUnknown(), IID_IWorldImage);
        return image_.get();
    }

    // Declared before view because members are destroyed in reverse order: the parent window has
    // to outlive its child.
    CWnd top;
    CWnd view;

private:
    Ref<IWorldImage> image_;
};

TEST_F(Hosting, TheToolkitMakesTheControlAndCallsIt) {
    worldviewer::State state;
    state.background[0] = 1.0f;
    ASSERT_TRUE(host(worldviewer::encodeState(state)));
    ASSERT_NE(view.GetControlUnknown(), nullptr);

    view.SetProperty(worldviewer::dispidWorld, VARIANT(world("figure.wrl")));
    // InvokeHelper's result is a temporary that ends with this statement, so its dispatch pointer
    // is detached for the driver to hold.
    COleDispatchDriver browser(
        view.InvokeHelper(worldviewer::dispidGetBrowser, DISPATCH_METHOD, {}).detachDispatch());
    COleDispatchDriver hip(
        browser.InvokeHelper(worldviewer::dispidGetNode, DISPATCH_METHOD, {VARIANT("hip")})
            .detachDispatch());
    COleDispatchDriver eventIn(
        hip.InvokeHelper(worldviewer::dispidGetEventIn, DISPATCH_METHOD, {VARIANT("set_rotation")})
            .detachDispatch());
    // From here the call is typed instead of late bound; FieldText then reads the value back by a
    // different route.
    auto rotation = query<SFRotationEventIn>(eventIn.m_lpDispatch, IID_SFRotationEventIn);
    ASSERT_TRUE(rotation);
    rotation->setValue(0, 1, 0, 0.5f);
    std::string text;
    ASSERT_EQ(image()->FieldText("hip", "rotation", &text), S_OK);
    expectRotation(text, 0, 1, 0, 0.5f);

    // A picture without a size has the size of the control's window.
    std::vector<std::uint8_t> rgba;
    ASSERT_EQ(image()->Render(0, 0, &rgba), S_OK);
    // Measured instead of assuming host()'s 120 x 90, since a client area can be smaller than its
    // window.
    CRect client;
    view.GetClientRect(&client);
    EXPECT_EQ(rgba.size(), std::size_t(client.Width()) * client.Height() * 4);
}

TEST_F(Hosting, FailuresArriveAsTheToolkitsException) {
    ASSERT_TRUE(host({}));
    const std::string missing = world("missing.wrl");
    try {
        view.SetProperty(worldviewer::dispidWorld, VARIANT(missing));
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.m_scError, DISP_E_EXCEPTION);
        EXPECT_EQ(e.text(), "Can't load world '" + missing + "': No such file or directory");
    }
    // The same control has to load another world after the failed one.
    view.SetProperty(worldviewer::dispidWorld, VARIANT(world("second.wrl")));
    COleDispatchDriver browser(
        view.InvokeHelper(worldviewer::dispidGetBrowser, DISPATCH_METHOD, {}).detachDispatch());
    // The name found in figure.wrl has to fail here, this time from a method call and not a
    // property.
    EXPECT_THROW(browser.InvokeHelper(worldviewer::dispidGetNode, DISPATCH_METHOD, {VARIANT("hip")}),
                 COleDispatchException);
}

TEST_F(Hosting, ARecordThatIsNotOursStillMakesTheControl) {
    // The right length but without the leading "WVS1": creation has to succeed all the same.
    ASSERT_TRUE(host(std::vector<std::uint8_t>(worldviewer::stateRecordSize, 0)));
    std::vector<std::uint8_t> rgba;
    ASSERT_EQ(image()->Render(2, 2, &rgba), S_OK);
    EXPECT_EQ(rgba[0], 0);  // the default background, black
}

}  // namespace
