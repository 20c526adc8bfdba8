/*
 * Turns a page's camera and touch messages into a PanelRequest, checking every number against a
 * range before it is stored. readHandsMessage sorts by type and takes the module, then readCamera
 * or readTouch reads the verb and its numbers. A message of either type returns true even when it
 * is wrong, with fault and why filled in, so the caller must look at fault before it uses the
 * rest.
 */
#include "host/panel/PanelHands.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace {

// Both ends of the range are allowed. A missing key, a value that is no number and one out of
// range all give nullopt, so the callers need one test for all three.
std::optional<double> numberAt(const nlohmann::json& m, const char* key, double low, double high) {
    if (!m.contains(key) || !m[key].is_number()) return std::nullopt;
    const double v = m[key].get<double>();
    if (!std::isfinite(v) || v < low || v > high) return std::nullopt;
    return v;
}

// {"type": "camera", "module": NAME, "do": "orbit", "yaw": RADIANS, "pitch": RADIANS} |
// "zoom" with "factor" | "pan" with "x", "y" (view heights) | "home" | "viewpoint" with "index".
bool readCamera(const nlohmann::json& m, PanelRequest* request) {
    const std::string verb = m.contains("do") && m["do"].is_string() ? m["do"].get<std::string>() : "";
    request->input = verb;
    constexpr double turns = 64;  // radians a message may turn by: more is no page's drag
    std::optional<double> a, b;
    bool good = true;
    if (verb == "orbit") {
        a = numberAt(m, "yaw", -turns, turns);
        b = numberAt(m, "pitch", -turns, turns);
        good = a && b;
    } else if (verb == "zoom") {
        a = numberAt(m, "factor", 0.01, 100);
        good = a.has_value();
    } else if (verb == "pan") {
        a = numberAt(m, "x", -100, 100);
        b = numberAt(m, "y", -100, 100);
        good = a && b;
    } else if (verb == "viewpoint") {
        // The index comes as a double: 3 and 3.0 both give 3, while 2.5 fails the floor test.
        a = numberAt(m, "index", 0, 63);
        good = a && *a == std::floor(*a);
        if (good) request->value = static_cast<int>(*a);
    } else {
        good = verb == "home";
    }
    if (!good) {
        request->fault = "not a camera message";
        request->why = "a camera message that is not {\"do\": orbit with \"yaw\" and \"pitch\" (radians), zoom with "
                       "\"factor\" 0.01 to 100, pan with \"x\" and \"y\", home, or viewpoint with \"index\" 0 to 63}";
        return true;
    }
    // The two numbers travel in fields shared with other commands: yaw, factor, x or index in
    // seconds, and pitch or y in to. What a verb doesn't have is 0, as both are for "home".
    request->seconds = a.value_or(0);
    request->to = b.value_or(0);
    return true;
}

// {"type": "touch", "module": NAME, "do": "grab", "x": X, "y": Y, "mode": "limb" | "reach",
// "width": W, "height": H} | "move" with "x", "y", "width", "height" | "release".
bool readTouch(const nlohmann::json& m, PanelRequest* request) {
    const std::string verb = m.contains("do") && m["do"].is_string() ? m["do"].get<std::string>() : "";
    request->input = verb;
    bool good = verb == "release";
    if (verb == "grab" || verb == "move") {
        // The size is read first because it sets the range of the point: with a width of 640, x
        // may be -640 to 1280. Without a valid size the point is refused too.
        const auto width = numberAt(m, "width", 1, WebPanel::maxViewSide);
        const auto height = numberAt(m, "height", 1, WebPanel::maxViewSide);
        // A finger may leave the picture while it drags: up to a picture's size beyond it.
        const auto x = width ? numberAt(m, "x", -*width, 2 * *width) : std::nullopt;
        const auto y = height ? numberAt(m, "y", -*height, 2 * *height) : std::nullopt;
        // A grab without a mode takes a limb, and one with an unknown mode is refused. A move
        // passes whatever its mode says.
        const std::string mode = m.contains("mode") && m["mode"].is_string() ? m["mode"].get<std::string>() : "limb";
        good = x && y && (verb == "move" || mode == "limb" || mode == "reach");
        if (good) {
            request->seconds = *x;
            request->to = *y;
            request->width = static_cast<int>(*width);
            request->height = static_cast<int>(*height);
            request->value = mode == "reach" ? 1 : 0;
        }
    }
    if (!good) {
        request->fault = "not a touch message";
        request->why = "a touch message that is not {\"do\": grab with \"mode\" limb or reach, or move, each with "
                       "\"x\", \"y\" and the picture's \"width\" and \"height\"; or release}";
    }
    return true;
}

}  // namespace

bool readHandsMessage(const nlohmann::json& m, PanelRequest* request) {
    // value() throws on anything but an object, so an array or a bare number gets a null type here
    // and is left to the caller, with request untouched.
    const nlohmann::json type = m.is_object() ? m.value("type", nlohmann::json()) : nlohmann::json();
    if (type != "camera" && type != "touch") return false;
    request->command = type.get<std::string>();
    if (!m.contains("module") || !m["module"].is_string()) {
        request->fault = "not a " + request->command + " message";
        request->why = "a " + request->command + " message without a module";
        return true;
    }
    request->module = m["module"].get<std::string>();
    return type == "camera" ? readCamera(m, request) : readTouch(m, request);
}
