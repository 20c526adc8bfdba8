/*
 * Pairs the joints of a motion source with the joints of a figure. Names are reduced to a key, and
 * a table of usual names turns keys into body parts, so differently named skeletons meet at the
 * same part. A map file, parsed line by line into pairs, replaces that guesswork entirely when the
 * caller passes one. The result holds a source index for each figure joint, together with the
 * names that found no partner.
 */
#include "host/motion/Names.h"

#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cctype>

namespace motion {

// Cuts at the last ':' or '|', then drops "hanim_" in any case, then keeps lower-cased letters and
// digits: "rig:Left_Arm" gives "leftarm" and "hanim_l_shoulder" gives "lshoulder". A name without
// letters or digits gives an empty key, which callers must not treat as a match.
std::string nameKey(std::string_view name) {
    const std::size_t cut = name.find_last_of(":|");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    // Humanoid-animation figures DEF their joints "hanim_NAME": the name is NAME.
    constexpr std::string_view hanim = "hanim_";
    // Strictly longer, so a joint named just "hanim_" keeps its text and gets the key "hanim"
    // instead of an empty one.
    if (name.size() > hanim.size() &&
        std::equal(hanim.begin(), hanim.end(), name.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        name.remove_prefix(hanim.size());
    std::string key;
    // The casts to unsigned char are needed: the character functions are undefined for negative
    // char values, which bytes above 127 can be.
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c))) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

const std::vector<NameRow>& nameTable() {
    // Per part: the humanoid-animation joint name first, then the usual BVH skeletons'
    // names, then the avatar bone names that motion-capture streams use.
    static const std::vector<NameRow> table = {
        {"hips", {"HumanoidRoot", "sacroiliac", "Hips", "hip", "pelvis"}},
        {"spine", {"vl5", "Spine", "abdomen", "waist", "LowerBack"}},
        {"chest", {"vt10", "vl1", "Spine1", "Chest", "chest2", "UpperChest", "Spine2", "thorax"}},
        {"neck", {"vc7", "vc4", "Neck", "Neck1"}},
        {"head", {"skullbase", "skull", "Head"}},
        {"left clavicle", {"l_sternoclavicular", "LeftShoulder", "LeftCollar", "lCollar", "LeftClavicle", "l_clavicle"}},
        {"left upper arm", {"l_shoulder", "LeftArm", "LeftUpperArm", "lShldr", "LeftUpArm", "l_upperarm", "LeftHumerus"}},
        {"left forearm", {"l_elbow", "LeftForeArm", "LeftLowerArm", "lForeArm", "LeftElbow", "l_forearm"}},
        {"left hand", {"l_wrist", "LeftHand", "lHand", "LeftWrist", "l_hand"}},
        {"right clavicle", {"r_sternoclavicular", "RightShoulder", "RightCollar", "rCollar", "RightClavicle", "r_clavicle"}},
        {"right upper arm", {"r_shoulder", "RightArm", "RightUpperArm", "rShldr", "RightUpArm", "r_upperarm", "RightHumerus"}},
        {"right forearm", {"r_elbow", "RightForeArm", "RightLowerArm", "rForeArm", "RightElbow", "r_forearm"}},
        {"right hand", {"r_wrist", "RightHand", "rHand", "RightWrist", "r_hand"}},
        {"left thigh", {"l_hip", "LeftUpLeg", "LeftUpperLeg", "lThigh", "LeftHip", "l_thigh", "LeftFemur"}},
        {"left shin", {"l_knee", "LeftLeg", "LeftLowerLeg", "lShin", "LeftKnee", "l_shin", "LeftTibia"}},
        {"left foot", {"l_ankle", "l_talocrural", "LeftFoot", "lFoot", "LeftAnkle", "l_foot"}},
        {"left toes", {"l_midtarsal", "LeftToeBase", "LeftToe", "LeftToes", "l_toes"}},
        {"right thigh", {"r_hip", "RightUpLeg", "RightUpperLeg", "rThigh", "RightHip", "r_thigh", "RightFemur"}},
        {"right shin", {"r_knee", "RightLeg", "RightLowerLeg", "rShin", "RightKnee", "r_shin", "RightTibia"}},
        {"right foot", {"r_ankle", "r_talocrural", "RightFoot", "rFoot", "RightAnkle", "r_foot"}},
        {"right toes", {"r_midtarsal", "RightToeBase", "RightToe", "RightToes", "r_toes"}},
    };
    return table;
}

// Compares whole keys, so "LeftArm2" is not "LeftArm". The first row that holds the key wins. The
// pointer returned is the table's own, which lives as long as the program and which matchNames
// compares by address.
const char* bodyPart(std::string_view name) {
    const std::string key = nameKey(name);
    if (key.empty()) return nullptr;
    for (const NameRow& row : nameTable())
        for (const char* known : row.names)
            if (nameKey(known) == key) return row.part;
    return nullptr;
}

NameMap readNameMap(std::string_view text, const std::string& file) {
    NameMap map;
    std::size_t line = 0;
    // Also strips a trailing '\r', so files with CRLF line ends read the same.
    const auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
        return s;
    };
    constexpr std::size_t mostPairs = 4096, longestName = 256;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view row = text.substr(0, end);
        // The text moves on before anything can skip the row, so blank and comment lines can't
        // stall the loop. A last line without '\n' is still read, as substr then takes all that is
        // left.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A '#' cuts the row wherever it stands, so neither name can contain one.
        if (const std::size_t hash = row.find('#'); hash != std::string_view::npos) row = row.substr(0, hash);
        row = trim(row);
        if (row.empty()) continue;
        // Throws, so the checks below may rely on those above: the substr calls need equals to be
        // a real position.
        const auto fail = [&](const std::string& what) {
            throw NameMapError(file + ":" + std::to_string(line) + ": " + what);
        };
        if (row.find('\0') != std::string_view::npos) fail("a NUL byte: not a text file");
        const std::size_t equals = row.find('=');
        if (equals == std::string_view::npos) fail("'SOURCE = FIGURE JOINT' expected");
        // Split at the first '=': "a = b = c" pairs source "a" with joint "b = c".
        const std::string_view source = trim(row.substr(0, equals)), joint = trim(row.substr(equals + 1));
        if (source.empty() || joint.empty()) fail("a name is missing on one side of '='");
        if (source.size() > longestName || joint.size() > longestName)
            fail("a name longer than " + std::to_string(longestName) + " bytes");
        // Tested before adding: 4096 pairs are accepted and the next one throws.
        if (map.pairs.size() >= mostPairs) fail("more than " + std::to_string(mostPairs) + " pairs");
        map.pairs.emplace_back(std::string(source), std::string(joint));
    }
    return map;
}

NameMap readNameMapFile(const std::string& path) {
    std::string bytes;
    const std::string problem = wholefile::read(path, std::size_t{1} << 20, &bytes);
    // No line number here, as nothing has been parsed yet.
    if (!problem.empty()) throw NameMapError(path + ": " + problem);
    return readNameMap(bytes, path);
}

Matching matchNames(const std::vector<std::string>& sources, const std::vector<FigureJointName>& figure,
                    const NameMap* map) {
    Matching result;
    result.sourceOf.assign(figure.size(), -1);
    // Map names must match a source exactly, case and punctuation included; keys are not used.
    // Among equal names the first source is taken.
    const auto sourceNamed = [&](const std::string& name) {
        const auto found = std::find(sources.begin(), sources.end(), name);
        return found == sources.end() ? -1 : static_cast<int>(found - sources.begin());
    };
    if (map) {
        for (const auto& [source, joint] : map->pairs) {
            const int s = sourceNamed(source);
            bool found = false;
            // No early exit: one pair drives all joints whose node or label is that name. When two
            // pairs name the same joint, the later one overwrites the earlier.
            for (std::size_t j = 0; j < figure.size(); ++j) {
                if (figure[j].node == joint || figure[j].label == joint) {
                    found = true;
                    if (s >= 0) result.sourceOf[j] = s;
                }
            }
            if (s < 0 || !found) result.unknownInMap.push_back(source + " = " + joint);
        }
    } else {
        // Part and key of the sources are worked out once here, rather than again for each figure
        // joint.
        std::vector<const char*> sourceParts;
        std::vector<std::string> sourceKeys;
        for (const std::string& s : sources) {
            sourceParts.push_back(bodyPart(s));
            sourceKeys.push_back(nameKey(s));
        }
        const auto byPart = [&](const char* part) {
            // Without the test of part, two names unknown to the table would match, as both have a
            // null part. The first source of a part wins: with "Spine1" before "Spine2", both
            // "chest", the joints matched by that part take "Spine1".
            for (std::size_t s = 0; s < sources.size(); ++s)
                if (part && sourceParts[s] == part) return static_cast<int>(s);
            return -1;
        };
        const auto byKey = [&](const std::string& key) {
            for (std::size_t s = 0; s < sources.size(); ++s)
                if (!key.empty() && sourceKeys[s] == key) return static_cast<int>(s);
            return -1;
        };
        // The part goes before the key: node "l_shoulder" takes source "LeftArm" as both are the
        // left upper arm. The key then serves joints outside the table, such as "tail_1" with
        // "Tail1".
        for (std::size_t j = 0; j < figure.size(); ++j) {
            int s = byPart(bodyPart(figure[j].node));
            if (s < 0) s = byPart(bodyPart(figure[j].label));
            if (s < 0) s = byKey(nameKey(figure[j].node));
            if (s < 0) s = byKey(nameKey(figure[j].label));
            result.sourceOf[j] = s;
        }
    }
    // Looks at the final indices, so a source whose joint was taken over by a later map pair is
    // listed as well.
    for (std::size_t s = 0; s < sources.size(); ++s)
        if (std::find(result.sourceOf.begin(), result.sourceOf.end(), static_cast<int>(s)) == result.sourceOf.end())
            result.unmatchedSources.push_back(sources[s]);
    return result;
}

}  // namespace motion
