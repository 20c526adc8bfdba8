// Which joint of a motion source (a BVH clip's joints, a VMC stream's bones) drives which
// joint of a figure: by a table of the usual names of each body part (humanoid-animation
// names such as l_shoulder, and the usual BVH and avatar names such as LeftArm or
// LeftUpperArm), or by a map file that names the pairs. Names are compared by their key:
// lower case, letters and digits only, after any "prefix:" or "prefix|" and a leading
// "hanim_".
// Threads: any; the table is constant and a map a plain value.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace motion {

// A map file that can't be used: "FILE:LINE: what is wrong".
class NameMapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string nameKey(std::string_view name);

// The body part that a name is a usual name of ("left upper arm"), or nullptr.
const char* bodyPart(std::string_view name);

// One row of the table: a part and the names it goes by.
struct NameRow {
    const char* part;
    std::vector<const char*> names;
};
const std::vector<NameRow>& nameTable();

// Pairs "SOURCE = FIGURE JOINT", one a line; '#' starts a comment. The figure's joint is
// named by its node name or its label (which may hold spaces).
struct NameMap {
    std::vector<std::pair<std::string, std::string>> pairs;
};
NameMap readNameMap(std::string_view text, const std::string& file);  // throws NameMapError
NameMap readNameMapFile(const std::string& path);                     // throws NameMapError

// A figure's joint as matching sees it.
struct FigureJointName {
    std::string node;   // the DEF name in the world
    std::string label;  // the input's label
};

struct Matching {
    std::vector<int> sourceOf;                 // per figure joint: the source index, or -1
    std::vector<std::string> unmatchedSources;  // in source order
    std::vector<std::string> unknownInMap;      // map lines whose names are not there, as "SOURCE = JOINT"
};
// With a map, only its pairs match; without, each figure joint takes the source of the
// same body part by the table (node name first, then label), or failing that the source
// of the same key. Each source drives at most the joints that match it; a source is
// unmatched when it drives none.
Matching matchNames(const std::vector<std::string>& sources, const std::vector<FigureJointName>& figure,
                    const NameMap* map);

}  // namespace motion
