// The browser object of a control: names are looked up in the world loaded now, whenever
// the browser was obtained.
#include "platform/worldviewer/Control.h"

namespace worldviewer::detail {

namespace {

class Browser : public TextMethodObject {
public:
    explicit Browser(Counted<Control>* control) : TextMethodObject("getNode", dispidGetNode), control_(control) {
        control_->AddRef();
    }

protected:
    ~Browser() { control_->Release(); }

private:
    HRESULT call(const std::string& name, VARIANT* result, std::string* errorText) override {
        const auto& link = control_->link();
        if (!link) return failWith(errorText, DISP_E_EXCEPTION, "No world is loaded (node '" + name + "')");
        Reply reply;
        if (!link->request(message::GetNode{name}, &reply))
            return failWith(errorText, DISP_E_EXCEPTION, stoppedText(*link));
        message::Handle found;
        if (reply.status != Status::ok || !readAnswer(reply, &found))
            return failWith(errorText, DISP_E_EXCEPTION,
                            "No node named '" + name + "' in world '" + control_->path() + "'");
        return answer(makeNode(link, found.handle, name), result);
    }

    Counted<Control>* control_;  // one reference held
};

}  // namespace

IDispatch* makeBrowser(Counted<Control>* control) { return new Counted<Browser>(control); }

}  // namespace worldviewer::detail
