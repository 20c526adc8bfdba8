/*
 * Builds the JSON tree that describes the modules' inputs and kept poses. oscQueryNamespace walks
 * the session's modules, has container find or make the parent node for each address, and hangs
 * one method node there, worded by description. The tree is made afresh at each call and holds
 * copies, so nothing in it follows the session afterwards. Joints come first among a module's
 * inputs; those from the joint count upwards are described as behaviour switches.
 */
#include "host/oscquery/OscQuery.h"

#include "host/controls/Scale.h"
#include "host/core/Host.h"
#include "host/oscquery/OscQueryServer.h"
#include "host/osc/LiveOsc.h"
#include "module/Inspect.h"
#include "platform/files/Utf8.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace {

// JSON strings must be UTF-8, and the library's dump throws by default on bytes that are not, so
// strings from the session pass through here.
nlohmann::json text(const std::string& s) { return utf8::withStrayBytesAsCharacters(s); }

std::string degrees(double radians) {
    char out[32];
    std::snprintf(out, sizeof out, "%.1f°", radians * 180.0 / M_PI);
    return out;
}

// What an input does, in words: a joint's label and the rule that turns a value into its
// angle; a top input's effect.
std::string description(JModuleObj& module, const MarionetteInspector* inspector, int input, int joints) {
    const JString tag = module.inputTag(input);
    const std::string label = tag.isNull() ? "input " + std::to_string(input) : static_cast<const char*>(tag);
    if (input >= joints) {
        if (input == joints) return label + ": switches the behaviours off (any value)";
        return label + ": switches its behaviour on and the others off (any value)";
    }
    MarionetteJoint joint{};
    std::string what = label;
    if (inspector && inspector->joint(&module, input, &joint) && joint.defName)
        what += " (joint " + std::string(joint.defName) + (joint.axis ? ", axis " + std::string(joint.axis) : "") + ")";
    // An unbound joint has no offset and divisor to state, so it returns here, before the
    // divisions below.
    MarionetteViewerJoint bound{};
    if (!inspector || !inspector->viewerJoint(&module, input, &bound) || !bound.bound)
        return what + ": turns the joint once a world binds it; 0 to 65535";
    char rule[160];
    // With offset 32768 and divisor 10000, value 0 gives -3.2768 radians, shown as -187.7°, 32768
    // gives 0.0° and 65535 gives 187.7°. A text longer than the buffer is cut, not overrun.
    std::snprintf(rule, sizeof rule, ": angle = (value - %d) / %.6g radians, so 0 is %s, 32768 is %s, 65535 is %s",
                  bound.offset, static_cast<double>(bound.divisor), degrees((0.0 - bound.offset) / bound.divisor).c_str(),
                  degrees((32768.0 - bound.offset) / bound.divisor).c_str(),
                  degrees((65535.0 - bound.offset) / bound.divisor).c_str());
    return what + rule;
}

// The container at path's parent, made as needed ("/a/b" -> the node of "/a").
nlohmann::json& container(nlohmann::json& root, const std::string& path) {
    // For "/fig/a/b" the loop makes or finds "/fig", then "/fig/a"; "b" has no slash after it, so
    // it ends the loop and is left to the caller. The result refers into root, so writing to it
    // changes the tree.
    nlohmann::json* node = &root;
    std::string at;
    for (std::size_t start = 1; start < path.size();) {
        const std::size_t end = path.find('/', start);
        if (end == std::string::npos) break;
        const std::string part = path.substr(start, end - start);
        at += "/" + part;
        nlohmann::json& contents = (*node)["CONTENTS"];
        if (!contents.contains(part)) contents[part] = {{"FULL_PATH", text(at)}, {"ACCESS", 0}};
        node = &contents[part];
        start = end + 1;
    }
    return *node;
}

}  // namespace

nlohmann::json oscQueryNamespace(HostSession& session, const std::map<std::string, int>& values) {
    nlohmann::json root = {{"FULL_PATH", "/"}, {"ACCESS", 0}, {"DESCRIPTION", "marionette-host live: its figures' inputs"},
                           {"CONTENTS", nlohmann::json::object()}};
    const MarionetteInspector* inspector = session.inspector();
    for (const std::string& name : session.network().moduleNames()) {
        JModuleObj& module = session.module(name);
        if (dynamic_cast<JValueSource*>(&module)) continue;
        MarionetteState state{};
        const int joints = inspector && inspector->state(&module, &state) ? state.jointCount : 0;
        for (int n = 0; n < module.inputCount; ++n) {
            const std::string path = oscAddressOf(module, name, n);
            nlohmann::json& parent = container(root, path);
            const ValueRange range = inputRange(module, inspector, n);
            nlohmann::json method = {{"FULL_PATH", text(path)},
                                     {"TYPE", "i"},
                                     {"ACCESS", 3},
                                     {"RANGE", nlohmann::json::array({nlohmann::json{{"MIN", range.low}, {"MAX", range.high}}})},
                                     {"DESCRIPTION", text(description(module, inspector, n, joints))}};
            // VALUE is left out for an input that has no entry in values, so a reader can tell
            // "not known" from 0.
            if (const auto v = values.find(path); v != values.end()) method["VALUE"] = nlohmann::json::array({v->second});
            parent["CONTENTS"][utf8::withStrayBytesAsCharacters(path.substr(path.rfind('/') + 1))] = std::move(method);
        }
        // Each pose kept, at the address that recalls it (no argument, or the seconds to move there over).
        std::vector<std::string> poses;
        // A module whose poses can't be listed still keeps its inputs in the tree; the pose list
        // just stays empty.
        try {
            poses = session.poseNames(name);
        } catch (const SessionError&) {
        }
        for (const std::string& pose : poses) {
            // A slash, for one, would make container build a further level from part of the pose's
            // name.
            if (pose.empty() || pose.find_first_of("/#*,?[]{} \t\r\n") != std::string::npos) continue;  // no address holds it
            const std::string path = "/" + name + "/pose:" + pose;
            container(root, path)["CONTENTS"][text("pose:" + pose)] = {
                {"FULL_PATH", text(path)},
                {"TYPE", "f"},
                {"ACCESS", 2},
                {"RANGE", nlohmann::json::array({nlohmann::json{{"MIN", 0}, {"MAX", 3600}}})},
                {"DESCRIPTION", text("recalls the pose " + pose + ": at once, or over the seconds given")}};
        }
        // The "/x" is a throwaway last part: container drops it and returns the node of the module
        // itself. The test matters because the call would otherwise create an empty node for a
        // module with neither inputs nor poses.
        if (module.inputCount > 0 || !poses.empty())
            container(root, "/" + name + "/x")["DESCRIPTION"] = text("the module " + name);
    }
    return root;
}
