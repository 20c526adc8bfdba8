/*
 * Turns the joints read from a VRML world into a humanoid description and a report on it.
 * describeWorld reads the scene and hands it to describeJoints, which settles an order, leaves out
 * what can't be bound or turned, and gives the rest an axis, a swing and a label. What the world
 * states wins: jointAxis and usable limits come before the H-Anim table, and the table before the
 * defaults x and "+-". writeReport and descriptionText only read the finished Figure.
 */
#include "host/describe/Describe.h"

#include "platform/worldviewer/WorldViewer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>
#include <set>

namespace describe {

namespace {

constexpr std::string_view hanimPrefix = "hanim_";
// A description line holds 98 characters (the reader's line); a text on a line of its own
// may fill it.
constexpr std::size_t longestText = 98;
// With its tags and indentation a name of 60 takes 4 + 6 + 60 + 7 = 77 characters, so it stays on
// one line of the description even with a number added to it.
constexpr std::size_t longestName = 60;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view start) {
    // start has to be given in lower case, as only text is lowered.
    return text.size() >= start.size() && lower(text.substr(0, start.size())) == start;
}

std::string_view withoutPrefix(std::string_view name) {
    return startsWithNoCase(name, hanimPrefix) ? name.substr(hanimPrefix.size()) : name;
}

// "l_knee" -> "knee"; the side is no matter for the table. Hand-written figures often
// write the side with a hyphen ("r-hip"); it is read the same.
std::string_view withoutSide(std::string_view name) {
    // More than two characters, so that something is left once the side is gone. A name without a
    // side comes back as it is, and callers tell the two apart by comparing sizes.
    if (name.size() > 2 && (name[0] == 'l' || name[0] == 'r' || name[0] == 'L' || name[0] == 'R') &&
        (name[1] == '_' || name[1] == '-'))
        return name.substr(2);
    return name;
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// "vl5", "vt12", "vc1": a vertebra joint, numbered within its kind.
bool numbered(std::string_view name, std::string_view stem, int most) {
    if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) return false;
    const std::string_view number = name.substr(stem.size());
    if (!isDigits(number) || number.size() > 2) return false;
    // At most two digits by now, so stoi can't fail; "vl05" counts as 5, and "vl0" is below the
    // range.
    const int n = std::stoi(std::string(number));
    return n >= 1 && n <= most;
}

// Sourced from H-Anim 1.1's joint list and default position (standing, arms at the sides,
// palms towards the thighs; +Y up, facing +Z, +X to the figure's left). The axis is the
// one the joint's main movement turns about there; the swing the range that movement
// has: one-sided where it goes one way only (a knee bends back, an elbow forward).
const std::vector<HanimJoint> table = {
    {"HumanoidRoot", 'y', "*", "turns the whole figure"},
    {"sacroiliac", 'x', ".", "tilts the pelvis"},
    {"hip", 'x', "+-", "swings the leg forward and back"},
    {"knee", 'x', "-", "bends the knee (the shin goes back)"},
    {"ankle", 'x', ".", "lifts and points the foot"},
    {"subtalar", 'z', ".", "rolls the foot"},
    {"midtarsal", 'x', ".", "bends the foot"},
    {"metatarsal", 'x', ".", "bends the toes"},
    {"vl", 'x', ".", "bends the lower back (vl1 to vl5)"},
    {"vt", 'x', ".", "bends the upper back (vt1 to vt12)"},
    {"vc", 'x', ".", "bends the neck (vc1 to vc7)"},
    {"skullbase", 'x', ".", "nods the head"},
    {"temporomandibular", 'x', "-", "opens the jaw"},
    {"eyeball_joint", 'y', ".", "looks left and right"},
    {"eyelid_joint", 'x', ".", "closes the eyelid"},
    {"eyebrow_joint", 'x', ".", "raises the eyebrow"},
    {"sternoclavicular", 'z', ".", "raises the shoulder"},
    {"acromioclavicular", 'z', ".", "raises the shoulder blade"},
    {"shoulder", 'x', "*", "swings the arm forward and back"},
    {"elbow", 'x', "+", "bends the elbow (the forearm comes forward)"},
    {"wrist", 'z', ".", "bends the hand towards the palm"},
    {"thumb", 'z', ".", "bends the thumb (thumb1 to thumb3)"},
    {"index", 'z', ".", "bends the finger (index0 to index3)"},
    {"middle", 'z', ".", "bends the finger (middle0 to middle3)"},
    {"ring", 'z', ".", "bends the finger (ring0 to ring3)"},
    {"pinky", 'z', ".", "bends the finger (pinky0 to pinky3)"},
};

// name has to be in lower case already; the table's own names are lowered for the comparison
// because of HumanoidRoot. The pointer goes into table, so nobody has to free it.
const HanimJoint* entry(std::string_view name) {
    for (const HanimJoint& joint : table)
        if (name == lower(joint.name)) return &joint;
    return nullptr;
}

// Names that count only once a side was taken off: hanimJoint accepts "l_knee" and refuses a bare
// "knee".
const char* sideless[] = {"hip", "knee", "ankle", "subtalar", "midtarsal", "metatarsal",
                          "eyeball_joint", "eyelid_joint", "eyebrow_joint", "sternoclavicular",
                          "acromioclavicular", "shoulder", "elbow", "wrist"};

std::string textOf(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

const char* axisName(char axis) { return axis == 'y' ? "y" : axis == 'z' ? "z" : "x"; }

std::string fixed(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(value));
    return text;
}

// A limit list's value for the axis turned about: one per axis (H-Anim's three), or one.
bool limitFor(const std::vector<float>& values, int axis, float* value) {
    // With three values or more the axis picks its own: {0, 0, -1} gives -1 for z (axis 2). With
    // one or two the first stands for every axis. An empty list leaves value untouched, so the
    // caller sets it beforehand.
    if (values.empty()) return false;
    *value = values.size() >= 3 ? values[static_cast<std::size_t>(axis)] : values[0];
    return true;
}

// Why a DEF name can't go into a description, or empty.
std::string unwritable(const std::string& name) {
    if (name.find_first_of("<>") != std::string::npos)
        return "its DEF name holds '<' or '>', which a description can't carry";
    if (name.size() > longestText)
        return "its DEF name is longer than the " + std::to_string(longestText) +
               " characters a description line holds";
    // A line break is among these and would split the name over two lines. Bytes from 0x80 up
    // pass, so UTF-8 names are accepted.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "its DEF name holds a control character";
    return {};
}

}  // namespace

const std::vector<HanimJoint>& hanimTable() { return table; }

// Names without a side are tried first, then the numbered vertebrae, and the rest only after a
// side is removed. "hanim_l_index2" becomes "l_index2", then "index2", and matches the finger
// index with the digit 2. A name that fits nowhere gives null.
const HanimJoint* hanimJoint(std::string_view name) {
    const std::string key = lower(withoutPrefix(name));
    if (key == "humanoidroot") return entry("humanoidroot");
    for (const char* stem : {"sacroiliac", "skullbase", "temporomandibular"})
        if (key == stem) return entry(stem);
    if (numbered(key, "vl", 5)) return entry("vl");
    if (numbered(key, "vt", 12)) return entry("vt");
    if (numbered(key, "vc", 7)) return entry("vc");
    const std::string_view side = withoutSide(key);
    if (side.size() == key.size()) return nullptr;  // the rest come in pairs, l_ and r_
    for (const char* stem : sideless)
        if (side == stem) return entry(stem);
    for (const char* finger : {"thumb", "index", "middle", "ring", "pinky"}) {
        const std::string_view f = finger;
        // Exactly one digit after the finger's name: 1 to 3 for the thumb, 0 to 3 for the others,
        // so "l_thumb0" is no joint and "l_index0" is one.
        if (side.size() == f.size() + 1 && side.substr(0, f.size()) == f &&
            side[f.size()] >= (f == "thumb" ? '1' : '0') && side[f.size()] <= '3')
            return entry(finger);
    }
    return nullptr;
}

// Segments and joints are named much alike: "l_eyeball" is a segment and "l_eyeball_joint" a
// joint, "l5" a segment and "vl5" a joint. The tests here therefore want the full name or a known
// ending.
bool isHanimSegmentOrSite(std::string_view name) {
    const std::string key = lower(withoutPrefix(name));
    for (std::string_view end : {"_pt", "_tip", "_view", "_site", "_sensor"})
        if (key.size() > end.size() && key.compare(key.size() - end.size(), end.size(), end) == 0)
            return true;
    for (const char* segment : {"sacrum", "pelvis", "skull", "jaw"})
        if (key == segment) return true;
    if (numbered(key, "l", 5) || numbered(key, "t", 12) || numbered(key, "c", 7)) return true;
    const std::string_view side = withoutSide(key);
    if (side.size() == key.size()) return false;
    for (const char* segment : {"thigh", "calf", "hindfoot", "middistal", "forefoot", "clavicle",
                                "scapula", "upperarm", "forearm", "hand", "eyelid", "eyeball", "eyebrow"})
        if (side == segment) return true;
    for (const char* finger : {"thumb", "index", "middle", "ring", "pinky"})
        for (const char* bone : {"metacarpal", "proximal", "middle", "distal"})
            if (side == std::string(finger) + "_" + bone) return true;
    return false;
}

std::string labelOf(std::string_view source) {
    const std::string_view text = withoutPrefix(source);
    // Words: cut at '_', '-', '.', blanks, where lower case turns upper ("HumanoidRoot"),
    // and between a word of three letters or more and its number ("thumb1"; "vl5" stays
    // whole).
    std::vector<std::string> words;
    std::string word;
    // Lowered only here, as the loop needs the original case to see where a lower letter meets an
    // upper one.
    auto cut = [&] {
        if (!word.empty()) words.push_back(lower(word));
        word.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '_' || c == '-' || c == '.' || std::isspace(c) || c < 0x20 || c == 0x7f || c == '<' ||
            c == '>') {
            cut();
            continue;
        }
        if (!word.empty()) {
            const unsigned char before = static_cast<unsigned char>(word.back());
            // "thumb1" is cut before the 1 since "thumb" has five letters; "vl5" is not, with only
            // two, and is still whole when the vertebra tests below look for it.
            const bool letters = std::all_of(word.begin(), word.end(), [](char w) { return std::isalpha(static_cast<unsigned char>(w)); });
            if ((std::islower(before) && std::isupper(c)) ||
                (std::isdigit(c) && std::isalpha(before) && letters && word.size() >= 3))
                cut();
        }
        word += static_cast<char>(c);
    }
    cut();
    // Sides and the robots' one-letter ends: l, r first are left, right; p, r, y last
    // are pitch, roll, yaw; "larm" is "left arm"; H-Anim's vertebrae by their names
    // ("vl5" is "lumbar 5", "vt1" "thoracic 1", "vc4" "cervical 4"), "skullbase" in two.
    static const std::set<std::string> parts = {"arm", "leg", "hand", "foot", "hip", "knee", "ankle",
                                                "shoulder", "elbow", "wrist", "eye", "ear", "toe"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // last needs a word before it: "l_hip_r" becomes "left hip roll", but a name that is just
        // "r" becomes "right".
        const bool first = i == 0, last = i + 1 == words.size() && i > 0;
        if (last && w == "p") out.push_back("pitch");
        else if (last && w == "r") out.push_back("roll");
        else if (last && w == "y") out.push_back("yaw");
        else if (w == "skullbase") out.push_back("skull"), out.push_back("base");
        else if (numbered(w, "vl", 5)) out.push_back("lumbar"), out.push_back(w.substr(2));
        else if (numbered(w, "vt", 12)) out.push_back("thoracic"), out.push_back(w.substr(2));
        else if (numbered(w, "vc", 7)) out.push_back("cervical"), out.push_back(w.substr(2));
        else if (w == "l") out.push_back("left");
        else if (w == "r") out.push_back("right");
        else if ((w[0] == 'l' || w[0] == 'r') && parts.count(w.substr(1))) {
            // Only a listed body part may follow the letter, so "larm" is split and "lower" is
            // not.
            out.push_back(w[0] == 'l' ? "left" : "right");
            out.push_back(w.substr(1));
        } else {
            out.push_back(w);
        }
        (void)first;
    }
    std::string label = textOf(out);
    if (label.size() > longestName) {
        // The cut counts bytes and can fall inside a UTF-8 character. Trailing continuation bytes
        // go first, then their lead byte, so no half character stays; a whole multi-byte one at
        // the very end goes too.
        label.resize(longestName);
        while (!label.empty() && (static_cast<unsigned char>(label.back()) & 0xC0) == 0x80) label.pop_back();
        if (!label.empty() && static_cast<unsigned char>(label.back()) >= 0xC0) label.pop_back();
        while (!label.empty() && label.back() == ' ') label.pop_back();
    }
    return label;
}

// Sorts limits into a swing by side and reach. 0 to 2.4 gives "-". With both sides open the wider
// one decides: -0.5 to 0.8 reaches 0.8 and gives ".", -1.57 to 1 gives "+-", -2.5 to 1 gives "*".
// An empty answer means there is no turn to speak of, and describeJoints then falls back to the
// table or the default.
std::string swingForLimits(float lower, float upper) {
    constexpr float none = 1e-3f;
    if (lower > upper) std::swap(lower, upper);
    if (upper - lower < none) return {};
    if (lower >= -none) return "-";  // 0 up to upper: the inputs give 0 .. 3.14
    if (upper <= none) return "+";   // lower up to 0: -3.14 .. 0
    const float reach = std::max(-lower, upper);
    if (reach < 1.11f) return ".";   // the ranges 0.785, 1.57 and 3.14 meet halfway (geometrically)
    if (reach < 2.22f) return "+-";
    return "*";
}

void swingRange(const std::string& swing, float* lower, float* upper) {
    const bool plus = swing.find('+') != std::string::npos, minus = swing.find('-') != std::string::npos;
    *lower = -1.57f, *upper = 1.57f;
    // Tested ahead of the single signs, or "+-" would be taken for a one-sided swing. It keeps the
    // 1.57 either way set above, as does a text with none of the four signs.
    if (plus && minus) return;
    if (plus) *lower = -3.14f, *upper = 0;
    else if (minus) *lower = 0, *upper = 3.14f;
    else if (swing.find('*') != std::string::npos) *lower = -3.14f, *upper = 3.14f;
    else if (swing.find('.') != std::string::npos) *lower = -0.785f, *upper = 0.785f;
}

// The tests that leave a joint out run first, and the first that holds gives the one reason
// reported. A joint that passes gets its axis, swing and label in that order, as the limits are
// read for the axis chosen. described notes which entry each scene index became, for the parents
// at the end.
Figure describeJoints(const worldprocess::SceneJoints& scene) {
    Figure figure;
    const auto& found = scene.joints;
    // The order: the Humanoid's list, then what it leaves out, in the tree's order.
    std::vector<int> order;
    if (scene.humanoid && !scene.humanoidOrder.empty()) {
        figure.order = "the Humanoid's joints list";
        order = scene.humanoidOrder;
        // Indexes missing from the Humanoid's list are added behind it, so no joint of the scene
        // is lost: with {2, 0} and four joints, 1 and 3 follow and left is 2.
        std::set<int> listed(order.begin(), order.end());
        int left = 0;
        for (int i = 0; i < static_cast<int>(found.size()); ++i)
            if (!listed.count(i)) order.push_back(i), ++left;
        if (left > 0)
            figure.warnings.push_back(std::to_string(left) + " joint" + (left == 1 ? " is" : "s are") +
                                      " not in the Humanoid's joints list: put after it, in the tree's order");
        if (scene.humanoidEntriesUnknown > 0)
            figure.warnings.push_back(std::to_string(scene.humanoidEntriesUnknown) +
                                      " entr" + (scene.humanoidEntriesUnknown == 1 ? "y" : "ies") +
                                      " of the Humanoid's joints list name no joint of the tree: left out");
    } else {
        figure.order = "depth first";
        for (int i = 0; i < static_cast<int>(found.size()); ++i) order.push_back(i);
    }

    std::map<int, int> described;  // scene index -> entry
    std::set<std::string> labels;
    std::size_t past = 0;
    for (int index : order) {
        const worldprocess::SceneJoint& s = found[static_cast<std::size_t>(index)];
        const std::string who = !s.defName.empty() ? s.defName
                                : !s.name.empty()  ? "a " + s.nodeType + " named \"" + s.name + "\""
                                                   : "a " + s.nodeType + " without a name";
        auto skip = [&](std::string why) { figure.skipped.push_back({who, std::move(why)}); };
        const std::string type = lower(s.jointType);
        // Asked first, so a Transform named as a segment is reported as one and not for a later
        // reason, such as a missing rotation. A node of another type with such a name is not
        // stopped here.
        if (s.nodeType == "Transform" && isHanimSegmentOrSite(s.defName)) {
            skip("an H-Anim segment or site, not a joint");
            continue;
        }
        if (s.defName.empty()) {
            skip("no DEF name: a joint is bound by its node's DEF name");
            continue;
        }
        if (type == "free") {
            skip("jointType \"free\": it moves the whole figure, about no one axis");
            continue;
        }
        if (type == "fixed") {
            skip("jointType \"fixed\": it doesn't turn");
            continue;
        }
        if (type == "slide" || type == "prismatic") {
            skip("jointType \"" + s.jointType + "\": it slides, it doesn't turn");
            continue;
        }
        if (s.nameTaken) {
            skip("another node was DEF'd \"" + s.defName + "\" first: that one answers to the name");
            continue;
        }
        if (std::string why = unwritable(s.defName); !why.empty()) {
            skip(why);
            continue;
        }
        if (!s.hasRotation) {
            skip("nothing to turn: it has no SFRotation \"rotation\" that set_rotation reaches");
            continue;
        }
        // Last of the tests, so joints skipped for another reason take none of the places, and
        // past counts only those that could have been described.
        if (figure.joints.size() == mostJoints) {
            ++past;
            skip("past the module's " + std::to_string(mostJoints) + " joints");
            continue;
        }
        if (!type.empty() && type != "rotate" && type != "revolute" && type != "hinge")
            figure.warnings.push_back(s.defName + ": jointType \"" + s.jointType + "\" read as a turning joint");

        Joint joint;
        joint.defName = s.defName;
        // The name field comes before the DEF name, both for the label and for the table. When it
        // matches nothing in the table, the DEF name gets a try.
        const std::string source = s.name.empty() ? s.defName : s.name;
        const HanimJoint* standard = hanimJoint(source);
        if (!standard && !s.name.empty()) standard = hanimJoint(s.defName);
        if (standard) {
            joint.hanimName = std::string(withoutPrefix(s.name.empty() ? s.defName : s.name));
            if (joint.hanimName.size() > 2 && joint.hanimName[1] == '-') joint.hanimName[1] = '_';  // "r-hip": r_hip
        }
        // The axis.
        bool reversed = false;
        if (s.hasJointAxis) {
            int largest = 0;
            // Strictly greater, so equal parts keep the earlier axis: 1 1 0 takes x.
            for (int i = 1; i < 3; ++i)
                if (std::fabs(s.jointAxis[i]) > std::fabs(s.jointAxis[largest])) largest = i;
            const float length = std::sqrt(s.jointAxis[0] * s.jointAxis[0] + s.jointAxis[1] * s.jointAxis[1] +
                                           s.jointAxis[2] * s.jointAxis[2]);
            if (length < 1e-6f) {
                joint.axis = 'x';
                joint.axisFrom = "default";
                figure.warnings.push_back(s.defName + ": its jointAxis is 0 0 0; x taken");
            } else {
                joint.axis = static_cast<char>('x' + largest);
                joint.axisFrom = "jointAxis";
                // A negative part, as in 0 -1 0, still gives the letter y; the sign is remembered
                // so that the limits can be turned round below.
                reversed = s.jointAxis[largest] < 0;
                // The largest part's share of the length is 1 for an axis along x, y or z; 0.9999
                // lets through a tilt of about 0.8 degrees. For 0.1 0 0.995 the share is 0.995, so
                // z is taken with a warning.
                if (std::fabs(s.jointAxis[largest]) < length * 0.9999f)
                    figure.warnings.push_back(s.defName + ": its jointAxis " + fixed(s.jointAxis[0]) + " " +
                                              fixed(s.jointAxis[1]) + " " + fixed(s.jointAxis[2]) +
                                              " is not along x, y or z; " + axisName(joint.axis) +
                                              " taken (the largest part)");
            }
        } else if (standard) {
            joint.axis = standard->axis;
            joint.axisFrom = "H-Anim table";
        } else {
            joint.axis = 'x';
            joint.axisFrom = "default";
            figure.warnings.push_back(s.defName + ": no jointAxis and not an H-Anim joint name; x taken");
        }
        const int axisIndex = joint.axis - 'x';
        joint.axisVector[0] = joint.axisVector[1] = joint.axisVector[2] = 0;
        joint.axisVector[axisIndex] = 1;
        // The swing.
        float low = 0, high = 0;
        const bool hasLow = limitFor(s.llimit, axisIndex, &low), hasHigh = limitFor(s.ulimit, axisIndex, &high);
        if (hasLow || hasHigh) {
            // A side the world doesn't give counts as 0: a ulimit of 2.4 alone means 0 to 2.4.
            if (!hasLow) low = 0;
            if (!hasHigh) high = 0;
            if (low > high) std::swap(low, high);
            if (reversed) {  // about -axis: the module turns about +axis
                // Turning the axis round negates both limits and swaps them: 0 to 2.4 becomes -2.4
                // to 0, and the swing goes from "-" to "+". The old low is kept because the next
                // line overwrites it first.
                const float was = low;
                low = -high, high = -was;
            }
            joint.swing = swingForLimits(low, high);
            if (!joint.swing.empty()) {
                joint.swingFrom = "limits";
                // The world's own numbers are kept, finer than the range the swing stands for;
                // worldLimits tells them apart from those swingRange fills in.
                joint.lower = low, joint.upper = high;
                joint.worldLimits = true;
            } else {
                figure.warnings.push_back(s.defName + ": its limits allow no turn; they are not used");
            }
        }
        // Still empty in two cases: the world gave no limits, or limits too narrow to turn in.
        if (joint.swing.empty()) {
            joint.swing = standard ? standard->swing : "+-";
            joint.swingFrom = standard ? "H-Anim table" : "default";
            swingRange(joint.swing, &joint.lower, &joint.upper);
        }
        // The label.
        std::string label = labelOf(source);
        // A name of separators alone, such as "__", has no words. The DEF name is tried next, then
        // the joint's place: the third one becomes "joint 3".
        if (label.empty()) label = labelOf(s.defName);
        if (label.empty()) label = "joint " + std::to_string(figure.joints.size() + 1);
        if (labels.count(label)) {
            // The first free number from 2 up: a second "left knee" becomes "left knee 2", a third
            // "left knee 3". The result goes into labels too, so no two joints of a figure share a
            // label.
            int n = 2;
            while (labels.count(label + " " + std::to_string(n))) ++n;
            figure.warnings.push_back(s.defName + ": another joint is labelled \"" + label + "\"; \"" +
                                      label + " " + std::to_string(n) + "\" taken");
            label += " " + std::to_string(n);
        }
        labels.insert(label);
        joint.name = label;
        for (int i = 0; i < 3; ++i) joint.centre[i] = s.centre[i];
        std::copy(s.frame, s.frame + 9, joint.frame);
        described[index] = static_cast<int>(figure.joints.size());
        figure.joints.push_back(std::move(joint));
    }
    if (past > 0)
        figure.warnings.push_back("the world has " + std::to_string(mostJoints + past) +
                                  " joints to describe; a module takes " + std::to_string(mostJoints) +
                                  ": the first " + std::to_string(mostJoints) + " are described");
    // Parents: the nearest joint above that was described.
    for (const auto& [index, entry] : described) {
        // Climbs past joints that were left out: if 5 hangs from 4, 4 was skipped and 4 hangs from
        // 2, then 5 gets the entry of 2. Climbing beyond the top gives -1. This waits until the
        // loop is done, as the Humanoid's list may name a child before its parent.
        int up = found[static_cast<std::size_t>(index)].parent;
        while (up >= 0 && !described.count(up)) up = found[static_cast<std::size_t>(up)].parent;
        figure.joints[static_cast<std::size_t>(entry)].parent = up >= 0 ? described[up] : -1;
    }
    return figure;
}

void writeReport(const Figure& figure, const std::string& world, const std::string& written,
                std::ostream& out) {
    if (!figure.joints.empty())
        out << (written.empty() ? "found " : "described ") << figure.joints.size() << " joint"
            << (figure.joints.size() == 1 ? "" : "s") << " in '" << world << "' (" << figure.order << ")"
            << (written.empty() ? "" : written == "-" ? " to standard output" : " into '" + written + "'") << ":\n";
    for (std::size_t i = 0; i < figure.joints.size(); ++i) {
        const Joint& j = figure.joints[i];
        // A stream of its own for each line, so that std::left doesn't stay set on the caller's
        // stream. A name longer than its column is not cut but pushes the rest along.
        std::ostringstream line;
        line << std::setw(4) << i << "  " << std::left << std::setw(22) << j.defName << ' '
             << std::setw(26) << ("\"" + j.name + "\"") << " axis " << j.axis << " (" << j.axisFrom
             << "), swing " << j.swing << " (" << j.swingFrom << ")";
        out << line.str() << '\n';
    }
    if (!figure.skipped.empty()) {
        out << "skipped " << figure.skipped.size() << ":\n";
        for (const Skipped& s : figure.skipped) out << "  " << s.joint << ": " << s.why << '\n';
    }
    if (!figure.warnings.empty()) {
        out << "warnings " << figure.warnings.size() << ":\n";
        for (const std::string& w : figure.warnings) out << "  " << w << '\n';
    }
}

bool describeWorld(const std::string& worldPath, Figure* figure, std::string* error) {
    worldprocess::SceneJoints scene;
    if (!worldviewer::readWorldJoints(worldPath, &scene, error)) return false;
    *figure = describeJoints(scene);
    return true;
}

// Carries over only label, DEF name, axis and swing, in the figure's order; limits, parents and
// centres are not written.
std::string descriptionText(const Figure& figure) {
    std::string text = "<?xml version=\"1.0\"?>\n<humanoid>\n";
    // An element on one line where it fits the reader's line, else its text on a line of
    // its own (not indented: indentation would belong to the text).
    auto element = [&](const char* tag, const std::string& value) {
        const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
        // A defname has 4 + 9 + 10 characters around its value, so up to 75 fit on one line and 76
        // get a line of their own. That line has room for 98, the most that unwritable lets
        // through.
        const std::string line = "    " + open + value + close;
        if (line.size() <= longestText) text += line + "\n";
        else text += "    " + open + "\n" + value + "\n    " + close + "\n";
    };
    for (const Joint& joint : figure.joints) {
        text += "  <joint>\n";
        element("name", joint.name);
        element("defname", joint.defName);
        element("axis", axisName(joint.axis));
        element("swing", joint.swing);
        text += "  </joint>\n";
    }
    return text + "</humanoid>\n";
}

}  // namespace describe
