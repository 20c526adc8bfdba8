// Module library: geometry objects, data items, links, views and the module base class.
#include "platform/host/JFramework.h"
#include "platform/host/JHost.h"
#include "platform/host/JTextFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

// Every JModuleObj alive. Never destroyed: modules of libraries that are finalised after
// this one (or never) still find it.
std::unordered_set<const void*>& liveModules() {
    // Built by the first call, so a module constructed during static initialisation already finds
    // it. Addresses are kept as const void* and never followed, so asking about a module that is
    // gone is a plain lookup. No lock is taken: modules must not be created or destroyed in two
    // threads at once.
    static auto* set = new std::unordered_set<const void*>;
    return *set;
}

// Default size of a new module's box, in pixels.
constexpr double kModuleWidth = 160;
constexpr double kModuleHeight = 80;

// Slot i = n - start of count slots between lo and lo + span of a side that begins at
// `origin` and is `length` long: its first coordinate and its length.
struct Slot {
    double begin;
    double length;
};

// For a side that begins at 100 and is 80 long, with two slots, lo 0.1 and span 0.8, size is 80 *
// 0.8 / 2 = 32: slot 0 runs from 108 to 140 and slot 1 from 140 to 172. count must be positive,
// which the callers test first. n is not clamped, so a number past the last slot lands beyond the
// span.
Slot slotOf(double origin, double length, int n, int start, int count, double lo, double span) {
    const double size = length * span / count;
    return {origin + length * lo + size * (n - start), size};
}

}  // namespace

// Compares addresses alone: once a new module is built where a dead one stood, the old pointer
// counts as alive again.
bool jModuleAlive(const void* module) { return liveModules().count(module) != 0; }
int jModulesAlive() { return static_cast<int>(liveModules().size()); }

// --- geometry objects and data items ---

const char* JFPoint::className() const { return "JFPoint"; }
JObject* JFPoint::clone() const { return new JFPoint(*this); }
const char* JFRect::className() const { return "JFRect"; }
JObject* JFRect::clone() const { return new JFRect(*this); }

// The type number by which ports and items are matched: JNetwork::link compares it between the two
// ends, and JValueSource::outputAccess checks it before casting.
const int JIntegerData::id = 1;
const char* JIntegerData::className() const { return "JIntegerData"; }
JObject* JIntegerData::clone() const { return new JIntegerData(*this); }

// --- links ---

JLinkObj::JLinkObj(JModuleObj* from, int fromPort, JModuleObj* to, int toPort)
    : from(from), fromPort(fromPort), to(to), toPort(toPort) {}

const char* JLinkObj::className() const { return "JLinkObj"; }
JObject* JLinkObj::clone() const { return new JLinkObj(*this); }

// Values are pulled: the receiving module hands in an item, and the source module may fill it for
// the port this link leaves from. Without a source the item stays as it came.
void JLinkObj::access(const JDataType& item) {
    if (from) from->outputAccess(fromPort, *this, item);
}

// --- views ---

void JViewObj::remove() {}
void JViewObj::open() {}
void JViewObj::reset() {}
JArray JViewObj::getProperties() { return JArray(); }
bool JViewObj::updateProperty(JProperty&) { return false; }
bool JViewObj::cond() { return true; }

// --- modules ---

JModuleObj::JModuleObj() {
    width = kModuleWidth;
    height = kModuleHeight;
    // Each constructor, the copying one included, must enter its module here, since jModuleAlive
    // answers from this set and the destructor erases from it.
    liveModules().insert(this);
}

JModuleObj::JModuleObj(const JModuleObj& other)
    : JViewObj(other), inputCount(other.inputCount), outputCount(other.outputCount) {
    liveModules().insert(this);
}

JModuleObj& JModuleObj::operator=(const JModuleObj& other) {
    if (this != &other) {
        JViewObj::operator=(other);
        inputCount = other.inputCount;
        outputCount = other.outputCount;
    }
    return *this;
}

JModuleObj::~JModuleObj() { liveModules().erase(this); }

void JModuleObj::writeContent(JOutputStream& out) {
    JViewObj::writeContent(out);
    out.putNumber("x", x);
    out.putNumber("y", y);
    out.putNumber("width", width);
    out.putNumber("height", height);
}

void JModuleObj::readContent(JDictionary& dictionary) {
    JViewObj::readContent(dictionary);
    x = dictionary.number("x", x);
    y = dictionary.number("y", y);
    width = dictionary.number("width", width);
    height = dictionary.number("height", height);
}

const char* JModuleObj::className() const { return "JModuleObj"; }
JObject* JModuleObj::clone() const { return new JModuleObj(*this); }

JArray JModuleObj::getProperties() {
    JArray list = JViewObj::getProperties();
    list.append(JProperty("x", jformat::number(x).c_str()));
    list.append(JProperty("y", jformat::number(y).c_str()));
    list.append(JProperty("width", jformat::number(width).c_str()));
    list.append(JProperty("height", jformat::number(height).c_str()));
    return list;
}

// The base gets the first chance at the property; then the name picks one of four fields. The
// field is written after the whole text has passed the checks, so a refused value leaves the old
// one in place.
bool JModuleObj::updateProperty(JProperty& property) {
    if (JViewObj::updateProperty(property)) return true;
    double* field = property.name == "x"        ? &x
                    : property.name == "y"      ? &y
                    : property.name == "width"  ? &width
                    : property.name == "height" ? &height
                                                : nullptr;
    if (!field) return false;
    // The whole value must be a finite number, surrounding spaces aside.
    const std::string& v = property.value;
    const std::size_t b = v.find_first_not_of(" \t");
    const std::size_t e = v.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    const char* first = v.data() + b;
    const char* last = v.data() + e + 1;
    // from_chars does not accept a leading plus, so it is skipped: " +12.5 " is trimmed to "+12.5"
    // and read as 12.5.
    if (*first == '+') ++first;
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    // Stopping before last means trailing text, as in 12px. from_chars also reads inf and nan,
    // hence the isfinite test.
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) return false;
    if ((field == &width || field == &height) && value < 0) return false;
    *field = value;
    return true;
}

JString JModuleObj::inputTag(int n) { return JString(("in " + std::to_string(n)).c_str(), 0); }
JString JModuleObj::outputTag(int n) { return JString(("out " + std::to_string(n)).c_str(), 0); }
int JModuleObj::inputType(int) { return JIntegerData::id; }
int JModuleObj::outputType(int) { return JIntegerData::id; }

// The parameters hide the members of the same names, so the text goes where the caller asks and
// not to the module's own place.
void JModuleObj::drawContent(JGraphics g, int x, int y, int width, int height) {
    drawText(g, JString(className(), 0), JRect(x, y, width, height));
}

void JModuleObj::outputAccess(int, JLinkObj&, const JDataType&) {}
bool JModuleObj::inputVacant(int n) { return inputSet(n).size() == 0; }
bool JModuleObj::outputVacant(int n) { return outputSet(n).size() == 0; }
// Inputs share the left side and outputs the right. Ports use the middle 80 percent: on a height
// of 80 they span 8 to 72 below the top.
JFRect JModuleObj::inputArea(int n) { return leftArea(n, 0, inputCount, 0.1, 0.8, 6); }
JFRect JModuleObj::outputArea(int n) { return rightArea(n, 0, outputCount, 0.1, 0.8, 6); }
int JModuleObj::inputFace(int) { return 0; }
int JModuleObj::outputFace(int) { return 2; }

// Uses the same start, count, lo and span as inputArea, so a link ends at the centre of its port's
// area. Changing one set of numbers without the other would pull them apart.
JFPoint JModuleObj::inputPoint(int n, JLinkObj& link) {
    return leftPoint(n, link, 0, inputCount, 0.1, 0.8);
}

JFPoint JModuleObj::outputPoint(int n, JLinkObj& link) {
    return rightPoint(n, link, 0, outputCount, 0.1, 0.8);
}

int JModuleObj::inputPos(JLinkObj& link) { return link.toPort; }
int JModuleObj::outputPos(JLinkObj& link) { return link.fromPort; }
void JModuleObj::inputNotify(int, JLinkObj&) {}

// Areas of the vertical sides (left at x, right at x + width) and horizontal sides (top
// at y, bottom at y + height).
JFRect JModuleObj::leftArea(int n, int start, int count, double lo, double span, int depth) {
    if (count <= 0) return JFRect(x, y + height / 2, 0, 0);
    const Slot s = slotOf(y, height, n, start, count, lo, span);
    return JFRect(x - depth / 2.0, s.begin, depth, s.length);
}

JFRect JModuleObj::rightArea(int n, int start, int count, double lo, double span, int depth) {
    if (count <= 0) return JFRect(x + width, y + height / 2, 0, 0);
    const Slot s = slotOf(y, height, n, start, count, lo, span);
    return JFRect(x + width - depth / 2.0, s.begin, depth, s.length);
}

JFRect JModuleObj::topArea(int n, int start, int count, double lo, double span, int depth) {
    if (count <= 0) return JFRect(x + width / 2, y, 0, 0);
    const Slot s = slotOf(x, width, n, start, count, lo, span);
    return JFRect(s.begin, y - depth / 2.0, s.length, depth);
}

JFRect JModuleObj::bottomArea(int n, int start, int count, double lo, double span, int depth) {
    if (count <= 0) return JFRect(x + width / 2, y + height, 0, 0);
    const Slot s = slotOf(x, width, n, start, count, lo, span);
    return JFRect(s.begin, y + height - depth / 2.0, s.length, depth);
}

// The middle of the slot, on the edge itself. The link is not looked at, so all links of one port
// meet in one point.
JFPoint JModuleObj::leftPoint(int n, JLinkObj&, int start, int count, double lo, double span) {
    if (count <= 0) return JFPoint(x, y + height / 2);
    const Slot s = slotOf(y, height, n, start, count, lo, span);
    return JFPoint(x, s.begin + s.length / 2);
}

JFPoint JModuleObj::rightPoint(int n, JLinkObj&, int start, int count, double lo, double span) {
    if (count <= 0) return JFPoint(x + width, y + height / 2);
    const Slot s = slotOf(y, height, n, start, count, lo, span);
    return JFPoint(x + width, s.begin + s.length / 2);
}

JFPoint JModuleObj::topPoint(int n, JLinkObj&, int start, int count, double lo, double span) {
    if (count <= 0) return JFPoint(x + width / 2, y);
    const Slot s = slotOf(x, width, n, start, count, lo, span);
    return JFPoint(s.begin + s.length / 2, y);
}

JFPoint JModuleObj::bottomPoint(int n, JLinkObj&, int start, int count, double lo, double span) {
    if (count <= 0) return JFPoint(x + width / 2, y + height);
    const Slot s = slotOf(x, width, n, start, count, lo, span);
    return JFPoint(s.begin + s.length / 2, y + height);
}

// Built anew at each call by scanning attachedLinks. That list holds incoming and outgoing links
// alike, so the end must be compared as well as the port, or output 0 would pass for input 0. A
// link from a module to itself can show up both here and in outputSet.
JFocusSet JModuleObj::inputSet(int n) const {
    JFocusSet set;
    for (JLinkObj* l : attachedLinks)
        if (l->to == this && l->toPort == n) set.links.push_back(l);
    return set;
}

JFocusSet JModuleObj::outputSet(int n) const {
    JFocusSet set;
    for (JLinkObj* l : attachedLinks)
        if (l->from == this && l->fromPort == n) set.links.push_back(l);
    return set;
}

void JModuleObj::drawText(JGraphics g, const JString& text, JRect rect) {
    g.drawText(text, rect);
}

// --- the host's value source ---

JValueSource::JValueSource() {
    inputCount = 0;
    outputCount = 1;
    width = 60;
    height = 30;
}

const char* JValueSource::className() const { return "JValueSource"; }
JObject* JValueSource::clone() const { return new JValueSource(*this); }

void JValueSource::writeContent(JOutputStream& out) {
    JModuleObj::writeContent(out);
    // Only a value it carried: a source made ahead of its first value has none to give.
    if (carried) out.putInteger("value", value);
}

// An entry that is absent, not an integer or outside the range of int leaves value and carried as
// they were, so 3000000000 is ignored instead of being cut down.
void JValueSource::readContent(JDictionary& dictionary) {
    JModuleObj::readContent(dictionary);
    if (dictionary.kind("value") != JDictionary::Kind::integer) return;
    const long long v = dictionary.integer("value", value);
    if (v >= INT32_MIN && v <= INT32_MAX) {
        value = static_cast<int>(v);
        carried = true;
    }
}

// Reached through JLinkObj::access when the receiver asks for the value. The type number is
// checked before the static_cast; an item of another type is left untouched.
void JValueSource::outputAccess(int, JLinkObj&, const JDataType& data) {
    if (data.typeId() == JIntegerData::id) static_cast<const JIntegerData&>(data).set(value);
}

int JValueSource::outputType(int) { return JIntegerData::id; }
JString JValueSource::outputTag(int) { return JString("value", 0); }

JHostSection::JHostSection() {
    inputCount = 0;
    outputCount = 0;
    width = 60;
    height = 30;
}

JPoseBook::JPoseBook() = default;

const char* JPoseBook::className() const { return "JPoseBook"; }
JObject* JPoseBook::clone() const { return new JPoseBook(*this); }

// Poses are numbered from 1 to give each a key of its own; the name is stored inside, with its
// length. Each value is keyed by its input number, so input 3 at 40 becomes the integer entry 3
// with value 40, and digits cannot clash with the key "name".
void JPoseBook::writeContent(JOutputStream& out) {
    JModuleObj::writeContent(out);
    for (std::size_t i = 0; i < poses.size(); ++i) {
        const Pose& pose = poses[i];
        out.beginObject(("pose_" + std::to_string(i + 1)).c_str(), "JPose");
        out.putText("name", pose.name.data(), pose.name.size());
        for (const auto& [input, value] : pose.values) out.putInteger(std::to_string(input).c_str(), value);
        out.endObject();
    }
}

// Replaces the poses held before. Entries that do not fit are passed over one by one, so one bad
// value does not cost the rest of its pose.
void JPoseBook::readContent(JDictionary& dictionary) {
    JModuleObj::readContent(dictionary);
    poses.clear();
    // Each JPose object in its order (pose_1, pose_2, ...).
    for (const std::string& key : dictionary.keys()) {
        const JDictionary* entry = dictionary.object(key);
        if (!entry || std::string(entry->objectClass() ? entry->objectClass() : "") != "JPose") continue;
        Pose pose;
        std::size_t length = 0;
        bool found = false;
        const char* name = entry->text("name", &found, &length);
        if (!found || !name) continue;
        pose.name.assign(name, length);
        for (const std::string& input : entry->keys()) {
            // Passes over "name" and whatever else is not plain digits. With at most 6 digits the
            // largest is 999999, so stoi below cannot overflow.
            if (input.empty() || input.find_first_not_of("0123456789") != std::string::npos || input.size() > 6) continue;
            const long long v = entry->integer(input.c_str(), 0);
            if (v >= INT32_MIN && v <= INT32_MAX) pose.values.emplace_back(std::stoi(input), static_cast<int>(v));
        }
        std::sort(pose.values.begin(), pose.values.end());
        keep(std::move(pose));
    }
}

namespace {
// The names of a camera's numbers in a saved network, in the order of JCameraPlace's.
constexpr const char* cameraKeys[9] = {"position_x", "position_y", "position_z", "orientation_x", "orientation_y",
                                       "orientation_z", "orientation_w", "height_angle", "focal_distance"};
}  // namespace

JCameraPlace::JCameraPlace() = default;

// The class name that goes into a saved network, which differs from the C++ one. makeModule maps
// it back, so the two must change together.
const char* JCameraPlace::className() const { return "JCamera"; }
JObject* JCameraPlace::clone() const { return new JCameraPlace(*this); }

void JCameraPlace::writeContent(JOutputStream& out) {
    JModuleObj::writeContent(out);
    if (!kept) return;
    const double numbers[9] = {position[0], position[1], position[2], orientation[0], orientation[1],
                               orientation[2], orientation[3], heightAngle, focalDistance};
    for (int i = 0; i < 9; ++i) out.putNumber(cameraKeys[i], numbers[i]);
}

// All nine numbers or none: they are gathered in a local array first, so a missing or non-finite
// one returns with kept false and the camera's own numbers untouched. An entry of kind integer is
// refused too.
void JCameraPlace::readContent(JDictionary& dictionary) {
    JModuleObj::readContent(dictionary);
    kept = false;
    double numbers[9];
    for (int i = 0; i < 9; ++i) {
        if (dictionary.kind(cameraKeys[i]) != JDictionary::Kind::number) return;
        numbers[i] = dictionary.number(cameraKeys[i], 0);
        if (!std::isfinite(numbers[i])) return;
    }
    // Indexes follow cameraKeys: 0 to 2 position, 3 to 6 orientation, 7 heightAngle, 8
    // focalDistance. writeContent uses the same order.
    std::copy(numbers, numbers + 3, position);
    std::copy(numbers + 3, numbers + 7, orientation);
    heightAngle = numbers[7];
    focalDistance = numbers[8];
    kept = true;
}

// The pointer goes into the vector, so it must not be used after poses has changed through keep,
// forget or readContent.
const JPoseBook::Pose* JPoseBook::find(const std::string& name) const {
    for (const Pose& pose : poses)
        if (pose.name == name) return &pose;
    return nullptr;
}

// A known name is overwritten in its place, which keeps names unique and the list in order; a new
// one goes to the end.
void JPoseBook::keep(Pose pose) {
    for (Pose& kept : poses)
        if (kept.name == pose.name) {
            kept = std::move(pose);
            return;
        }
    poses.push_back(std::move(pose));
}

bool JPoseBook::forget(const std::string& name) {
    const auto before = poses.size();
    std::erase_if(poses, [&](const Pose& pose) { return pose.name == name; });
    return poses.size() != before;
}

JControlMap::JControlMap() = default;

const char* JControlMap::className() const { return "JControlMap"; }
JObject* JControlMap::clone() const { return new JControlMap(*this); }

void JControlMap::writeContent(JOutputStream& out) {
    JModuleObj::writeContent(out);
    int n = 0;
    for (const std::string& line : lines) out.putText(("line_" + std::to_string(++n)).c_str(), line.data(), line.size());
}

void JControlMap::readContent(JDictionary& dictionary) {
    JModuleObj::readContent(dictionary);
    lines.clear();
    // Each line_N in its order; what is no text is left out (the host checks the lines).
    for (const std::string& key : dictionary.keys()) {
        // rfind with position 0 can match at the start alone, so this is a prefix test. The number
        // after it is not read: the lines take the order in which keys lists them.
        if (key.rfind("line_", 0) != 0) continue;
        std::size_t length = 0;
        bool found = false;
        const char* text = dictionary.text(key.c_str(), &found, &length);
        if (found && text) lines.emplace_back(text, length);
    }
}

JTouchSet::JTouchSet() = default;

const char* JTouchSet::className() const { return "JTouchSet"; }
JObject* JTouchSet::clone() const { return new JTouchSet(*this); }

void JTouchSet::writeContent(JOutputStream& out) {
    JModuleObj::writeContent(out);
    // Zero is the default and is left out; readContent resets depth to 0 before it looks for the
    // entry.
    if (depth != 0) out.putInteger("depth", depth);
    int n = 0;
    for (int input : pins) out.putInteger(("pin_" + std::to_string(++n)).c_str(), input);
}

void JTouchSet::readContent(JDictionary& dictionary) {
    JModuleObj::readContent(dictionary);
    pins.clear();
    depth = 0;
    // What does not make sense (a depth out of range, a pin that is no input number) is
    // left out: the figure is then taken as by default.
    if (dictionary.kind("depth") == JDictionary::Kind::integer) {
        const long long d = dictionary.integer("depth", 0);
        if (d >= 0 && d <= mostDepth) depth = static_cast<int>(d);
    }
    for (const std::string& key : dictionary.keys()) {
        // The number after pin_ just tells the keys apart; the input is the entry's value, and one
        // listed twice ends up in the set once.
        if (key.rfind("pin_", 0) != 0 || dictionary.kind(key.c_str()) != JDictionary::Kind::integer) continue;
        const long long input = dictionary.integer(key.c_str(), -1);
        if (input >= 0 && input <= INT32_MAX) pins.insert(static_cast<int>(input));
    }
}
