/*
 * Describes a module's inputs in three forms: JSON for programs, a line of text for each input,
 * and a drawing of its face as SVG. portsJson and printPorts both ask the inspector for the
 * module's state and joints, and treat a missing inspector, or a module it gives no state for, as
 * having no joints. networkJson gathers portsJson's results for a session, leaving out the host's
 * own modules. drawFace works from the module alone but lays it out anew, so the module's position
 * and size are different after the call.
 */
#include "host/core/Host.h"

#include "platform/files/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

// A text as it stands, in double quotes with the escapes of a C string; none as none.
std::string quoted(const char* text) {
    // A null text gives the bare word none while an empty one gives "", so a missing label and an
    // empty label stay apart in the listing.
    if (!text) return "none";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        // Read as unsigned: where plain char is signed, bytes from 0x80 up would be negative and
        // fall under c < 0x20 below. As it is they pass through unescaped.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// JSON holds UTF-8: the one policy for texts that aren't (platform/files/Utf8.h).
nlohmann::json jsonText(const char* text) {
    // Null becomes JSON null and not an empty string, so a reader can tell an input without a
    // label from one with an empty label.
    if (!text) return nullptr;
    return utf8::withStrayBytesAsCharacters(text);
}

const char* sideName(int face) {
    switch (face) {
        case 0: return "left";
        case 1: return "top";
        case 2: return "right";
        default: return "bottom";
    }
}

}  // namespace

// Joints take the first inputs: with a jointCount of 2 and an inputCount of 5, entries 0 and 1 can
// carry defName, axis and swing, and entries 2 to 4 have null there.
nlohmann::json portsJson(JModuleObj& module, const MarionetteInspector* inspector) {
    MarionetteState state{};
    const bool marionette = inspector && inspector->state(&module, &state);
    const int joints = marionette ? state.jointCount : 0;
    nlohmann::json inputs = nlohmann::json::array();
    for (int n = 0; n < module.inputCount; ++n) {
        const JString tag = module.inputTag(n);
        MarionetteJoint joint{};
        // The order of the tests matters: marionette is true only with an inspector, so the call
        // through the pointer is not reached without one.
        const bool isJoint = marionette && n < joints && inspector->joint(&module, n, &joint);
        inputs.push_back({{"index", n},
                          {"side", sideName(module.inputFace(n))},
                          {"label", jsonText(tag)},
                          {"defName", jsonText(isJoint ? joint.defName : nullptr)},
                          {"axis", jsonText(isJoint ? joint.axis : nullptr)},
                          {"swing", jsonText(isJoint ? joint.swing : nullptr)}});
    }
    return {{"inputCount", module.inputCount}, {"jointCount", joints}, {"inputs", inputs}};
}

// A null module gives false, since dynamic_cast of a null pointer is null. A new kind of module
// that the host adds for itself has to be listed here, or networkJson will report it as the
// user's.
bool isHostModule(const JModuleObj* module) {
    return dynamic_cast<const JValueSource*>(module) || dynamic_cast<const JPoseBook*>(module) ||
           dynamic_cast<const JTouchSet*>(module) || dynamic_cast<const JControlMap*>(module) ||
           dynamic_cast<const JCameraPlace*>(module);
}

nlohmann::json networkJson(HostSession& session) {
    nlohmann::json modules = nlohmann::json::array();
    for (const std::string& name : session.network().moduleNames()) {
        // The host's own value sources, made as values are sent, are not the user's modules.
        JModuleObj& module = session.module(name);
        if (isHostModule(&module)) continue;
        nlohmann::json entry = portsJson(module, session.inspector());
        entry["name"] = jsonText(name.c_str());
        modules.push_back(std::move(entry));
    }
    return {{"modules", modules}};
}

// The text form puts the same fields as portsJson in a fixed order: index, side, label, defName,
// axis, swing. Fields that don't apply are printed as none, so the columns keep their places.
void printPorts(JModuleObj& module, const MarionetteInspector* inspector, std::ostream& out,
                bool json) {
    if (json) {
        out << portsJson(module, inspector).dump(2) << '\n';
        return;
    }
    MarionetteState state{};
    const bool marionette = inspector && inspector->state(&module, &state);
    const int joints = marionette ? state.jointCount : 0;
    for (int n = 0; n < module.inputCount; ++n) {
        const JString tag = module.inputTag(n);
        MarionetteJoint joint{};
        const bool isJoint = marionette && n < joints && inspector->joint(&module, n, &joint);
        out << n << ' ' << sideName(module.inputFace(n)) << ' ' << quoted(tag) << ' '
            << quoted(isJoint ? joint.defName : nullptr) << ' '
            << quoted(isJoint ? joint.axis : nullptr) << ' '
            << quoted(isJoint ? joint.swing : nullptr) << '\n';
    }
}

std::string drawFace(JModuleObj& module) {
    // Room for every port: joints down the left side, the others along the top.
    int left = 0, top = 0;
    // Inputs on any face but the left are counted in top.
    for (int n = 0; n < module.inputCount; ++n) (module.inputFace(n) == 0 ? left : top)++;
    // Each top port gets 16 / 0.8 = 20 units, so up to 12 ports fit the least width of 240 and 20
    // ports need 400. Each left port gets 22.5, so 6 ports make the height 135.
    const double width = std::max(240.0, top * 16 / 0.8);
    const double height = std::max(120.0, left * 18 / 0.8);
    const int marginLeft = 200, marginTop = 110;
    // The module takes its place in the drawing before drawContent and inputArea are called.
    module.x = marginLeft;
    module.y = marginTop;
    module.width = width;
    module.height = height;

    JGraphics g;
    g.setColor("#f4f4f0");
    g.fillRect(JRect(marginLeft, marginTop, static_cast<int>(width), static_cast<int>(height)));
    g.setColor("#202020");
    g.drawRect(JRect(marginLeft, marginTop, static_cast<int>(width), static_cast<int>(height)));
    module.drawContent(g, marginLeft, marginTop, static_cast<int>(width), static_cast<int>(height));
    for (int n = 0; n < module.inputCount; ++n) {
        const JFRect area = module.inputArea(n);
        // At least one unit each way, so that an area narrower than 1 isn't cut to nothing by the
        // conversion to int.
        const JRect box(static_cast<int>(area.x), static_cast<int>(area.y),
                        std::max(1, static_cast<int>(area.width)),
                        std::max(1, static_cast<int>(area.height)));
        g.setColor("#3060c0");
        g.fillRect(box);
        const JString tag = module.inputTag(n);
        const char* label = tag.isNull() ? "" : static_cast<const char*>(tag);
        g.setColor("#202020");
        if (module.inputFace(n) == 0)
            g.drawTextAt(label, JPoint(box.x - 4, box.y + box.height / 2 + 4), "end");
        else  // two rows, so that neighbouring labels along the top don't run together
            g.drawTextAt(label, JPoint(box.x + box.width / 2, box.y - 6 - (n % 2) * 14), "middle");
    }
    return g.svg(marginLeft + static_cast<int>(width) + 40, marginTop + static_cast<int>(height) + 40);
}
