// What every object of the control shares (the control, its browser, its nodes and
// event-ins): the one reference count and empty type information (Counted), the
// interface query, the dispatch helpers, the clock and the trace. Host thread only.
#pragma once

#include "platform/worldviewer/Link.h"
#include "platform/worldviewer/WorldViewer.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace worldviewer::detail {

// The words of the protocol every object here speaks.
using worldprocess::Reply;
using worldprocess::Status;
using worldprocess::readAnswer;
namespace message = worldprocess::message;

// The time set by the host's clock (worldviewer::setTime).
extern double clockTime;
// The worlds' own time while one is set (worldviewer::setWorldTime); otherwise the clock's.
extern std::optional<double> worldsTime;
double followedTime();
// Whether a trace sink is set; trace() says a line to it.
extern bool traceOn;
void trace(const std::string& line);
// A world process that stopped after its world was read is told of once, outside any
// picture (a message box in the middle of drawing a window would come back to it).
void reportStops();
std::string stoppedText(const Link& link);

HRESULT failWith(std::string* errorText, HRESULT code, std::string text);
// The one text argument of getNode, getEventIn and loadWorld.
HRESULT textArgument(const char* operation, const VARIANT* args, unsigned count,
                     std::string* value, std::string* errorText);
HRESULT unknownMember(DISPID id, std::string* errorText);
// A fresh object, handed over in result with the reference it was made with.
HRESULT answer(IDispatch* object, VARIANT* result);
HRESULT lookupName(const char* const* names, unsigned count, DISPID* ids,
                   std::initializer_list<std::pair<const char*, DISPID>> members);
// QueryInterface: the interface of the list whose id is iid (each given as the object's
// pointer of that interface), with a reference added.
struct Offered {
    const GUID* iid;
    IUnknown* as;
};
HRESULT offer(const GUID& iid, void** object, std::initializer_list<Offered> interfaces);

// IUnknown's count and IDispatch's empty type information, written once for every
// object here: Object is what the object does (its interfaces, QueryInterface included),
// Counted<Object> is what is made, with the one reference of its maker.
template <class Object>
class Counted final : public Object {
public:
    using Object::Object;
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(unsigned* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, void** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }

private:
    ~Counted() = default;
    std::uint32_t references_ = 1;
};

// A dispatch object with one method of one text argument (the browser's getNode, a
// node's getEventIn): its name and dispatch id, and what it does with the text.
class TextMethodObject : public IDispatch {
public:
    HRESULT QueryInterface(const GUID& iid, void** object) override;
    HRESULT GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) override;
    HRESULT Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
                   VARIANT* result, std::string* errorText) override;

protected:
    TextMethodObject(const char* method, DISPID id) : method_(method), id_(id) {}
    ~TextMethodObject() = default;
    virtual HRESULT call(const std::string& text, VARIANT* result, std::string* errorText) = 0;

private:
    const char* method_;
    DISPID id_;
};

// The node object of a node found in the world of link (Nodes.cpp), with one reference.
IDispatch* makeNode(std::shared_ptr<Link> link, std::uint32_t handle, std::string name);

}  // namespace worldviewer::detail
